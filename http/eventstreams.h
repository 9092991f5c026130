#pragma once

#include "controlstatus.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QTcpSocket;

// The open event streams of a server, whatever carries them: each is sent the status when it
// changes for it, every other event, and a keep-alive comment every 15 s. There are at most
// kMost; a client that stops reading is dropped once kLargestBacklog waits for it, never
// buffered for without bound. Events are written as Server-Sent Events.
class EventStreams : public QObject {
    Q_OBJECT

public:
    static constexpr int kMost = 16;
    static constexpr std::chrono::seconds kKeepAliveEvery{15};
    static constexpr qint64 kLargestBacklog = 64 * 1024;

    explicit EventStreams(QObject* parent = nullptr);
    // One line for each stream refused or dropped.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

    // Whether another may open; if not, says so in the log.
    bool admits(const QTcpSocket& socket);
    // Takes the socket, already answered with the stream's head, and sends it the status.
    void add(QTcpSocket* socket, const ControlStatus& status);
    void sendStatus(const ControlStatus& status);
    void sendToAll(const QByteArray& event);

private:
    struct Stream {
        QPointer<QTcpSocket> socket;
        std::optional<ControlStatus> lastSent;
    };
    void write(Stream& stream, const QByteArray& event);
    void forgetClosed();

    std::vector<Stream> m_streams;
    QTimer m_keepAlive;
    std::function<void(const QString&)> m_log;
};
