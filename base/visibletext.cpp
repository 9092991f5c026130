#include "visibletext.h"

#include <cstdio>

std::string hexEscaped(unsigned char byte)
{
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    return escape;
}

std::string visibleText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7F ? hexEscaped(byte) : std::string(1, c);
    }
    return shown;
}
