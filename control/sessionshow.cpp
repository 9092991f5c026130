#include "sessionshow.h"

#include "session.h"
#include "usererror.h"

ShowSnapshot SessionShow::snapshot() const
{
    ShowSnapshot shown;
    shown.player = m_session.player().state();
    shown.relays = m_session.relaysInForce();
    shown.tick = m_environment.ticksDone();
    shown.portName = m_environment.portName();
    shown.portState = m_environment.portState();
    shown.frames.sent = m_session.sentCount();
    shown.frames.dropped = m_session.droppedCount();
    shown.caughtUp = m_session.caughtUpCount();
    return shown;
}

ShowSnapshot SessionShow::play(const StepTable& table, std::int32_t repeatTarget)
{
    m_session.page().table() = table;
    m_session.player().startTable(repeatTarget);
    return snapshot();
}

ShowSnapshot SessionShow::stop()
{
    m_session.player().StopSequence();
    return snapshot();
}

ShowSnapshot SessionShow::switchRelays(RelaySet relays)
{
    // Checked here, on the thread that plays: a sequence that starts meanwhile wins.
    if (m_session.player().state().Running)
        throw UserError(kRelaysOnlyWhileStopped, UserError::Kind::Conflict);
    m_session.switchRelays(relays);
    return snapshot();
}
