#pragma once

#include "sessionshow.h"
#include "ticksource.h"

#include <cstdint>
#include <functional>
#include <string>

// Ticks the test hands over itself.
struct ManualTicks : TickSource {
    void start(std::function<void(int)> onTicks) override { due = std::move(onTicks); }
    std::function<void(int)> due;
};

// A running program's ticks and port, as a session's show reports them.
struct FixedEnvironment : PlayEnvironment {
    std::int64_t ticksDone() const override { return 7; }
    std::string portName() const override { return "COM3"; }
    PortState portState() const override { return PortState::Open; }
};
