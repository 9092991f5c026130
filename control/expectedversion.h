#pragma once

#include <optional>
#include <string>
#include <vector>

// What a save expects of the file it would replace, as a client's If-Match or If-None-Match
// says it: nothing, that there is no file yet, that there is one, that it is one of these
// versions, or that it is none of them. Tags are quoted, as entityTagOf writes them.
struct ExpectedVersion {
    enum class Kind { Anything, Absent, Present, OneOf, NoneOf };
    Kind kind = Kind::Anything;
    std::vector<std::string> tags;

    // Whether the file, with this tag or none when it is not there, is what was expected.
    bool holdsFor(const std::optional<std::string>& currentTag) const;
};
