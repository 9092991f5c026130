#include "session.h"

#include "relaycommand.h"
#include "ticksource.h"

Session::Session(CommandVariant variant, SerialPort& port, PageView& pageView, StatusView& statusView,
                 std::string decimalSeparator, TickSource& ticks)
    : m_variant(variant),
      m_link(port),
      m_decimalSeparator(std::move(decimalSeparator)),
      m_page(pageView, allRelaysMask(variant), m_decimalSeparator),
      m_player(m_page, m_sink, statusView, variant, m_decimalSeparator)
{
    ticks.start([this](int dueTicks) { onTicks(dueTicks); });
}

std::int32_t Session::relaysInForce() const
{
    const PlayerState& state = m_player.state();
    return state.Running ? m_page.table()[state.CurrentStep].RelayMask : 0;
}

std::string Session::commandInForce() const
{
    return FormatRelayCommand(m_variant, relaysInForce());
}

void Session::sendCommandInForce()
{
    m_sink.send(commandInForce());
}

void Session::onTicks(int dueTicks)
{
    if (dueTicks > 1) {
        // Behind schedule: the missed ticks are counted at once, and of the commands they would
        // have sent only the one in force at the end goes out, not a burst of superseded ones.
        m_sink.holding = true;
        for (int tick = 1; tick < dueTicks; ++tick)
            m_player.Tick();
        m_sink.holding = false;
        m_caughtUp += dueTicks - 1;
    }
    m_player.Tick();
    if (!m_sink.held.empty()) {
        // The last tick sent nothing of its own: the last held command is what is in force.
        m_sink.send(m_sink.held);
        m_sink.held.clear();
    }
}

void Session::LinkSink::SendCommStr(std::string_view command)
{
    if (holding) {
        held.assign(command);
        return;
    }
    held.clear();
    send(command);
}

void Session::LinkSink::send(std::string_view command)
{
    const Delivery delivery = link.sendCommand(command);
    ++(delivery == Delivery::Sent ? sent : dropped);
    if (observer)
        observer(command, delivery);
}
