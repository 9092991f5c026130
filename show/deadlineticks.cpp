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

timespec monotonic(DeadlineTicks::Clock::time_point moment)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
    timespec when{};
    when.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
    when.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
    return when;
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
}

DeadlineTicks::~DeadlineTicks()
{
    delete m_notifier;
}

void DeadlineTicks::run()
{
    m_start = Clock::now();
    m_done = 0;
    m_notifier->setEnabled(true);
    scheduleNext();
}

void DeadlineTicks::stop()
{
    m_notifier->setEnabled(false);
    const itimerspec off{};
    ::timerfd_settime(m_timer.get(), 0, &off, nullptr);
}

DeadlineTicks::Clock::time_point DeadlineTicks::deadline(std::int64_t tick) const
{
    return m_start + tick * std::chrono::duration_cast<Clock::duration>(kTickInterval);
}

void DeadlineTicks::scheduleNext()
{
    if (m_limit && m_done >= *m_limit) {
        stop();
        return;
    }
    itimerspec next{};
    next.it_value = monotonic(deadline(m_done + 1));
    if (::timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME, &next, nullptr) != 0) {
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

std::int64_t DeadlineTicks::dueByNow() const
{
    const auto elapsed = Clock::now() - m_start;
    return elapsed / std::chrono::duration_cast<Clock::duration>(kTickInterval) - m_done;
}

void DeadlineTicks::handOverDueTicks()
{
    if (!m_notifier->isEnabled())
        return;
    if (const std::int64_t due = dueByNow(); due > 0)
        handOver(due);
}

void DeadlineTicks::handOver(std::int64_t due)
{
    if (m_limit)
        due = std::min(due, *m_limit - m_done);
    m_done += due;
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
