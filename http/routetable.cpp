#include "routetable.h"

const char* methodName(QHttpServerRequest::Method method)
{
    using Method = QHttpServerRequest::Method;
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Put:
        return "PUT";
    case Method::Delete:
        return "DELETE";
    case Method::Post:
        return "POST";
    case Method::Head:
        return "HEAD";
    case Method::Options:
        return "OPTIONS";
    case Method::Patch:
        return "PATCH";
    default:
        break;
    }
    return "other";
}

void RouteTable::add(QByteArray path, Method method, Handler handler)
{
    m_routes.push_back({std::move(path), false, method, std::move(handler)});
}

void RouteTable::addUnder(QByteArray prefix, Method method, Handler handler)
{
    m_routes.push_back({std::move(prefix), true, method, std::move(handler)});
}

RouteTable::Match RouteTable::match(const QByteArray& path, Method method) const
{
    Match found;
    for (const Route& route : m_routes) {
        if (route.under ? !(path.startsWith(route.path) && path.size() > route.path.size()) : path != route.path)
            continue;
        found.allow += (found.allow.isEmpty() ? "" : ", ") + QByteArray(methodName(route.method));
        if (route.method == method && found.handler == nullptr) {
            found.handler = &route.handler;
            found.rest = route.under ? path.mid(route.path.size()) : QByteArray();
        }
    }
    return found;
}
