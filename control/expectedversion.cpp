/*
 * Decides whether the tag a file has now meets a save's condition. Without a tag OneOf fails and
 * NoneOf holds, as no listed tag can equal one that is absent.
 */
#include "expectedversion.h"

#include <algorithm>

bool ExpectedVersion::holdsFor(const std::optional<std::string>& currentTag) const
{
    const auto isCurrent = [&](const std::string& tag) { return currentTag && tag == *currentTag; };
    switch (kind) {
    case Kind::Anything:
        return true;
    case Kind::Absent:
        return !currentTag;
    case Kind::Present:
        return currentTag.has_value();
    case Kind::OneOf:
        return std::any_of(tags.begin(), tags.end(), isCurrent);
    case Kind::NoneOf:
        return std::none_of(tags.begin(), tags.end(), isCurrent);
    }
    return false;
}
