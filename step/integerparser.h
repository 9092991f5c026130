#pragma once

#include <cstdint>
#include <optional>

// Reads an integer text one byte at a time, so that a field of any length can be converted
// while it streams past. Accepted: blanks (byte 32) first, then either an optional sign with
// decimal digits in the 32-bit range, or one of the prefixes "$", "x", "X", "0x", "0X" with
// one to eight hex digits taken as a two's-complement pattern; nothing after the digits.
class IntegerParser {
public:
    void feed(char byte);
    // The value of everything fed so far, or nothing when that text is not an integer.
    std::optional<std::int32_t> result() const;

private:
    enum class State { LeadingBlanks, AfterSign, LeadingZero, Digits, HexPrefix, HexDigits, Invalid };

    State m_state = State::LeadingBlanks;
    bool m_negative = false;
    std::int64_t m_magnitude = 0; // saturates just past the 32-bit range
    std::uint32_t m_hexValue = 0;
    int m_hexDigits = 0;
};
