#include "eventstreams.h"

#include "controljson.h"

#include <QTcpSocket>

EventStreams::EventStreams(QObject* parent) : QObject(parent)
{
    m_keepAlive.setInterval(kKeepAliveEvery);
    connect(&m_keepAlive, &QTimer::timeout, this, [this] { sendToAll(": keep-alive\n\n"); });
    m_keepAlive.start();
}

bool EventStreams::admits(const QTcpSocket& socket)
{
    forgetClosed();
    if (static_cast<int>(m_streams.size()) < kMost)
        return true;
    if (m_log)
        m_log(QStringLiteral("refused an event stream to %1: %2 are open").arg(socket.peerAddress().toString()).arg(kMost));
    return false;
}

void EventStreams::add(QTcpSocket* socket, const ControlStatus& status)
{
    // A small kernel buffer, so a client that stops reading shows in our own backlog soon.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 32 * 1024);
    m_streams.push_back({socket, std::nullopt});
    sendStatus(status);
}

void EventStreams::sendStatus(const ControlStatus& status)
{
    const QByteArray event = "event: status\ndata: " + statusJson(status) + "\n\n";
    for (Stream& stream : m_streams) {
        if (stream.lastSent && showsAlike(*stream.lastSent, status))
            continue;
        stream.lastSent = status;
        write(stream, event);
    }
    forgetClosed();
}

void EventStreams::sendToAll(const QByteArray& event)
{
    for (Stream& stream : m_streams)
        write(stream, event);
    forgetClosed();
}

void EventStreams::write(Stream& stream, const QByteArray& event)
{
    // Read once: the compiler cannot tell that a second read of the guarded pointer gives the same.
    QTcpSocket* socket = stream.socket.data();
    if (socket == nullptr)
        return;
    if (socket->bytesToWrite() > kLargestBacklog) {
        if (m_log)
            m_log(QStringLiteral("dropped the event stream to %1: it does not read").arg(socket->peerAddress().toString()));
        socket->abort();
        stream.socket = nullptr;
        return;
    }
    socket->write(event);
}

void EventStreams::forgetClosed()
{
    std::erase_if(m_streams, [](const Stream& stream) { return stream.socket.isNull(); });
}
