#pragma once

#include "filedescriptor.h"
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
    std::int64_t dueByNow() const;
    void handOver(std::int64_t due);
    void scheduleNext();
    Clock::time_point deadline(std::int64_t tick) const;

    FileDescriptor m_timer; // a timerfd on the monotonic clock
    QSocketNotifier* m_notifier = nullptr;
    std::function<void(int)> m_onTicks;
    std::function<void(int)> m_afterTicks;
    std::function<void(const std::string&)> m_onFailure;
    Clock::time_point m_start;
    std::int64_t m_done = 0;
    std::optional<std::int64_t> m_limit;
    std::optional<Clock::time_point> m_handingOver;
};
