#include "controlhttpserver.h"

#include "bearertoken.h"
#include "controljson.h"
#include "guardedsocket.h"
#include "guardedtcpserver.h"
#include "playercontrol.h"
#include "preconditions.h"
#include "groupmembership.h"
#include "jsonrequest.h"
#include "routetable.h"
#include "schedulestore.h"
#include "sequencelibrary.h"
#include "sequencetablejson.h"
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

int statusFor(const UserError& error)
{
    switch (error.kind()) {
    case UserError::Kind::NotFound:
        return 404;
    case UserError::Kind::NoRoom:
        return 507;
    case UserError::Kind::Conflict:
        return 409;
    case UserError::Kind::Changed:
        return 412;
    case UserError::Kind::VersionNeeded:
        return 428;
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
    const std::optional<int> relay = relayNumberOf(std::string_view(tail.constData(), static_cast<std::size_t>(tail.size())));
    if (!relay)
        throw UserError("No such API endpoint", UserError::Kind::NotFound);
    return *relay;
}

} // namespace

ControlHttpServer::ControlHttpServer(PlayerControl& control, std::string token, QObject* parent)
    : QAbstractHttpServer(parent), m_control(control), m_token(std::move(token))
{
    // The page is compiled into this static library: its resources are registered by hand.
    Q_INIT_RESOURCE(page);
    // A page reads the library again when told it changed: through the API or in its folder.
    m_subscription = m_control.subscribe([this](const ControlStatus& status) { m_streams.sendStatus(status); },
                                         [this] { m_streams.sendToAll("event: library\ndata: {}\n\n"); });
    addRoutes();
}

ScheduleStore& ControlHttpServer::schedule() const
{
    if (m_schedule == nullptr)
        throw UserError("This player has no schedule.", UserError::Kind::NotFound);
    return *m_schedule;
}

GroupMembership& ControlHttpServer::groups() const
{
    if (m_groups == nullptr)
        throw UserError("This player is no member of any group.", UserError::Kind::NotFound);
    return *m_groups;
}

ControlHttpServer::~ControlHttpServer()
{
    m_control.unsubscribe(m_subscription);
}

void ControlHttpServer::setLog(std::function<void(const QString&)> log)
{
    m_bursts = std::make_unique<BurstLog>([log = std::move(log)](const std::string& line) { log(QString::fromStdString(line)); });
    m_burstsEnd.setSingleShot(true);
    QObject::connect(&m_burstsEnd, &QTimer::timeout, &m_burstsEnd, [this] {
        if (m_bursts->flush())
            m_burstsEnd.start(BurstLog::kQuiet);
    });
    m_log = [this](const QString& line) {
        m_bursts->line(line.toStdString(), line.toStdString());
        if (!m_burstsEnd.isActive())
            m_burstsEnd.start(BurstLog::kQuiet);
    };
    m_streams.setLog(m_log);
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
        answerRoute(m_routes, request, responder, socket, "No such API endpoint");
        return;
    }
    answerRoute(m_pages, request, responder, socket, "Nothing is here");
}

void ControlHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    refuse(responder, request, 404, "Nothing is here");
    if (GuardedSocket* guard = GuardedSocket::of(socket))
        guard->answered(false);
}

void ControlHttpServer::addRoutes()
{
    using Call = RouteTable::Call;
    static const std::pair<QByteArray, std::pair<QString, QByteArray>> kPages[] = {
        {"/", {QStringLiteral("index.html"), "text/html; charset=utf-8"}},
        {"/app.js", {QStringLiteral("app.js"), "text/javascript; charset=utf-8"}},
        {"/editor.js", {QStringLiteral("editor.js"), "text/javascript; charset=utf-8"}},
        {"/schedule.js", {QStringLiteral("schedule.js"), "text/javascript; charset=utf-8"}},
        {"/group.js", {QStringLiteral("group.js"), "text/javascript; charset=utf-8"}},
        {"/style.css", {QStringLiteral("style.css"), "text/css; charset=utf-8"}},
        // The program's icon; also at the name browsers ask for unbidden, so that no 404 is logged.
        {"/favicon.svg", {QStringLiteral("favicon.svg"), "image/svg+xml"}},
        {"/favicon.ico", {QStringLiteral("favicon.svg"), "image/svg+xml"}},
    };
    for (const auto& [path, page] : kPages)
        m_pages.add(path, Method::Get, [page](const Call& call) { send(call.responder, 200, page.second, resource(page.first)); });

    m_routes.add("/api/status", Method::Get, [this](const Call& call) { sendJson(call.responder, 200, statusJson(m_control.status())); });
    m_routes.add("/api/sequences", Method::Get,
                 [this](const Call& call) { sendJson(call.responder, 200, sequencesJson(m_control.sequences())); });
    // A sequence as its bytes, or as the table the page edits when asked for JSON; either way
    // with the tag a later save names as the version it replaces.
    m_routes.addUnder("/api/sequences/", Method::Get, [this](const Call& call) {
        const std::string bytes = m_control.sequence(sequenceName(call.rest));
        const std::vector<Header> version{{"ETag", QByteArray::fromStdString(entityTagOf(bytes))}, {"Vary", "Accept"}};
        if (namesMediaType(call.request.value("Accept"), "application/json"))
            send(call.responder, 200, "application/json", sequenceTableJson(bytes), version);
        else
            send(call.responder, 200, "text/plain; charset=utf-8", QByteArray::fromStdString(bytes), version);
    });
    // The bytes of a file, or a table in JSON; a table may replace a file only with If-Match.
    m_routes.addUnder("/api/sequences/", Method::Put, [this](const Call& call) {
        const std::string name = sequenceName(call.rest);
        const ExpectedVersion expected = expectedVersionOf(call.request.value("If-Match"), call.request.value("If-None-Match"));
        const QByteArray body = call.request.body();
        const PlayerControl::Stored stored =
            namesMediaType(call.request.value("Content-Type"), "application/json")
                ? m_control.storeSequenceTable(name, body, expected)
                : m_control.storeSequence(name, std::string_view(body.constData(), static_cast<std::size_t>(body.size())), expected);
        send(call.responder, stored.created ? 201 : 200, "application/json", sequencesJson(m_control.sequences()),
             {{"ETag", QByteArray::fromStdString(stored.tag)}});
    });
    m_routes.addUnder("/api/sequences/", Method::Delete, [this](const Call& call) {
        const std::string name = sequenceName(call.rest);
        m_control.deleteSequence(name, expectedVersionOf(call.request.value("If-Match"), call.request.value("If-None-Match")));
        call.responder.writeStatusLine(Status::NoContent);
        writeCommonHeaders(call.responder);
        call.responder.writeBody(QByteArray());
    });
    m_routes.add("/api/play", Method::Post, [this](const Call& call) {
        const PlayRequest play = parsePlayRequest(call.request.body());
        sendJson(call.responder, 200, statusJson(m_control.play(play.sequence, play.repeat, "HTTP")));
    });
    // The schedule's text and entries, with the tag a replacement names as the version it replaces.
    m_routes.add("/api/schedule", Method::Get, [this](const Call& call) {
        const ScheduleStore& schedule = this->schedule();
        std::vector<Header> version;
        if (schedule.tag())
            version.push_back({"ETag", QByteArray::fromStdString(*schedule.tag())});
        send(call.responder, 200, "application/json", schedule.json(std::time(nullptr)), version);
    });
    m_routes.add("/api/schedule", Method::Put, [this](const Call& call) {
        const QByteArray body = call.request.body();
        const std::string tag = schedule().replace(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                                   expectedVersionOf(call.request.value("If-Match"), call.request.value("If-None-Match")));
        send(call.responder, 200, "application/json", schedule().json(std::time(nullptr)), {{"ETag", QByteArray::fromStdString(tag)}});
    });
    // A group's show is published to the broker; every member, this one too, plays it as the
    // broker hands it over. The answer is what was published.
    m_routes.addUnder("/api/group/", Method::Post, [this](const Call& call) {
        const std::string rest = call.rest.toStdString();
        const std::size_t slash = rest.rfind('/');
        const std::string name = slash == std::string::npos ? rest : rest.substr(0, slash);
        const std::string action = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        QJsonObject answer{{"group", QString::fromStdString(name)}};
        if (action == "play") {
            const GroupPlayRequest play = parseGroupPlayRequest(call.request.body());
            const GroupShow show = groups().play(name, play.sequence, play.repeat, play.in);
            answer.insert("show", QJsonDocument::fromJson(groupShowJson(show)).object());
        } else if (action == "stop") {
            groups().stop(name);
            answer.insert("show", QJsonValue::Null);
        } else {
            throw UserError("A group is played with POST /api/group/NAME/play and stopped with POST /api/group/NAME/stop.",
                            UserError::Kind::NotFound);
        }
        sendJson(call.responder, 202, compactJson(QJsonDocument(answer)));
    });
    m_routes.add("/api/check", Method::Post,
                 [this](const Call& call) { sendJson(call.responder, 200, m_control.check(call.request.body())); });
    m_routes.add("/api/stop", Method::Post, [this](const Call& call) { sendJson(call.responder, 200, statusJson(m_control.stop("HTTP"))); });
    m_routes.add("/api/relays", Method::Put, [this](const Call& call) {
        sendJson(call.responder, 200, statusJson(m_control.switchRelays(parseRelaysRequest(call.request.body()))));
    });
    m_routes.addUnder("/api/relays/", Method::Put, [this](const Call& call) {
        sendJson(call.responder, 200,
                 statusJson(m_control.switchRelay(relayNumber(call.rest), parseRelayRequest(call.request.body()))));
    });
    m_routes.add("/api/events", Method::Get, [this](const Call& call) { openStream(call.responder, call.socket); });
}

void ControlHttpServer::answerRoute(const RouteTable& routes, const QHttpServerRequest& request, QHttpServerResponder& responder,
                                    QTcpSocket* socket, const char* notThere)
{
    const RouteTable::Match route = routes.match(request.url().path(QUrl::FullyEncoded).toUtf8(), request.method());
    if (route.allow.isEmpty()) {
        refuse(responder, request, 404, notThere);
        return;
    }
    if (route.handler == nullptr) {
        refuse(responder, request, 405, "Method not allowed here", "Allow", route.allow);
        return;
    }
    try {
        (*route.handler)({request, responder, socket, route.rest});
    } catch (const UserError& error) {
        refuse(responder, request, statusFor(error), error.message());
    }
}

void ControlHttpServer::openStream(QHttpServerResponder& responder, QTcpSocket* socket)
{
    if (!m_streams.admits(*socket)) {
        sendJson(responder, 503, errorJson("Too many event streams; try again later."));
        return;
    }
    responder.writeStatusLine(Status::Ok);
    responder.writeHeader("Content-Type", "text/event-stream");
    writeCommonHeaders(responder);
    responder.writeBody(QByteArray());
    if (GuardedSocket* guard = GuardedSocket::of(socket))
        guard->markAsStream();
    m_streams.add(socket, m_control.status());
}
