#include "wallclocktimer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <ctime>

namespace {

std::time_t now()
{
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return time.tv_sec;
}

bool readableWithin(const WallClockTimer& timer, int milliseconds)
{
    pollfd wanted{timer.fd(), POLLIN, 0};
    return ::poll(&wanted, 1, milliseconds) == 1;
}

} // namespace

// Setting the wall clock, to see the timer told of it, would move the time of every program on
// the machine: that path is left to the scheduler's tests, which are given a clock of their own.
TEST(WallClockTimer, GoesOffAtTheInstantAndNeverWhenNothingIsPlanned)
{
    WallClockTimer timer;
    EXPECT_FALSE(readableWithin(timer, 50)) << "armed for no instant";
    const std::time_t soon = now() + 1;
    timer.arm(soon);
    ASSERT_TRUE(readableWithin(timer, 5000));
    EXPECT_GE(now(), soon);
    EXPECT_EQ(timer.take(), WallClockTimer::Event::Expired);
    EXPECT_EQ(timer.take(), WallClockTimer::Event::None) << "read once";
    timer.arm(now() - 60);
    ASSERT_TRUE(readableWithin(timer, 5000)) << "an instant passed already goes off at once";
    EXPECT_EQ(timer.take(), WallClockTimer::Event::Expired);
}
