#include "boardwriter.h"

#include "relaylamps.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSlice{20};
// How long a port may take to accept a frame before it counts as held up.
constexpr std::chrono::milliseconds kWriteWithin{500};
// After a frame that went nowhere, the next try waits this long.
constexpr std::chrono::milliseconds kAfterFailure{200};

} // namespace

BoardWriter::BoardWriter(const BoardFormat& format, BoardSettings board, std::chrono::milliseconds gap, Hooks hooks)
    : m_format(format), m_board(board), m_gap(gap), m_hooks(std::move(hooks))
{
    m_thread = std::thread([this] { run(); });
}

BoardWriter::~BoardWriter()
{
    {
        const std::lock_guard lock(m_lock);
        m_quit = true;
        m_letGo = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BoardWriter::attach(int descriptor, std::string portName)
{
    FileDescriptor own(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    {
        const std::lock_guard lock(m_lock);
        // Whatever the writer still does on a port let go of ends; it takes this one up next.
        m_incoming = Line{std::move(own), std::move(portName)};
        m_attached = true;
        m_greet = true;
        m_holds.reset();
        m_detaching = false;
        m_lastFailed = false;
        m_letGo = true;
    }
    m_changed.notify_all();
}

void BoardWriter::detach(std::chrono::milliseconds within)
{
    std::unique_lock lock(m_lock);
    // Until everything handed over has gone out: the stop, the last state, every step's command.
    // A state that failed (a board that never answers) had its one retry: it is not tried again.
    m_changed.wait_for(lock, within, [this] {
        return !m_attached || (!m_busy && !m_stopPending && !m_greet && !m_incoming && (m_holds == m_wanted || m_lastFailed) &&
                               (!m_format.sendsEveryStep() || m_wantsDone == m_wants));
    });
    if (!m_attached)
        return;
    m_detaching = true;
    m_letGo = true;
    m_changed.notify_all();
    // The writer closes its own copy; one that is stuck does so later, on its own thread.
    m_changed.wait_for(lock, kWriteWithin, [this] { return !m_attached; });
}

void BoardWriter::want(RelaySet relays, Note note)
{
    {
        const std::lock_guard lock(m_lock);
        // The windows' boards hear the whole value, also bits beyond their relays.
        m_wanted = m_format.sendsEveryStep() ? relays : relays & m_board.allRelays();
        m_stopPending = false; // the newest state wins over a stop not yet sent
        m_note = note;
        ++m_wants;
        // A command that finds no port goes nowhere, as the link drops it.
        if (m_format.sendsEveryStep() && !m_attached) {
            ++m_counters.dropped;
            m_wantsDone = m_wants;
        }
    }
    m_changed.notify_all();
}

void BoardWriter::stop(Note note)
{
    {
        const std::lock_guard lock(m_lock);
        m_wanted = RelaySet();
        m_stopPending = true;
        m_note = note;
        ++m_wants;
    }
    m_changed.notify_all();
}

BoardWriter::Counters BoardWriter::counters() const
{
    const std::lock_guard lock(m_lock);
    return m_counters;
}

double BoardWriter::latenessMs() const
{
    std::vector<double> kept;
    {
        const std::lock_guard lock(m_lock);
        kept.assign(m_lateness.begin(), m_lateness.begin() + static_cast<std::ptrdiff_t>(std::min(m_latenessCount, kLatenessKept)));
    }
    if (kept.empty())
        return 0;
    // The nearest rank: of 100 changes, the 99th smallest.
    const std::size_t rank = (kept.size() * 99 + 99) / 100 - 1;
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(rank), kept.end());
    return kept[rank];
}

void BoardWriter::count(std::int64_t Counters::*counter)
{
    const std::lock_guard lock(m_lock);
    ++(m_counters.*counter);
}

void BoardWriter::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] {
            return m_quit || m_incoming ||
                   (m_line.fd.isOpen() && (m_detaching || m_greet || m_stopPending || !m_holds || *m_holds != m_wanted ||
                                           (m_format.sendsEveryStep() && m_wantsDone != m_wants)));
        });
        if (m_quit)
            break;
        if (m_incoming) {
            m_line = std::move(*m_incoming); // the port before, if any, is closed here, by its user
            m_incoming.reset();
            m_letGo = false;
            m_notFollowing = false;
            continue;
        }
        if (m_detaching) {
            m_line = {};
            m_detaching = false;
            m_attached = false;
            m_changed.notify_all();
            continue;
        }
        // A tick's state handed over ahead of the tick (for a port of the show with a latency of
        // its own) goes out at its moment, unless a newer one comes meanwhile.
        if (m_note.notBefore && *m_note.notBefore > std::chrono::steady_clock::now()) {
            const auto moment = *m_note.notBefore;
            m_changed.wait_until(lock, moment, [&] { return m_quit || m_incoming || m_detaching || m_note.notBefore != moment; });
            continue;
        }
        const int fd = m_line.fd.get();
        const bool greet = std::exchange(m_greet, false);
        const bool stopping = m_stopPending;
        const RelaySet target = stopping ? RelaySet() : m_wanted;
        const Note note = m_note;
        // The windows' boards hear only the greeting when the port first opens; once a state
        // has been handed over, a board that comes back hears it again.
        const bool greetingOnly = greet && m_format.sendsEveryStep() && m_wants == 0;
        m_wantsDone = m_wants;
        m_busy = true;
        m_unmeasured = note.due;
        lock.unlock();
        Outcome outcome = Outcome::Done;
        if (greet) {
            m_lineFreeAt = Clock::now();
            const std::string greeting = m_format.greeting(m_board);
            if (!greeting.empty() && !writeAll(fd, greeting))
                outcome = Outcome::Failed;
        }
        if (outcome == Outcome::Done && greetingOnly) {
            const std::lock_guard held(m_lock);
            m_holds = target;
        } else if (outcome == Outcome::Done) {
            outcome = change(fd, stopping, target, note);
        }
        lock.lock();
        m_busy = false;
        m_lastFailed = outcome == Outcome::Failed;
        if (stopping && outcome != Outcome::Superseded)
            m_stopPending = false;
        if (m_gone) {
            // The device went away: let go of it; the owner opens the port again and attaches.
            m_gone = false;
            m_line = {};
            m_attached = m_incoming.has_value();
            m_holds.reset();
            m_changed.notify_all();
            lock.unlock();
            if (m_hooks.lost)
                m_hooks.lost();
            lock.lock();
            continue;
        }
        if (outcome == Outcome::Failed) {
            m_holds.reset();
            m_changed.notify_all();
            m_changed.wait_for(lock, kAfterFailure, [this] { return m_quit || m_detaching; });
        }
        m_changed.notify_all();
    }
}

BoardWriter::Outcome BoardWriter::change(int fd, bool stopping, RelaySet target, const Note& note)
{
    std::optional<RelaySet> holds;
    {
        const std::lock_guard lock(m_lock);
        holds = m_holds;
    }
    const std::optional<RelaySet> before = holds;
    if (m_format.perRelay() && holds) {
        // One relay at a time, going straight to a newer state as soon as one comes.
        for (const auto& [relay, on] : changedRelays(holds, target, m_board)) {
            // The gap first, then the newest state: a state handed over meanwhile goes out at once.
            keepGap();
            if (!stopping && superseded(target))
                return Outcome::Superseded;
            const RelaySet next = holds->with(relay, on);
            if (sendCounted(fd, m_format.frames(holds, next, m_board), next - *holds, note) != Outcome::Done)
                return Outcome::Failed;
            holds = next;
            const std::lock_guard lock(m_lock);
            m_holds = holds;
        }
    } else {
        // A board whose state is unknown may hold a relay on already: counted all the same, so
        // that a count is never lower than what the board did.
        const RelaySet switchedOn = stopping ? RelaySet() : target - holds.value_or(RelaySet());
        if (sendCounted(fd, stopping ? m_format.stopFrames(holds, m_board) : m_format.frames(holds, target, m_board), switchedOn,
                        note) != Outcome::Done)
            return Outcome::Failed;
        const std::lock_guard lock(m_lock);
        m_holds = target;
    }
    if (stopping || m_format.stateQueries(m_board).empty() || superseded(target))
        return Outcome::Done;
    // Read back: the board must hold what was sent. One retry per change, never more.
    std::optional<RelaySet> state = readState(fd);
    sayWhenFollowingAgain(state, target);
    if (state == target || m_gone)
        return m_gone ? Outcome::Failed : Outcome::Done;
    count(&Counters::retries);
    // The change counted its relays already; a relay counted nowhere is one the board had lost
    // while it was thought on. Without the board's state, nothing more is known to switch on.
    const RelaySet lostMeanwhile = state ? (target - *state) & before.value_or(RelaySet()) : RelaySet();
    if (sendCounted(fd, m_format.frames(state, target, m_board), lostMeanwhile, note) != Outcome::Done)
        return Outcome::Failed;
    state = readState(fd);
    sayWhenFollowingAgain(state, target);
    if (state != target && !m_gone) {
        // Counted every time, said once until the board follows again: a board that never does
        // would otherwise fill the log.
        count(&Counters::mismatches);
        if (!m_notFollowing && m_hooks.event)
            m_hooks.event(m_line.name + ": the board does not hold what was sent; " +
                          (state ? "relays " + relayNumbers(*state ^ target, m_board.relays) + " differ" : "it did not say what it holds") +
                          " (said once until it does)");
        m_notFollowing = true;
    }
    return m_gone ? Outcome::Failed : Outcome::Done;
}

// The relays a change switches on are counted before its frames go out, and the count is taken
// back when they do not: a count killed at any moment is never below what the board did, and at
// most one above.
BoardWriter::Outcome BoardWriter::sendCounted(int fd, const std::vector<std::string>& frames, RelaySet switchedOn, const Note& note)
{
    switchedOn = switchedOn & m_board.allRelays();
    const bool counted = !switchedOn.empty() && m_hooks.operations;
    if (counted)
        m_hooks.operations(switchedOn, 1);
    for (const std::string& frame : frames) {
        m_wrote = false;
        if (sendFrame(fd, frame, note) != Outcome::Done) {
            // A frame the board may have taken (it went out, no answer came) stays counted.
            if (counted && !m_wrote)
                m_hooks.operations(switchedOn, -1);
            return Outcome::Failed;
        }
    }
    return Outcome::Done;
}

BoardWriter::Outcome BoardWriter::sendFrame(int fd, const std::string& frame, const Note& note)
{
    const bool answers = m_format.answers() == BoardFormat::Answers::EveryFrame;
    for (int attempt = 0; attempt < 2; ++attempt) {
        keepGap();
        if (answers)
            ::tcflush(fd, TCIFLUSH); // nothing old is taken for the answer
        if (!writeAll(fd, frame)) {
            count(&Counters::dropped);
            if (m_hooks.frame)
                m_hooks.frame(frame, false, note);
            if (!m_heldUp && !m_gone && m_hooks.event)
                m_hooks.event("a write to " + m_line.name + " timed out or failed: commands are lost until it takes bytes again");
            m_heldUp = true;
            return Outcome::Failed;
        }
        if (m_heldUp && m_hooks.event)
            m_hooks.event(m_line.name + " takes commands again");
        m_heldUp = false;
        m_wrote = true;
        count(&Counters::sent);
        if (m_unmeasured) {
            const double late = std::chrono::duration<double, std::milli>(Clock::now() - *std::exchange(m_unmeasured, std::nullopt)).count();
            const std::lock_guard lock(m_lock);
            m_lateness[m_latenessCount++ % kLatenessKept] = std::max(late, 0.0);
        }
        if (m_hooks.frame)
            m_hooks.frame(frame, true, note);
        if (!answers)
            return Outcome::Done;
        const std::string reply = readUntil(fd, m_lineFreeAt + answerWithin(), [&](const std::string& received) {
            return m_format.frameReply(frame, received, m_board).kind != Reply::Kind::Incomplete;
        });
        m_lineFreeAt = std::max(m_lineFreeAt, Clock::now());
        if (m_format.frameReply(frame, reply, m_board).kind == Reply::Kind::Good) {
            if (m_unanswered && m_hooks.event)
                m_hooks.event(m_line.name + ": the board answers again");
            m_unanswered = false;
            return Outcome::Done;
        }
        if (m_gone || m_letGo)
            return Outcome::Failed;
        if (attempt == 0)
            count(&Counters::retries);
    }
    count(&Counters::dropped);
    if (!m_unanswered && m_hooks.event)
        m_hooks.event(m_line.name + ": the board did not answer a frame, nor the same frame once more; that change is lost");
    m_unanswered = true;
    return Outcome::Failed;
}

std::optional<RelaySet> BoardWriter::readState(int fd)
{
    ::tcflush(fd, TCIFLUSH);
    for (const std::string& query : m_format.stateQueries(m_board)) {
        keepGap();
        if (!writeAll(fd, query))
            return std::nullopt;
    }
    const std::string reply = readUntil(fd, m_lineFreeAt + answerWithin(), [&](const std::string& received) {
        return m_format.stateReply(received, m_board).kind != Reply::Kind::Incomplete;
    });
    m_lineFreeAt = std::max(m_lineFreeAt, Clock::now());
    const Reply state = m_format.stateReply(reply, m_board);
    if (state.kind != Reply::Kind::Good)
        return std::nullopt;
    return state.relays;
}

bool BoardWriter::writeAll(int fd, const std::string& bytes)
{
    std::string_view rest(bytes);
    // A slow bus may hold a frame as long as it may take to answer.
    const auto deadline = Clock::now() + std::max(kWriteWithin, answerWithin());
    while (!rest.empty()) {
        if (m_letGo)
            return false;
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written > 0) {
            rest.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            lost();
            return false;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            // Held up (flow control, a reader that stops): what did not leave never leaves later.
            ::tcflush(fd, TCOFLUSH);
            return false;
        }
        pollfd writable{fd, POLLOUT, 0};
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left), kSlice);
        if (::poll(&writable, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 1))) > 0 &&
            (writable.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            lost();
            return false;
        }
    }
    // The frame is on its way: the line is busy for its bytes at the format's speed.
    m_lineFreeAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(m_format.lineTime(bytes.size()));
    return true;
}

std::string BoardWriter::readUntil(int fd, Clock::time_point deadline, const std::function<bool(const std::string&)>& complete)
{
    std::string received;
    while (!m_letGo && !complete(received)) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        pollfd readable{fd, POLLIN, 0};
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left), kSlice);
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 1)));
        if (ready <= 0)
            continue;
        if ((readable.revents & POLLIN) == 0 && (readable.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            lost();
            break;
        }
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            received.append(buffer, static_cast<std::size_t>(count));
        else if (count < 0 && errno != EAGAIN && errno != EINTR) {
            lost();
            break;
        }
    }
    return received;
}

void BoardWriter::keepGap()
{
    const auto due = m_lineFreeAt + m_gap;
    while (!m_letGo && Clock::now() < due)
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), kSlice));
}

bool BoardWriter::superseded(RelaySet target)
{
    const std::lock_guard lock(m_lock);
    return m_wanted != target || m_stopPending || m_detaching || m_quit;
}

void BoardWriter::sayWhenFollowingAgain(std::optional<RelaySet> state, RelaySet target)
{
    if (state != target)
        return;
    if (m_notFollowing && m_hooks.event)
        m_hooks.event(m_line.name + ": the board holds what was sent again");
    m_notFollowing = false;
}

void BoardWriter::lost()
{
    m_gone = true;
}

