#include "wallclocktimer.h"

#include "usererror.h"

#include <sys/timerfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Armed this far ahead when nothing is planned: the year 2200, past any schedule's last time.
constexpr std::time_t kNever = 7258118400;

} // namespace

WallClockTimer::WallClockTimer() : m_fd(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (!m_fd.isOpen())
        throw UserError(std::string("the system gives no wall-clock timer: ") + std::strerror(errno));
    arm(std::nullopt);
}

void WallClockTimer::arm(std::optional<std::time_t> at)
{
    itimerspec when{};
    // 0 would disarm it: the epoch's first second stands for "now" instead.
    when.it_value.tv_sec = std::max<std::time_t>(at.value_or(kNever), 1);
    // Absolute on the wall clock, and cancelled (made readable) when the clock is set.
    if (::timerfd_settime(m_fd.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) != 0)
        throw UserError(std::string("the wall-clock timer cannot be set: ") + std::strerror(errno));
}

WallClockTimer::Event WallClockTimer::take()
{
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(m_fd.get(), &expirations, sizeof expirations);
    if (got == sizeof expirations)
        return Event::Expired;
    if (got < 0 && errno == ECANCELED)
        return Event::ClockSet;
    return Event::None;
}
