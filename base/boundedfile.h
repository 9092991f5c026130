#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A small text file a person keeps by hand (rules, a schedule), read whole: only a regular file,
// opened without blocking (a FIFO or a device named in its place never hangs the reader), and
// no more than a bound, so that a file grown by mistake costs no memory.
struct BoundedFile {
    enum class Outcome { Read, Missing, Unreadable, NotRegular, TooLarge };
    Outcome outcome = Outcome::Missing;
    std::string bytes; // when Read
};

BoundedFile readBoundedFile(const std::string& path, std::size_t most);

// The text without a UTF-8 byte order mark at its start, which some editors write.
std::string_view withoutByteOrderMark(std::string_view text);
