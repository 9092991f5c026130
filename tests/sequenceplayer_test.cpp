#include "fakes/casename.h"
#include "fakes/recordingpageview.h"
#include "fakes/recordingsink.h"
#include "fakes/recordingstatusview.h"
#include "relaycommand.h"
#include "sequenceplayer.h"
#include "steppage.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

class PlayerFixture {
public:
    explicit PlayerFixture(CommandVariant commandVariant = CommandVariant::Decimal)
        : variant(commandVariant), sink(commandVariant), page(view, allRelaysMask(commandVariant), "."),
          player(page, sink, status, ".")
    {
        page.InitStepTable();
    }

    void setSteps(const std::vector<Step>& steps)
    {
        for (std::size_t i = 0; i < steps.size(); ++i)
            page.table()[static_cast<int>(i) + 1] = steps[i];
        page.DisplayRelays();
    }

    void ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            ++sink.tick;
            player.Tick();
        }
    }

    RecordingSink::Sent command(int tick, std::int32_t mask) const { return {tick, FormatRelayCommand(variant, mask)}; }

    CommandVariant variant;
    RecordingPageView view;
    RecordingStatusView status;
    RecordingSink sink;
    StepPage page;
    SequencePlayer player;
};

struct Timeline {
    const char* name;
    std::vector<Step> steps;   // steps 1 ... n; the rest stay empty
    std::string repeat;
    int ticks;
    std::vector<std::pair<int, std::int32_t>> sends; // (tick, relay value)
    bool running;
    std::int32_t currentStep;
    std::string timeLeft;
    std::string passCount;
};

std::vector<Step> allPeriods(std::int32_t period)
{
    std::vector<Step> steps;
    for (int n = 1; n <= kStepCount; ++n)
        steps.push_back(Step{n, period});
    return steps;
}

const Timeline kTimelines[] = {
    {"WorkedExample", {{1, 20}, {2, 10}, {0, 0}}, "2", 80,
     {{0, 1}, {21, 2}, {31, 1}, {51, 2}, {61, 0}}, false, 1, "     1.9", "2"},
    {"AllZeroRepeatForever", {}, "0", 3, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, true, 1, "    -0.1", "3"},
    {"AllZeroRepeatThree", {{5, 0}}, "3", 6, {{0, 5}, {1, 5}, {2, 5}, {3, 0}}, false, 1, "    -0.1", "3"},
    {"OneStepOnce", {{7, 3}}, "1", 10, {{0, 7}, {4, 0}}, false, 1, "     0.2", "1"},
    {"FirstStepZeroPeriod", {{1, 0}, {2, 2}, {3, 0}}, "2", 10,
     {{0, 1}, {1, 2}, {3, 1}, {4, 2}, {6, 0}}, false, 1, "    -0.1", "2"},
    {"NegativeRepeatPlaysOn", {{1, 1}}, "-5", 6, {{0, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, true, 1, "     0.0", "5"},
    {"NegativePeriodLastsOneTick", {{1, 1}, {2, -7}}, "0", 4, {{0, 1}, {2, 2}, {3, 1}, {4, 2}}, true, 2, "    -0.8", "1"},
    {"MostNegativePeriodLastsOneTick", {{1, 1}, {2, INT32_MIN}}, "0", 4, {{0, 1}, {2, 2}, {3, 1}, {4, 2}}, true, 2,
     "-214748368.0", "1"},
};

class PlayerTimeline : public testing::TestWithParam<Timeline> {};

TEST_P(PlayerTimeline, SendsEachStepOnItsTickInBothVariants)
{
    const Timeline& t = GetParam();
    for (const CommandVariant variant : {CommandVariant::Decimal, CommandVariant::Hex}) {
        SCOPED_TRACE(variant == CommandVariant::Hex ? "Hex" : "Decimal");
        PlayerFixture f(variant);
        f.setSteps(t.steps);
        f.player.StartSequence(t.repeat);
        f.ticks(t.ticks);
        std::vector<RecordingSink::Sent> expected;
        for (const auto& [tick, mask] : t.sends)
            expected.push_back(f.command(tick, mask));
        EXPECT_EQ(f.sink.sent, expected);
        EXPECT_EQ(f.player.state().Running, t.running);
        EXPECT_EQ(f.player.state().CurrentStep, t.currentStep);
        EXPECT_EQ(f.status.timeLeft, t.timeLeft);
        EXPECT_EQ(f.status.passCount, t.passCount);
        EXPECT_EQ(f.status.cell(0, 1), std::to_string(t.currentStep));
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, PlayerTimeline, testing::ValuesIn(kTimelines), CaseName());

TEST(Player, AfterTheLastPassShowsStepOneAllOffAndStaysStill)
{
    PlayerFixture f;
    f.setSteps({{255, 20}, {2, 10}, {0, 0}});
    f.player.StartSequence("2");
    f.ticks(61);
    EXPECT_EQ(f.status.cell(0, 0), "Step");
    EXPECT_EQ(f.status.cell(0, 1), "1");
    for (int column = 1; column <= 8; ++column) {
        EXPECT_EQ(f.status.cell(column, 0), std::to_string(column));
        EXPECT_EQ(f.status.cell(column, 1), "OFF");
    }
    const PlayerState after = f.player.state();
    f.status.calls.clear();
    f.ticks(5);
    EXPECT_EQ(f.player.state(), after);
    EXPECT_TRUE(f.status.calls.empty());
}

TEST(Player, ShowsStatusInItsFixedOrderOnEveryTick)
{
    PlayerFixture f;
    f.setSteps({{0b1000'0001, 50}});
    f.player.StartSequence("0");
    EXPECT_EQ(f.status.calls, std::vector<std::string>{"passes 0"}) << "start shows only the pass count";
    f.status.calls.clear();
    f.ticks(1);
    std::vector<std::string> expected{"cell 0 0 Step", "cell 0 1 1"};
    for (int column = 1; column <= 8; ++column)
        expected.push_back("cell " + std::to_string(column) + " 0 " + std::to_string(column));
    for (int column = 1; column <= 8; ++column) {
        expected.emplace_back("black");
        expected.push_back("cell " + std::to_string(column) + " 1 " + (column == 1 || column == 8 ? "ON" : "OFF"));
    }
    expected.emplace_back("time      4.9");
    EXPECT_EQ(f.status.calls, expected);
}

TEST(Player, ATableWithoutAZeroPeriodNeverEndsAPass)
{
    PlayerFixture f;
    f.setSteps(allPeriods(1));
    f.player.StartSequence("1");
    f.ticks(101);
    EXPECT_TRUE(f.player.state().Running);
    EXPECT_EQ(f.player.state().RepeatCount, 0);
    EXPECT_EQ(f.sink.sent.size(), 101u);
    EXPECT_EQ(f.sink.sent.at(99), f.command(100, 100));
    EXPECT_EQ(f.sink.sent.back(), f.command(101, 1)) << "step 100 is followed by step 1";
}

TEST(Player, StopAlwaysSendsTheStopCommandAndKeepsTheStatus)
{
    for (const CommandVariant variant : {CommandVariant::Decimal, CommandVariant::Hex}) {
        PlayerFixture f(variant);
        f.player.StopSequence();
        f.setSteps({{3, 10}});
        f.player.StartSequence("0");
        f.ticks(4);
        const std::string timeLeft = f.status.timeLeft;
        f.player.StopSequence();
        f.ticks(3);
        const std::string stop(StopCommand(variant));
        EXPECT_EQ(f.sink.sent, (std::vector<RecordingSink::Sent>{{0, stop}, f.command(0, 3), {4, stop}}));
        EXPECT_FALSE(f.player.state().Running);
        EXPECT_EQ(f.player.state().CurrentStep, 0);
        EXPECT_EQ(f.status.timeLeft, timeLeft);
    }
}

TEST(Player, RestartWhilePlayingBeginsAgainWithFreshCounters)
{
    PlayerFixture f;
    f.setSteps({{1, 5}, {2, 0}});
    f.player.StartSequence("0");
    f.ticks(13);
    EXPECT_EQ(f.status.passCount, "2");
    f.player.StartSequence("0");
    EXPECT_EQ(f.status.passCount, "0");
    f.ticks(6);
    EXPECT_EQ(f.sink.sent.back(), f.command(19, 1)) << "step 1 is held for its whole period again";
    EXPECT_EQ(f.sink.sent.at(f.sink.sent.size() - 2), f.command(13, 1));
}

TEST(Player, ARepeatTextThatIsNoIntegerChangesNothing)
{
    PlayerFixture f;
    f.setSteps({{1, 5}, {2, 0}});
    f.player.StartSequence("0");
    f.ticks(2);
    const PlayerState before = f.player.state();
    for (const char* text : {"abc", "", "1.5", "2147483648", "3 "}) {
        try {
            f.player.StartSequence(text);
            FAIL() << text;
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
    EXPECT_EQ(f.player.state(), before);
    EXPECT_EQ(f.sink.sent.size(), 1u);
}

TEST(Player, ABadPeriodTextKeepsOnlyTheNewRepeatValues)
{
    PlayerFixture f;
    f.setSteps({{1, 5}, {2, 0}});
    f.player.StartSequence("0");
    f.ticks(2);
    PlayerState expected = f.player.state();
    f.view.periods[4] = "x";
    EXPECT_THROW(f.player.StartSequence("4"), UserError);
    expected.RepeatTarget = 4;
    expected.RepeatsLeft = 4;
    EXPECT_EQ(f.player.state(), expected);
    EXPECT_EQ(f.sink.sent.size(), 1u);
}

TEST(Player, ASaveThatSetsTheRepeatWhilePlayingEndsAtTheNextPassEnd)
{
    PlayerFixture f;
    f.setSteps({{1, 2}, {2, 0}});
    f.player.StartSequence("0");
    f.ticks(3);
    f.player.RepeatTarget() = 3; // as a save or load does; RepeatsLeft stays 0
    f.ticks(3);
    EXPECT_FALSE(f.player.state().Running);
    EXPECT_EQ(f.sink.sent.back(), f.command(5, 0));
}

TEST(Player, EditsWhilePlayingReachTheDisplayAtOnceAndTheBoardWhenTheStepBegins)
{
    PlayerFixture f;
    f.setSteps({{0, 3}, {0, 0}});
    f.player.StartSequence("0");
    f.ticks(1);
    f.page.ToggleRelay(2, 1);
    f.ticks(1);
    EXPECT_EQ(f.status.cell(2, 1), "ON");
    EXPECT_EQ(f.sink.sent.size(), 1u);
    f.ticks(2);
    EXPECT_EQ(f.sink.sent.back(), f.command(4, 2));
}

TEST(Player, MasksAboveEightBitsShowTheLowBitsAndSendTheFullValue)
{
    for (const CommandVariant variant : {CommandVariant::Decimal, CommandVariant::Hex}) {
        PlayerFixture f(variant);
        f.setSteps({{0x1FF01, 1}, {-1, 1}});
        f.player.StartSequence("0");
        f.ticks(2);
        EXPECT_EQ(f.sink.sent, (std::vector<RecordingSink::Sent>{f.command(0, 0x1FF01), f.command(2, -1)}));
        EXPECT_EQ(f.sink.sent.front().bytes, variant == CommandVariant::Hex ? "@01 WR 1FF01\r" : "@00 WR 130817\r");
        for (int column = 1; column <= 8; ++column)
            EXPECT_EQ(f.status.cell(column, 1), "ON");
    }
}

TEST(Player, ExtremePeriodsFromAFileDoNotOverflow)
{
    PlayerFixture f;
    f.setSteps({{1, 1}, {2, INT32_MIN}});
    f.player.StartSequence("0");
    f.ticks(2);
    EXPECT_EQ(f.player.state().Countdown, INT32_MIN) << "the countdown stops at the lowest value, never wraps";
    f.setSteps({{1, INT32_MAX}});
    f.player.StartSequence("0");
    f.ticks(1);
    EXPECT_EQ(f.player.state().Countdown, INT32_MAX - 1);
}

} // namespace
