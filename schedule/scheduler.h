#pragma once

#include "schedule.h"

#include <cstddef>
#include <ctime>
#include <optional>
#include <vector>

// Works out what a schedule starts and stops, from the wall clock's time, which it is given and
// never reads. Who wins: the most recent start, a person's or the schedule's; an entry's until
// stops only its own play, never one that took over; a stop stops whatever plays, and the
// schedule goes on with its next start.
class Scheduler {
public:
    // A start later than this is not played late, unless its until is still ahead.
    static constexpr std::time_t kOnTime = 10;

    struct Action {
        enum class Kind { Start, Stop, Missed };
        Kind kind;
        const ScheduleEntry* entry;
        std::time_t at;                    // the planned start (Start, Missed) or until (Stop)
        std::optional<std::time_t> until;  // Start: when its until will stop it
        friend bool operator==(const Action&, const Action&) = default;
    };

    explicit Scheduler(Schedule schedule);

    // The player starts (at boot, or after a crash): an entry inside its window (its start passed,
    // its until not) starts at once; of several, the one that started last.
    std::vector<Action> begin(std::time_t now);
    // Takes over from the scheduler of the schedule this one replaces, while the player runs:
    // nothing starts at once (an edit never restarts what plays); the play the one before
    // started goes on, and its until still stops it when this schedule has the same entry.
    void continueFrom(const Scheduler& before, std::time_t now);
    // What is due by now, in time order; of several starts due at once, only the last is played.
    std::vector<Action> due(std::time_t now);
    // The wall clock was set: what it jumped over is due now, and the next starts are worked out
    // again from the new time.
    std::vector<Action> clockSet(std::time_t now);
    // A person started or stopped something: the schedule's play is no longer its own.
    void takenOver();

    // When due should be asked next: the next start or until; none when nothing is planned.
    std::optional<std::time_t> wakeAt() const;
    // The next start, for the status.
    std::optional<PlannedStart> next() const;
    const Schedule& schedule() const { return m_schedule; }

private:
    struct OwnPlay {
        std::size_t entry;
        std::time_t until;
    };
    Action started(std::size_t entry, std::time_t at, std::time_t now);

    Schedule m_schedule;
    std::vector<std::optional<std::time_t>> m_nextStart; // per entry
    std::optional<OwnPlay> m_playing;                    // the schedule's own play while its until is ahead
};

// The last time at or before now that the schedule time gives, looked for up to eight years
// back; none when there is none.
std::optional<std::time_t> latestAtOrBefore(const ScheduleTime& time, std::time_t now);
