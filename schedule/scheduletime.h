#pragma once

#include "calendarevent.h"
#include "suntimes.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// When a schedule's entry starts or stops: a calendar event ("Mon..Fri 17:00"), or the sun's
// rise or set with an offset on the days a leading weekday and date part allows
// ("Sat,Sun sunset-00:30", "sunrise").
class ScheduleTime {
public:
    // Throws UserError with the reason; a sun time without a place is refused.
    static ScheduleTime parse(std::string_view text, const std::optional<Location>& place);

    // The first time strictly after the instant; none when there is none.
    std::optional<std::time_t> next(std::time_t after) const;
    // How it was understood: a calendar event as systemd normalises it ("Mon..Fri *-*-*
    // 17:00:00"), or the days so normalised and the sun's time ("Sat,Sun *-*-* sunset-00:30").
    std::string normalized() const;

private:
    CalendarEvent m_days;
    std::optional<SunEvent> m_sun;
    std::chrono::seconds m_offset{0};
    Location m_place;
};
