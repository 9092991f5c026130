#include "schedule.h"

#include "boundedfile.h"
#include "usererror.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace {

constexpr std::size_t kLongestName = 255;

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The next word and what follows it.
std::pair<std::string_view, std::string_view> nextWord(std::string_view text)
{
    text = trimmed(text);
    const std::size_t end = text.find_first_of(" \t");
    if (end == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, end), trimmed(text.substr(end))};
}

// Where the word stands on its own in the text, or npos.
std::size_t findWord(std::string_view text, std::string_view word)
{
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool startsAWord = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
        const std::size_t end = at + word.size();
        const bool endsAWord = end == text.size() || text[end] == ' ' || text[end] == '\t';
        if (startsAWord && endsAWord)
            return at;
    }
    return std::string_view::npos;
}

bool isWholeNumber(std::string_view text)
{
    const std::string_view digits = !text.empty() && (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
    return !digits.empty() && digits.size() <= 10 &&
           std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

ScheduleEntry parseEntry(std::string_view text, const std::optional<Location>& place)
{
    constexpr char kShape[] = "an entry is: play NAME [repeat N] at WHEN [until WHEN]";
    auto [verb, rest] = nextWord(text);
    if (verb != "play")
        throw UserError("'" + std::string(verb) + "' is not an entry: " + kShape);
    ScheduleEntry entry;
    auto [name, afterName] = nextWord(rest);
    if (name.empty() || name == "at")
        throw UserError(std::string("play needs a sequence's name: ") + kShape);
    if (name.size() > kLongestName || name.find('/') != std::string_view::npos || name.front() == '.')
        throw UserError("'" + std::string(name) + "' is not a sequence's name in the library: a file name without '/'");
    entry.sequence = name;
    rest = afterName;
    auto [word, afterWord] = nextWord(rest);
    if (word == "repeat") {
        auto [repeat, afterRepeat] = nextWord(afterWord);
        if (!isWholeNumber(repeat))
            throw UserError("repeat takes a whole number of passes, 0 for without end, not '" + std::string(repeat) + "'");
        entry.repeat = std::string(repeat);
        std::tie(word, afterWord) = nextWord(afterRepeat);
    }
    if (word != "at")
        throw UserError("'at' and when are missing after the name: " + std::string(kShape));
    const std::size_t untilAt = findWord(afterWord, "until");
    const std::string_view when = trimmed(afterWord.substr(0, untilAt));
    if (when.empty())
        throw UserError("'at' needs a time, such as 'Mon..Fri 17:00' or 'sunset'");
    entry.at = ScheduleTime::parse(when, place);
    entry.atText = when;
    if (untilAt != std::string_view::npos) {
        const std::string_view end = trimmed(afterWord.substr(untilAt + 5));
        if (end.empty())
            throw UserError("'until' needs a time, such as '23:00'");
        entry.until = ScheduleTime::parse(end, place);
        entry.untilText = std::string(end);
    }
    return entry;
}

} // namespace

Schedule parseSchedule(std::string_view text, const std::optional<Location>& place)
{
    text = withoutByteOrderMark(text);
    Schedule schedule;
    for (int number = 1;; ++number) {
        const std::size_t end = text.find('\n');
        const std::string_view whole = text.substr(0, end);
        const std::string_view line = trimmed(whole.substr(0, whole.find('#')));
        if (!line.empty()) {
            try {
                ScheduleEntry entry = parseEntry(line, place);
                entry.line = number;
                schedule.entries.push_back(std::move(entry));
            } catch (const UserError& error) {
                throw UserError("line " + std::to_string(number) + ": " + error.message());
            }
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return schedule;
}

std::vector<PlannedStart> plannedStarts(const Schedule& schedule, std::time_t after, std::size_t count)
{
    std::vector<PlannedStart> planned;
    // Each entry's next starts, then the earliest of all: count of each is enough.
    for (const ScheduleEntry& entry : schedule.entries) {
        std::time_t from = after;
        for (std::size_t index = 0; index < count; ++index) {
            const std::optional<std::time_t> at = entry.at.next(from);
            if (!at)
                break;
            planned.push_back({*at, entry.until ? entry.until->next(*at) : std::nullopt, &entry});
            from = *at;
        }
    }
    std::stable_sort(planned.begin(), planned.end(), [](const PlannedStart& one, const PlannedStart& other) { return one.at < other.at; });
    if (planned.size() > count)
        planned.resize(count);
    return planned;
}

std::string localTimeText(std::time_t instant)
{
    std::tm local{};
    ::localtime_r(&instant, &local);
    char text[64];
    std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

std::string localIsoTime(std::time_t instant)
{
    std::tm local{};
    ::localtime_r(&instant, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string said(text);
    said.insert(said.size() - 2, ":"); // +0100 as +01:00
    return said;
}
