#include "groupshowjson.h"

#include "jsonrequest.h"
#include "usererror.h"

namespace {

const char* const kGroupShowShape = "A group's show is {\"sequence\": NAME, \"repeat\": TEXT, \"at\": \"2026-12-17T18:00:00.000Z\"}, "
                                    "or empty once the group is stopped";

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
    const QJsonObject object = requestObject(payload, {"sequence", "repeat", "at"}, kGroupShowShape);
    const QJsonValue sequence = object.value("sequence");
    const QJsonValue repeat = object.value("repeat");
    const QJsonValue at = object.value("at");
    if (!sequence.isString() || !repeat.isString() || !at.isString())
        throw UserError(kGroupShowShape);
    const std::optional<WallTime> instant = parseIsoTime(at.toString().toStdString());
    if (!instant)
        throw UserError("'" + at.toString().toStdString() + "' is not an instant: write it as 2026-12-17T18:00:00.000Z");
    return GroupShow{sequence.toString().toStdString(), repeat.toString().toStdString(), *instant};
}
