/*
 * Carries out what callers ask of the show and the library, and turns the show's snapshots into
 * the status that callers and listeners get. A play is read and checked in full before the
 * sequence in force is replaced. Play, stop and relay switching each receive a snapshot from
 * ShowControl, pass it to changed for the listeners and return it as a status. Changes to the
 * library run their version check inside the library call and then tell listeners over a separate
 * callback, so a failed check tells nobody.
 */
#include "playercontrol.h"

#include "boardformat.h"
#include "controljson.h"
#include "relaylamps.h"
#include "sequencecheck.h"
#include "sequencereader.h"
#include "sequencetablejson.h"
#include "textconversion.h"
#include "usererror.h"
#include "version.h"

namespace {

// Works on its own copy. Step, pass and the held counts stay in, so a change in any of them is
// told.
ControlStatus withoutCounters(ControlStatus status)
{
    status.timeLeft = 0;
    status.tick = 0;
    status.frames = {};
    status.caughtUp = 0;
    for (PortStatus& port : status.ports) {
        port.frames = {};
        port.lateMs = 0;
    }
    for (RelayWear& relay : status.wear)
        relay.operations = 0;
    // Its error figures move all the time; whether it is synchronised is what a listener shows.
    status.clock.estimatedErrorMs = 0;
    status.clock.maximumErrorMs = 0;
    for (GroupStatus& group : status.groups)
        for (GroupMemberStatus& member : group.members)
            if (member.clock)
                member.clock->estimatedErrorMs = member.clock->maximumErrorMs = 0;
    return status;
}

} // namespace

std::optional<std::string> relaysWithoutPlace(const StepTable& table, const BoardDescription& board, RelaySet played)
{
    const BoardFormat* format = findBoardFormat(board.format);
    // There is nothing to say about an unknown format, nor about one that sends every step when no
    // set of played relays is given.
    if (format == nullptr || (format->sendsEveryStep() && played.empty()))
        return std::nullopt;
    // The union over all steps: a relay used in a single step is enough to be named.
    RelaySet used;
    for (int step = 1; step <= kStepCount; ++step)
        used = used | RelaySet::fromStored(table[step].RelayMask);
    // A given set of played relays takes the place of the board's count. With relays 1 to 8
    // played, a sequence that uses 7 and 9 leaves 9 beyond.
    if (!played.empty()) {
        const RelaySet beyond = used - played;
        if (beyond.empty())
            return std::nullopt;
        return "relays " + relayNumbers(beyond) + " of this sequence have no place on the boards; they are left out";
    }
    const RelaySet beyond = used - RelaySet::all(board.relays);
    if (beyond.empty())
        return std::nullopt;
    return "relays " + relayNumbers(beyond) + " of this sequence have no place on the " + std::to_string(board.relays) + "-relay " +
           board.format + " board; they are left out";
}

std::string passCount(std::int32_t passes)
{
    return std::to_string(passes) + (passes == 1 ? " pass" : " passes");
}

std::string startText(const std::string& name, std::int32_t passes, const std::string& origin)
{
    // With 1 pass of window.seq and the origin "from X" this reads "playing window.seq, 1 pass,
    // from X"; 0 or a negative count reads "without end".
    return "playing " + name + ", " + (passes <= 0 ? std::string("without end") : passCount(passes)) + ", " + origin;
}

bool showsAlike(const ControlStatus& a, const ControlStatus& b)
{
    return withoutCounters(a) == withoutCounters(b);
}

PlayerControl::PlayerControl(ShowControl& show, BoardDescription board, SequenceLibrary* library, RelaySet played)
    : m_show(show), m_board(std::move(board)), m_played(played), m_library(library)
{
}

void PlayerControl::setStartingSequence(std::string name, const StepTable& table, std::int32_t repeatTarget)
{
    // Only remembered: nothing starts to play and no listener is told.
    m_sequence = std::move(name);
    m_table = table;
    m_repeatTarget = repeatTarget;
}

ControlStatus PlayerControl::status() const
{
    return statusOf(m_show.snapshot());
}

ControlStatus PlayerControl::statusOf(const ShowSnapshot& shown) const
{
    const PlayerState& state = shown.player;
    ControlStatus status;
    status.playing = state.Running;
    status.sequence = m_sequence;
    status.repeat = state.RepeatTarget;
    // RepeatCount holds the finished passes: with 2 finished, a running player is in pass 3, and a
    // stopped one reports 2.
    status.pass = std::int64_t{state.RepeatCount} + (state.Running ? 1 : 0);
    if (state.Running)
        status.step = state.CurrentStep;
    status.relays = shown.relays;
    status.wear = shown.wear;
    // Countdown is in tenths of a second, so 25 shows as 2.5.
    status.timeLeft = state.Running ? static_cast<double>(state.Countdown) / 10.0 : 0.0;
    status.tick = shown.tick;
    status.portName = shown.portName;
    status.portState = shown.portState;
    status.frames = shown.frames;
    status.caughtUp = shown.caughtUp;
    status.board = m_board;
    status.ports = shown.ports;
    status.version = std::string(kPellagoVersion);
    status.next = m_nextStart;
    const auto now = std::chrono::steady_clock::now();
    // The clock is read on the first call and then again only once kClockReadEvery has gone by;
    // statuses in between share the last reading.
    if (!m_clock || now - m_clockReadAt >= kClockReadEvery) {
        m_clock = m_readClock ? m_readClock() : readClockHealth();
        m_clockReadAt = now;
    }
    status.clock = *m_clock;
    status.groups = m_groups;
    status.groupAt = shown.groupAt;
    return status;
}

void PlayerControl::setGroups(std::vector<GroupStatus> groups)
{
    // An equal list ends here, which lets GroupMembership hand over its groups after every message
    // without waking the listeners.
    if (groups == m_groups)
        return;
    m_groups = std::move(groups);
    changed();
}

void PlayerControl::setNextStart(std::optional<NextStart> next)
{
    if (next == m_nextStart)
        return;
    m_nextStart = std::move(next);
    changed();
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

namespace {

// Refuses a file found where a caller expected another version: judged at the moment the file
// is replaced or removed, so that an edit made between a check and a write is never lost.
DisplacedCheck versionCheck(const std::string& name, const ExpectedVersion& expected)
{
    // Without an expectation there is nothing to judge, so the check handed on is empty.
    if (expected.kind == ExpectedVersion::Kind::Anything)
        return {};
    // Name and expectation are captured by copy, because the check runs inside the library after
    // this function has returned.
    return [name, expected](const std::optional<std::string>& displaced) {
        if (expected.holdsFor(displaced ? std::optional(entityTagOf(*displaced)) : std::nullopt))
            return;
        // The order sorts out the reasons. Absent and NoneOf can fail only when a file is there;
        // Present and OneOf fail without a file when it was deleted, and what remains is OneOf
        // meeting another version.
        if (displaced && (expected.kind == ExpectedVersion::Kind::Absent || expected.kind == ExpectedVersion::Kind::NoneOf))
            throw UserError("'" + name + "' is there already: choose another name.", UserError::Kind::Changed);
        if (!displaced)
            throw UserError("'" + name + "' is no longer there: it was deleted since it was read.", UserError::Kind::Changed);
        throw UserError("'" + name + "' has changed since it was read: load it again, or save yours under another name.",
                        UserError::Kind::Changed);
    };
}

} // namespace

PlayerControl::Stored PlayerControl::storeSequence(const std::string& name, std::string_view bytes, const ExpectedVersion& expected)
{
    // The bytes are read as a sequence only when there are interlocks to hold them against.
    if (!m_rules.interlocks.empty()) {
        StepTable table;
        std::int32_t repeatTarget = 0;
        // A file Load would refuse is the library's to refuse, as without rules.
        bool read = true;
        try {
            readSequenceBytes(bytes, table, repeatTarget);
        } catch (const UserError&) {
            read = false;
        }
        if (read)
            if (const std::optional<std::string> breach = interlockBreach(table, m_rules))
                throw UserError(*breach);
    }
    const bool created = library().store(name, bytes, versionCheck(name, expected));
    // Reached only when the store went through. The tag returned is that of the bytes just
    // written, so a caller can name this version in its next save.
    libraryChanged();
    return {created, entityTagOf(bytes)};
}

PlayerControl::Stored PlayerControl::storeSequenceTable(const std::string& name, const QByteArray& json, const ExpectedVersion& expected)
{
    // A bad name is refused before the table is converted or the library is searched.
    SequenceLibrary::checkName(name);
    const std::string bytes = sequenceFileFromTableJson(json, allRelays());
    // A table replaces only the version it names; any other form of save goes only to a name that
    // is free, and stays so until the file is in place.
    const bool namesAVersion = expected.kind == ExpectedVersion::Kind::OneOf || expected.kind == ExpectedVersion::Kind::Absent;
    // This early look gives the caller the fitting message. A file that appears after it is caught
    // by the Absent expectation passed below, which is judged when the file is put in place.
    if (!namesAVersion && currentTag(name))
        throw UserError("Replacing '" + name + "' needs the version it was read as: send If-Match with its ETag.",
                        UserError::Kind::VersionNeeded);
    return storeSequence(name, bytes, namesAVersion ? expected : ExpectedVersion{ExpectedVersion::Kind::Absent, {}});
}

RelaySet PlayerControl::allRelays() const
{
    // Without a set of played relays, the board's count decides: 8 gives relays 1 to 8.
    return !m_played.empty() ? m_played : RelaySet::all(m_board.relays);
}

std::optional<std::string> PlayerControl::currentTag(const std::string& name) const
{
    try {
        return entityTagOf(library().read(name));
    } catch (const UserError& error) {
        // Only a missing file counts as having no tag. Any other failure is passed on, or a file
        // that cannot be read would look like a free name.
        if (error.kind() == UserError::Kind::NotFound)
            return std::nullopt;
        throw;
    }
}

void PlayerControl::deleteSequence(const std::string& name, const ExpectedVersion& expected)
{
    library().remove(name, versionCheck(name, expected));
    libraryChanged();
}

ControlStatus PlayerControl::play(const std::string& name, const std::optional<std::string>& repeatText, const std::string& origin,
                                  std::optional<WallTime> at)
{
    const std::string bytes = library().read(name);
    // Read into a copy first: a file that Load would refuse half way leaves the table in play
    // as it was.
    StepTable table = m_table;
    std::int32_t repeatTarget = m_repeatTarget;
    readSequenceBytes(bytes, table, repeatTarget);
    // Refused as Start refuses it, before anything changes.
    const std::int32_t passes = StrToInt(repeatText.value_or(IntToStr(repeatTarget)));
    if (const std::optional<std::string> breach = interlockBreach(table, m_rules))
        throw UserError(*breach);

    // Everything that can refuse the file, the repeat text or the interlocks lies above, so a
    // refused play leaves the sequence in force and its name untouched.
    m_table = table;
    m_repeatTarget = repeatTarget;
    m_sequence = name;
    if (m_log) {
        m_log(startText(name, passes, "from " + origin));
        if (const auto leftOut = relaysWithoutPlace(table, m_board, m_played))
            m_log(*leftOut);
    }
    ++m_playId;
    // With an instant the show is anchored to it, which is how a group's members start together;
    // without one it starts from the call.
    const ShowSnapshot shown = at ? m_show.playAt(table, passes, *at) : m_show.play(table, passes);
    changed(shown);
    return statusOf(shown);
}

ControlStatus PlayerControl::stop(const std::string& origin)
{
    ++m_playId;
    // An empty origin stops without a line in the log.
    if (m_log && !origin.empty())
        m_log("stop from " + origin);
    const ShowSnapshot shown = m_show.stop();
    changed(shown);
    return statusOf(shown);
}

ControlStatus PlayerControl::switchRelays(RelaySet relays)
{
    const RelaySet all = allRelays();
    // Any relay outside the set refuses the whole request: relay 9 on an 8-relay board switches
    // nothing, even if the others are valid.
    if (!(relays - all).empty())
        throw UserError("The relays must be a whole number from 0 to " + std::to_string(all.bits()) + ".");
    if (const RelaySet together = m_rules.interlockedIn(relays); !together.empty()) {
        std::string message = interlockedText(together);
        // The text opens the message here, so its first letter is overwritten with a capital;
        // interlockedText must go on starting with an r.
        message.front() = 'R';
        throw UserError(message, UserError::Kind::Conflict);
    }
    // Refused here while a sequence plays, from the newest snapshot: a flood of such requests
    // never reaches the show's thread. The show checks again, for one that starts meanwhile.
    if (m_show.snapshot().player.Running)
        throw UserError(kRelaysOnlyWhileStopped, UserError::Kind::Conflict);
    const ShowSnapshot shown = m_show.switchRelays(relays);
    changed(shown);
    return statusOf(shown);
}

QByteArray PlayerControl::check(const QByteArray& tableJson) const
{
    // Read as a save would write it and Load would read it back: the check sees what would play.
    const std::string bytes = sequenceFileFromTableJson(tableJson, allRelays());
    // A table of its own, so that checking touches neither the sequence in force nor the library.
    StepTable table;
    std::int32_t repeatTarget = 0;
    readSequenceBytes(bytes, table, repeatTarget);
    return checkJson(checkSequence(table, repeatTarget, m_rules));
}

ControlStatus PlayerControl::switchRelay(int relay, bool on)
{
    // The range is tested first, so has is asked only about numbers from 1 to kMost.
    if (relay < 1 || relay > RelaySet::kMost || !allRelays().has(relay))
        throw UserError(!m_played.empty() ? "There is no relay " + std::to_string(relay) + " on these boards."
                                      : "There is no relay " + std::to_string(relay) + " on this " + std::to_string(m_board.relays) +
                                            "-relay board.",
                        UserError::Kind::NotFound);
    // One relay is changed in the newest snapshot and the whole set goes through switchRelays,
    // which applies the interlocks. With 1 and 3 on, switching 2 on asks for 1, 2 and 3.
    return switchRelays(m_show.snapshot().relays.with(relay, on));
}

int PlayerControl::subscribe(StatusListener onStatus, LibraryListener onLibrary)
{
    // Keys count up and are not handed out again, so a late unsubscribe cannot remove another
    // listener. Subscribing calls nothing: the first status comes with the next change.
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
    changed(m_show.snapshot());
}

void PlayerControl::changed(const ShowSnapshot& shown)
{
    if (m_listeners.empty())
        return;
    const ControlStatus now = statusOf(shown);
    // Told when something a listener shows has changed, not on every tick.
    if (m_lastTold && showsAlike(*m_lastTold, now))
        return;
    // Stored before the listeners are called: one that sets off another change from inside its
    // call is compared with this status, and an unchanged one ends there.
    m_lastTold = now;
    // A listener may unsubscribe itself (a client that went away) while it is told.
    const auto listeners = m_listeners;
    for (const auto& [key, listener] : listeners)
        if (listener.onStatus)
            listener.onStatus(now);
}

std::vector<std::string> PlayerControl::libraryNames() const
{
    std::vector<std::string> names;
    // A player without a library, or one whose folder cannot be listed, gives an empty list here,
    // so a change notice never fails for it.
    try {
        for (const SequenceEntry& entry : sequences())
            names.push_back(entry.name);
    } catch (const UserError&) {
    }
    return names;
}

void PlayerControl::libraryFolderChanged()
{
    // A save or delete made through this class has already updated m_namesTold, so a later notice
    // from the folder finds the same names and stays silent. Only names are compared: new content
    // under an old name is not told from here.
    if (libraryNames() != m_namesTold)
        libraryChanged();
}

void PlayerControl::libraryChanged()
{
    // Taken before the listeners run, so that a folder notice arriving meanwhile is compared with
    // the current names.
    m_namesTold = libraryNames();
    const auto listeners = m_listeners;
    for (const auto& [key, listener] : listeners)
        if (listener.onLibrary)
            listener.onLibrary();
}
