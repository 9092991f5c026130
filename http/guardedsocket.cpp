#include "guardedsocket.h"

#include "controljson.h"

#include <QMetaMethod>

GuardedSocket::GuardedSocket(std::function<void(const QString&)> log, QObject* parent)
    : QTcpSocket(parent), m_log(std::move(log))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &GuardedSocket::deadlinePassed);
    // Connected before the HTTP server connects its own reader, so this sees each byte first.
    connect(this, &QTcpSocket::readyRead, this, &GuardedSocket::bytesArrived);
    connect(this, &QTcpSocket::bytesWritten, this, [this] {
        // Waiting for the next request: the time starts when the answer has gone out.
        if (m_phase == Phase::Head && !m_framer.midRequest() && bytesToWrite() == 0)
            startHeadDeadline();
    });
    startHeadDeadline();
}

QByteArray GuardedSocket::refusal(int status, const QByteArray& reason, const QByteArray& json)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + json;
}

void GuardedSocket::connectNotify(const QMetaMethod& signal)
{
    // The HTTP server's reader is connected after this socket's own: the slot connected here,
    // after it, sees what the server left in the buffer.
    if (signal != QMetaMethod::fromSignal(&QTcpSocket::readyRead) || ++m_readers != 2)
        return;
    connect(this, &QTcpSocket::readyRead, this, [this] { m_leftByServer = bytesAvailable(); });
}

void GuardedSocket::bytesArrived()
{
    if (m_closing)
        return;
    const qint64 available = bytesAvailable();
    const qint64 fresh = available - std::min(m_leftByServer, available);
    if (fresh <= 0)
        return;
    const QByteArray bytes = peek(available).right(fresh);
    m_leftByServer = available;
    const RequestFramer::Verdict verdict =
        m_framer.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (verdict != RequestFramer::Verdict::Fine) {
        refuse(verdict);
        return;
    }
    if (static_cast<int>(m_framer.closesAfterAnswer().size()) > kMostWaiting) {
        shut(QStringLiteral("more than %1 requests waited for their answers").arg(kMostWaiting));
        return;
    }
    followPhase();
}

void GuardedSocket::followPhase()
{
    if (m_stream)
        return;
    if (m_framer.inBody()) {
        if (m_phase != Phase::Body) {
            m_phase = Phase::Body;
            m_deadline.start(kHeadWithin + std::chrono::seconds(m_framer.bodyLength() / kSlowestBody));
        }
    } else if (m_framer.midRequest()) {
        if (m_phase != Phase::Head) {
            m_phase = Phase::Head;
            startHeadDeadline();
        }
    } else if (!m_framer.closesAfterAnswer().empty()) {
        m_phase = Phase::Answering;
        m_deadline.stop();
    }
}

void GuardedSocket::startHeadDeadline()
{
    if (m_stream || m_closing)
        return;
    m_phase = Phase::Head;
    m_deadline.start(kHeadWithin);
}

void GuardedSocket::deadlinePassed()
{
    if (m_stream || m_phase == Phase::Answering)
        return;
    // A connection that began no request (a browser opens spare ones, and keeps one idle after
    // its answers) is closed without a word: only a request left unfinished is worth a line.
    if (m_phase == Phase::Head && !m_framer.midRequest()) {
        m_closing = true;
        m_deadline.stop();
        QMetaObject::invokeMethod(this, &QAbstractSocket::abort, Qt::QueuedConnection);
        return;
    }
    shut(m_phase == Phase::Body ? QStringLiteral("its request's body came slower than %1 bytes a second").arg(kSlowestBody)
                                : QStringLiteral("no whole request within %1 s").arg(kHeadWithin.count()));
}

void GuardedSocket::answered(bool authorized)
{
    // Out to the kernel now: a client that half-closed after its request is closed for good
    // the moment its end of file is read, and what still waited here would be lost.
    flush();
    std::deque<bool>& waiting = m_framer.closesAfterAnswer();
    const bool closeAfter = !waiting.empty() && waiting.front();
    if (!waiting.empty())
        waiting.pop_front();
    if (authorized) {
        m_known = true;
        m_refusals = 0;
    } else {
        ++m_refusals;
    }
    if (m_stream)
        return;
    if (bytesToWrite() > kLargestBacklog) {
        shut(QStringLiteral("it does not read its answers"));
        return;
    }
    if (m_refusals >= kMostRefusals) {
        if (m_log)
            m_log(QStringLiteral("closed the connection from %1: %2 requests in a row without a valid token")
                      .arg(peerAddress().toString())
                      .arg(kMostRefusals));
        closeAfterAnswers();
        return;
    }
    if (closeAfter) {
        closeAfterAnswers();
        return;
    }
    if (waiting.empty() && !m_framer.midRequest())
        startHeadDeadline();
    else
        followPhase();
}

void GuardedSocket::markAsStream()
{
    m_stream = true;
    m_deadline.stop();
}

void GuardedSocket::shut(const QString& why)
{
    if (m_log)
        m_log(QStringLiteral("closed the connection from %1: %2").arg(peerAddress().toString(), why));
    m_closing = true;
    m_deadline.stop();
    // The HTTP server may be about to read in this same turn: it finds nothing, and the
    // connection ends when the turn is over.
    readAll();
    QMetaObject::invokeMethod(this, &QAbstractSocket::abort, Qt::QueuedConnection);
}

void GuardedSocket::closeAfterAnswers()
{
    m_closing = true;
    m_deadline.stop();
    readAll();
    QMetaObject::invokeMethod(this, &QAbstractSocket::disconnectFromHost, Qt::QueuedConnection);
}

void GuardedSocket::refuse(RequestFramer::Verdict verdict)
{
    QByteArray answer;
    QString what;
    switch (verdict) {
    case RequestFramer::Verdict::HeadTooLarge:
        answer = refusal(431, "Request Header Fields Too Large", errorJson("The request's header is larger than 16 KiB."));
        what = QStringLiteral("a header over 16 KiB");
        break;
    case RequestFramer::Verdict::TooManyHeaders:
        answer = refusal(431, "Request Header Fields Too Large",
                         errorJson("The request has more than " + std::to_string(RequestFramer::kMostHeaders) + " header fields."));
        what = QStringLiteral("more than %1 header fields").arg(RequestFramer::kMostHeaders);
        break;
    case RequestFramer::Verdict::BodyTooLarge:
        answer = refusal(413, "Payload Too Large", errorJson("The request's body is larger than 64 KiB."));
        what = QStringLiteral("a body over 64 KiB");
        break;
    case RequestFramer::Verdict::MissingHost:
        answer = refusal(400, "Bad Request", errorJson("An HTTP/1.1 request needs a Host header."));
        what = QStringLiteral("a request without Host");
        break;
    case RequestFramer::Verdict::Malformed:
    case RequestFramer::Verdict::Fine:
        answer = refusal(400, "Bad Request", errorJson("The request is malformed."));
        what = QStringLiteral("a malformed request");
        break;
    }
    if (m_log)
        m_log(QStringLiteral("refused %1 from %2").arg(what, peerAddress().toString()));
    // Nothing more of this connection reaches the HTTP server.
    m_closing = true;
    m_deadline.stop();
    blockSignals(true);
    readAll();
    write(answer);
    flush();
    blockSignals(false);
    closeAfterAnswers();
}
