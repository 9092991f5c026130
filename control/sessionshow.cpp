#include "sessionshow.h"

#include "session.h"
#include "showposition.h"
#include "usererror.h"

#include <algorithm>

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
    shown.groupAt = m_groupAt;
    return shown;
}

ShowSnapshot SessionShow::play(const StepTable& table, std::int32_t repeatTarget)
{
    m_groupAt.reset();
    m_session.page().table() = table;
    m_session.player().startTable(repeatTarget);
    return snapshot();
}

ShowSnapshot SessionShow::playAt(const StepTable& table, std::int32_t repeatTarget, WallTime at)
{
    ShowSnapshot shown = playFrom(table, repeatTarget, std::max<std::int64_t>(ShowGrid(at).tickAt(m_now()), 0));
    m_groupAt = shown.groupAt = at;
    return shown;
}

ShowSnapshot SessionShow::playFrom(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed)
{
    if (elapsed == 0)
        return play(table, repeatTarget);
    const ShowPosition position = showPositionAfter(table, repeatTarget, elapsed);
    if (!position.state.Running) {
        if (m_session.player().state().Running)
            m_session.player().StopSequence();
        return snapshot();
    }
    m_session.page().table() = table;
    m_session.resumeAt(position.state, position.relays);
    return snapshot();
}

ShowSnapshot SessionShow::stop()
{
    m_groupAt.reset();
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
