#include "scheduletime.h"

#include "usererror.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

namespace {

// "+00:30", "-1:15": hours and minutes.
std::chrono::seconds offsetOf(std::string_view text, std::string_view word)
{
    const std::string reason = "'" + std::string(word) + "': the offset from the sun is +HH:MM or -HH:MM, such as sunset-00:30";
    if (text.size() < 2 || (text.front() != '+' && text.front() != '-'))
        throw UserError(reason);
    const std::string_view rest = text.substr(1);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        throw UserError(reason);
    int hours = 0;
    int minutes = 0;
    const std::string_view hourText = rest.substr(0, colon);
    const std::string_view minuteText = rest.substr(colon + 1);
    const auto hourRead = std::from_chars(hourText.data(), hourText.data() + hourText.size(), hours);
    const auto minuteRead = std::from_chars(minuteText.data(), minuteText.data() + minuteText.size(), minutes);
    if (hourText.empty() || minuteText.size() != 2 || hourRead.ec != std::errc() || hourRead.ptr != hourText.data() + hourText.size() ||
        minuteRead.ec != std::errc() || minuteRead.ptr != minuteText.data() + minuteText.size() || hours > 12 || minutes > 59)
        throw UserError(reason);
    const std::chrono::seconds size = std::chrono::hours(hours) + std::chrono::minutes(minutes);
    return text.front() == '-' ? -size : size;
}

} // namespace

ScheduleTime ScheduleTime::parse(std::string_view text, const std::optional<Location>& place)
{
    // The sun's word is the last; what stands before it names the days.
    std::size_t end = text.find_last_not_of(" \t");
    const std::string_view trimmed = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    const std::size_t space = trimmed.find_last_of(" \t");
    const std::string_view last = space == std::string_view::npos ? trimmed : trimmed.substr(space + 1);
    const std::string word = lowerCase(last);
    std::optional<SunEvent> sun;
    std::string_view offset;
    for (const auto& [name, event] : {std::pair{"sunrise", SunEvent::Rise}, std::pair{"sunset", SunEvent::Set}})
        if (word.starts_with(name)) {
            sun = event;
            offset = last.substr(std::string_view(name).size());
        }
    ScheduleTime time;
    if (!sun) {
        time.m_days = CalendarEvent::parse(text);
        return time;
    }
    if (!place)
        throw UserError("'" + std::string(last) + "' needs the player's place: give --location LATITUDE,LONGITUDE");
    const std::string_view days = space == std::string_view::npos ? std::string_view() : trimmed.substr(0, space);
    time.m_days = CalendarEvent::parse(days.find_first_not_of(" \t") == std::string_view::npos ? "*-*-*" : days);
    if (time.m_days.hasTime())
        throw UserError("'" + std::string(trimmed) + "': a sun time takes days before it, no time of day");
    time.m_sun = sun;
    time.m_offset = offset.empty() ? std::chrono::seconds(0) : offsetOf(offset, last);
    time.m_place = *place;
    return time;
}

std::string ScheduleTime::normalized() const
{
    if (!m_sun)
        return m_days.normalized();
    // The days alone: their event was given no time, which normalises as midnight.
    std::string days = m_days.normalized();
    if (const std::size_t time = days.rfind(" 00:00:00"); time != std::string::npos)
        days.erase(time, std::string(" 00:00:00").size());
    std::string text = days + " " + (*m_sun == SunEvent::Rise ? "sunrise" : "sunset");
    if (m_offset.count() != 0) {
        // An offset is at most 12:59 (offsetOf).
        const int minutes = static_cast<int>(std::llabs(static_cast<long long>(m_offset.count())) / 60);
        const auto twoDigits = [](int value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
        text += std::string(m_offset.count() < 0 ? "-" : "+") + twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
    }
    return text;
}

std::optional<std::time_t> ScheduleTime::next(std::time_t after) const
{
    if (!m_sun)
        return m_days.next(after);
    // From the day before (an offset may carry a time across midnight), day by day; a date that
    // comes once in 8 years (29 February of a leap year, a century's leap years aside) is found.
    const std::time_t from = after - 86400 - m_offset.count();
    std::tm local{};
    ::localtime_r(&from, &local);
    const std::chrono::sys_days first{std::chrono::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
    for (int count = 0; count < 366 * 8 + 3; ++count) {
        const std::chrono::year_month_day date{first + std::chrono::days{count}};
        const int year = static_cast<int>(date.year());
        const int month = static_cast<int>(static_cast<unsigned>(date.month()));
        const int day = static_cast<int>(static_cast<unsigned>(date.day()));
        if (year > CalendarEvent::kLastYear)
            return std::nullopt;
        if (!m_days.allowsDay(year, month, day))
            continue;
        const std::optional<std::time_t> sunAt = sunTime(*m_sun, m_place, year, month, day);
        if (sunAt && *sunAt + m_offset.count() > after)
            return *sunAt + m_offset.count();
    }
    return std::nullopt;
}
