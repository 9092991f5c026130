#include "schedulenext.h"

#include "userfolders.h"
#include "usererror.h"

#include <cerrno>
#include <fstream>

std::string scheduleFilePath(const std::optional<std::string>& given)
{
    return given ? *given : userFolder(UserFolderKind::Config, "schedule");
}

Schedule readSchedule(const std::string& path, const std::optional<Location>& place)
{
    constexpr std::streamsize kMostBytes = 1024 * 1024;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT)
            return {};
        throw UserError("cannot read the schedule " + path);
    }
    std::string text(static_cast<std::size_t>(kMostBytes) + 1, '\0');
    file.read(text.data(), kMostBytes + 1);
    if (file.bad())
        throw UserError("cannot read the schedule " + path);
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > static_cast<std::size_t>(kMostBytes))
        throw UserError(path + " is no schedule: it is larger than 1 MiB");
    try {
        return parseSchedule(text, place);
    } catch (const UserError& error) {
        throw UserError(path + ", " + error.message());
    }
}

std::string nextStartsText(const Schedule& schedule, std::time_t after, int count)
{
    const std::vector<PlannedStart> planned = plannedStarts(schedule, after, static_cast<std::size_t>(count));
    if (planned.empty())
        return "no start planned\n";
    std::string text;
    for (const PlannedStart& start : planned) {
        text += localTimeText(start.at) + "  " + start.entry->sequence + " (line " + std::to_string(start.entry->line) + ")";
        if (start.until)
            text += " until " + localTimeText(*start.until);
        else if (start.entry->until)
            text += " until never";
        text += "\n";
    }
    return text;
}
