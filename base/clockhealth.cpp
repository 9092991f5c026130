#include "clockhealth.h"

ClockHealth clockHealthFrom(int state, const timex& clock)
{
    ClockHealth health;
    health.synchronised = state >= 0 && state != TIME_ERROR && (clock.status & STA_UNSYNC) == 0;
    health.estimatedErrorMs = static_cast<double>(clock.esterror) / 1000.0;
    health.maximumErrorMs = static_cast<double>(clock.maxerror) / 1000.0;
    return health;
}

ClockHealth readClockHealth()
{
    timex clock{};
    clock.modes = 0; // read only
    const int state = ::adjtimex(&clock);
    return clockHealthFrom(state, clock);
}
