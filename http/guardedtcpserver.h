#pragma once

#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <list>

class GuardedSocket;

// The listening socket of the control API. Every connection is a GuardedSocket, which keeps
// its client within bounds. At most kMostConnections are open at once: when a new one comes
// while all are taken, the oldest that never sent a valid token is closed to make room, so its
// owner always gets in; only when every one has sent a valid token is the new one answered 503.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT

public:
    static constexpr int kMostConnections = 64;

    explicit GuardedTcpServer(QObject* parent = nullptr);

    // Told of each refusal, for the log: what happened and the peer's address.
    void setRefusalLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool makeRoom();

    std::list<QPointer<GuardedSocket>> m_open; // oldest first
    std::function<void(const QString&)> m_log;
};
