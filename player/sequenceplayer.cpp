#include "sequenceplayer.h"

#include "commandsink.h"
#include "statusview.h"
#include "steppage.h"
#include "textconversion.h"

#include <limits>

namespace {

// The pass counter is 32 bits and wraps after 2^31 passes instead of overflowing.
std::int32_t wrappingAdd(std::int32_t value, std::int32_t delta)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(delta));
}

// The countdown one tick on. A negative period from a file already ends its step on the next
// tick; the lowest one stays where it is rather than wrapping round to the highest, which
// would hold the step for years.
std::int32_t countedDown(std::int32_t countdown)
{
    return countdown == std::numeric_limits<std::int32_t>::min() ? countdown : countdown - 1;
}

} // namespace

SequencePlayer::SequencePlayer(StepPage& page, CommandSink& sink, StatusView& status, std::string decimalSeparator)
    : m_page(page), m_sink(sink), m_status(status), m_decimalSeparator(std::move(decimalSeparator))
{
}

void SequencePlayer::StartSequence(std::string_view repeatText)
{
    setRepeatTarget(StrToInt(repeatText));
    m_page.ReadDisplay();
    playFromStepOne();
}

void SequencePlayer::startTable(std::int32_t repeatTarget)
{
    setRepeatTarget(repeatTarget);
    playFromStepOne();
}

void SequencePlayer::setRepeatTarget(std::int32_t repeatTarget)
{
    m_state.RepeatTarget = repeatTarget;
    m_state.RepeatsLeft = repeatTarget;
}

void SequencePlayer::playFromStepOne()
{
    m_state.Running = true;
    m_state.CurrentStep = 1;
    m_state.RepeatCount = 0;
    m_status.SetPassCountText(IntToStr(m_state.RepeatCount));
    const Step& first = m_page.table()[1];
    m_state.Countdown = first.Period;
    m_sink.sendRelays(RelaySet::fromStored(first.RelayMask));
}

void SequencePlayer::StopSequence()
{
    m_state.Running = false;
    m_state.CurrentStep = 0;
    m_sink.sendStop();
}

void SequencePlayer::Tick()
{
    if (!m_state.Running)
        return;
    const StepTable& table = m_page.table();
    RelaySet shown;
    if (m_state.Countdown > 0) {
        --m_state.Countdown;
        shown = RelaySet::fromStored(table[m_state.CurrentStep].RelayMask);
    } else {
        ++m_state.CurrentStep;
        if (m_state.CurrentStep > kStepCount)
            m_state.CurrentStep = 1;
        if (table[m_state.CurrentStep].Period == 0) {
            m_state.RepeatCount = wrappingAdd(m_state.RepeatCount, 1);
            m_status.SetPassCountText(IntToStr(m_state.RepeatCount));
            if (m_state.RepeatTarget > 0 && m_state.RepeatsLeft > 1)
                --m_state.RepeatsLeft;
            else if (m_state.RepeatTarget > 0)
                m_state.Running = false;
            m_state.CurrentStep = 1;
        }
        const Step& step = table[m_state.CurrentStep];
        shown = m_state.Running ? RelaySet::fromStored(step.RelayMask) : RelaySet();
        m_state.Countdown = step.Period;
        m_sink.sendRelays(shown);
        m_state.Countdown = countedDown(m_state.Countdown);
    }
    showStatus(shown);
}

void SequencePlayer::showStatus(RelaySet shown)
{
    m_status.SetStatusCell(0, 0, "Step");
    m_status.SetStatusCell(0, 1, IntToStr(m_state.CurrentStep));
    for (int column = 1; column <= kRelayCount; ++column)
        m_status.SetStatusCell(column, 0, IntToStr(column));
    for (int column = 1; column <= kRelayCount; ++column) {
        m_status.SetStatusFontBlack();
        const bool on = shown.has(column);
        m_status.SetStatusCell(column, 1, on ? "ON" : "OFF");
    }
    m_status.SetTimeLeftText(timeLeftText(m_state.Countdown, m_decimalSeparator));
}
