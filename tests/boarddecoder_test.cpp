/*
 * Checks that BoardDecoder reports the same events for a byte stream however it is cut up. Each
 * table row pairs the bytes with the events expected once the decoder has been flushed, and one
 * parameterised test replays the rows. A separate test covers the escaped form in which control
 * bytes are shown.
 */
#include "boarddecoder.h"
#include "escapedbytes.h"
#include "fakes/casename.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = BoardEvent::Kind;

BoardEvent relays(const std::string& bytes, int address, std::int64_t value, bool stop = false)
{
    return {Kind::Relays, bytes, address, value, stop};
}

struct DecoderCase {
    const char* name;
    std::string bytes;
    std::vector<BoardEvent> events; // after a flush
};

// Address 00 carries decimal values and 01 hexadecimal ones. The value "00" is a stop, while a
// decimal "0" only switches all relays off. FFFFFFFF fills 32 bits and so reads as -1. An
// unfinished greeting gives no event even after the flush, unlike an unfinished command.
const DecoderCase kDecoderCases[] = {
    {"Greeting", "Open Port", {{Kind::Greeted, "Open Port"}}},
    {"GreetingThenCommand", "Open Port@00 WR 129\r", {{Kind::Greeted, "Open Port"}, relays("@00 WR 129\r", 0, 129)}},
    {"DecimalStop", "@00 WR 00\r", {relays("@00 WR 00\r", 0, 0, true)}},
    {"DecimalAllOff", "@00 WR 0\r", {relays("@00 WR 0\r", 0, 0)}},
    {"DecimalNegative", "@00 WR -2147483648\r", {relays("@00 WR -2147483648\r", 0, INT32_MIN)}},
    {"HexAll", "@01 WR FFFF\r", {relays("@01 WR FFFF\r", 1, 65535)}},
    {"HexStop", "@01 WR 00\r", {relays("@01 WR 00\r", 1, 0, true)}},
    {"HexNegative", "@01 WR FFFFFFFF\r", {relays("@01 WR FFFFFFFF\r", 1, -1)}},
    {"HexLowerCase", "@01 WR ff\r", {{Kind::Malformed, "@01 WR ff\r"}}},
    {"HexOneDigit", "@01 WR 5\r", {{Kind::Malformed, "@01 WR 5\r"}}},
    {"UnknownAddress", "@02 WR 5\r", {{Kind::Malformed, "@02 WR 5\r"}}},
    {"NoValue", "@00 WR \r", {{Kind::Malformed, "@00 WR \r"}}},
    {"TrailingLineFeed", "@00 WR 1\r\n", {relays("@00 WR 1\r", 0, 1), {Kind::Malformed, "\n"}}},
    {"NoiseBeforeGreeting", "xyOpen Port", {{Kind::Malformed, "xy"}, {Kind::Greeted, "Open Port"}}},
    {"UnfinishedCommand", "@00 WR 12", {{Kind::Malformed, "@00 WR 12"}}},
    {"UnfinishedGreetingWaits", "Open Po", {}},
    {"RunawayBytes", std::string(70, 'x'), {{Kind::Malformed, std::string(65, 'x')}, {Kind::Malformed, std::string(5, 'x')}}},
};

class Decoding : public testing::TestWithParam<DecoderCase> {};

TEST_P(Decoding, TellsEachArrivalFromItsExactBytesInAnyPieces)
{
    // 1000 exceeds the longest row, so it feeds everything at once; 1 and 4 cut inside greetings
    // and commands.
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(piece);
        BoardDecoder decoder;
        std::vector<BoardEvent> events;
        const std::string& bytes = GetParam().bytes;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            for (BoardEvent& event : decoder.feed(std::string_view(bytes).substr(at, piece)))
                events.push_back(event);
        for (BoardEvent& event : decoder.flush())
            events.push_back(event);
        EXPECT_EQ(events, GetParam().events);
    }
}

INSTANTIATE_TEST_SUITE_P(Arrivals, Decoding, testing::ValuesIn(kDecoderCases), CaseName());

TEST(EscapedBytes, ShowsControlBytesReadably)
{
    // The explicit length of 13 keeps the zero byte and what follows it, where a plain literal
    // would end.
    EXPECT_EQ(escapedBytes(std::string("@00 WR 1\r\n\x00\xff\\", 13)), "@00 WR 1\\r\\n\\x00\\xFF\\x5C");
}

} // namespace
