#include "controlhttpserver.h"

#include "bearertoken.h"
#include "controljson.h"
#include "guardedsocket.h"
#include "guardedtcpserver.h"
#include "playercontrol.h"
#include "sequencelibrary.h"
#include "usererror.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

constexpr QByteArrayView kApi = "/api/";

struct Header {
    QByteArray name;
    QByteArray value;
};

// No answer may be sniffed, framed by another site or leak the address it came from.
const std::pair<QByteArray, QByteArray> kEveryAnswer[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
    {"Referrer-Policy", "no-referrer"},
};

void writeCommonHeaders(QHttpServerResponder& responder)
{
    responder.writeHeader("Cache-Control", "no-store");
    for (const auto& [header, value] : kEveryAnswer)
        responder.writeHeader(header, value);
}

// Every answer: its status, its body with type and length, and nothing to cache or sniff.
void send(QHttpServerResponder& responder, int status, const QByteArray& type, const QByteArray& body,
          const std::vector<Header>& extra = {})
{
    responder.writeStatusLine(static_cast<Status>(status));
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    writeCommonHeaders(responder);
    for (const Header& header : extra)
        responder.writeHeader(header.name, header.value);
    responder.writeBody(body);
}

void sendJson(QHttpServerResponder& responder, int status, const QByteArray& json)
{
    send(responder, status, "application/json", json);
}

QByteArray resource(const QString& name)
{
    QFile file(QStringLiteral(":/pellago/page/") + name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

const char* methodName(Method method)
{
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

int statusFor(const UserError& error)
{
    switch (error.kind()) {
    case UserError::Kind::NotFound:
        return 404;
    case UserError::Kind::NoRoom:
        return 507;
    case UserError::Kind::Conflict:
        return 409;
    case UserError::Kind::Refused:
        break;
    }
    return 400;
}

// The sequence name of a /api/sequences/<name> path as the client wrote it: refused unless it
// decodes to a valid name, so no encoded separator or dot-dot ever reaches the library.
std::string sequenceName(const QByteArray& encodedTail)
{
    const QByteArray decoded = QByteArray::fromPercentEncoding(encodedTail);
    const std::string name = decoded.toStdString();
    SequenceLibrary::checkName(name);
    return name;
}

// The relay number of a /api/relays/<n> path: plain digits, or not found.
int relayNumber(const QByteArray& tail)
{
    bool valid = tail.size() <= 2 && !tail.isEmpty() && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int relay = valid ? tail.toInt(&valid) : 0;
    if (!valid)
        throw UserError("No such API endpoint", UserError::Kind::NotFound);
    return relay;
}

} // namespace

ControlHttpServer::ControlHttpServer(PlayerControl& control, std::string token, QObject* parent)
    : QAbstractHttpServer(parent), m_control(control), m_token(std::move(token))
{
    // The page is compiled into this static library: its resources are registered by hand.
    Q_INIT_RESOURCE(page);
    // A page reads the library again when told it changed: through the API or in its folder.
    m_subscription = m_control.subscribe([this](const ControlStatus& status) { sendStatus(status); },
                                         [this] { sendToStreams("event: library\ndata: {}\n\n"); });
    m_keepAlive.setInterval(kKeepAliveEvery);
    connect(&m_keepAlive, &QTimer::timeout, this, [this] { sendToStreams(": keep-alive\n\n"); });
    m_keepAlive.start();
}

ControlHttpServer::~ControlHttpServer()
{
    m_control.unsubscribe(m_subscription);
}

void ControlHttpServer::setLog(std::function<void(const QString&)> log)
{
    m_log = std::move(log);
    if (m_listener != nullptr)
        m_listener->setRefusalLog(m_log);
}

std::optional<QString> ControlHttpServer::listenOn(const QHostAddress& address, quint16 port)
{
    auto* listener = new GuardedTcpServer(this);
    if (!listener->listen(address, port)) {
        const QString reason = listener->errorString();
        delete listener;
        return reason;
    }
    m_listener = listener;
    m_listener->setRefusalLog(m_log);
    bind(m_listener);
    return std::nullopt;
}

quint16 ControlHttpServer::port() const
{
    return m_listener != nullptr ? m_listener->serverPort() : 0;
}

void ControlHttpServer::log(const QHttpServerRequest& request, int status, const QString& why)
{
    if (!m_log)
        return;
    // The path only: a query could carry anything, and no header is ever logged.
    QString line = QStringLiteral("HTTP %1 %2 %3 from %4")
                       .arg(status)
                       .arg(QString::fromLatin1(methodName(request.method())), request.url().path(QUrl::FullyEncoded),
                            request.remoteAddress().toString());
    if (!why.isEmpty())
        line += QStringLiteral(": ") + why;
    m_log(line);
}

void ControlHttpServer::refuse(QHttpServerResponder& responder, const QHttpServerRequest& request, int status,
                               const std::string& message, const QByteArray& extraHeader, const QByteArray& extraValue)
{
    log(request, status, QString::fromStdString(withClosingFullStop(withShortQuotes(message))));
    std::vector<Header> extra;
    if (!extraHeader.isEmpty())
        extra.push_back({extraHeader, extraValue});
    send(responder, status, "application/json", errorJson(message), extra);
}

bool ControlHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    GuardedSocket* guard = GuardedSocket::of(socket);
    if (guard != nullptr && guard->closing())
        return true;
    const bool authorized = authorizes(request.value("Authorization").toStdString(), m_token);
    answer(request, socket, authorized);
    if (guard != nullptr)
        guard->answered(authorized);
    return true;
}

void ControlHttpServer::answer(const QHttpServerRequest& request, QTcpSocket* socket, bool authorized)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
    if (path.startsWith(kApi) || path == "/api") {
        if (!authorized) {
            refuse(responder, request, 401, "A valid token is needed", "WWW-Authenticate", "Bearer");
            return;
        }
        answerApi(request, responder, socket);
        return;
    }
    static const std::pair<QByteArray, std::pair<QString, QByteArray>> kPages[] = {
        {"/", {QStringLiteral("index.html"), "text/html; charset=utf-8"}},
        {"/app.js", {QStringLiteral("app.js"), "text/javascript; charset=utf-8"}},
        {"/style.css", {QStringLiteral("style.css"), "text/css; charset=utf-8"}},
        // The program's icon; also at the name browsers ask for unbidden, so that no 404 is logged.
        {"/favicon.svg", {QStringLiteral("favicon.svg"), "image/svg+xml"}},
        {"/favicon.ico", {QStringLiteral("favicon.svg"), "image/svg+xml"}},
    };
    for (const auto& [pagePath, page] : kPages) {
        if (path != pagePath)
            continue;
        if (request.method() != Method::Get) {
            refuse(responder, request, 405, "Only GET is allowed here", "Allow", "GET");
            return;
        }
        send(responder, 200, page.second, resource(page.first));
        return;
    }
    refuse(responder, request, 404, "Nothing is here");
}

void ControlHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    refuse(responder, request, 404, "Nothing is here");
    if (GuardedSocket* guard = GuardedSocket::of(socket))
        guard->answered(false);
}

void ControlHttpServer::answerApi(const QHttpServerRequest& request, QHttpServerResponder& responder, QTcpSocket* socket)
{
    const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
    const Method method = request.method();
    const auto only = [&](Method allowed, const QByteArray& allowHeader) {
        if (method == allowed)
            return true;
        refuse(responder, request, 405, "Method not allowed here", "Allow", allowHeader);
        return false;
    };
    try {
        if (path == "/api/status") {
            if (only(Method::Get, "GET"))
                sendJson(responder, 200, statusJson(m_control.status()));
        } else if (path == "/api/sequences") {
            if (only(Method::Get, "GET"))
                sendJson(responder, 200, sequencesJson(m_control.sequences()));
        } else if (path.startsWith("/api/sequences/")) {
            const std::string name = sequenceName(path.mid(static_cast<qsizetype>(std::string_view("/api/sequences/").size())));
            if (method == Method::Get) {
                send(responder, 200, "text/plain; charset=utf-8", QByteArray::fromStdString(m_control.sequence(name)));
            } else if (method == Method::Put) {
                const QByteArray body = request.body();
                const bool created = m_control.storeSequence(name, std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
                sendJson(responder, created ? 201 : 200, sequencesJson(m_control.sequences()));
            } else if (method == Method::Delete) {
                m_control.deleteSequence(name);
                responder.writeStatusLine(Status::NoContent);
                writeCommonHeaders(responder);
                responder.writeBody(QByteArray());
            } else {
                refuse(responder, request, 405, "Method not allowed here", "Allow", "GET, PUT, DELETE");
            }
        } else if (path == "/api/play") {
            if (only(Method::Post, "POST")) {
                const PlayRequest play = parsePlayRequest(request.body());
                sendJson(responder, 200, statusJson(m_control.play(play.sequence, play.repeat, "the API")));
            }
        } else if (path == "/api/stop") {
            if (only(Method::Post, "POST"))
                sendJson(responder, 200, statusJson(m_control.stop()));
        } else if (path == "/api/relays") {
            if (only(Method::Put, "PUT"))
                sendJson(responder, 200, statusJson(m_control.switchRelays(parseRelaysRequest(request.body()))));
        } else if (path.startsWith("/api/relays/")) {
            if (only(Method::Put, "PUT"))
                sendJson(responder, 200, statusJson(m_control.switchRelay(relayNumber(path.mid(12)), parseRelayRequest(request.body()))));
        } else if (path == "/api/events") {
            if (only(Method::Get, "GET"))
                openStream(responder, socket);
        } else {
            refuse(responder, request, 404, "No such API endpoint");
        }
    } catch (const UserError& error) {
        refuse(responder, request, statusFor(error), error.message());
    }
}

void ControlHttpServer::openStream(QHttpServerResponder& responder, QTcpSocket* socket)
{
    std::erase_if(m_streams, [](const Stream& stream) { return stream.socket.isNull(); });
    if (static_cast<int>(m_streams.size()) >= kMostStreams) {
        if (m_log)
            m_log(QStringLiteral("refused an event stream to %1: %2 are open").arg(socket->peerAddress().toString()).arg(kMostStreams));
        sendJson(responder, 503, errorJson("Too many event streams; try again later."));
        return;
    }
    responder.writeStatusLine(Status::Ok);
    responder.writeHeader("Content-Type", "text/event-stream");
    writeCommonHeaders(responder);
    responder.writeBody(QByteArray());
    if (GuardedSocket* guard = GuardedSocket::of(socket))
        guard->markAsStream();
    // A small kernel buffer, so a client that stops reading shows in our own backlog soon.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 32 * 1024);
    m_streams.push_back({socket, std::nullopt});
    sendStatus(m_control.status());
}

void ControlHttpServer::sendStatus(const ControlStatus& status)
{
    const QByteArray event = "event: status\ndata: " + statusJson(status) + "\n\n";
    for (Stream& stream : m_streams) {
        if (stream.lastSent && showsAlike(*stream.lastSent, status))
            continue;
        stream.lastSent = status;
        write(stream, event);
    }
    std::erase_if(m_streams, [](const Stream& stream) { return stream.socket.isNull(); });
}

void ControlHttpServer::sendToStreams(const QByteArray& event)
{
    for (Stream& stream : m_streams)
        write(stream, event);
    std::erase_if(m_streams, [](const Stream& stream) { return stream.socket.isNull(); });
}

void ControlHttpServer::write(Stream& stream, const QByteArray& event)
{
    // Read once: the compiler cannot tell that a second read of the guarded pointer gives the same.
    QTcpSocket* socket = stream.socket.data();
    if (socket == nullptr)
        return;
    // A client that does not read is dropped, never buffered for without bound.
    if (socket->bytesToWrite() > kLargestStreamBacklog) {
        if (m_log)
            m_log(QStringLiteral("dropped the event stream to %1: it does not read").arg(socket->peerAddress().toString()));
        socket->abort();
        stream.socket = nullptr;
        return;
    }
    socket->write(event);
}
