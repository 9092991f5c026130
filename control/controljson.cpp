#include "controljson.h"

#include "boardformat.h"
#include "jsonrequest.h"
#include "usererror.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

QString text(const std::string& bytes)
{
    return QString::fromStdString(bytes);
}

const char* portStateName(PortState state)
{
    switch (state) {
    case PortState::Open:
        return "open";
    case PortState::Lost:
        return "lost";
    case PortState::Closed:
        break;
    }
    return "closed";
}

const char* const kPlayShape = "The request must be a JSON object with a \"sequence\" name and an optional \"repeat\" text.";
const char* const kRelaysShape = "The request must be a JSON object with a whole number \"relays\", bit 0 for relay 1.";
const char* const kRelayShape = "The request must be a JSON object with \"on\": true or false.";

QJsonObject boardJson(const BoardDescription& board)
{
    return QJsonObject{{"format", text(board.format)}, {"relays", board.relays}};
}

QJsonArray wearJson(const std::vector<RelayWear>& wear)
{
    QJsonArray relays;
    for (const RelayWear& relay : wear)
        relays.append(QJsonObject{{"relay", relay.relay},
                                  {"port", relay.port},
                                  {"operations", static_cast<qint64>(relay.operations)},
                                  {"rated", static_cast<qint64>(relay.rated)},
                                  {"held", static_cast<qint64>(relay.held)}});
    return relays;
}

QJsonArray portsJson(const std::vector<PortStatus>& ports)
{
    QJsonArray list;
    for (const PortStatus& port : ports)
        list.append(QJsonObject{{"name", text(port.name)},
                                {"state", portStateName(port.state)},
                                {"board", boardJson(port.board)},
                                {"firstRelay", port.firstRelay},
                                {"sent", static_cast<qint64>(port.frames.sent)},
                                {"dropped", static_cast<qint64>(port.frames.dropped)},
                                {"retries", static_cast<qint64>(port.frames.retries)},
                                {"mismatches", static_cast<qint64>(port.frames.mismatches)},
                                // Tenths of a millisecond: finer is noise, and the JSON stays short.
                                {"lateMs", std::round(port.lateMs * 10) / 10}});
    return list;
}

} // namespace

QJsonObject clockJson(const ClockHealth& clock)
{
    return QJsonObject{{"synchronised", clock.synchronised},
                       // Hundredths of a millisecond: finer is noise.
                       {"estimatedErrorMs", std::round(clock.estimatedErrorMs * 100) / 100},
                       {"maximumErrorMs", std::round(clock.maximumErrorMs * 100) / 100}};
}

QJsonObject groupMemberObject(const GroupMemberStatus& member)
{
    QJsonObject object{{"state", text(member.state)},
                       {"sequence", member.sequence ? QJsonValue(text(*member.sequence)) : QJsonValue(QJsonValue::Null)},
                       {"step", member.step ? QJsonValue(*member.step) : QJsonValue(QJsonValue::Null)},
                       {"clock", member.clock ? QJsonValue(clockJson(*member.clock)) : QJsonValue(QJsonValue::Null)}};
    if (member.error)
        object.insert("error", text(*member.error));
    return object;
}

QByteArray groupMemberJson(const GroupMemberStatus& member)
{
    return compactJson(QJsonDocument(groupMemberObject(member)));
}

namespace {

QJsonArray groupsJson(const std::vector<GroupStatus>& groups)
{
    QJsonArray list;
    for (const GroupStatus& group : groups) {
        QJsonArray members;
        for (const GroupMemberStatus& member : group.members) {
            QJsonObject object = groupMemberObject(member);
            object.insert("id", text(member.id));
            members.append(object);
        }
        list.append(QJsonObject{{"name", text(group.name)},
                                {"show", group.show ? QJsonValue(QJsonDocument::fromJson(groupShowJson(*group.show)).object())
                                                    : QJsonValue(QJsonValue::Null)},
                                {"members", members}});
    }
    return list;
}

} // namespace

QByteArray statusJson(const ControlStatus& status)
{
    QJsonObject port{{"name", text(status.portName)}, {"state", portStateName(status.portState)}};
    QJsonObject object{
        {"board", boardJson(status.board)},
        {"ports", portsJson(status.ports)},
        {"retries", static_cast<qint64>(status.frames.retries)},
        {"mismatches", static_cast<qint64>(status.frames.mismatches)},
        {"state", status.playing ? "playing" : "stopped"},
        {"sequence", status.sequence ? QJsonValue(text(*status.sequence)) : QJsonValue(QJsonValue::Null)},
        {"repeat", status.repeat},
        {"pass", static_cast<qint64>(status.pass)},
        {"step", status.step ? QJsonValue(*status.step) : QJsonValue(QJsonValue::Null)},
        {"relays", static_cast<qint64>(status.relays.bits())},
        {"timeLeft", status.timeLeft},
        {"tick", static_cast<qint64>(status.tick)},
        {"port", port},
        {"sent", static_cast<qint64>(status.frames.sent)},
        {"dropped", static_cast<qint64>(status.frames.dropped)},
        {"caughtUp", static_cast<qint64>(status.caughtUp)},
        {"variant", text(status.board.format)},
        {"version", text(status.version)},
        {"wear", wearJson(status.wear)},
        {"clock", clockJson(status.clock)},
        {"next", status.next ? QJsonValue(QJsonObject{{"sequence", text(status.next->sequence)},
                                                      {"at", text(status.next->at)},
                                                      {"line", status.next->line}})
                             : QJsonValue(QJsonValue::Null)},
    };
    // Only a member of a group says so: a player on its own keeps the status it always had.
    if (!status.groups.empty())
        object.insert("groups", groupsJson(status.groups));
    return compactJson(QJsonDocument(object));
}

QByteArray checkJson(const SequenceCheck& check)
{
    const auto lines = [](const std::vector<std::string>& texts) {
        QJsonArray array;
        for (const std::string& line : texts)
            array.append(text(line));
        return array;
    };
    return compactJson(
        QJsonDocument(QJsonObject{{"summary", text(check.summary)}, {"relays", lines(check.relays)}, {"broken", lines(check.broken)}}));
}

QByteArray sequencesJson(const std::vector<SequenceEntry>& entries)
{
    QJsonArray list;
    for (const SequenceEntry& entry : entries) {
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(entry.modified, Qt::UTC);
        list.append(QJsonObject{{"name", text(entry.name)},
                                {"bytes", static_cast<qint64>(entry.bytes)},
                                {"modified", modified.toString(Qt::ISODate)}});
    }
    return compactJson(QJsonDocument(QJsonObject{{"sequences", list}}));
}

QByteArray sequenceNamesJson(const std::vector<SequenceEntry>& entries)
{
    QJsonArray names;
    for (const SequenceEntry& entry : entries)
        names.append(text(entry.name));
    return compactJson(QJsonDocument(names));
}

std::string withShortQuotes(const std::string& message)
{
    constexpr qsizetype kLongestQuote = 64;
    const QString text = QString::fromStdString(message);
    QString shortened;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('\''), at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('\''), open + 1);
        if (close < 0)
            break;
        shortened += text.mid(at, open + 1 - at);
        const QString quoted = text.mid(open + 1, close - open - 1);
        shortened += quoted.size() > kLongestQuote ? quoted.left(kLongestQuote) + QChar(0x2026) : quoted;
        shortened += QLatin1Char('\'');
        at = close + 1;
    }
    shortened += text.mid(at);
    return shortened.toStdString();
}

QByteArray errorJson(const std::string& message, const std::optional<std::string>& topic)
{
    QJsonObject object{{"error", text(withClosingFullStop(withShortQuotes(message)))}};
    if (topic)
        object.insert("topic", text(*topic));
    return compactJson(QJsonDocument(object));
}

PlayRequest parsePlayRequest(const QByteArray& body)
{
    const QJsonObject object = requestObject(body, {"sequence", "repeat"}, kPlayShape);
    const QJsonValue sequence = object.value("sequence");
    const QJsonValue repeat = object.value("repeat");
    if (!sequence.isString() || !(repeat.isUndefined() || repeat.isString()))
        throw UserError(kPlayShape);
    PlayRequest request{sequence.toString().toStdString(), std::nullopt};
    if (repeat.isString())
        request.repeat = repeat.toString().toStdString();
    return request;
}

RelaySet parseRelaysRequest(const QByteArray& body)
{
    const QJsonValue relays = requestObject(body, {"relays"}, kRelaysShape).value("relays");
    const double value = relays.toDouble(-1);
    if (!relays.isDouble() || value < 0 || value > 4294967295.0 || value != static_cast<double>(static_cast<std::int64_t>(value)))
        throw UserError(kRelaysShape);
    return RelaySet(static_cast<std::uint32_t>(value));
}

bool parseRelayRequest(const QByteArray& body)
{
    const QJsonValue on = requestObject(body, {"on"}, kRelayShape).value("on");
    if (!on.isBool())
        throw UserError(kRelayShape);
    return on.toBool();
}

std::optional<int> relayNumberOf(std::string_view text)
{
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int number = 0;
    for (const char c : text)
        number = number * 10 + (c - '0');
    return number;
}

bool parseRelayCommand(const QByteArray& payload)
{
    if (payload == "ON")
        return true;
    if (payload == "OFF")
        return false;
    throw UserError("A relay command must be ON or OFF.");
}

PlayRequest parsePlayCommand(const QByteArray& payload)
{
    if (payload.trimmed().startsWith('{'))
        return parsePlayRequest(payload);
    return PlayRequest{payload.toStdString(), std::nullopt};
}
