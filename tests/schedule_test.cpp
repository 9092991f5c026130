#include "schedule.h"
#include "scheduler.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const Location kBerlin{52.52, 13.405};

class ScheduleInBerlin : public testing::Test {
protected:
    ScheduleInBerlin()
    {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    ~ScheduleInBerlin() override
    {
        ::unsetenv("TZ");
        ::tzset();
    }
    // Local time in Berlin in December (UTC+1).
    static std::time_t december(int day, int hour, int minute)
    {
        return static_cast<std::time_t>(daysFromCivil(2026, 12, day) * 86400 + (hour - 1) * 3600 + minute * 60);
    }
};

} // namespace

TEST_F(ScheduleInBerlin, PlansStartsAndTheirStops)
{
    const Schedule schedule = parseSchedule("# the shop\n"
                                            "play window.seq at Mon..Fri 17:00 until 23:00\n"
                                            "\n"
                                            "play garden.seq repeat 0 at sunset-00:30 until 23:30   # lights\n"
                                            "play xmas.seq at *-12-24 18:00\n",
                                            kBerlin);
    ASSERT_EQ(schedule.entries.size(), 3u);
    EXPECT_EQ(schedule.entries[1].line, 4);
    EXPECT_EQ(schedule.entries[1].repeat, "0");
    EXPECT_FALSE(schedule.entries[0].repeat);
    // Friday 18 December at noon: Friday's sunset and window, the weekend's sunsets, Monday's.
    const std::vector<PlannedStart> planned = plannedStarts(schedule, december(18, 12, 0), 6);
    const auto sunsetLessHalfAnHour = [](int day) { return *sunTime(SunEvent::Set, kBerlin, 2026, 12, day) - 1800; };
    const struct {
        std::time_t at;
        std::optional<std::time_t> until;
        int line;
    } expected[] = {
        {sunsetLessHalfAnHour(18), december(18, 23, 30), 4}, {december(18, 17, 0), december(18, 23, 0), 2},
        {sunsetLessHalfAnHour(19), december(19, 23, 30), 4}, {sunsetLessHalfAnHour(20), december(20, 23, 30), 4},
        {sunsetLessHalfAnHour(21), december(21, 23, 30), 4}, {december(21, 17, 0), december(21, 23, 0), 2},
    };
    ASSERT_EQ(planned.size(), std::size(expected));
    for (std::size_t index = 0; index < planned.size(); ++index) {
        EXPECT_EQ(planned[index].at, expected[index].at) << index;
        EXPECT_EQ(planned[index].until, expected[index].until) << index;
        EXPECT_EQ(planned[index].entry->line, expected[index].line) << index;
    }
    // Sunset in Berlin in December is before four: half an hour earlier is before the window.
    EXPECT_LT(sunsetLessHalfAnHour(18), december(18, 15, 40));
    const std::vector<PlannedStart> christmas = plannedStarts(schedule, december(24, 17, 59), 3);
    EXPECT_EQ(christmas[0].at, december(24, 18, 0));
    EXPECT_EQ(christmas[0].entry->sequence, "xmas.seq");
    EXPECT_FALSE(christmas[0].until);
}

TEST_F(ScheduleInBerlin, ALineItCannotTakeIsRefusedWithItsNumber)
{
    const struct {
        const char* text;
        std::optional<Location> place;
        const char* reason;
    } cases[] = {
        {"play a.seq at 17:00\nstart b.seq at 18:00", kBerlin, "line 2: 'start' is not an entry: an entry is: play NAME [repeat N] at WHEN [until WHEN]"},
        {"play at 17:00", kBerlin, "line 1: play needs a sequence's name: an entry is: play NAME [repeat N] at WHEN [until WHEN]"},
        {"play ../x.seq at 17:00", kBerlin, "line 1: '../x.seq' is not a sequence's name in the library: a file name without '/'"},
        {"play a.seq repeat x at 17:00", kBerlin, "line 1: repeat takes a whole number of passes, 0 for without end, not 'x'"},
        {"play a.seq 17:00", kBerlin, "line 1: 'at' and when are missing after the name: an entry is: play NAME [repeat N] at WHEN [until WHEN]"},
        {"play a.seq at", kBerlin, "line 1: 'at' needs a time, such as 'Mon..Fri 17:00' or 'sunset'"},
        {"play a.seq at 17:00 until", kBerlin, "line 1: 'until' needs a time, such as '23:00'"},
        {"\n\nplay a.seq at 25:00", kBerlin, "line 3: '25' is not an hour from 0 to 23"},
        {"play a.seq at sunset", std::nullopt, "line 1: 'sunset' needs the player's place: give --location LATITUDE,LONGITUDE"},
        {"play a.seq at Sat sunset+1", kBerlin, "line 1: 'sunset+1': the offset from the sun is +HH:MM or -HH:MM, such as sunset-00:30"},
        {"play a.seq at 17:00 sunset", kBerlin, "line 1: '17:00 sunset': a sun time takes days before it, no time of day"},
    };
    for (const auto& [text, place, reason] : cases) {
        try {
            parseSchedule(text, place);
            ADD_FAILURE() << text << " was taken";
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), reason) << text;
        }
    }
}

namespace {

// 2026-12-18 (a Friday), hours and minutes, in UTC.
std::time_t friday(int hour, int minute, int second = 0)
{
    return static_cast<std::time_t>(daysFromCivil(2026, 12, 18) * 86400 + hour * 3600 + minute * 60 + second);
}

std::string dayTime(std::time_t instant)
{
    std::tm parts{};
    ::gmtime_r(&instant, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%dT%H:%M:%S", &parts);
    return text;
}

std::vector<std::string> said(const std::vector<Scheduler::Action>& actions)
{
    std::vector<std::string> lines;
    for (const Scheduler::Action& action : actions) {
        const std::string line = std::to_string(action.entry->line);
        switch (action.kind) {
        case Scheduler::Action::Kind::Start:
            lines.push_back("start " + line + " " + dayTime(action.at) + (action.until ? " until " + dayTime(*action.until) : ""));
            break;
        case Scheduler::Action::Kind::Stop:
            lines.push_back("stop " + line + " " + dayTime(action.at));
            break;
        case Scheduler::Action::Kind::Missed:
            lines.push_back("missed " + line + " " + dayTime(action.at));
            break;
        }
    }
    return lines;
}

struct SchedulerStep {
    enum class Kind { Begin, Due, ClockSet, TakenOver } kind;
    std::time_t now;
    std::vector<std::string> actions;
};

struct SchedulerCase {
    const char* name;
    const char* schedule;
    std::vector<SchedulerStep> steps;
    std::optional<std::time_t> wakeAt; // after the last step
};

using Step = SchedulerStep;
using K = SchedulerStep::Kind;

const char* const kWindow = "play a.seq at 17:00 until 18:00\n";

const SchedulerCase kSchedulerCases[] = {
    {"AStartOnTimeAndItsUntil", kWindow,
     {{K::Begin, friday(16, 0), {}}, {K::Due, friday(17, 0), {"start 1 18T17:00:00 until 18T18:00:00"}},
      {K::Due, friday(18, 0, 1), {"stop 1 18T18:00:00"}}},
     friday(17, 0) + 86400},
    {"StartedInsideAWindowItStartsAtOnce", kWindow, {{K::Begin, friday(17, 30), {"start 1 18T17:00:00 until 18T18:00:00"}}}, friday(18, 0)},
    {"StartedAfterAWindowNothingStarts", kWindow, {{K::Begin, friday(18, 30), {}}}, friday(17, 0) + 86400},
    {"AStartWithoutUntilIsNotPlayedLate", "play b.seq at 17:00\n",
     {{K::Begin, friday(16, 0), {}}, {K::Due, friday(17, 0, 30), {"missed 1 18T17:00:00"}}}, friday(17, 0) + 86400},
    {"APersonsPlayTakesOverAndTheUntilStopsNothing", kWindow,
     {{K::Begin, friday(16, 0), {}}, {K::Due, friday(17, 0), {"start 1 18T17:00:00 until 18T18:00:00"}}, {K::TakenOver, friday(17, 30), {}},
      {K::Due, friday(18, 0), {}}, {K::Due, friday(17, 0) + 86400, {"start 1 19T17:00:00 until 19T18:00:00"}}},
     friday(18, 0) + 86400},
    {"TheClockSetForwardAcrossStarts", "play a.seq at 17:00 until 18:00\nplay b.seq at 17:10\n",
     {{K::Begin, friday(16, 0), {}}, {K::ClockSet, friday(17, 30), {"missed 2 18T17:10:00", "start 1 18T17:00:00 until 18T18:00:00"}}},
     friday(18, 0)},
    {"TheClockSetBackPlaysAStartAgain", kWindow,
     {{K::Begin, friday(16, 0), {}}, {K::Due, friday(17, 0), {"start 1 18T17:00:00 until 18T18:00:00"}}, {K::ClockSet, friday(16, 30), {}}},
     friday(17, 0)},
    {"OfStartsDueAtOnceOnlyTheLastPlays", "play a.seq at 17:00:00\nplay b.seq at 17:00:05\n",
     {{K::Begin, friday(16, 0), {}}, {K::Due, friday(17, 0, 6), {"missed 1 18T17:00:00", "start 2 18T17:00:05"}}}, friday(17, 0) + 86400},
    {"AStartAtAnUntilsSecondTakesOverWithoutAStop", "play a.seq at 17:00 until 18:00\nplay b.seq at 18:00 until 19:00\n",
     {{K::Begin, friday(16, 0), {}}, {K::Due, friday(17, 0), {"start 1 18T17:00:00 until 18T18:00:00"}},
      {K::Due, friday(18, 0), {"start 2 18T18:00:00 until 18T19:00:00"}}},
     friday(19, 0)},
};

} // namespace

class SchedulerCases : public testing::TestWithParam<SchedulerCase> {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST_P(SchedulerCases, StartAndStopAsTheMostRecentStartWins)
{
    const SchedulerCase& row = GetParam();
    Scheduler scheduler(parseSchedule(row.schedule, std::nullopt));
    for (const SchedulerStep& step : row.steps) {
        std::vector<Scheduler::Action> actions;
        switch (step.kind) {
        case K::Begin:
            actions = scheduler.begin(step.now);
            break;
        case K::Due:
            actions = scheduler.due(step.now);
            break;
        case K::ClockSet:
            actions = scheduler.clockSet(step.now);
            break;
        case K::TakenOver:
            scheduler.takenOver();
            break;
        }
        EXPECT_EQ(said(actions), step.actions) << dayTime(step.now);
    }
    ASSERT_TRUE(scheduler.wakeAt());
    EXPECT_EQ(dayTime(*scheduler.wakeAt()), dayTime(*row.wakeAt));
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerCases, testing::ValuesIn(kSchedulerCases),
                         [](const testing::TestParamInfo<SchedulerCase>& caseInfo) { return std::string(caseInfo.param.name); });
