#pragma once

#include "expectedversion.h"
#include "schedule.h"
#include "schedulerunner.h"

#include <QByteArray>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The bytes of the schedule's file; none when there is none. Throws UserError "cannot read the
// schedule <path>", or for a file larger than a schedule may be.
std::optional<std::string> readScheduleFile(const std::string& path);

// The schedule's file and the schedule in force: read at the start, replaced through the API
// with the version it replaces named (as sequences are), saved as safely as they are, and read
// again when it is changed by hand. A text that cannot be taken changes nothing.
class ScheduleStore {
public:
    ScheduleStore(std::string path, std::optional<Location> place, ScheduleRunner& runner, std::function<void(const std::string&)> log);

    // Reads the file; one that is not there is an empty schedule. Throws UserError
    // "<path>, line 3: ..." for a text it cannot take. The schedule read is handed to the
    // runner by begin, once the show runs.
    void load();
    void begin();
    // The file changed by hand: read again; a text it cannot take is said, and the schedule in
    // force stays.
    void fileChanged();

    // The file's text as the schedule in force was read from it, and its tag; none when there is
    // no file.
    const std::string& text() const { return m_text; }
    const std::optional<std::string>& tag() const { return m_tag; }
    // The entries with their next start and end after now, and the text, as JSON.
    QByteArray json(std::time_t now) const;

    // Replaces the schedule with the text: refused (Refused, "line 3: ...") when a line cannot be
    // taken, (VersionNeeded) without a version named, (Changed) when the file is not the version
    // named. Returns the new tag.
    std::string replace(std::string_view text, const ExpectedVersion& expected);

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::optional<Location> m_place;
    ScheduleRunner& m_runner;
    std::function<void(const std::string&)> m_log;
    std::string m_text;
    std::optional<std::string> m_tag;
    std::optional<Schedule> m_loaded; // read, not begun yet
};
