#pragma once

#include <QByteArray>
#include <QHttpServerRequest>

#include <functional>
#include <vector>

class QHttpServerResponder;
class QTcpSocket;

// "GET", "PUT", ...; "other" for a method the API never takes.
const char* methodName(QHttpServerRequest::Method method);

// The paths served and what each method does there. A path is matched exactly, or, added with
// addUnder, anything below it (the rest of the path is handed to the handler, never empty). A
// path that is there, but not for the request's method, says which methods it takes: one answer
// for all.
class RouteTable {
public:
    using Method = QHttpServerRequest::Method;
    struct Call {
        const QHttpServerRequest& request;
        QHttpServerResponder& responder;
        QTcpSocket* socket;
        QByteArray rest; // after a prefix
    };
    using Handler = std::function<void(const Call&)>;

    void add(QByteArray path, Method method, Handler handler);
    // Every path that starts with the prefix and goes on.
    void addUnder(QByteArray prefix, Method method, Handler handler);

    struct Match {
        const Handler* handler = nullptr; // none for this method, or the path is not there
        QByteArray rest;
        QByteArray allow; // the path's methods, for Allow; empty when the path is not there
    };
    Match match(const QByteArray& path, Method method) const;

private:
    struct Route {
        QByteArray path;
        bool under;
        Method method;
        Handler handler;
    };
    std::vector<Route> m_routes;
};
