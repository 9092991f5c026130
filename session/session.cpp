#include "session.h"

#include "ticksource.h"

Session::Session(const BoardFormat& format, BoardSettings board, SerialPort& port, PageView& pageView, StatusView& statusView,
                 std::string decimalSeparator, TickSource& ticks)
    : m_link(port, format.greeting(board)),
      m_sink(m_link, format, board),
      m_decimalSeparator(std::move(decimalSeparator)),
      m_page(pageView, board.allRelays().stored(), m_decimalSeparator),
      m_player(m_page, m_sink, statusView, m_decimalSeparator)
{
    ticks.start([this](int dueTicks) { onTicks(dueTicks); });
}

RelaySet Session::relaysInForce() const
{
    const PlayerState& state = m_player.state();
    return state.Running ? RelaySet::fromStored(m_page.table()[state.CurrentStep].RelayMask) : m_sink.byHand;
}

void Session::switchRelays(RelaySet relays)
{
    m_sink.deliver(relays);
    m_sink.byHand = relays;
}

void Session::resumeAt(const PlayerState& state, RelaySet relays)
{
    m_player.resumeAt(state);
    m_sink.sendRelays(relays);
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
    if (m_sink.held) {
        // The last tick sent nothing of its own: the last held command is what is in force.
        m_sink.deliver(*m_sink.held);
        m_sink.held.reset();
    }
}

void Session::LinkSink::sendRelays(RelaySet relays)
{
    byHand = RelaySet();
    if (holding) {
        held = relays;
        return;
    }
    held.reset();
    deliver(relays);
}

void Session::LinkSink::deliver(RelaySet relays)
{
    if (output != nullptr) {
        output->sendRelays(relays);
        return;
    }
    for (const std::string& frame : format.frames(std::nullopt, relays, board))
        send(frame);
}

void Session::LinkSink::sendStop()
{
    held.reset();
    byHand = RelaySet();
    if (output != nullptr) {
        output->sendStop();
        return;
    }
    for (const std::string& frame : format.stopFrames(std::nullopt, board))
        send(frame);
}

void Session::LinkSink::send(std::string_view command)
{
    const Delivery delivery = link.SendCommStr(command);
    ++(delivery == Delivery::Sent ? sent : dropped);
}
