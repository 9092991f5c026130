#pragma once

#include <functional>

// What drives the player: calls onTicks every 100 ms with the number of ticks that are due,
// 1 as a rule, more when the program fell behind and the ticks it missed are counted at once.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual void start(std::function<void(int dueTicks)> onTicks) = 0;
};
