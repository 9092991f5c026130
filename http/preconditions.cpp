#include "preconditions.h"

#include "usererror.h"

#include <QList>

namespace {

const char* const kTagList = "If-Match and If-None-Match take * or a list of quoted entity tags.";

// "abc", W/"abc", ... as their quoted tags, "W/" dropped; a weak one is kept only when asked for.
std::vector<std::string> tagsOf(const QByteArray& header, bool keepWeak)
{
    std::vector<std::string> tags;
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t'))
            ++at;
    };
    for (;;) {
        skipBlanks();
        const bool weak = header.mid(at).startsWith("W/");
        if (weak)
            at += 2;
        if (at >= header.size() || header[at] != '"')
            throw UserError(kTagList);
        const qsizetype close = header.indexOf('"', at + 1);
        if (close < 0)
            throw UserError(kTagList);
        if (!weak || keepWeak)
            tags.push_back(header.mid(at, close + 1 - at).toStdString());
        at = close + 1;
        skipBlanks();
        if (at == header.size())
            return tags;
        if (header[at] != ',')
            throw UserError(kTagList);
        ++at;
    }
}

} // namespace

ExpectedVersion expectedVersionOf(const QByteArray& ifMatch, const QByteArray& ifNoneMatch)
{
    const QByteArray match = ifMatch.trimmed();
    const QByteArray noneMatch = ifNoneMatch.trimmed();
    if (!match.isEmpty() && !noneMatch.isEmpty())
        throw UserError("Send If-Match or If-None-Match, not both.");
    if (match == "*")
        return {ExpectedVersion::Kind::Present, {}};
    if (noneMatch == "*")
        return {ExpectedVersion::Kind::Absent, {}};
    if (!match.isEmpty())
        return {ExpectedVersion::Kind::OneOf, tagsOf(match, false)};
    if (!noneMatch.isEmpty())
        return {ExpectedVersion::Kind::NoneOf, tagsOf(noneMatch, true)};
    return {};
}

bool namesMediaType(const QByteArray& header, QByteArrayView type)
{
    for (const QByteArray& item : header.split(',')) {
        const QByteArray mediaType = item.split(';').first().trimmed();
        if (mediaType.compare(type, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
