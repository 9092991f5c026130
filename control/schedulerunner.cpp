#include "schedulerunner.h"

#include "usererror.h"

#include <ctime>

namespace {

std::string lineText(const ScheduleEntry& entry)
{
    return "schedule, line " + std::to_string(entry.line);
}

} // namespace

ScheduleRunner::ScheduleRunner(PlayerControl& control, std::function<void(const std::string&)> log, Clock now)
    : m_control(control), m_log(std::move(log)), m_now(std::move(now))
{
    if (!m_now) {
        // Not time(), which reads a coarse clock that may still say the second before the
        // timer's instant when the timer goes off.
        m_now = [] {
            timespec wall{};
            ::clock_gettime(CLOCK_REALTIME, &wall);
            return wall.tv_sec;
        };
        m_timer = std::make_unique<WallClockTimer>();
        m_notifier = std::make_unique<QSocketNotifier>(m_timer->fd(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            switch (m_timer->take()) {
            case WallClockTimer::Event::Expired:
                timerFired();
                break;
            case WallClockTimer::Event::ClockSet:
                clockWasSet();
                break;
            case WallClockTimer::Event::None:
                break;
            }
        });
    }
    setSchedule({});
}

void ScheduleRunner::setSchedule(Schedule schedule)
{
    m_scheduler.emplace(std::move(schedule));
    m_ownPlay.reset();
    run(m_scheduler->begin(m_now()));
}

void ScheduleRunner::replaceSchedule(Schedule schedule)
{
    Scheduler next(std::move(schedule));
    next.continueFrom(*m_scheduler, m_now());
    m_scheduler.emplace(std::move(next));
    run({});
}

void ScheduleRunner::timerFired()
{
    run(m_scheduler->due(m_now()));
}

void ScheduleRunner::clockWasSet()
{
    m_log("the wall clock was set; the schedule's times are worked out again");
    run(m_scheduler->clockSet(m_now()));
}

void ScheduleRunner::run(const std::vector<Scheduler::Action>& actions)
{
    // A start or stop by anyone else since the schedule's own start took it over.
    if (m_ownPlay && *m_ownPlay != m_control.playId()) {
        m_ownPlay.reset();
        m_scheduler->takenOver();
    }
    for (const Scheduler::Action& action : actions) {
        const ScheduleEntry& entry = *action.entry;
        switch (action.kind) {
        case Scheduler::Action::Kind::Missed:
            m_log(lineText(entry) + ": the start at " + localTimeText(action.at) + " was missed; it is not played late");
            break;
        case Scheduler::Action::Kind::Start:
            try {
                m_control.play(entry.sequence, entry.repeat, lineText(entry));
                m_ownPlay = m_control.playId();
            } catch (const UserError& error) {
                m_log(lineText(entry) + ": " + entry.sequence + " cannot be played: " + withClosingFullStop(error.message()));
                m_ownPlay.reset();
                m_scheduler->takenOver();
            }
            break;
        case Scheduler::Action::Kind::Stop:
            // Only the play it started, while it is still what plays.
            if (m_ownPlay && *m_ownPlay == m_control.playId() && m_control.status().playing)
                m_control.stop(lineText(entry) + ", until " + localTimeText(action.at));
            m_ownPlay.reset();
            break;
        }
    }
    rearm();
}

void ScheduleRunner::rearm()
{
    if (m_timer)
        m_timer->arm(m_scheduler->wakeAt());
    const std::optional<PlannedStart> next = m_scheduler->next();
    m_control.setNextStart(next ? std::optional(NextStart{next->entry->sequence, localIsoTime(next->at), next->entry->line})
                                : std::nullopt);
}
