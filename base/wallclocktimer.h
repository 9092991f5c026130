#pragma once

#include "filedescriptor.h"

#include <ctime>
#include <optional>

// A timer on the wall clock that goes off at an instant, and tells at once when the clock is
// set (by chrony, NTP or by hand), so that times of day are worked out again at once rather than
// after a long sleep ends. Its descriptor becomes readable on either.
class WallClockTimer {
public:
    // Throws UserError with the system's reason.
    WallClockTimer();

    int fd() const { return m_fd.get(); }
    // Goes off at the instant; with none, it only tells of a setting of the clock. Arm it again
    // after each event.
    void arm(std::optional<std::time_t> at);

    enum class Event { None, Expired, ClockSet };
    // What made the descriptor readable.
    Event take();

private:
    FileDescriptor m_fd;
};
