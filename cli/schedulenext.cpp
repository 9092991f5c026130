#include "schedulenext.h"

#include "schedulestore.h"
#include "userfolders.h"
#include "usererror.h"

#include <filesystem>

std::string scheduleFilePath(const std::optional<std::string>& given)
{
    return given ? *given : userFolder(UserFolderKind::Config, "schedule");
}

Schedule readSchedule(const std::string& path, const std::optional<Location>& place)
{
    const std::optional<std::string> text = readScheduleFile(path);
    try {
        return parseSchedule(text.value_or(""), place);
    } catch (const UserError& error) {
        throw UserError(path + ", " + error.message());
    }
}

std::string libraryFolderPath(const std::optional<std::string>& given)
{
    return given ? *given : userFolder(UserFolderKind::Data, "sequences");
}

std::vector<std::string> sequencesNotInLibrary(const Schedule& schedule, const std::string& libraryFolder)
{
    constexpr std::size_t kSaidInFull = 5;
    std::vector<std::string> said;
    std::size_t more = 0;
    for (const ScheduleEntry& entry : schedule.entries) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::filesystem::path(libraryFolder) / entry.sequence, ignored))
            continue;
        if (said.size() < kSaidInFull)
            said.push_back("line " + std::to_string(entry.line) + ": " + entry.sequence + " is not in the library " + libraryFolder);
        else
            ++more;
    }
    if (more > 0)
        said.push_back(std::to_string(more) + (more == 1 ? " more line names a sequence" : " more lines name sequences") +
                       " not in the library");
    return said;
}

std::string nextStartsText(const Schedule& schedule, std::time_t after, int count)
{
    // How each entry was understood first, then its starts.
    std::string text;
    for (const ScheduleEntry& entry : schedule.entries)
        text += "line " + std::to_string(entry.line) + ": " + entry.at.normalized() +
                (entry.until ? " until " + entry.until->normalized() : std::string()) + "\n";
    const std::vector<PlannedStart> planned = plannedStarts(schedule, after, static_cast<std::size_t>(count));
    if (planned.empty())
        return text + "no start planned\n";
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
