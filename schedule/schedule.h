#pragma once

#include "scheduletime.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of a schedule: "play window.seq [repeat 0] at Mon..Fri 17:00 [until 23:00]".
struct ScheduleEntry {
    int line = 0;                      // in the file, from 1
    std::string sequence;              // a name in the library
    std::optional<std::string> repeat; // the repeat text, as Start takes it; the file's own without
    ScheduleTime at;
    std::optional<ScheduleTime> until;
    std::string atText;                   // as the line writes them
    std::optional<std::string> untilText;
};

struct Schedule {
    std::vector<ScheduleEntry> entries;
};

// Reads a schedule's text: one entry a line, "#" to the end of a line a comment, blank lines
// ignored. A line it cannot take is refused with a UserError, "line 3: ...", and nothing of the
// text is taken. Sun times need the place.
Schedule parseSchedule(std::string_view text, const std::optional<Location>& place);

// A start the schedule will make, with the stop its until makes.
struct PlannedStart {
    std::time_t at = 0;
    std::optional<std::time_t> until;
    const ScheduleEntry* entry = nullptr;
};

// The next count starts strictly after the instant, in time order (entries that start at the
// same second in line order).
std::vector<PlannedStart> plannedStarts(const Schedule& schedule, std::time_t after, std::size_t count);

// "Fri 2026-12-18 17:00:00 CET": an instant in local time, as the log and --next say it.
std::string localTimeText(std::time_t instant);
// "2026-12-17T17:00:00+01:00": an instant in local time with its offset, as ISO 8601 writes it.
std::string localIsoTime(std::time_t instant);
