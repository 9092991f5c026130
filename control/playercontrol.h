#pragma once

#include "controlstatus.h"
#include "sequencelibrary.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Session;

// What the running program knows beyond the session: its ticks and its port.
class PlayEnvironment {
public:
    virtual ~PlayEnvironment() = default;
    virtual std::int64_t ticksDone() const = 0;
    virtual std::string portName() const = 0;
    virtual PortState portState() const = 0;
};

// The operations a remote caller may use, one core for every transport: the library, play and
// stop, the status, and a notification on every change. Refusals are UserError with the same
// messages the windows show. Runs on the player's own thread, between ticks.
class PlayerControl {
public:
    // library may be null: then the library operations say so.
    PlayerControl(Session& session, PlayEnvironment& environment, CommandVariant variant, SequenceLibrary* library);

    ControlStatus status() const;

    std::vector<SequenceEntry> sequences() const;
    std::string sequence(const std::string& name) const;
    // Returns whether the file is new.
    bool storeSequence(const std::string& name, std::string_view bytes);
    void deleteSequence(const std::string& name);

    // As File > Load of the named file then Start with the repeat text (the file's own setting
    // when absent), also while another sequence plays. A file or repeat text that Load or Start
    // refuses changes nothing: what was playing goes on.
    ControlStatus play(const std::string& name, const std::optional<std::string>& repeatText);
    // What Stop does: the stop command goes out.
    ControlStatus stop();

    // The library, once the program has one.
    void setLibrary(SequenceLibrary* library) { m_library = library; }
    // The name shown for a sequence the program was started with.
    void setSequenceName(std::string name) { m_sequence = std::move(name); }

    using StatusListener = std::function<void(const ControlStatus&)>;
    using LibraryListener = std::function<void()>;
    // Returns a key for unsubscribe.
    int subscribe(StatusListener onStatus, LibraryListener onLibrary = {});
    void unsubscribe(int key);
    // The run tells of a change: a step began, the player stopped, the port was lost or is back.
    void changed();

private:
    SequenceLibrary& library() const;
    void libraryChanged();

    Session& m_session;
    PlayEnvironment& m_environment;
    CommandVariant m_variant;
    SequenceLibrary* m_library;
    std::optional<std::string> m_sequence;
    std::optional<ControlStatus> m_lastTold;
    struct Listener {
        StatusListener onStatus;
        LibraryListener onLibrary;
    };
    std::map<int, Listener> m_listeners;
    int m_nextKey = 1;
};
