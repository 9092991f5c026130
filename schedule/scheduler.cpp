#include "scheduler.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::time_t kDay = 86400;
constexpr int kMostSteps = 5000; // elapses walked through in one look back

} // namespace

std::optional<std::time_t> latestAtOrBefore(const ScheduleTime& time, std::time_t now)
{
    // Ever further back until a window holds one, then forward through it to the last.
    for (const std::time_t back : std::array<std::time_t, 6>{3600, kDay, 8 * kDay, 32 * kDay, 367 * kDay, 8 * 367 * kDay}) {
        std::optional<std::time_t> latest;
        std::optional<std::time_t> at = time.next(now - back);
        for (int step = 0; at && *at <= now && step < kMostSteps; ++step) {
            latest = at;
            at = time.next(*at);
        }
        if (latest)
            return latest;
    }
    return std::nullopt;
}

Scheduler::Scheduler(Schedule schedule) : m_schedule(std::move(schedule)), m_nextStart(m_schedule.entries.size()) {}

Scheduler::Action Scheduler::started(std::size_t entry, std::time_t at, std::time_t now)
{
    const ScheduleEntry& planned = m_schedule.entries[entry];
    const std::optional<std::time_t> until = planned.until ? planned.until->next(at) : std::nullopt;
    if (until && *until > now)
        m_playing = OwnPlay{entry, *until};
    else
        m_playing.reset();
    return Action{Action::Kind::Start, &planned, at, until};
}

std::vector<Scheduler::Action> Scheduler::begin(std::time_t now)
{
    std::optional<std::pair<std::time_t, std::size_t>> open;
    for (std::size_t entry = 0; entry < m_schedule.entries.size(); ++entry) {
        const ScheduleEntry& planned = m_schedule.entries[entry];
        m_nextStart[entry] = planned.at.next(now);
        if (!planned.until)
            continue;
        const std::optional<std::time_t> last = latestAtOrBefore(planned.at, now);
        if (!last)
            continue;
        const std::optional<std::time_t> until = planned.until->next(*last);
        if (until && *until > now && (!open || *last >= open->first))
            open = std::pair{*last, entry};
    }
    if (!open)
        return {};
    return {started(open->second, open->first, now)};
}

void Scheduler::continueFrom(const Scheduler& before, std::time_t now)
{
    for (std::size_t entry = 0; entry < m_schedule.entries.size(); ++entry)
        m_nextStart[entry] = m_schedule.entries[entry].at.next(now);
    m_playing.reset();
    if (!before.m_playing)
        return;
    const ScheduleEntry& was = before.m_schedule.entries[before.m_playing->entry];
    for (std::size_t entry = 0; entry < m_schedule.entries.size(); ++entry) {
        const ScheduleEntry& is = m_schedule.entries[entry];
        if (is.sequence == was.sequence && is.repeat == was.repeat && is.atText == was.atText && is.untilText == was.untilText) {
            m_playing = OwnPlay{entry, before.m_playing->until};
            return;
        }
    }
}

std::vector<Scheduler::Action> Scheduler::due(std::time_t now)
{
    struct Due {
        std::time_t at;
        std::size_t entry;
    };
    std::vector<Due> starts;
    for (std::size_t entry = 0; entry < m_schedule.entries.size(); ++entry) {
        // After a long jump of the clock, the latest start that was jumped over stands for all.
        std::optional<std::time_t> last;
        for (int step = 0; m_nextStart[entry] && *m_nextStart[entry] <= now && step < kMostSteps; ++step) {
            last = m_nextStart[entry];
            m_nextStart[entry] = m_schedule.entries[entry].at.next(*last);
        }
        if (m_nextStart[entry] && *m_nextStart[entry] <= now)
            m_nextStart[entry] = m_schedule.entries[entry].at.next(now);
        if (last)
            starts.push_back({*last, entry});
    }
    std::stable_sort(starts.begin(), starts.end(), [](const Due& one, const Due& other) { return one.at < other.at; });

    std::vector<Action> actions;
    // Playable: on time, or with its until still ahead. Only the last playable one plays; a start
    // comes before an until of the same second, and takes over from it.
    std::optional<std::size_t> playing;
    for (std::size_t index = 0; index < starts.size(); ++index) {
        const ScheduleEntry& planned = m_schedule.entries[starts[index].entry];
        const std::optional<std::time_t> until = planned.until ? planned.until->next(starts[index].at) : std::nullopt;
        const bool playable = until ? *until > now : now - starts[index].at <= kOnTime;
        if (playable)
            playing = index;
    }
    for (std::size_t index = 0; index < starts.size(); ++index)
        if (index != playing)
            actions.push_back(Action{Action::Kind::Missed, &m_schedule.entries[starts[index].entry], starts[index].at, std::nullopt});
    if (playing) {
        actions.push_back(started(starts[*playing].entry, starts[*playing].at, now));
    } else if (m_playing && m_playing->until <= now) {
        actions.push_back(Action{Action::Kind::Stop, &m_schedule.entries[m_playing->entry], m_playing->until, std::nullopt});
        m_playing.reset();
    }
    return actions;
}

std::vector<Scheduler::Action> Scheduler::clockSet(std::time_t now)
{
    std::vector<Action> actions = due(now);
    for (std::size_t entry = 0; entry < m_schedule.entries.size(); ++entry)
        m_nextStart[entry] = m_schedule.entries[entry].at.next(now);
    return actions;
}

void Scheduler::takenOver()
{
    m_playing.reset();
}

std::optional<std::time_t> Scheduler::wakeAt() const
{
    std::optional<std::time_t> wake = m_playing ? std::optional(m_playing->until) : std::nullopt;
    for (const std::optional<std::time_t>& start : m_nextStart)
        if (start && (!wake || *start < *wake))
            wake = start;
    return wake;
}

std::optional<PlannedStart> Scheduler::next() const
{
    std::optional<std::size_t> first;
    for (std::size_t entry = 0; entry < m_nextStart.size(); ++entry)
        if (m_nextStart[entry] && (!first || *m_nextStart[entry] < *m_nextStart[*first]))
            first = entry;
    if (!first)
        return std::nullopt;
    const ScheduleEntry& planned = m_schedule.entries[*first];
    return PlannedStart{*m_nextStart[*first], planned.until ? planned.until->next(*m_nextStart[*first]) : std::nullopt, &planned};
}
