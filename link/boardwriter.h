#pragma once

#include "boardformat.h"
#include "filedescriptor.h"
#include "framecounts.h"
#include "priorityinheritancemutex.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// What the owner of a writer notes with each state it hands over, given back with each frame
// of it (for the log).
struct WriterNote {
    std::int64_t tick = 0;
    std::int32_t step = 0;
    // The tick's deadline, when the state belongs to one: how late the change's first byte
    // went out is measured from it.
    std::optional<std::chrono::steady_clock::time_point> due;
    // Handed over ahead of its moment (ports with latencies of their own): not sent before this.
    std::optional<std::chrono::steady_clock::time_point> notBefore;
};

// A port's writer: a thread of its own that turns the newest relay state into the board
// format's frames and puts them on the line, keeping the format's gap between frames, waiting
// for a board's answers and reading its state back, so that none of this ever runs on the
// tick's thread. The tick only hands over the newest state; a state that comes while frames of
// an older one are still going out makes the writer go straight to it, compared with what the
// board now holds, so no superseded frame is sent and slow boards never pile up. A port that
// blocks costs only its own frames.
class BoardWriter {
public:
    using Counters = FrameCounts;
    using Note = WriterNote;
    struct Hooks {
        std::function<void(const std::string&)> event; // one line for the log, on the writer's thread
        std::function<void()> lost;                     // the device has gone, on the writer's thread
        // Each frame that set relays, and whether it went out, on the writer's thread.
        std::function<void(const std::string& frame, bool sent, Note note)> frame;
        // The relays a change switches on, counted once more (1) or taken back (-1), on the
        // writer's thread.
        std::function<void(RelaySet switchedOn, std::int64_t count)> operations;
    };

    // How long a board may take to answer after the frame has left, unless told otherwise.
    static constexpr std::chrono::milliseconds kAnswerWithin{200};

    BoardWriter(const BoardFormat& format, BoardSettings board, std::chrono::milliseconds gap, Hooks hooks);
    // For a slow bus: how long a board may take to answer (and a frame to be taken).
    void setAnswerWithin(std::chrono::milliseconds within) { m_answerWithinMs = within.count(); }
    ~BoardWriter();
    BoardWriter(const BoardWriter&) = delete;
    BoardWriter& operator=(const BoardWriter&) = delete;

    // The port has opened: its descriptor and its name for the log. The writer takes a copy of
    // the descriptor of its own, which only its thread ever uses and closes, so a port the owner
    // closes or opens again meanwhile can never receive frames meant for another. The format's
    // greeting first, then every relay afresh, as the board's state is unknown.
    void attach(int descriptor, std::string portName);
    // Waits at most within for what was asked (a stop above all) to go out, then lets go of
    // the port.
    void detach(std::chrono::milliseconds within);
    // The newest relay state; never waits.
    void want(RelaySet relays, Note note = {});
    // The stop's frames next: the relays that are on, switched off.
    void stop(Note note = {});
    Counters counters() const;
    // How late the first byte of a change went out after its tick's deadline: the 99th
    // percentile over the last changes, in milliseconds; 0 before the first.
    double latenessMs() const;
    static constexpr std::size_t kLatenessKept = 100;

private:
    enum class Outcome { Done, Superseded, Failed };
    void run();
    Outcome change(int fd, bool stopping, RelaySet target, const Note& note);
    Outcome sendFrame(int fd, const std::string& frame, const Note& note);
    Outcome sendCounted(int fd, const std::vector<std::string>& frames, RelaySet switchedOn, const Note& note);
    bool m_wrote = false; // the last frame's bytes went out, answered or not (the writer's thread only)
    std::optional<RelaySet> readState(int fd);
    bool writeAll(int fd, const std::string& bytes);
    std::string readUntil(int fd, std::chrono::steady_clock::time_point deadline,
                          const std::function<bool(const std::string&)>& complete);
    void keepGap();
    bool superseded(RelaySet target);
    void lost();
    // Ends an episode of a board that did not hold what was sent, once it does.
    void sayWhenFollowingAgain(std::optional<RelaySet> state, RelaySet target);
    void count(std::int64_t Counters::*counter);

    // A port as the writer holds it: its own copy of the descriptor, and its name.
    struct Line {
        FileDescriptor fd;
        std::string name;
    };

    const BoardFormat& m_format;
    const BoardSettings m_board;
    const std::chrono::milliseconds m_gap;
    std::atomic<std::chrono::milliseconds::rep> m_answerWithinMs{kAnswerWithin.count()};
    std::chrono::milliseconds answerWithin() const { return std::chrono::milliseconds(m_answerWithinMs.load()); }
    const Hooks m_hooks;

    mutable PriorityInheritanceMutex m_lock; // the tick's thread takes it to hand over a state
    std::condition_variable_any m_changed;
    std::optional<Line> m_incoming; // handed over by attach, taken up by the writer's thread
    bool m_attached = false;        // a port is attached and not yet let go of
    bool m_detaching = false;
    bool m_lastFailed = false;      // the newest state went out as far as it could, and failed
    bool m_greet = false;
    bool m_stopPending = false;
    bool m_busy = false;
    bool m_quit = false;
    RelaySet m_wanted;
    std::int64_t m_wants = 0;     // states handed over, for a format that sends every step
    std::int64_t m_wantsDone = 0; // of those, the ones taken up
    Note m_note;
    std::optional<RelaySet> m_holds; // what the board is known to hold
    Counters m_counters;
    std::array<double, kLatenessKept> m_lateness{}; // the newest changes', in a ring
    std::size_t m_latenessCount = 0;

    // The writer thread's own.
    Line m_line;
    std::chrono::steady_clock::time_point m_lineFreeAt{};
    bool m_heldUp = false;
    bool m_unanswered = false;
    bool m_notFollowing = false; // the board was said not to hold what was sent, until it does
    bool m_gone = false;
    std::optional<std::chrono::steady_clock::time_point> m_unmeasured; // the due time of a change whose first byte is yet to go
    std::atomic<bool> m_letGo{false}; // ends any wait on the line at once: detaching or ending
    std::thread m_thread;
};
