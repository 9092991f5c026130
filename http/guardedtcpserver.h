#pragma once

#include "requestframer.h"

#include <QTcpServer>

#include <chrono>
#include <functional>

class QTcpSocket;

// The listening socket of the control API, which keeps every client within bounds before the
// HTTP server sees its bytes: at most kMostConnections at once (the next one is answered 503
// and closed), a connection that sends and receives nothing for kIdleAfter is closed (event
// streams excepted: they hear from the server every 15 s), and each connection's requests are
// framed, so an oversized head or body is answered (431, 413) or a malformed one (400) and the
// connection closed before anything is held.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT

public:
    static constexpr int kMostConnections = 64;
    static constexpr std::chrono::seconds kIdleAfter{30};

    explicit GuardedTcpServer(QObject* parent = nullptr);

    // Told of each refusal, for the log: what happened and the peer's address.
    void setRefusalLog(std::function<void(const QString&)> log) { m_log = std::move(log); }
    // Marks a connection as an event stream: no longer closed when idle.
    static void markAsStream(QTcpSocket* socket);

    // A complete response with a JSON error body, then the connection closes.
    static QByteArray refusal(int status, const QByteArray& reason, const QByteArray& json);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void guard(QTcpSocket* socket);

    int m_connections = 0;
    std::function<void(const QString&)> m_log;
};
