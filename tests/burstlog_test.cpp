#include "burstlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Said {
    std::vector<std::string> lines;
    BurstLog log{[this](const std::string& line) { lines.push_back(line); }};
};

const BurstLog::Clock::time_point kStart{};

TEST(BurstLog, AFloodOfOneKindIsItsFirstFewLinesAndItsCount)
{
    Said said;
    for (int n = 0; n < 100'000; ++n)
        said.log.line("relays", n % 2 ? "relays: 1 on" : "relays: all off", kStart + std::chrono::microseconds(n * 100));
    const std::vector<std::string> first{"relays: all off", "relays: 1 on", "relays: all off", "relays: 1 on", "relays: all off"};
    EXPECT_EQ(said.lines, first);
    EXPECT_TRUE(said.log.flush(kStart + 10s)) << "still open: the last line came just now";
    EXPECT_FALSE(said.log.flush(kStart + 12s));
    std::vector<std::string> all = first;
    all.push_back("relays: 1 on (the last of 99995 more like it in a burst)");
    EXPECT_EQ(said.lines, all);
}

TEST(BurstLog, ClosingAllSaysTheCountOfABurstStillOpen)
{
    Said said;
    for (int n = 0; n < 8; ++n)
        said.log.line("held", "relay 1 kept off", kStart);
    said.log.line("once", "said once", kStart);
    said.log.closeAll();
    EXPECT_EQ(said.lines.size(), 7u);
    EXPECT_EQ(said.lines.back(), "relay 1 kept off (the last of 3 more like it in a burst)");
    EXPECT_FALSE(said.log.flush(kStart + 1h)) << "nothing left open";
}

TEST(BurstLog, LinesApartAreEachSaidAndKindsAreFollowedApart)
{
    Said said;
    said.log.line("a", "a 1", kStart);
    said.log.line("b", "b 1", kStart + 10ms);
    said.log.line("a", "a 2", kStart + 2s);
    said.log.flush(kStart + 5s);
    EXPECT_EQ(said.lines, (std::vector<std::string>{"a 1", "b 1", "a 2"}));
}

TEST(BurstLog, ABurstWithoutEndIsSaidEveryMinuteAndKindsBeyondTheMostCloseTheOldest)
{
    Said said;
    for (int half = 0; half <= 122; ++half)
        said.log.line("a", "a", kStart + half * 500ms);
    EXPECT_EQ(said.lines,
              (std::vector<std::string>{"a", "a", "a", "a", "a", "a (the last of 115 more like it in a burst)", "a", "a", "a"}));
    said.lines.clear();
    for (std::size_t n = 0; n < BurstLog::kMostBursts + 1; ++n)
        for (int time = 0; time < BurstLog::kSaidInFull + 1; ++time)
            said.log.line("k" + std::to_string(n), "k" + std::to_string(n), kStart + 63s);
    EXPECT_EQ(said.lines.size(), (BurstLog::kMostBursts + 1) * BurstLog::kSaidInFull + 1)
        << "each kind in full, and the count of the oldest, closed to make room";
}

} // namespace
