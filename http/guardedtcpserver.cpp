#include "guardedtcpserver.h"

#include "controljson.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

constexpr char kStreamProperty[] = "pellagoEventStream";

} // namespace

GuardedTcpServer::GuardedTcpServer(QObject* parent) : QTcpServer(parent)
{
}

QByteArray GuardedTcpServer::refusal(int status, const QByteArray& reason, const QByteArray& json)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + json;
}

void GuardedTcpServer::markAsStream(QTcpSocket* socket)
{
    socket->setProperty(kStreamProperty, true);
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (m_connections >= kMostConnections) {
        if (m_log)
            m_log(QStringLiteral("refused a connection from %1: %2 are open").arg(socket->peerAddress().toString()).arg(m_connections));
        socket->write(refusal(503, "Service Unavailable", errorJson("Too many connections; try again later.")));
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(std::chrono::seconds(5), socket, &QObject::deleteLater);
        return;
    }
    ++m_connections;
    connect(socket, &QTcpSocket::disconnected, this, [this] { --m_connections; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    guard(socket);
    addPendingConnection(socket);
}

void GuardedTcpServer::guard(QTcpSocket* socket)
{
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(kIdleAfter);
    connect(idle, &QTimer::timeout, socket, [socket] {
        if (!socket->property(kStreamProperty).toBool())
            socket->abort();
    });
    idle->start();
    connect(socket, &QTcpSocket::bytesWritten, idle, qOverload<>(&QTimer::start));

    // Connected before the HTTP server connects its own reader, so this sees each byte first.
    auto framer = std::make_shared<RequestFramer>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, idle, framer] {
        idle->start();
        const QByteArray bytes = socket->peek(socket->bytesAvailable());
        const RequestFramer::Verdict verdict = framer->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (verdict == RequestFramer::Verdict::Fine)
            return;
        QByteArray answer;
        QString what;
        switch (verdict) {
        case RequestFramer::Verdict::HeadTooLarge:
            answer = refusal(431, "Request Header Fields Too Large", errorJson("The request's header is larger than 16 KiB."));
            what = QStringLiteral("a header over 16 KiB");
            break;
        case RequestFramer::Verdict::BodyTooLarge:
            answer = refusal(413, "Payload Too Large", errorJson("The request's body is larger than 64 KiB."));
            what = QStringLiteral("a body over 64 KiB");
            break;
        case RequestFramer::Verdict::Malformed:
        case RequestFramer::Verdict::Fine:
            answer = refusal(400, "Bad Request", errorJson("The request is malformed."));
            what = QStringLiteral("a malformed request");
            break;
        }
        if (m_log)
            m_log(QStringLiteral("refused %1 from %2").arg(what, socket->peerAddress().toString()));
        // Nothing more of this connection reaches the HTTP server.
        socket->blockSignals(true);
        socket->readAll();
        socket->write(answer);
        socket->flush();
        socket->blockSignals(false);
        socket->disconnectFromHost();
    });
}
