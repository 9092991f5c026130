#include "playercontrol.h"

#include "sequencereader.h"
#include "session.h"
#include "textconversion.h"
#include "usererror.h"
#include "version.h"

namespace {

ControlStatus withoutCounters(ControlStatus status)
{
    status.timeLeft = 0;
    status.tick = 0;
    status.sent = status.dropped = status.caughtUp = 0;
    return status;
}

} // namespace

bool showsAlike(const ControlStatus& a, const ControlStatus& b)
{
    return withoutCounters(a) == withoutCounters(b);
}

PlayerControl::PlayerControl(Session& session, PlayEnvironment& environment, CommandVariant variant,
                             SequenceLibrary* library)
    : m_session(session), m_environment(environment), m_variant(variant), m_library(library)
{
}

ControlStatus PlayerControl::status() const
{
    const PlayerState& state = m_session.player().state();
    ControlStatus status;
    status.playing = state.Running;
    status.sequence = m_sequence;
    status.repeat = state.RepeatTarget;
    status.pass = std::int64_t{state.RepeatCount} + (state.Running ? 1 : 0);
    if (state.Running)
        status.step = state.CurrentStep;
    status.relays = m_session.relaysInForce();
    status.timeLeft = state.Running ? static_cast<double>(state.Countdown) / 10.0 : 0.0;
    status.tick = m_environment.ticksDone();
    status.portName = m_environment.portName();
    status.portState = m_environment.portState();
    status.sent = m_session.sentCount();
    status.dropped = m_session.droppedCount();
    status.caughtUp = m_session.caughtUpCount();
    status.variant = m_variant;
    status.version = std::string(kPellagoVersion);
    return status;
}

SequenceLibrary& PlayerControl::library() const
{
    if (m_library == nullptr)
        throw UserError("This player has no sequence library.");
    return *m_library;
}

std::vector<SequenceEntry> PlayerControl::sequences() const
{
    return library().list();
}

std::string PlayerControl::sequence(const std::string& name) const
{
    return library().read(name);
}

bool PlayerControl::storeSequence(const std::string& name, std::string_view bytes)
{
    const bool created = library().store(name, bytes);
    libraryChanged();
    return created;
}

void PlayerControl::deleteSequence(const std::string& name)
{
    library().remove(name);
    libraryChanged();
}

ControlStatus PlayerControl::play(const std::string& name, const std::optional<std::string>& repeatText)
{
    const std::string bytes = library().read(name);
    // Read into a copy first: a file that Load would refuse half way leaves the table in play
    // as it was.
    StepTable table = m_session.page().table();
    std::int32_t repeatTarget = m_session.player().RepeatTarget();
    SequenceReader reader(table, [&](std::int32_t value) { repeatTarget = value; });
    if (reader.feed(bytes))
        reader.finish();
    const std::string repeat = repeatText.value_or(IntToStr(repeatTarget));
    StrToInt(repeat); // refused as Start refuses it, before anything changes

    m_session.page().table() = table;
    m_session.player().RepeatTarget() = repeatTarget;
    m_session.page().DisplayRelays();
    m_session.player().StartSequence(repeat);
    m_sequence = name;
    changed();
    return status();
}

ControlStatus PlayerControl::stop()
{
    m_session.player().StopSequence();
    changed();
    return status();
}

int PlayerControl::subscribe(StatusListener onStatus, LibraryListener onLibrary)
{
    const int key = m_nextKey++;
    m_listeners.emplace(key, Listener{std::move(onStatus), std::move(onLibrary)});

    return key;
}

void PlayerControl::unsubscribe(int key)
{
    m_listeners.erase(key);
}

void PlayerControl::changed()
{
    if (m_listeners.empty())
        return;
    const ControlStatus now = status();
    // Told when something a listener shows has changed, not on every tick.
    if (m_lastTold && showsAlike(*m_lastTold, now))
        return;
    m_lastTold = now;
    // A listener may unsubscribe itself (a client that went away) while it is told.
    const auto listeners = m_listeners;
    for (const auto& [key, listener] : listeners)
        if (listener.onStatus)
            listener.onStatus(now);
}

void PlayerControl::libraryChanged()
{
    const auto listeners = m_listeners;
    for (const auto& [key, listener] : listeners)
        if (listener.onLibrary)
            listener.onLibrary();
}
