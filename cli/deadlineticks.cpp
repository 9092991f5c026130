#include "deadlineticks.h"

#include "sequenceplayer.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace {

// Sleeps until the moment on the monotonic clock, to the nanosecond the system allows.
void sleepUntil(DeadlineTicks::Clock::time_point moment)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch());
    timespec when{};
    when.tv_sec = static_cast<time_t>(sinceEpoch.count() / 1'000'000'000);
    when.tv_nsec = static_cast<long>(sinceEpoch.count() % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

} // namespace

DeadlineTicks::DeadlineTicks(QObject* parent) : QObject(parent)
{
    static_assert(std::is_same_v<Clock::duration::period, std::nano>);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DeadlineTicks::wake);
}

void DeadlineTicks::run()
{
    m_start = Clock::now();
    m_done = 0;
    scheduleNext();
}

void DeadlineTicks::stop()
{
    m_timer.stop();
}

DeadlineTicks::Clock::time_point DeadlineTicks::deadline(std::int64_t tick) const
{
    return m_start + tick * std::chrono::duration_cast<Clock::duration>(kTickInterval);
}

void DeadlineTicks::scheduleNext()
{
    if (m_limit && m_done >= *m_limit)
        return;
    // The Qt timer wakes to the millisecond, early; the last part is slept to the deadline.
    const auto remaining = deadline(m_done + 1) - Clock::now();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count() - 1;
    m_timer.start(static_cast<int>(std::max<std::int64_t>(0, milliseconds)));
}

void DeadlineTicks::wake()
{
    const auto next = deadline(m_done + 1);
    if (Clock::now() < next)
        sleepUntil(next);
    const auto elapsed = Clock::now() - m_start;
    std::int64_t due = elapsed / std::chrono::duration_cast<Clock::duration>(kTickInterval) - m_done;
    due = std::max<std::int64_t>(due, 1);
    if (m_limit)
        due = std::min(due, *m_limit - m_done);
    m_done += due;
    // Scheduled before the ticks run, so a slow send only makes the next wake-up catch up.
    scheduleNext();
    const int dueTicks = static_cast<int>(std::min<std::int64_t>(due, 1'000'000'000));
    if (m_onTicks)
        m_onTicks(dueTicks);
    if (m_afterTicks)
        m_afterTicks(dueTicks);
}
