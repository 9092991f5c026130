/*
 * Turns a byte stream into board events. Bytes gather in m_pending across feed calls until a
 * greeting, a carriage return or the length limit ends them, and decodeCommand then judges a
 * finished command. flush is for a quiet line, where leftovers become malformed unless they could
 * still grow into a greeting.
 */
#include "boarddecoder.h"

#include <charconv>
#include <cstdio>

namespace {

bool isPrefixOfGreeting(std::string_view bytes)
{
    return bytes.size() < Greeting.size() && Greeting.starts_with(bytes);
}

} // namespace

std::vector<BoardEvent> BoardDecoder::feed(std::string_view bytes)
{
    std::vector<BoardEvent> events;
    for (const char byte : bytes) {
        m_pending += byte;
        if (m_pending.ends_with(Greeting)) {
            // A greeting may follow bytes that never made a command.
            if (m_pending.size() > Greeting.size())
                events.push_back({BoardEvent::Kind::Malformed, m_pending.substr(0, m_pending.size() - Greeting.size())});
            events.push_back({BoardEvent::Kind::Greeted, std::string(Greeting)});
            m_pending.clear();
        } else if (byte == '\r') {
            events.push_back(decodeCommand(m_pending));
            m_pending.clear();
        } else if (m_pending.size() > kLongestCommand) {
            events.push_back({BoardEvent::Kind::Malformed, m_pending});
            m_pending.clear();
        }
    }
    return events;
}

std::vector<BoardEvent> BoardDecoder::flush()
{
    if (m_pending.empty() || isPrefixOfGreeting(m_pending))
        return {};
    std::vector<BoardEvent> events{{BoardEvent::Kind::Malformed, m_pending}};
    m_pending.clear();
    return events;
}

BoardEvent BoardDecoder::decodeCommand(const std::string& bytes)
{
    BoardEvent event{BoardEvent::Kind::Malformed, bytes};
    // Needs at least one byte, which feed ensures by appending the "\r" before the call.
    const std::string_view text(bytes.data(), bytes.size() - 1); // without the "\r"
    int address = -1;
    if (text.starts_with("@00 WR "))
        address = 0;
    else if (text.starts_with("@01 WR "))
        address = 1;
    // substr throws when the start lies past the end, so short text such as a lone "\r" is clamped
    // to empty digits.
    const std::string_view digits = text.substr(std::min<std::size_t>(7, text.size()));
    if (address < 0 || digits.empty())
        return event;
    std::int64_t value = 0;
    const char* const end = digits.data() + digits.size();
    std::from_chars_result parsed{};
    if (address == 0) {
        parsed = std::from_chars(digits.data(), end, value, 10);
    } else {
        // At most eight digits fit 32 bits; lower case and signs are refused.
        if (digits.size() < 2 || digits.size() > 8 || digits.find_first_of("abcdef-+") != std::string_view::npos)
            return event;
        std::uint32_t pattern = 0;
        parsed = std::from_chars(digits.data(), end, pattern, 16);
        // Reads the pattern as two's complement: "FFFFFFFF" becomes -1.
        value = static_cast<std::int32_t>(pattern);
    }
    // Trailing characters fail too: "12x" stops at the x, before end.
    if (parsed.ec != std::errc{} || parsed.ptr != end || value < INT32_MIN || value > INT32_MAX)
        return event;
    event.kind = BoardEvent::Kind::Relays;
    event.address = address;
    event.value = value;
    // Compares the text, not the value: "0" also gives zero but is no stop.
    event.isStopCommand = digits == "00";
    return event;
}
