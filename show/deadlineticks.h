#pragma once

#include "filedescriptor.h"
#include "showgrid.h"
#include "ticksource.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QSocketNotifier;

// Ticks on absolute deadlines: tick k is due at the start plus k times 100 ms on the monotonic
// clock, so late wake-ups never add up. When the program wakes more than a tick late, every
// tick due by then is handed over at once. A timer of the kernel's, set to each deadline to
// the nanosecond, wakes the Qt event loop once per tick.
//
// For a group's show the ticks follow a grid on the wall clock instead (followGrid): each is
// due at the grid's anchor plus a whole number of 100 ms of CLOCK_REALTIME, so the daemon that
// slews the clock carries every member of the group along. A setting of the clock wakes it at
// once; the next tick lands on the grid again, without the ticks in between.
class DeadlineTicks : public QObject, public TickSource {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // Throws UserError when the kernel gives no timer.
    explicit DeadlineTicks(QObject* parent = nullptr);
    ~DeadlineTicks() override;
    DeadlineTicks(const DeadlineTicks&) = delete;
    DeadlineTicks& operator=(const DeadlineTicks&) = delete;

    void start(std::function<void(int dueTicks)> onTicks) override { m_onTicks = std::move(onTicks); }
    // Starts the schedule now: tick 1 is due 100 ms from here.
    void run();
    void stop();
    // From now on the ticks are due on this grid of the wall clock; the tick under way ends at
    // the grid's next boundary.
    void followGrid(WallTime anchor);
    bool onGrid() const { return m_grid.has_value(); }
    // On the grid: the grid's tick that was handed over last (while ticks are handed over, the
    // newest of them).
    std::int64_t gridTick() const { return m_gridTick; }
    // Called when the wall clock was set while on the grid, with how far it moved (later is
    // positive), after the ticks were put back on the grid.
    void setClockSetHandler(std::function<void(std::chrono::nanoseconds moved)> onClockSet)
    {
        m_onClockSet = std::move(onClockSet);
    }
    // Each tick is handed over this much before its deadline, so that ports with a latency of
    // their own can send ahead of it (their writers wait for their own moment).
    void setLead(std::chrono::milliseconds lead) { m_lead = lead; }
    // Hands over at once the ticks whose deadline has passed but whose wake-up has not been
    // handled yet, so what happens next sees the schedule as it stands this moment.
    void handOverDueTicks();
    // Never hands over more ticks than this in all.
    void setTickLimit(std::optional<std::int64_t> limit) { m_limit = limit; }
    // Called after the ticks of each wake-up were handed over.
    void setAfterTicks(std::function<void(int dueTicks)> afterTicks) { m_afterTicks = std::move(afterTicks); }

    // Called, with the message, when the timer cannot be set: the ticks have stopped.
    void setFailureHandler(std::function<void(const std::string&)> onFailure) { m_onFailure = std::move(onFailure); }

    std::int64_t ticksDone() const { return m_done; }
    // While ticks are handed over: the deadline of the newest of them.
    std::optional<Clock::time_point> handingOver() const { return m_handingOver; }

private:
    void wake();
    void wakeOnGrid();
    void armGrid();
    void backOnGrid();
    // The wall clock less the monotonic one: changes only when the clock is set.
    static std::chrono::nanoseconds wallLessMonotonic();
    std::int64_t dueByNow() const;
    void handOver(std::int64_t due);
    void scheduleNext();
    Clock::time_point deadline(std::int64_t tick) const;

    FileDescriptor m_timer; // a timerfd on the monotonic clock
    QSocketNotifier* m_notifier = nullptr;
    FileDescriptor m_wallTimer; // on the wall clock, for the grid
    QSocketNotifier* m_wallNotifier = nullptr;
    bool m_running = false;
    std::optional<ShowGrid> m_grid;
    std::int64_t m_gridTick = 0;
    std::chrono::nanoseconds m_wallOffset{0};
    std::chrono::milliseconds m_lead{0};
    std::function<void(std::chrono::nanoseconds)> m_onClockSet;
    std::function<void(int)> m_onTicks;
    std::function<void(int)> m_afterTicks;
    std::function<void(const std::string&)> m_onFailure;
    Clock::time_point m_start;
    std::int64_t m_done = 0;
    std::optional<std::int64_t> m_limit;
    std::optional<Clock::time_point> m_handingOver;
};
