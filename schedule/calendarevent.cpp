#include "calendarevent.h"

#include "usererror.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <vector>

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kShorthands{{
    {"minutely", "*-*-* *:*:00"},
    {"hourly", "*-*-* *:00:00"},
    {"daily", "*-*-* 00:00:00"},
    {"weekly", "Mon *-*-* 00:00:00"},
    {"monthly", "*-*-01 00:00:00"},
    {"yearly", "*-01-01 00:00:00"},
    {"annually", "*-01-01 00:00:00"},
    {"quarterly", "*-01,04,07,10-01 00:00:00"},
    {"semiannually", "*-01,07-01 00:00:00"},
    {"semi-annually", "*-01,07-01 00:00:00"},
}};

constexpr std::array<std::string_view, 7> kWeekdays{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > at)
            found.push_back(text.substr(at, end - at));
        at = end;
    }
    return found;
}

// One field's range and how a refusal names it.
struct Field {
    int least;
    int most;
    const char* what; // "an hour from 0 to 23"
};

int number(std::string_view text, const Field& field, std::string_view item)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        if (text.find('.') != std::string_view::npos)
            throw UserError(quoted(item) + ": fractions of a second are not taken");
        throw UserError(quoted(item) + " is not " + field.what);
    }
    if (value < field.least || value > field.most)
        throw UserError(quoted(item) + " is not " + field.what);
    return value;
}

std::string padded(int value, int width)
{
    std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// "a", "a..b", "a/n", "a..b/n", "*", "*/n", and lists of them with ",". Downward (days counted
// from the month's end), "a/n" runs from the a-th last day towards the last: a, a-n, ... 1.
// Returns the list as systemd normalises it: its items in order, each once, values with their
// leading zeros (width digits).
std::string parseList(std::string_view text, const Field& field, const std::function<void(int)>& set, bool downward = false,
                      int width = 2)
{
    std::vector<std::pair<int, std::string>> written; // each item, by its first value
    for (std::string_view item : split(text, ',')) {
        std::string_view range = item;
        int repeat = 0;
        if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
            range = item.substr(0, slash);
            repeat = number(item.substr(slash + 1), Field{1, field.most, field.what}, item);
        }
        const std::string every = repeat > 0 ? "/" + std::to_string(repeat) : std::string();
        int first = field.least;
        int last = field.most;
        if (range != "*") {
            const std::size_t dots = range.find("..");
            first = number(range.substr(0, dots), field, item);
            last = dots == std::string_view::npos ? (repeat > 0 ? field.most : first) : number(range.substr(dots + 2), field, item);
            if (last < first)
                throw UserError(quoted(item) + ": a range goes from the lower value to the higher");
            written.emplace_back(first, padded(first, width) + (dots == std::string_view::npos ? "" : ".." + padded(last, width)) + every);
            if (downward && repeat > 0 && dots == std::string_view::npos) {
                for (int value = first; value >= field.least; value -= repeat)
                    set(value);
                continue;
            }
        } else {
            written.emplace_back(repeat > 0 ? first : field.least - 1, repeat > 0 ? padded(first, width) + every : "*");
        }
        for (int value = first; value <= last; value += repeat > 0 ? repeat : 1)
            set(value);
    }
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    std::string normalized;
    for (const auto& [key, item] : written)
        normalized += (normalized.empty() ? "" : ",") + item;
    return normalized;
}

// The weekdays as systemd writes them: in order from Monday, three or more in a row as a range.
std::string weekdaysText(const std::bitset<7>& days)
{
    constexpr std::array<std::string_view, 7> kShort{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string text;
    for (std::size_t day = 0; day < days.size();) {
        if (!days.test(day)) {
            ++day;
            continue;
        }
        std::size_t end = day;
        while (end + 1 < days.size() && days.test(end + 1))
            ++end;
        const auto add = [&](std::string_view part) { text += (text.empty() ? "" : ",") + std::string(part); };
        if (end - day >= 2) {
            add(std::string(kShort[day]) + ".." + std::string(kShort[end]));
        } else {
            for (std::size_t one = day; one <= end; ++one)
                add(kShort[one]);
        }
        day = end + 1;
    }
    return text;
}

int weekdayIndex(std::string_view name, std::string_view item)
{
    const std::string said = lowerCase(name);
    for (std::size_t index = 0; index < kWeekdays.size(); ++index)
        if (said == kWeekdays[index] || (said.size() == 3 && kWeekdays[index].starts_with(said)))
            return static_cast<int>(index);
    throw UserError(quoted(item) + " is not a weekday: Mon to Sun");
}

bool isWeekdays(std::string_view word)
{
    return std::isalpha(static_cast<unsigned char>(word.front())) && lowerCase(word) != "utc";
}

} // namespace

std::int64_t daysFromCivil(int year, int month, int day)
{
    // The days of whole 400-year eras and the day within an era, counted from March.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

CalendarEvent CalendarEvent::parse(std::string_view text)
{
    const std::vector<std::string_view> parts = words(text);
    if (parts.size() == 1)
        for (const auto& [name, meaning] : kShorthands)
            if (lowerCase(parts.front()) == name)
                return parse(meaning);
    if (parts.empty())
        throw UserError("a calendar event is empty: give a date, a time or both, such as 'Mon..Fri 17:00'");
    CalendarEvent event;
    std::size_t at = 0;
    if (isWeekdays(parts[at])) {
        for (std::string_view item : split(parts[at], ',')) {
            const std::size_t dots = item.find("..");
            const int first = weekdayIndex(item.substr(0, dots), item);
            const int last = dots == std::string_view::npos ? first : weekdayIndex(item.substr(dots + 2), item);
            if (last < first)
                throw UserError(quoted(item) + ": a range of weekdays goes from the earlier day to the later, Mon to Sun");
            for (int day = first; day <= last; ++day)
                event.m_weekdays.set(static_cast<std::size_t>(day));
        }
        ++at;
    } else {
        event.m_weekdays.set();
    }
    std::string dateText = "*-*-*";
    const Field kYear{kFirstYear, kLastYear, "a year from 1970 to 2199"};
    const Field kMonth{1, 12, "a month from 1 to 12"};
    const Field kDay{1, 31, "a day from 1 to 31"};
    if (at < parts.size() && parts[at].find(':') == std::string_view::npos && lowerCase(parts[at]) != "utc") {
        std::string_view date = parts[at];
        std::string_view days;
        if (const std::size_t tilde = date.find('~'); tilde != std::string_view::npos) {
            event.m_fromEnd = true;
            days = date.substr(tilde + 1);
            date = date.substr(0, tilde);
        } else if (const std::size_t dash = date.rfind('-'); dash != std::string_view::npos) {
            days = date.substr(dash + 1);
            date = date.substr(0, dash);
        } else {
            throw UserError(quoted(parts[at]) + " is not a date: write [year-]month-day, such as '*-12-24'");
        }
        const std::vector<std::string_view> fields = split(date, '-');
        if (fields.size() > 2)
            throw UserError(quoted(parts[at]) + " is not a date: write [year-]month-day, such as '*-12-24'");
        std::string year = "*";
        if (fields.size() == 2)
            year = parseList(fields[0], kYear, [&](int value) { event.m_years.set(static_cast<std::size_t>(value - kFirstYear)); }, false, 4);
        else
            event.m_years.set();
        const std::string month = parseList(fields.back(), kMonth, [&](int value) { event.m_months.set(static_cast<std::size_t>(value)); });
        const std::string day = parseList(days, kDay, [&](int value) { event.m_days.set(static_cast<std::size_t>(value)); }, event.m_fromEnd);
        dateText = year + "-" + month + (event.m_fromEnd ? "~" : "-") + day;
        ++at;
    } else {
        event.m_years.set();
        for (int month = 1; month <= 12; ++month)
            event.m_months.set(static_cast<std::size_t>(month));
        for (int day = 1; day <= 31; ++day)
            event.m_days.set(static_cast<std::size_t>(day));
    }
    std::string time = "00:00:00";
    if (at < parts.size() && parts[at].find(':') != std::string_view::npos) {
        const std::vector<std::string_view> fields = split(parts[at], ':');
        if (fields.size() > 3)
            throw UserError(quoted(parts[at]) + " is not a time: write hour:minute[:second], such as '17:00'");
        time = parseList(fields[0], Field{0, 23, "an hour from 0 to 23"}, [&](int hour) { event.m_hours.set(static_cast<std::size_t>(hour)); });
        time += ":" + parseList(fields[1], Field{0, 59, "a minute from 0 to 59"},
                                [&](int minute) { event.m_minutes.set(static_cast<std::size_t>(minute)); });
        if (fields.size() == 3)
            time += ":" + parseList(fields[2], Field{0, 59, "a second from 0 to 59"},
                                    [&](int second) { event.m_seconds.set(static_cast<std::size_t>(second)); });
        else {
            event.m_seconds.set(0);
            time += ":00";
        }
        event.m_hasTime = true;
        ++at;
    } else {
        event.m_hours.set(0);
        event.m_minutes.set(0);
        event.m_seconds.set(0);
    }
    if (at < parts.size() && lowerCase(parts[at]) == "utc") {
        event.m_utc = true;
        ++at;
    }
    const std::string weekdays = event.m_weekdays.all() ? std::string() : weekdaysText(event.m_weekdays) + " ";
    event.m_normalized = weekdays + dateText + " " + time + (event.m_utc ? " UTC" : "");
    if (at < parts.size())
        throw UserError(quoted(parts[at]) + " is not understood here: a calendar event is [weekdays] [date] [time] [UTC], such as "
                                            "'Mon..Fri 17:00'; other time zones than UTC are not taken, times are local");
    return event;
}

bool CalendarEvent::allowsDay(int year, int month, int day) const
{
    if (year < kFirstYear || year > kLastYear || !m_years.test(static_cast<std::size_t>(year - kFirstYear)) ||
        !m_months.test(static_cast<std::size_t>(month)))
        return false;
    const int inMonth = m_fromEnd ? daysInMonth(year, month) - day + 1 : day;
    if (!m_days.test(static_cast<std::size_t>(inMonth)))
        return false;
    // 1970-01-01 was a Thursday, 3 counted from Monday.
    const std::int64_t days = daysFromCivil(year, month, day);
    const auto weekday = static_cast<std::size_t>(((days + 3) % 7 + 7) % 7);
    return m_weekdays.test(weekday);
}

// The first time of day at or after at's (or midnight, on a later day) that the event allows.
bool CalendarEvent::timeFrom(Fields& at, bool sameDay) const
{
    const int fromHour = sameDay ? at.hour : 0;
    for (int hour = fromHour; hour < 24; ++hour) {
        if (!m_hours.test(static_cast<std::size_t>(hour)))
            continue;
        const int fromMinute = sameDay && hour == fromHour ? at.minute : 0;
        for (int minute = fromMinute; minute < 60; ++minute) {
            if (!m_minutes.test(static_cast<std::size_t>(minute)))
                continue;
            const int fromSecond = sameDay && hour == fromHour && minute == fromMinute ? at.second : 0;
            for (int second = fromSecond; second < 60; ++second)
                if (m_seconds.test(static_cast<std::size_t>(second))) {
                    at.hour = hour;
                    at.minute = minute;
                    at.second = second;
                    return true;
                }
        }
    }
    return false;
}

std::optional<CalendarEvent::Fields> CalendarEvent::firstMatch(Fields from) const
{
    bool sameDay = true;
    for (int year = from.year; year <= kLastYear; ++year) {
        if (year < kFirstYear || !m_years.test(static_cast<std::size_t>(year - kFirstYear))) {
            sameDay = false;
            continue;
        }
        for (int month = sameDay ? from.month : 1; month <= 12; ++month) {
            if (!m_months.test(static_cast<std::size_t>(month))) {
                sameDay = false;
                continue;
            }
            for (int day = sameDay ? from.day : 1; day <= daysInMonth(year, month); ++day) {
                Fields at{year, month, day, from.hour, from.minute, from.second};
                if (allowsDay(year, month, day) && timeFrom(at, sameDay))
                    return at;
                sameDay = false;
            }
            sameDay = false;
        }
        sameDay = false;
    }
    return std::nullopt;
}

CalendarEvent::Fields CalendarEvent::fieldsAt(std::time_t instant) const
{
    std::tm parts{};
    if (m_utc)
        ::gmtime_r(&instant, &parts);
    else
        ::localtime_r(&instant, &parts);
    return Fields{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

namespace {

long offsetAt(std::time_t instant)
{
    std::tm parts{};
    ::localtime_r(&instant, &parts);
    return parts.tm_gmtoff;
}

} // namespace

std::optional<std::time_t> CalendarEvent::next(std::time_t after) const
{
    Fields from = fieldsAt(after + 1);
    // Each round either finds the elapse or moves past a skipped hour: a few rounds at most.
    for (int round = 0; round < 100; ++round) {
        const std::optional<Fields> found = firstMatch(from);
        if (!found)
            return std::nullopt;
        const std::time_t asUtc = static_cast<std::time_t>(daysFromCivil(found->year, found->month, found->day) * 86400 +
                                                           found->hour * 3600 + found->minute * 60 + found->second);
        if (m_utc)
            return asUtc;
        // The instants whose local time it is: none in a skipped hour, two in an hour that comes
        // twice. The offsets in force a day before and a day after are the only candidates.
        const long before = offsetAt(asUtc - 86400);
        const long afterwards = offsetAt(asUtc + 86400);
        std::vector<std::time_t> instants;
        for (const long offset : {before, afterwards}) {
            const std::time_t instant = asUtc - offset;
            const Fields back = fieldsAt(instant);
            const bool same = back.year == found->year && back.month == found->month && back.day == found->day &&
                              back.hour == found->hour && back.minute == found->minute && back.second == found->second;
            if (same && std::find(instants.begin(), instants.end(), instant) == instants.end())
                instants.push_back(instant);
        }
        if (instants.empty()) {
            // Skipped: the search goes on from where a clock still on the old offset would be.
            from = fieldsAt(asUtc - before);
            continue;
        }
        // Of a time that comes twice, the earlier, whenever the search began: a start is played
        // once, at its first occurrence.
        std::sort(instants.begin(), instants.end());
        for (const std::time_t instant : instants)
            if (instant > after)
                return instant;
        from = fieldsAt(instants.back() + 1);
    }
    return std::nullopt;
}

std::string lowerCase(std::string_view text)
{
    std::string said(text);
    std::transform(said.begin(), said.end(), said.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return said;
}
