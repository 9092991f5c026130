#include "sequencetablejson.h"

#include "boardformat.h"
#include "jsonrequest.h"
#include "sequencereader.h"
#include "sequencetext.h"
#include "steppage.h"
#include "steptable.h"
#include "textconversion.h"
#include "usererror.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <cmath>
#include <optional>

namespace {

const char* const kTableShape = "The sequence must be a JSON object with a \"repeat\" text and \"steps\", a list of objects "
                                "each with \"relays\" and either \"period\" or \"seconds\".";
// The page's period boxes write seconds with a point, whatever the server's locale.
constexpr std::string_view kDecimalPoint = ".";

std::string stepLabel(int number)
{
    return "Step " + std::to_string(number) + ": ";
}

// A JSON number that is a whole number from low to high.
bool isWholeNumber(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return number >= low && number <= high && number == std::floor(number);
}

std::int32_t periodOf(const QJsonObject& step, int number)
{
    const QJsonValue period = step.value("period");
    if (!period.isUndefined()) {
        if (!isWholeNumber(period, 0, kLongestPeriod))
            throw UserError(stepLabel(number) + "the period must be a whole number of tenths from 0 to 30000.");
        return static_cast<std::int32_t>(period.toDouble());
    }
    const std::string text = step.value("seconds").toString().toStdString();
    std::optional<std::int32_t> tenths;
    try {
        tenths = periodFromSeconds(StrToFloat(text, kDecimalPoint));
    } catch (const UserError& error) {
        throw UserError(stepLabel(number) + error.message());
    }
    // The period box leaves a step as it was for such a number, without a word; here the
    // sender is told, as nothing else would show it that its text was not taken.
    if (!tenths)
        throw UserError(stepLabel(number) + "'" + text + "' is not a period from 0 to 3000 seconds.");
    return *tenths;
}

Step stepOf(const QJsonValue& value, int number, RelaySet allRelays)
{
    const QJsonObject step = value.toObject();
    const bool onePeriod = step.contains("period") != step.contains("seconds");
    const bool secondsAsText = !step.contains("seconds") || step.value("seconds").isString();
    if (!value.isObject() || !step.contains("relays") || !onePeriod || !secondsAsText ||
        !namesOnly(step, {"relays", "period", "seconds"}))
        throw UserError(stepLabel(number) + kTableShape);
    const std::uint32_t all = allRelays.bits();
    if (!isWholeNumber(step.value("relays"), 0, all))
        throw UserError(stepLabel(number) + "the relays must be a whole number from 0 to " + std::to_string(all) + ".");
    return Step{RelaySet(static_cast<std::uint32_t>(step.value("relays").toDouble())).stored(), periodOf(step, number)};
}

} // namespace

QByteArray sequenceTableJson(std::string_view fileBytes)
{
    StepTable table;
    std::int32_t repeatTarget = 0;
    readSequenceBytes(fileBytes, table, repeatTarget);

    int count = kStepCount;
    for (int number = 1; number <= kStepCount; ++number) {
        if (table[number].Period == 0) {
            count = number;
            break;
        }
    }
    for (int number = kStepCount; number > count; --number) {
        if (table[number] != Step{}) {
            count = number;
            break;
        }
    }
    QJsonArray steps;
    for (int number = 1; number <= count; ++number) {
        // Masks are bit patterns: a file may set bit 31, which is shown as the unsigned number.
        const auto relays = static_cast<qint64>(RelaySet::fromStored(table[number].RelayMask).bits());
        steps.append(QJsonObject{{"relays", relays}, {"period", table[number].Period}});
    }
    return compactJson(QJsonDocument(QJsonObject{{"repeat", QString::fromStdString(IntToStr(repeatTarget))}, {"steps", steps}}));
}

std::string sequenceFileFromTableJson(const QByteArray& body, RelaySet all)
{
    const QJsonObject object = requestObject(body, {"repeat", "steps"}, kTableShape);
    if (!object.value("repeat").isString() || !object.value("steps").isArray())
        throw UserError(kTableShape);
    const QJsonArray steps = object.value("steps").toArray();
    if (steps.size() > kStepCount)
        throw UserError("A sequence has at most 100 steps.");
    StepTable table;
    for (int number = 1; number <= steps.size(); ++number)
        table[number] = stepOf(steps.at(number - 1), number, all);
    const std::int32_t repeatTarget = StrToInt(object.value("repeat").toString().toStdString());
    return sequenceText(table, repeatTarget);
}

std::string entityTagOf(std::string_view fileBytes)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArrayView(fileBytes.data(), static_cast<qsizetype>(fileBytes.size())),
                                                     QCryptographicHash::Sha256);
    return "\"" + hash.left(16).toHex().toStdString() + "\"";
}
