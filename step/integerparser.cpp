#include "integerparser.h"

namespace {

constexpr std::int64_t kSaturated = std::int64_t{1} << 32;
constexpr int kMaxHexDigits = 8;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigitValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void IntegerParser::feed(char byte)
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
        } else if (isDigit(byte)) {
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
        if (!isDigit(byte)) {
            m_state = State::Invalid;
            return;
        }
        m_magnitude = m_magnitude * 10 + (byte - '0');
        if (m_magnitude > kSaturated)
            m_magnitude = kSaturated;
        m_state = State::Digits;
        return;
    case State::HexPrefix:
    case State::HexDigits: {
        const int digit = hexDigitValue(byte);
        if (digit < 0 || m_hexDigits == kMaxHexDigits) {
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

std::optional<std::int32_t> IntegerParser::result() const
{
    switch (m_state) {
    case State::LeadingZero:
        return 0;
    case State::Digits: {
        const std::int64_t value = m_negative ? -m_magnitude : m_magnitude;
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    case State::HexDigits:
        return static_cast<std::int32_t>(m_hexValue);
    default:
        return std::nullopt;
    }
}
