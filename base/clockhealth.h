#pragma once

#include <sys/timex.h>

// The kernel's view of the wall clock, as chrony or another NTP or PTP daemon keeps it: whether
// it is synchronised, and its estimated and maximum error.
struct ClockHealth {
    bool synchronised = false;
    double estimatedErrorMs = 0;
    double maximumErrorMs = 0;
    friend bool operator==(const ClockHealth&, const ClockHealth&) = default;
};

// From what adjtimex answered: its state and the clock's figures.
ClockHealth clockHealthFrom(int state, const timex& clock);
// Asks the kernel, changing nothing.
ClockHealth readClockHealth();
