#pragma once

#include "relayrules.h"

#include "controlstatus.h"
#include "expectedversion.h"
#include "sequencelibrary.h"
#include "showcontrol.h"

#include <QByteArray>

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "1 pass", "3 passes".
std::string passCount(std::int32_t passes);
// What a sequence sets that the board has no relay for, said when it starts: "relays 9, 10 of
// this sequence have no place on the 8-relay lcus board; they are left out". Nothing for the
// windows' boards, which hear the whole value, as the windows send it.
// played, when not 0, is every relay the show's boards play, which may be several boards.
std::optional<std::string> relaysWithoutPlace(const StepTable& table, const BoardDescription& board, RelaySet played = {});
// "playing show.seq, 3 passes, from the API": what the log says when a sequence starts.
std::string startText(const std::string& name, std::int32_t passes, const std::string& origin);

// The operations a remote caller may use, one core for every transport: the library, play and
// stop, the status, and a notification on every change. Refusals are UserError with the same
// messages the windows show. Runs on the control side, never on the show's thread: files are
// read and checked here, and the show is handed a ready table.
class PlayerControl {
public:
    // library may be null: then the library operations say so. played, when not 0, is every
    // relay the show plays, where it plays to several boards; else the board's own.
    PlayerControl(ShowControl& show, BoardDescription board, SequenceLibrary* library, RelaySet played = {});

    ControlStatus status() const;

    std::vector<SequenceEntry> sequences() const;
    std::string sequence(const std::string& name) const;
    struct Stored {
        bool created = false; // the name was new
        std::string tag;      // the entity tag of what was stored
    };
    // Throws UserError of kind Changed, storing nothing, when the file there now is not what
    // expected says.
    Stored storeSequence(const std::string& name, std::string_view bytes, const ExpectedVersion& expected = {});
    // A table in the page's JSON (see sequenceTableJson), written as File > Save writes it and
    // checked against this board's relays. Replacing a file needs the version it replaces: kind
    // VersionNeeded when expected says nothing.
    Stored storeSequenceTable(const std::string& name, const QByteArray& json, const ExpectedVersion& expected);
    // With a version expected (If-Match), the file goes only in that version.
    void deleteSequence(const std::string& name, const ExpectedVersion& expected = {});

    // As File > Load of the named file then Start with the repeat text (the file's own setting
    // when absent), also while another sequence plays. A file or repeat text that Load or Start
    // refuses changes nothing: what was playing goes on. origin says who asked, for the log
    // ("the API", "MQTT").
    // With an instant, as a group's show: step 1 begins at it (see ShowControl::playAt).
    ControlStatus play(const std::string& name, const std::optional<std::string>& repeatText, const std::string& origin,
                       std::optional<WallTime> at = std::nullopt);
    // What Stop does: the stop command goes out. origin, when given, says who asked, for the log.
    ControlStatus stop(const std::string& origin = {});
    // Changes with every start and stop, whoever asked: whether what plays is still what a
    // caller started.
    std::uint64_t playId() const { return m_playId; }
    // The schedule's next start, for the status; none without one.
    void setNextStart(std::optional<NextStart> next);
    // The groups this player is a member of, as their messages stand, for the status.
    void setGroups(std::vector<GroupStatus> groups);
    // Where the status reads the clock's health; the kernel's when not set (a test gives its own).
    void setClockReader(std::function<ClockHealth()> read)
    {
        m_readClock = std::move(read);
        m_clock.reset();
    }
    // Relays by hand, to check the wiring: the board is sent the command for exactly these
    // relays (bit 0 is relay 1), or for one relay switched with the others as they are. Refused
    // while a sequence plays, and for relays the board does not have.
    ControlStatus switchRelays(RelaySet relays);
    // What a step table (the editor's JSON) costs the relays and which rules it breaks, as JSON:
    // {"broken": [...], "relays": [...], "summary": "..."}. Refused as a save refuses it.
    QByteArray check(const QByteArray& tableJson) const;
    ControlStatus switchRelay(int relay, bool on);

    // Where each start is said, with its name, its passes and who asked.
    void setLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }
    // The relays' rules: a sequence that breaks an interlock is refused where it enters.
    void setRules(RelayRules rules) { m_rules = std::move(rules); }

    // The library, once the program has one.
    void setLibrary(SequenceLibrary* library) { m_library = library; }
    // The sequence the program was started with: its name, and the table a later file is
    // loaded over, as File > Load loads over the table in the window.
    void setStartingSequence(std::string name, const StepTable& table, std::int32_t repeatTarget);

    using StatusListener = std::function<void(const ControlStatus&)>;
    using LibraryListener = std::function<void()>;
    // Returns a key for unsubscribe.
    int subscribe(StatusListener onStatus, LibraryListener onLibrary = {});
    void unsubscribe(int key);
    // The show tells of a change: a step began, the player stopped, the port was lost or is back.
    void changed();
    // The library's folder changed by hand (a file copied in, replaced or removed): listeners
    // are told when the names it lists are no longer those they were last told of.
    void libraryFolderChanged();

private:
    SequenceLibrary& library() const;
    // What "All" switches on this board.
    RelaySet allRelays() const;
    // The tag of the file of that name, or none when there is none.
    std::optional<std::string> currentTag(const std::string& name) const;
    std::vector<std::string> libraryNames() const;
    void libraryChanged();

    ControlStatus statusOf(const ShowSnapshot& shown) const;
    void changed(const ShowSnapshot& shown);

    ShowControl& m_show;
    std::function<void(const std::string&)> m_log;
    RelayRules m_rules;
    BoardDescription m_board;
    RelaySet m_played;
    StepTable m_table;          // what the show was handed last
    std::int32_t m_repeatTarget = 0;
    SequenceLibrary* m_library;
    std::optional<std::string> m_sequence;
    std::uint64_t m_playId = 0;
    std::optional<NextStart> m_nextStart;
    std::vector<GroupStatus> m_groups;
    std::function<ClockHealth()> m_readClock;
    // The clock's health changes slowly: read once in a while, not for every status.
    static constexpr std::chrono::seconds kClockReadEvery{5};
    mutable std::optional<ClockHealth> m_clock;
    mutable std::chrono::steady_clock::time_point m_clockReadAt;
    std::optional<ControlStatus> m_lastTold;
    std::vector<std::string> m_namesTold; // the library's names when listeners were last told
    struct Listener {
        StatusListener onStatus;
        LibraryListener onLibrary;
    };
    std::map<int, Listener> m_listeners;
    int m_nextKey = 1;
};
