#pragma once

#include <bitset>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// A calendar event as systemd's OnCalendar= writes it: "Mon..Fri 17:00", "*-12-24 18:00",
// "*-02~01", "*:0/15", "weekly"; weekdays, a date and a time, each part a list of values, ranges
// ("a..b") and repetitions ("a/n", "*/n"). Times are the local time of the process (its TZ), or
// UTC when the event ends in "UTC". Its elapses are those systemd works out for the same text,
// across daylight-saving changes too: a time in the hour that is skipped is not played (a
// repetition goes on after the gap), and a time in the hour that comes twice is played once.
class CalendarEvent {
public:
    // Throws UserError with the reason the text is no calendar event.
    static CalendarEvent parse(std::string_view text);

    // The first elapse strictly after the instant; none when there is none before the year 2200.
    std::optional<std::time_t> next(std::time_t after) const;

    // Whether the weekdays and the date allow the local day (a sun time's days).
    bool allowsDay(int year, int month, int day) const;
    // Whether the text gave a time of day (a sun time's days must not).
    bool hasTime() const { return m_hasTime; }
    // How the text was understood, as systemd-analyze calendar normalises it:
    // "Mon..Fri *-*-* 17:00:00".
    const std::string& normalized() const { return m_normalized; }

    static constexpr int kFirstYear = 1970;
    static constexpr int kLastYear = 2199;

private:
    struct Fields {
        int year, month, day, hour, minute, second;
    };
    std::optional<Fields> firstMatch(Fields from) const;
    bool timeFrom(Fields& at, bool sameDay) const;
    Fields fieldsAt(std::time_t instant) const;

    std::bitset<kLastYear - kFirstYear + 1> m_years;
    std::bitset<13> m_months;  // 1..12
    std::bitset<32> m_days;    // 1..31, or counted from the month's end with m_fromEnd (1 the last)
    bool m_fromEnd = false;
    std::bitset<7> m_weekdays; // Monday first
    std::bitset<24> m_hours;
    std::bitset<60> m_minutes;
    std::bitset<60> m_seconds;
    bool m_utc = false;
    bool m_hasTime = false;
    std::string m_normalized;
};

// The days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day);
int daysInMonth(int year, int month);

// The text in lower case, for the words of calendar events and sun times, which take any case.
std::string lowerCase(std::string_view text);
