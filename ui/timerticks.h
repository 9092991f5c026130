#pragma once

#include "ticksource.h"

#include <QTimer>

// The windows' tick: a precise 100 ms Qt timer, one tick for each of its events, also while a
// modal box is open. An error in a tick is shown and the timer goes on.
class TimerTicks : public TickSource {
public:
    // timer is the window's "Timer1"; it must outlive this.
    explicit TimerTicks(QTimer& timer) : m_timer(timer) {}
    void start(std::function<void(int dueTicks)> onTicks) override;

private:
    QTimer& m_timer;
};
