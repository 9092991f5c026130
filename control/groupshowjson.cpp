#include "groupshowjson.h"

#include "jsonrequest.h"
#include "sequencelibrary.h"
#include "usererror.h"
#include "visibletext.h"

namespace {

const char* const kGroupShowShape = "A group's show is {\"sequence\": NAME, \"repeat\": TEXT, \"at\": \"2026-12-17T18:00:00.000Z\"}, "
                                    "or empty once the group is stopped";

// A show's message is a few dozen bytes; anything much larger is no show, and is not kept.
constexpr qsizetype kLongestShowMessage = 1024;

// What a refusal quotes of a value from the broker: short, and printable.
std::string quoted(const QString& value)
{
    constexpr qsizetype kLongestQuote = 40;
    const std::string text = visibleText(value.left(kLongestQuote).toStdString());
    return "'" + text + (value.size() > kLongestQuote ? "...'" : "'");
}

} // namespace

QByteArray groupShowJson(const GroupShow& show)
{
    return compactJson(QJsonDocument(QJsonObject{{"sequence", QString::fromStdString(show.sequence)},
                                                 {"repeat", QString::fromStdString(show.repeat)},
                                                 {"at", QString::fromStdString(isoUtcText(show.at))}}));
}

std::optional<GroupShow> parseGroupShow(const QByteArray& payload)
{
    if (payload.isEmpty())
        return std::nullopt;
    if (payload.size() > kLongestShowMessage)
        throw UserError("A group's show is at most 1024 bytes.");
    const QJsonObject object = requestObject(payload, {"sequence", "repeat", "at"}, kGroupShowShape);
    const QJsonValue sequence = object.value("sequence");
    const QJsonValue repeat = object.value("repeat");
    const QJsonValue at = object.value("at");
    if (!sequence.isString() || !repeat.isString() || !at.isString())
        throw UserError(kGroupShowShape);
    // Checked here, before a member keeps, plays or repeats any of it to the others.
    const std::string name = sequence.toString().toStdString();
    if (!SequenceLibrary::isValidName(name))
        throw UserError(quoted(sequence.toString()) + " is no sequence name.");
    const std::optional<WallTime> instant = parseIsoTime(at.toString().toStdString());
    if (!instant)
        throw UserError(quoted(at.toString()) + " is not an instant: write it as 2026-12-17T18:00:00.000Z");
    return GroupShow{name, repeat.toString().toStdString(), *instant};
}
