#pragma once

#include <string>
#include <string_view>

// The bytes sent to or heard from a board as text a person can read: printable ASCII as it is,
// "\r", "\n", and "\xNN" for everything else, "\" included. Unlike visibleText, which keeps a
// message's own text (line ends, backslashes, any UTF-8) and shows only control characters,
// this shows every byte exactly and unambiguously: the line's bytes are what is looked at.
std::string escapedBytes(std::string_view bytes);
