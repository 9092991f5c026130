#include "schedule.h"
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
