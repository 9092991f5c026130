#include "showgrid.h"

#include <cstdio>

namespace {

// Floor division: the tick before the anchor is -1, not 0.
std::int64_t floorDivide(std::int64_t numerator, std::int64_t denominator)
{
    const std::int64_t quotient = numerator / denominator;
    return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

// Exactly count digits: no sign, no space, which from_chars alone would let through.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (const char c : text.substr(at, count)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

std::int64_t ShowGrid::tickAt(WallTime now) const
{
    return floorDivide((now - m_anchor).count(), kTick.count());
}

std::int64_t ShowGrid::nextTickFrom(WallTime now) const
{
    const std::int64_t tick = tickAt(now);
    return timeOf(tick) == now ? tick : tick + 1;
}

std::string isoUtcText(WallTime instant)
{
    using namespace std::chrono;
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{instant - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
    return text;
}

std::optional<WallTime> parseIsoTime(std::string_view text)
{
    using namespace std::chrono;
    int yearValue = 0, monthValue = 0, dayValue = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, yearValue) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, monthValue) || text[7] != '-' ||
        !digits(text, 8, 2, dayValue) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    const year_month_day date{year{yearValue}, month{static_cast<unsigned>(monthValue)}, day{static_cast<unsigned>(dayValue)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::size_t at = 19;
    milliseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        int scale = 100;
        const std::size_t first = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            fraction += milliseconds((text[at] - '0') * scale);
            scale /= 10;
        }
        if (at == first)
            return std::nullopt;
    }
    minutes offset{0};
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offsetHours = 0, offsetMinutes = 0;
        if (!digits(text, at + 1, 2, offsetHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offset = hours(offsetHours) + minutes(offsetMinutes);
        if (text[at] == '-')
            offset = -offset;
        at += 6;
    } else {
        return std::nullopt; // a time without its offset is no instant
    }
    if (at != text.size())
        return std::nullopt;
    return WallTime{sys_days{date}} + hours(hour) + minutes(minute) + seconds(second) + fraction - offset;
}
