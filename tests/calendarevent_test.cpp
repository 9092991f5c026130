#include "calendarevent.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr char kSystemdAnalyze[] = "/usr/bin/systemd-analyze";
constexpr int kElapses = 20;

// Runs the test's code in a time zone, the process's own TZ set back afterwards.
class InZone {
public:
    explicit InZone(const std::string& zone)
    {
        if (const char* was = std::getenv("TZ"))
            m_was = was;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~InZone()
    {
        if (m_was)
            ::setenv("TZ", m_was->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_was;
};

std::time_t utc(const char* text) // "2027-03-27 12:00:00"
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    return static_cast<std::time_t>(daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
}

// systemd's own elapses of the expression after the base, in its "(in UTC)" lines.
std::vector<std::time_t> systemdElapses(const std::string& expression, const std::string& zone, std::time_t base)
{
    const std::string command = "TZ='" + zone + "' " + kSystemdAnalyze + " calendar --iterations=" + std::to_string(kElapses) +
                                " --base-time=@" + std::to_string(base) + " '" + expression + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::time_t> elapses;
    std::array<char, 512> line{};
    while (pipe && std::fgets(line.data(), line.size(), pipe)) {
        const std::string text(line.data());
        const std::size_t at = text.find("(in UTC): ");
        if (at != std::string::npos)
            elapses.push_back(utc(text.c_str() + at + 14)); // after "(in UTC): Mon "
    }
    if (pipe)
        ::pclose(pipe);
    return elapses;
}

// How systemd understood the expression: its "Normalized form".
std::string systemdNormalized(const std::string& expression)
{
    const std::string command = std::string(kSystemdAnalyze) + " calendar '" + expression + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string normalized;
    std::array<char, 512> line{};
    while (pipe && std::fgets(line.data(), line.size(), pipe)) {
        const std::string text(line.data());
        const std::size_t at = text.find("Normalized form: ");
        if (at != std::string::npos)
            normalized = text.substr(at + 17, text.find('\n') - at - 17);
    }
    if (pipe)
        ::pclose(pipe);
    return normalized;
}

std::string shown(const std::vector<std::time_t>& instants)
{
    std::string text;
    for (const std::time_t instant : instants) {
        std::tm parts{};
        ::gmtime_r(&instant, &parts);
        char line[40];
        std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S\n", &parts);
        text += line;
    }
    return text;
}

struct CalendarRow {
    const char* expression;
    const char* zone;
    const char* base; // UTC
};

// Weekday ranges and lists, dates with "*", month ends, leap days, repetitions, the shorthands,
// and the spring and autumn changes in Berlin (2027-03-28, 2027-10-31) and New York
// (2027-03-14, 2027-11-07).
const CalendarRow kRows[] = {
    {"Mon..Fri 17:00", "Europe/Berlin", "2027-03-20 12:00:00"},
    {"Sat,Sun 10:30", "Europe/Berlin", "2027-03-20 12:00:00"},
    {"Mon,Wed..Fri *-*-* 08:15:30", "America/New_York", "2027-03-01 00:00:00"},
    {"Tue..Thu 23:59:59", "America/New_York", "2027-10-30 00:00:00"},
    {"*-12-24 18:00", "Europe/Berlin", "2026-12-17 00:00:00"},
    {"*-02-29 08:00", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"2028-02-28..29 *:00", "America/New_York", "2028-02-28 00:00:00"},
    {"*-02~01", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"*-*~03 06:00", "America/New_York", "2027-01-01 00:00:00"},
    {"*-05~1..3 20:00", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"Mon *-05~07/1", "Europe/Berlin", "2027-01-01 00:00:00"}, // the last Monday in May
    {"Fri *-*~07/1 18:00", "America/New_York", "2027-01-01 00:00:00"},
    {"*-*~10/3", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"*-*-31 12:00", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"Mon *-*-1..7 18:00", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"Fri *-*-13", "America/New_York", "2027-01-01 00:00:00"},
    {"*-1,4,7,10-1 6:00", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"2027/2-01-01", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"*:0/15", "Europe/Berlin", "2027-03-28 00:20:00"},
    {"*-*-* *:*:00/20", "America/New_York", "2027-11-07 05:58:00"},
    {"*-*-* 8..17:00", "Europe/Berlin", "2027-03-20 12:00:00"},
    {"*-*-* 9,12,18:00/30", "Europe/Berlin", "2027-10-30 12:00:00"},
    {"*:*", "Europe/Berlin", "2027-10-31 00:55:00"},
    {"12:00 UTC", "Europe/Berlin", "2027-03-20 12:00:00"},
    {"minutely", "America/New_York", "2027-03-14 06:50:00"},
    {"hourly", "Europe/Berlin", "2027-03-27 20:00:00"},
    {"daily", "America/New_York", "2027-11-01 00:00:00"},
    {"weekly", "Europe/Berlin", "2027-03-01 00:00:00"},
    {"monthly", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"yearly", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"quarterly", "America/New_York", "2027-01-01 00:00:00"},
    {"semiannually", "Europe/Berlin", "2027-01-01 00:00:00"},
    {"*-*-* 02:30", "Europe/Berlin", "2027-03-27 12:00:00"},
    {"*-*-* 02:30", "Europe/Berlin", "2027-10-30 12:00:00"},
    {"*-*-* 02:00/20", "Europe/Berlin", "2027-10-31 00:00:00"},
    {"*-*-* 02:00/20", "Europe/Berlin", "2027-10-31 01:10:00"},
    {"*:30", "Europe/Berlin", "2027-03-27 23:00:00"},
    {"*:30", "Europe/Berlin", "2027-10-30 22:00:00"},
    {"Sun 02:30", "America/New_York", "2027-03-01 00:00:00"},
    {"*-03-14 02:*", "America/New_York", "2027-03-01 00:00:00"},
    {"*-*-* 02:30", "America/New_York", "2027-03-13 12:00:00"},
    {"*-*-* 01:00/20", "America/New_York", "2027-11-07 05:40:00"},
    {"*:0/20", "America/New_York", "2027-11-07 04:00:00"},
    {"*-*-* 00:00:00", "America/New_York", "2027-11-06 00:00:00"},
    {"2027-06-15 12:00", "America/New_York", "2027-01-15 00:00:00"},
};

} // namespace

TEST(CalendarEvent, ElapsesAsSystemdWorksThemOut)
{
    if (!std::filesystem::exists(kSystemdAnalyze))
        GTEST_SKIP() << kSystemdAnalyze << " is not installed (Debian's systemd package)";
    for (const CalendarRow& row : kRows) {
        const std::time_t base = utc(row.base);
        const std::vector<std::time_t> expected = systemdElapses(row.expression, row.zone, base);
        ASSERT_FALSE(expected.empty()) << row.expression << ": systemd-analyze gave no elapse";
        std::vector<std::time_t> elapses;
        {
            InZone zone(row.zone);
            const CalendarEvent event = CalendarEvent::parse(row.expression);
            std::optional<std::time_t> at = base;
            while (elapses.size() < expected.size() && (at = event.next(*at)))
                elapses.push_back(*at);
        }
        EXPECT_EQ(shown(elapses), shown(expected)) << row.expression << " in " << row.zone << " after " << row.base;
    }
}

// How an entry was understood is said as systemd says it, so that a person can compare the two.
TEST(CalendarEvent, IsNormalisedAsSystemdNormalisesIt)
{
    if (!std::filesystem::exists(kSystemdAnalyze))
        GTEST_SKIP() << kSystemdAnalyze << " is not installed (Debian's systemd package)";
    std::vector<std::string> expressions;
    for (const CalendarRow& row : kRows)
        expressions.emplace_back(row.expression);
    for (const char* more : {"*-*-* 18,9:00", "*-*-* 9,9,12:00", "Fri,Mon 10:00", "Sun,Mon,Tue 1:00", "*:*:00/20", "*-*-* *:*:*",
                             "2027..2029-1-1", "*-*~3/2", "*-*-1/2 0:0", "Mon..Wed,Fri..Sun 1:0", "*-*-* 1..3/2:00"})
        expressions.emplace_back(more);
    for (const std::string& expression : expressions)
        EXPECT_EQ(CalendarEvent::parse(expression).normalized(), systemdNormalized(expression)) << expression;
}

// A time in the hour that comes twice is played at its first occurrence, however long before the
// search begins: systemd's mktime would take the offset in force at the search's start, the
// second occurrence for a search begun in winter.
TEST(CalendarEvent, ATimeThatComesTwiceIsPlayedTheFirstTime)
{
    const struct {
        const char* expression;
        const char* zone;
        const char* base;
        const char* elapse; // UTC
    } rows[] = {
        {"*-10-31 02:30", "Europe/Berlin", "2027-01-01 00:00:00", "2027-10-31 00:30:00"},
        {"*-10-31 02:30", "Europe/Berlin", "2027-10-30 12:00:00", "2027-10-31 00:30:00"},
        {"*-11-07 01:30", "America/New_York", "2027-01-01 00:00:00", "2027-11-07 05:30:00"},
    };
    for (const auto& [expression, zone, base, elapse] : rows) {
        InZone in(zone);
        EXPECT_EQ(shown({CalendarEvent::parse(expression).next(utc(base)).value_or(0)}), shown({utc(elapse)})) << expression << " after " << base;
    }
}

TEST(CalendarEvent, RefusesWithItsReason)
{
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "a calendar event is empty: give a date, a time or both, such as 'Mon..Fri 17:00'"},
        {"Fri..Mon 17:00", "'Fri..Mon': a range of weekdays goes from the earlier day to the later, Mon to Sun"},
        {"Mox 17:00", "'Mox' is not a weekday: Mon to Sun"},
        {"25:00", "'25' is not an hour from 0 to 23"},
        {"*-13-01", "'13' is not a month from 1 to 12"},
        {"*-*-32", "'32' is not a day from 1 to 31"},
        {"12:00:01.5", "'01.5': fractions of a second are not taken"},
        {"12:00 Europe/Berlin", "'Europe/Berlin' is not understood here: a calendar event is [weekdays] [date] [time] [UTC], such as "
                                "'Mon..Fri 17:00'; other time zones than UTC are not taken, times are local"},
        {"1-2-3-4", "'1-2-3-4' is not a date: write [year-]month-day, such as '*-12-24'"},
        {"*:10..5", "'10..5': a range goes from the lower value to the higher"},
        {"1969-01-01", "'1969' is not a year from 1970 to 2199"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            CalendarEvent::parse(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), reason) << text;
        }
    }
}
