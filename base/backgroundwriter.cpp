#include "backgroundwriter.h"

#include "priorityinheritancemutex.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct BackgroundWriter::State {
    struct Piece {
        std::string text;
        bool latest = false;
    };

    int fd = -1;
    std::size_t backlogLimit = 0;
    DropNote dropNote;

    PriorityInheritanceMutex mutex; // the show's thread takes it to queue a line
    std::condition_variable_any changed;
    std::deque<Piece> queue;
    std::size_t queuedBytes = 0;
    bool writing = false; // the front piece is being written
    bool stopping = false;
    std::int64_t droppedUnreported = 0;
    int error = 0;

    bool fits(std::size_t bytes) const { return queuedBytes + bytes <= backlogLimit; }

    void push(std::string text, bool latest)
    {
        queuedBytes += text.size();
        queue.push_back({std::move(text), latest});
    }

    // Writes the front piece whole, without the lock; false after a write error.
    bool writeOut(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                std::lock_guard lock(mutex);
                error = errno;
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        return true;
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            writing = true;
            const std::string text = queue.front().text;
            lock.unlock();
            const bool written = error == 0 && writeOut(text);
            lock.lock();
            writing = false;
            queuedBytes -= queue.front().text.size();
            queue.pop_front();
            if (!written) {
                queue.clear();
                queuedBytes = 0;
            }
            changed.notify_all();
        }
    }
};

BackgroundWriter::BackgroundWriter(int fd, std::size_t backlogBytes, DropNote dropNote)
    : m_state(std::make_shared<State>())
{
    m_state->fd = fd;
    m_state->backlogLimit = backlogBytes;
    m_state->dropNote = std::move(dropNote);
    std::thread([state = m_state] { state->run(); }).detach();
}

BackgroundWriter::~BackgroundWriter()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
}

void BackgroundWriter::write(std::string text)
{
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (state.error != 0)
        return;
    if (state.droppedUnreported > 0) {
        std::string note = state.dropNote ? state.dropNote(state.droppedUnreported) : std::string();
        if (!state.fits(note.size() + text.size())) {
            ++state.droppedUnreported;
            return;
        }
        state.droppedUnreported = 0;
        state.push(std::move(note), false);
    } else if (!state.fits(text.size())) {
        ++state.droppedUnreported;
        return;
    }
    state.push(std::move(text), false);
    state.changed.notify_all();
}

void BackgroundWriter::writeLatest(std::string text)
{
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (state.error != 0)
        return;
    // The piece being written (the front one while writing) is no longer ours to replace.
    const bool replaceable = !state.queue.empty() && state.queue.back().latest &&
                             !(state.writing && state.queue.size() == 1);
    if (replaceable) {
        state.queuedBytes -= state.queue.back().text.size();
        state.queue.pop_back();
    }
    if (!state.fits(text.size()))
        return;
    state.push(std::move(text), true);
    state.changed.notify_all();
}

bool BackgroundWriter::flush(std::chrono::milliseconds within)
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, within, [&] { return state.queue.empty() || state.error != 0; });
}
