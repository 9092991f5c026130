#include "commandsink.h"
#include "pageview.h"
#include "showposition.h"
#include "statusview.h"
#include "steppage.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Views that keep nothing, and the last relays sent.
struct Quiet : PageView, StatusView, CommandSink {
    void SetPageCell(int, int, const std::string&) override {}
    void SetPageFontBlack() override {}
    std::string GetPeriodText(int) const override { return {}; }
    void SetPeriodText(int, const std::string&) override {}
    std::string AskText(const std::string&, const std::string&, const std::string& text) override { return text; }
    void SetStatusCell(int, int, const std::string&) override {}
    void SetStatusFontBlack() override {}
    void SetTimeLeftText(const std::string&) override {}
    void SetPassCountText(const std::string&) override {}
    void sendRelays(RelaySet sent) override { relays = sent; }
    void sendStop() override { relays = RelaySet(); }
    RelaySet relays;
};

// The plain way, as a player that never stopped would stand: every tick played.
ShowPosition playedThrough(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed)
{
    Quiet quiet;
    StepPage page(quiet, -1, ".");
    page.table() = table;
    SequencePlayer player(page, quiet, quiet, ".");
    player.startTable(repeatTarget);
    for (std::int64_t tick = 0; tick < elapsed && player.state().Running; ++tick)
        player.Tick();
    return ShowPosition{player.state(), player.state().Running ? quiet.relays : RelaySet()};
}

} // namespace

// Random tables, repeat counts and times, against the player played through: first steps of
// period 0, steps of period 0 that end a pass, finite shows that end, and long skips.
TEST(ShowPosition, IsWhereThePlayerPlayedThroughWouldStand)
{
    std::mt19937 random(20261218);
    for (int round = 0; round < 400; ++round) {
        StepTable table;
        // A third of the tables fill every step with periods from -2 to 3, so that no step ends a
        // pass and the table wraps round after step 100.
        const bool full = round % 3 == 2;
        const int steps = full ? kStepCount : 1 + static_cast<int>(random() % 6);
        for (int number = 1; number <= steps; ++number) {
            const auto period = full ? static_cast<std::int32_t>(random() % 6) - 2 : static_cast<std::int32_t>(random() % 5);
            table[number] = Step{static_cast<std::int32_t>(random() % 16), full && period == 0 ? 1 : period};
        }
        const auto repeatTarget = static_cast<std::int32_t>(random() % 4);
        const auto elapsed = static_cast<std::int64_t>(random() % (round < 300 ? 60 : 5000));
        SCOPED_TRACE("round " + std::to_string(round) + ", elapsed " + std::to_string(elapsed));
        EXPECT_EQ(showPositionAfter(table, repeatTarget, elapsed), playedThrough(table, repeatTarget, elapsed));
    }
}

TEST(ShowPosition, AShowJoinedHoursLateIsOnTheStepItsGridSaysAndAFiniteOneHasEnded)
{
    StepTable table;
    table[1] = Step{1, 3};
    table[2] = Step{2, 5};
    table[3] = Step{4, 0};
    const std::int64_t hours = 3 * 36000 + 4567;
    EXPECT_EQ(showPositionAfter(table, 0, hours), playedThrough(table, 0, hours));
    const ShowPosition finite = showPositionAfter(table, 3, 7 * 24 * 36000);
    EXPECT_FALSE(finite.state.Running) << "a finite show has ended";
    EXPECT_EQ(finite.state.RepeatCount, 3);
    EXPECT_EQ(finite.relays, RelaySet());
}

// Any MQTT client may anchor a group's show in 1970: a table without a pass-ending step, and
// periods of years, must still be worked out at once, not tick by tick.
TEST(ShowPosition, AShowAnchoredDecadesAgoIsWorkedOutByArithmetic)
{
    const std::int64_t since1970 = 57LL * 365 * 24 * 36000;
    StepTable wrapping;
    for (int number = 1; number <= kStepCount; ++number)
        wrapping[number] = Step{number % 2 ? 1 : 2, 10};
    // Each step lasts 10 ticks and the table 1000 after the first loop, which is a tick longer.
    const ShowPosition wrapped = showPositionAfter(wrapping, 0, since1970);
    EXPECT_TRUE(wrapped.state.Running);
    EXPECT_EQ(wrapped.state.RepeatCount, 0) << "no step ends a pass";
    const std::int64_t intoLoop = (since1970 - 1) % 1000;
    EXPECT_EQ(wrapped.state.CurrentStep, 1 + intoLoop / 10);
    EXPECT_EQ(showPositionAfter(wrapping, 0, 123457), playedThrough(wrapping, 0, 123457));

    StepTable longSteps;
    longSteps[1] = Step{1, 2'000'000'000};
    longSteps[2] = Step{2, 2'000'000'000};
    longSteps[3] = Step{4, 0};
    const ShowPosition held = showPositionAfter(longSteps, 0, since1970);
    EXPECT_TRUE(held.state.Running);
    EXPECT_EQ(held.state.RepeatCount, 4);
    const ShowPosition ended = showPositionAfter(longSteps, 2, since1970);
    EXPECT_FALSE(ended.state.Running);
    EXPECT_EQ(ended.state.RepeatCount, 2);
}
