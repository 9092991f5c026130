#include "clockhealth.h"

#include <gtest/gtest.h>

TEST(ClockHealth, IsReadFromTheKernelsStateAndFigures)
{
    timex kept{};
    kept.esterror = 50;      // microseconds
    kept.maxerror = 12300;
    EXPECT_EQ(clockHealthFrom(TIME_OK, kept), (ClockHealth{true, 0.05, 12.3}));
    timex unsynchronised = kept;
    unsynchronised.status = STA_UNSYNC;
    EXPECT_FALSE(clockHealthFrom(TIME_OK, unsynchronised).synchronised) << "no daemon keeps it";
    EXPECT_FALSE(clockHealthFrom(TIME_ERROR, kept).synchronised) << "the kernel says its time cannot be trusted";
    EXPECT_FALSE(clockHealthFrom(-1, kept).synchronised) << "adjtimex failed";
    // This machine's own clock is read without changing it; whatever it says, its figures are sane.
    const ClockHealth here = readClockHealth();
    EXPECT_GE(here.maximumErrorMs, 0);
    EXPECT_GE(here.estimatedErrorMs, 0);
}
