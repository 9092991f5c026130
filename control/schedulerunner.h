#pragma once

#include "playercontrol.h"
#include "scheduler.h"
#include "wallclocktimer.h"

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Plays a schedule through the control core, as a person would, and in one place says who wins:
// the most recent start, the schedule's or a person's; an entry's until stops only the play the
// schedule started, while it is still what plays; a stop stops whatever plays. It lives on the
// control side; the wall clock's timer wakes it at each start and until, and at once when the
// clock is set.
class ScheduleRunner : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::time_t()>;
    // Without now, it reads the wall clock and its timer wakes it; a test gives its own clock and
    // calls timerFired and clockWasSet itself.
    ScheduleRunner(PlayerControl& control, std::function<void(const std::string&)> log, Clock now = {});

    // The schedule the player starts with: an entry whose window is open now starts.
    void setSchedule(Schedule schedule);
    // A schedule in place of the one in force, while the player runs: nothing starts at once, and
    // what the schedule started goes on (see Scheduler::continueFrom).
    void replaceSchedule(Schedule schedule);
    const Schedule& schedule() const { return m_scheduler->schedule(); }

    // What the timer's events do; a test calls them with its own clock.
    void timerFired();
    void clockWasSet();

private:
    void run(const std::vector<Scheduler::Action>& actions);
    void rearm();

    PlayerControl& m_control;
    std::function<void(const std::string&)> m_log;
    Clock m_now;
    std::optional<Scheduler> m_scheduler;
    std::unique_ptr<WallClockTimer> m_timer;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::optional<std::uint64_t> m_ownPlay; // the play id of what the schedule started last
};
