#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

// Reads an integer text one byte at a time, so that a field of any length can be converted
// while it streams past. Accepted: blanks (byte 32) first, then either an optional sign with
// decimal digits in the 32-bit range, or one of the prefixes "$", "x", "X", "0x", "0X" with
// one to eight hex digits taken as a two's-complement pattern; nothing after the digits.
class IntegerParser {
public:
    void feed(char byte);
    void feed(std::string_view bytes);
    // The value of everything fed so far, or nothing when that text is not an integer.
    std::optional<std::int32_t> result() const;
    // The same for a set of relays, which may also be written unsigned: 2147483648 to 4294967295
    // are the sets with relay 32, as their signed form is.
    std::optional<std::int32_t> relaySetResult() const;

private:
    enum class State { LeadingBlanks, AfterSign, LeadingZero, Digits, HexPrefix, HexDigits, Invalid };

    State m_state = State::LeadingBlanks;
    bool m_negative = false;
    std::int64_t m_magnitude = 0; // saturates just past the 32-bit range
    std::uint32_t m_hexValue = 0;
    int m_hexDigits = 0;
};

namespace integer_parser_detail {

constexpr std::int64_t kSaturated = std::int64_t{1} << 32;
constexpr int kMaxHexDigits = 8;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline int hexDigitValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace integer_parser_detail

inline void IntegerParser::feed(char byte)
{
    switch (m_state) {
    case State::LeadingBlanks:
        if (byte == ' ')
            return;
        if (byte == '+' || byte == '-') {
            m_negative = byte == '-';
            m_state = State::AfterSign;
        } else if (byte == '$' || byte == 'x' || byte == 'X') {
            m_state = State::HexPrefix;
        } else if (byte == '0') {
            m_state = State::LeadingZero;
        } else if (integer_parser_detail::isDigit(byte)) {
            m_magnitude = byte - '0';
            m_state = State::Digits;
        } else {
            m_state = State::Invalid;
        }
        return;
    case State::LeadingZero:
        if (byte == 'x' || byte == 'X') {
            m_state = State::HexPrefix;
            return;
        }
        [[fallthrough]];
    case State::AfterSign:
    case State::Digits:
        if (!integer_parser_detail::isDigit(byte)) {
            m_state = State::Invalid;
            return;
        }
        m_magnitude = m_magnitude * 10 + (byte - '0');
        if (m_magnitude > integer_parser_detail::kSaturated)
            m_magnitude = integer_parser_detail::kSaturated;
        m_state = State::Digits;
        return;
    case State::HexPrefix:
    case State::HexDigits: {
        const int digit = integer_parser_detail::hexDigitValue(byte);
        if (digit < 0 || m_hexDigits == integer_parser_detail::kMaxHexDigits) {
            m_state = State::Invalid;
            return;
        }
        m_hexValue = (m_hexValue << 4) | static_cast<std::uint32_t>(digit);
        ++m_hexDigits;
        m_state = State::HexDigits;
        return;
    }
    case State::Invalid:
        return;
    }
}

inline void IntegerParser::feed(std::string_view bytes)
{
    const char* next = bytes.data();
    const char* const end = next + bytes.size();
    if (m_state == State::LeadingBlanks) {
        while (next < end && *next == ' ')
            ++next;
        if (next < end && *next >= '1' && *next <= '9')
            m_state = State::Digits; // the digit loop below takes the first digit too
    }
    while (next < end) {
        if (m_state == State::Digits) {
            // The common case, a run of decimal digits, without a state change per digit.
            std::int64_t magnitude = m_magnitude;
            for (; next < end && integer_parser_detail::isDigit(*next); ++next)
                magnitude = std::min(magnitude * 10 + (*next - '0'), integer_parser_detail::kSaturated);
            m_magnitude = magnitude;
            if (next == end)
                return;
        } else if (m_state == State::Invalid) {
            return;
        }
        feed(*next++);
    }
}
