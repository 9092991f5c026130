#pragma once

#include "schedule.h"

#include <ctime>
#include <optional>
#include <string>

// The schedule file: the one given, else $XDG_CONFIG_HOME/pellago/schedule.
std::string scheduleFilePath(const std::optional<std::string>& given);

// Reads and parses the schedule file; a file that is not there is an empty schedule. Throws
// UserError "<path>, line 3: ..." or "cannot read the schedule <path>".
Schedule readSchedule(const std::string& path, const std::optional<Location>& place);

// What --next prints: a line a start, "Fri 2026-12-18 17:00:00 CET  window.seq (line 2) until
// Fri 2026-12-18 23:00:00 CET", in local time.
std::string nextStartsText(const Schedule& schedule, std::time_t after, int count);
