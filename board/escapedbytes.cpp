/*
 * Escapes bytes one at a time; because a backslash is itself escaped, "\r" in the result can only
 * mean a carriage return.
 */
#include "escapedbytes.h"

#include "visibletext.h"

std::string escapedBytes(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (byte < 32 || byte > 126 || c == '\\') {
            text += hexEscaped(byte);
        } else {
            text += c;
        }
    }
    return text;
}
