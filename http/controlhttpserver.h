#pragma once

#include "burstlog.h"
#include "controlstatus.h"
#include "eventstreams.h"
#include "guardedtcpserver.h"
#include "routetable.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class PlayerControl;
class GroupMembership;
class ScheduleStore;
class QHttpServerResponder;
struct ControlStatus;

// The control API and its page over HTTP, on the player's own event loop: one adapter on the
// control core, which holds every operation, refusal and message. Every /api/ request needs the
// bearer token; state changes only by POST, PUT and DELETE; no cookies and no CORS headers.
class ControlHttpServer : public QAbstractHttpServer {
    Q_OBJECT

public:
    ControlHttpServer(PlayerControl& control, std::string token, QObject* parent = nullptr);
    ~ControlHttpServer() override;

    // Starts listening; returns the system's reason when it cannot.
    std::optional<QString> listenOn(const QHostAddress& address, quint16 port);
    quint16 port() const;
    // One line for each refused or failed request, never with the token.
    void setLog(std::function<void(const QString&)> log);
    // The schedule that GET and PUT /api/schedule read and replace, once the program has one.
    void setSchedule(ScheduleStore* schedule) { m_schedule = schedule; }
    // The groups whose shows it starts and stops, when the player is a member of any.
    void setGroups(GroupMembership* groups) { m_groups = groups; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void addRoutes();
    ScheduleStore& schedule() const;
    GroupMembership& groups() const;
    void answer(const QHttpServerRequest& request, QTcpSocket* socket, bool authorized);
    void answerRoute(const RouteTable& routes, const QHttpServerRequest& request, QHttpServerResponder& responder,
                     QTcpSocket* socket, const char* notThere);
    void openStream(QHttpServerResponder& responder, QTcpSocket* socket);
    void refuse(QHttpServerResponder& responder, const QHttpServerRequest& request, int status, const std::string& message,
                const QByteArray& extraHeader = {}, const QByteArray& extraValue = {});
    void log(const QHttpServerRequest& request, int status, const QString& why = {});

    PlayerControl& m_control;
    ScheduleStore* m_schedule = nullptr;
    GroupMembership* m_groups = nullptr;
    std::string m_token;
    GuardedTcpServer* m_listener = nullptr;
    RouteTable m_routes; // under /api/, with the token
    RouteTable m_pages;  // the page, for anyone
    EventStreams m_streams;
    int m_subscription = 0;
    std::function<void(const QString&)> m_log; // through m_bursts
    std::unique_ptr<BurstLog> m_bursts;         // a client's flood of one request is two lines
    QTimer m_burstsEnd;
};
