/*
 * Holds requests to a strict shape and writes JSON compactly. requestObject parses the body, then
 * searches the raw text for a repeated key, which the parsed object no longer shows, and last
 * compares the top-level names with those allowed; each failure throws the same shape message.
 */
#include "jsonrequest.h"

#include "usererror.h"

#include <QJsonArray>
#include <QJsonParseError>

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Whether an object in the text, which must be valid JSON, names one key twice: a reader that
// keeps the first and one that keeps the last would see different requests.
bool namesAKeyTwice(const QByteArray& json)
{
    // One level per open brace or bracket. Arrays get one too, so that a comma inside them does
    // not announce a key.
    struct Level {
        bool object = false;
        bool expectingKey = false;
        std::set<QString> keys;
    };
    std::vector<Level> levels;
    for (qsizetype at = 0; at < json.size(); ++at) {
        const char c = json[at];
        if (c == '"') {
            const qsizetype start = at;
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            for (++at; at < json.size() && json[at] != '"'; ++at)
                if (json[at] == '\\')
                    ++at;
            if (levels.empty() || !levels.back().object || !levels.back().expectingKey)
                continue;
            const QJsonArray decoded = QJsonDocument::fromJson("[" + json.mid(start, at - start + 1) + "]").array();
            if (!levels.back().keys.insert(decoded.at(0).toString()).second)
                return true;
            levels.back().expectingKey = false;
        } else if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            levels.back().expectingKey = true;
        }
    }
    return false;
}

} // namespace

QByteArray compactJson(const QJsonDocument& document)
{
    return document.toJson(QJsonDocument::Compact);
}

bool namesOnly(const QJsonObject& object, std::initializer_list<const char*> keys)
{
    const QStringList names = object.keys();
    return std::all_of(names.begin(), names.end(), [&](const QString& name) {
        return std::any_of(keys.begin(), keys.end(), [&](const char* allowed) { return name == QLatin1String(allowed); });
    });
}

QJsonObject requestObject(const QByteArray& body, std::initializer_list<const char*> keys, const char* shape)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The search for repeated keys comes last because it relies on text that has already parsed.
    if (error.error != QJsonParseError::NoError || !document.isObject() || namesAKeyTwice(body))
        throw UserError(shape);
    const QJsonObject object = document.object();
    if (!namesOnly(object, keys))
        throw UserError(shape);
    return object;
}
