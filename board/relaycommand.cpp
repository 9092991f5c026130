/*
 * Builds the command text from a prefix, the mask in the variant's notation and a closing "\r".
 */
#include "relaycommand.h"

#include <array>
#include <charconv>

namespace {

std::string_view commandPrefix(CommandVariant variant)
{
    return variant == CommandVariant::Hex ? "@01 WR " : "@00 WR ";
}

std::string valueText(CommandVariant variant, std::int32_t value)
{
    std::array<char, 16> buffer{};
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    // The buffer holds the longest results, 11 characters in decimal and 8 in hex, so the
    // conversion cannot fail. Decimal keeps the sign and gets no padding.
    if (variant == CommandVariant::Decimal)
        return std::string(first, std::to_chars(first, last, value).ptr);
    // Negative masks are written as their bit pattern: -1 becomes "FFFFFFFF".
    const auto pattern = static_cast<std::uint32_t>(value);
    std::string text(first, std::to_chars(first, last, pattern, 16).ptr);
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    if (text.size() < 2)
        text.insert(0, 1, '0');
    return text;
}

} // namespace

std::string FormatRelayCommand(CommandVariant variant, std::int32_t relayMask)
{
    std::string command(commandPrefix(variant));
    command += valueText(variant, relayMask);
    command += '\r';
    return command;
}

std::string_view StopCommand(CommandVariant variant)
{
    // Differs from formatting a zero mask in decimal, which gives a single "0".
    return variant == CommandVariant::Hex ? "@01 WR 00\r" : "@00 WR 00\r";
}
