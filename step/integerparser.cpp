#include "integerparser.h"

#include <climits>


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

std::optional<std::int32_t> IntegerParser::relaySetResult() const
{
    if (m_state == State::Digits && !m_negative && m_magnitude > INT32_MAX && m_magnitude <= UINT32_MAX)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_magnitude));
    return result();
}
