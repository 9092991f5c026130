/*
 * Connects the timer to the callback, reporting one due tick per timeout, and starts it only once
 * interval and callback are set.
 */
#include "timerticks.h"

#include "guarded.h"
#include "sequenceplayer.h"

void TimerTicks::start(std::function<void(int dueTicks)> onTicks)
{
    m_timer.setObjectName(QStringLiteral("Timer1"));
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTickInterval);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                     [onTicks = std::move(onTicks)] { runGuarded([&] { onTicks(1); }); });
    m_timer.start();
}
