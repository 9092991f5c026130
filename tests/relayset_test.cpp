#include "relayset.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A set of relays stays a number from 0 to 2^32-1, relay 32 included, and meets the step
// table's signed form only where it is stored.
TEST(RelaySet, RelayThirtyTwoIsAnUnsignedBitAndRoundTripsThroughTheStoredForm)
{
    const struct {
        std::int32_t stored;
        std::uint32_t bits;
    } cases[] = {{0, 0}, {129, 129}, {-1, 4294967295u}, {-2147483647 - 1, 2147483648u}, {-2147483647, 2147483649u}};
    for (const auto& [stored, bits] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(RelaySet::fromStored(stored).bits(), bits);
        EXPECT_EQ(RelaySet(bits).stored(), stored);
    }
    EXPECT_EQ(RelaySet::all(32).bits(), 4294967295u);
    EXPECT_EQ(RelaySet::all(8).bits(), 255u);
    EXPECT_EQ(RelaySet::only(32).bits(), 2147483648u);
    EXPECT_TRUE(RelaySet::only(32).has(32));
    EXPECT_FALSE(RelaySet::only(32).within(31));
    EXPECT_TRUE(RelaySet::only(32).within(32));
    EXPECT_EQ(RelaySet::all(32).with(32, false), RelaySet::all(31));
    EXPECT_EQ(RelaySet().with(1, true).with(32, true).bits(), 2147483649u);
}

// A board's part of the sequence's set, as the board's own relays.
TEST(RelaySet, APartIsTheBoardsOwnRelays)
{
    const struct {
        std::uint32_t sequence;
        int firstRelay;
        int relayCount;
        std::uint32_t part;
    } cases[] = {
        {0x0000'00FFu, 1, 8, 0xFFu},        // the first board
        {0x0000'FF00u, 9, 8, 0xFFu},        // the next one
        {0x8000'0001u, 25, 8, 0x80u},       // relay 32 is the last board's relay 8
        {0xFFFF'FFFFu, 17, 16, 0xFFFFu},    // a 16-coil board on the upper half
        {0x0000'0300u, 9, 1, 0x1u},         // a one-relay board takes only its relay
    };
    for (const auto& [sequence, firstRelay, relayCount, part] : cases)
        EXPECT_EQ(RelaySet(sequence).partFrom(firstRelay, relayCount), RelaySet(part)) << sequence << " from " << firstRelay;
}

} // namespace
