#include "deadlineticks.h"

#include "sequenceplayer.h"
#include "usererror.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

timespec timespecOf(std::chrono::nanoseconds sinceEpochOfItsClock)
{
    const auto sinceEpoch = sinceEpochOfItsClock.count();
    timespec when{};
    when.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
    when.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
    return when;
}

timespec monotonic(DeadlineTicks::Clock::time_point moment)
{
    return timespecOf(std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()));
}

std::chrono::nanoseconds sinceEpoch(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The wall clock's instant, to the millisecond below it.
WallTime wallNow(std::chrono::milliseconds ahead)
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) + ahead;
}

std::string timerFailure(int error)
{
    return std::string("Cannot keep time: the kernel's timer failed (") + std::strerror(error) + ")";
}

} // namespace

DeadlineTicks::DeadlineTicks(QObject* parent) : QObject(parent)
{
    // std::chrono::steady_clock is CLOCK_MONOTONIC on Linux, so its time points set the timer.
    m_timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_timer.isOpen())
        throw UserError(timerFailure(errno));
    m_notifier = new QSocketNotifier(m_timer.get(), QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeadlineTicks::wake);
    m_wallTimer.reset(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_wallTimer.isOpen())
        throw UserError(timerFailure(errno));
    m_wallNotifier = new QSocketNotifier(m_wallTimer.get(), QSocketNotifier::Read, this);
    m_wallNotifier->setEnabled(false);
    connect(m_wallNotifier, &QSocketNotifier::activated, this, &DeadlineTicks::wakeOnGrid);
}

DeadlineTicks::~DeadlineTicks()
{
    delete m_notifier;
    delete m_wallNotifier;
}

void DeadlineTicks::run()
{
    m_start = Clock::now();
    m_done = 0;
    m_running = true;
    if (m_grid) {
        followGrid(m_grid->anchor()); // a group's show was handed over before the ticks began
        return;
    }
    m_notifier->setEnabled(true);
    scheduleNext();
}

void DeadlineTicks::stop()
{
    m_running = false;
    m_notifier->setEnabled(false);
    m_wallNotifier->setEnabled(false);
    const itimerspec off{};
    ::timerfd_settime(m_timer.get(), 0, &off, nullptr);
    ::timerfd_settime(m_wallTimer.get(), 0, &off, nullptr);
}

void DeadlineTicks::followGrid(WallTime anchor)
{
    m_grid.emplace(anchor);
    if (!m_running)
        return;
    m_wallOffset = wallLessMonotonic();
    m_gridTick = m_grid->tickAt(wallNow(m_lead));
    m_notifier->setEnabled(false);
    const itimerspec off{};
    ::timerfd_settime(m_timer.get(), 0, &off, nullptr);
    m_wallNotifier->setEnabled(true);
    scheduleNext();
}

std::chrono::nanoseconds DeadlineTicks::wallLessMonotonic()
{
    // The wall clock read between two readings of the monotonic one, against their middle.
    const std::chrono::nanoseconds before = sinceEpoch(CLOCK_MONOTONIC);
    const std::chrono::nanoseconds wall = sinceEpoch(CLOCK_REALTIME);
    const std::chrono::nanoseconds after = sinceEpoch(CLOCK_MONOTONIC);
    return wall - (before + (after - before) / 2);
}

DeadlineTicks::Clock::time_point DeadlineTicks::deadline(std::int64_t tick) const
{
    if (m_grid) {
        const WallTime wall = m_grid->timeOf(m_gridTick + (tick - m_done));
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(wall.time_since_epoch() - m_wallOffset));
    }
    return m_start + tick * std::chrono::duration_cast<Clock::duration>(kTickInterval);
}

void DeadlineTicks::scheduleNext()
{
    if (m_limit && m_done >= *m_limit) {
        stop();
        return;
    }
    itimerspec next{};
    int armed = 0;
    if (m_grid) {
        // Absolute on the wall clock, and cancelled (made readable) when the clock is set.
        next.it_value = timespecOf(m_grid->timeOf(m_gridTick + 1).time_since_epoch() - m_lead);
        armed = ::timerfd_settime(m_wallTimer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &next, nullptr);
    } else {
        next.it_value = monotonic(deadline(m_done + 1) - m_lead);
        armed = ::timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME, &next, nullptr);
    }
    if (armed != 0) {
        const int error = errno;
        stop();
        if (m_onFailure)
            m_onFailure(timerFailure(error));
    }
}

void DeadlineTicks::wake()
{
    std::uint64_t expirations = 0;
    if (::read(m_timer.get(), &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        return; // not due yet
    handOver(std::max<std::int64_t>(dueByNow(), 1));
}

void DeadlineTicks::wakeOnGrid()
{
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(m_wallTimer.get(), &expirations, sizeof expirations);
    if (got < 0 && errno == ECANCELED) {
        backOnGrid();
        return;
    }
    if (got != static_cast<ssize_t>(sizeof expirations))
        return; // not due yet
    handOver(std::max<std::int64_t>(dueByNow(), 1));
}

// The clock was set: the ticks it skipped or repeats are not handed over; the next is the grid's
// next boundary from the clock as it is now.
void DeadlineTicks::backOnGrid()
{
    const std::chrono::nanoseconds before = m_wallOffset;
    m_wallOffset = wallLessMonotonic();
    m_gridTick = m_grid->tickAt(wallNow(m_lead));
    scheduleNext();
    if (m_onClockSet)
        m_onClockSet(m_wallOffset - before);
}

std::int64_t DeadlineTicks::dueByNow() const
{
    if (m_grid)
        return m_grid->tickAt(wallNow(m_lead)) - m_gridTick;
    const auto elapsed = Clock::now() + m_lead - m_start;
    return elapsed / std::chrono::duration_cast<Clock::duration>(kTickInterval) - m_done;
}

void DeadlineTicks::handOverDueTicks()
{
    if (!m_running)
        return;
    if (const std::int64_t due = dueByNow(); due > 0)
        handOver(due);
}

void DeadlineTicks::handOver(std::int64_t due)
{
    if (m_limit)
        due = std::min(due, *m_limit - m_done);
    m_done += due;
    m_gridTick += due;
    // Scheduled before the ticks run, so a slow send only makes the next wake-up catch up.
    scheduleNext();
    const int dueTicks = static_cast<int>(std::min<std::int64_t>(due, 1'000'000'000));
    m_handingOver = deadline(m_done);
    if (m_onTicks)
        m_onTicks(dueTicks);
    m_handingOver.reset();
    if (m_afterTicks)
        m_afterTicks(dueTicks);
}
