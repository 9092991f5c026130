#include "guardedtcpserver.h"

#include "controljson.h"
#include "guardedsocket.h"

#include <QTimer>

GuardedTcpServer::GuardedTcpServer(QObject* parent) : QTcpServer(parent)
{
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new GuardedSocket([this](const QString& line) {
        if (m_log)
            m_log(line);
    }, this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    m_open.remove_if([](const QPointer<GuardedSocket>& open) { return open.isNull() || open->state() == QAbstractSocket::UnconnectedState; });
    if (static_cast<int>(m_open.size()) >= kMostConnections && !makeRoom()) {
        if (m_log)
            m_log(QStringLiteral("refused a connection from %1: %2 are open").arg(socket->peerAddress().toString()).arg(m_open.size()));
        socket->write(GuardedSocket::refusal(503, "Service Unavailable", errorJson("Too many connections; try again later.")));
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(std::chrono::seconds(5), socket, &QObject::deleteLater);
        return;
    }
    m_open.emplace_back(socket);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    addPendingConnection(socket);
}

bool GuardedTcpServer::makeRoom()
{
    for (auto open = m_open.begin(); open != m_open.end(); ++open) {
        GuardedSocket* oldest = open->data();
        if (oldest == nullptr || oldest->known())
            continue;
        m_open.erase(open);
        oldest->shut(QStringLiteral("it never sent a valid token, and its place was needed"));
        return true;
    }
    return false;
}
