#pragma once

#include "schedule.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// The schedule file: the one given, else $XDG_CONFIG_HOME/pellago/schedule.
std::string scheduleFilePath(const std::optional<std::string>& given);

// Reads and parses the schedule file; a file that is not there is an empty schedule. Throws
// UserError "<path>, line 3: ..." or "cannot read the schedule <path>".
Schedule readSchedule(const std::string& path, const std::optional<Location>& place);

// The library folder: the one given, else $XDG_DATA_HOME/pellago/sequences.
std::string libraryFolderPath(const std::optional<std::string>& given);

// What the schedule names that the library does not hold, said at once rather than when its start
// comes: "line 2: xmas.seq is not in the library /home/ann/.local/share/pellago/sequences". A
// few lines, and then how many more: a schedule of a thousand entries is no thousand lines.
std::vector<std::string> sequencesNotInLibrary(const Schedule& schedule, const std::string& libraryFolder);

// What --next prints: how each entry was understood, "line 2: Mon..Fri *-*-* 17:00:00 until
// *-*-* 23:00:00", then a line a start, "Fri 2026-12-18 17:00:00 CET  window.seq (line 2) until
// Fri 2026-12-18 23:00:00 CET", in local time.
std::string nextStartsText(const Schedule& schedule, std::time_t after, int count);
