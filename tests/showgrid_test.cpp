/*
 * Checks the grid of 100 ms ticks counted from an anchor time, and the ISO time texts used to name
 * instants. The grid tests build their times through parseIsoTime and print them with isoUtcText,
 * so they rely on the parsing that the second test pins down.
 */
#include "showgrid.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The text must be a valid time, because the result is dereferenced without a check.
WallTime at(const char* text)
{
    return *parseIsoTime(text);
}

} // namespace

TEST(ShowGrid, EveryTickIsAWholeNumberOf100MsFromTheAnchor)
{
    // tickAt rounds down and nextTickFrom rounds up, so they agree only on the grid: 7.350 s lies
    // between ticks 73 and 74. Before the anchor, down still means earlier, so 50 ms before it is
    // tick -1, not 0.
    const ShowGrid grid(at("2026-12-17T18:00:00.000Z"));
    const struct {
        const char* now;
        std::int64_t tick;
        std::int64_t next;
    } cases[] = {
        {"2026-12-17T18:00:00.000Z", 0, 0},      {"2026-12-17T18:00:00.001Z", 0, 1},
        {"2026-12-17T18:00:07.300Z", 73, 73},    {"2026-12-17T18:00:07.350Z", 73, 74},
        {"2026-12-17T17:59:59.950Z", -1, 0},     {"2026-12-18T18:00:00.000Z", 864000, 864000},
    };
    for (const auto& [now, tick, next] : cases) {
        EXPECT_EQ(grid.tickAt(at(now)), tick) << now;
        EXPECT_EQ(grid.nextTickFrom(at(now)), next) << now;
    }
    EXPECT_EQ(isoUtcText(grid.timeOf(73)), "2026-12-17T18:00:07.300Z");
}

TEST(ShowGrid, InstantsAreReadAndWrittenAsTheMessageHasThem)
{
    EXPECT_EQ(isoUtcText(at("2026-12-17T19:00:00.5+01:00")), "2026-12-17T18:00:00.500Z");
    EXPECT_EQ(isoUtcText(at("2026-12-17T13:00:00-05:00")), "2026-12-17T18:00:00.000Z");
    EXPECT_EQ(isoUtcText(at("2028-02-29T23:59:59.999Z")), "2028-02-29T23:59:59.999Z");
    // A time zone is required, the date must exist, and each number must be plain digits: signs
    // and blanks inside a field are refused.
    for (const char* refused : {"2026-12-17T18:00:00", "2026-02-30T18:00:00Z", "2026-12-17 18:00:00Z", "2026-12-17T18:00:00.Z",
                                "2026-12-17T24:00:00Z", "tomorrow", "2026-12-17T18:00:00Zjunk", "2026-12-17T-1:00:00Z",
                                "2026-12-17T18:-1:00Z", "2026-12-17T18:00:00+-1:00", "-999-12-17T18:00:00Z",
                                "2026-+1-17T18:00:00Z", "2026-12-17T18:00: 1Z", "2026-12-17T18:00:00+01:-1"})
        EXPECT_FALSE(parseIsoTime(refused)) << refused;
}
