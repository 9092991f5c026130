#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Writes to a descriptor (standard output, standard error) from a thread of its own, so that a
// reader who stops reading (a pipe nobody empties, a terminal held by Ctrl+S) never holds up the
// caller. At most backlogBytes wait; a piece that does not fit is dropped whole and counted,
// and once there is room again the note made by dropNote(count) goes out first, in its place.
// After a write error (the reader has gone) everything is dropped.
class BackgroundWriter {
public:
    using DropNote = std::function<std::string(std::int64_t dropped)>;

    BackgroundWriter(int fd, std::size_t backlogBytes, DropNote dropNote);
    // Stops the thread; one stuck in a write is left to end with the process.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues one whole piece (a line, as a rule); never waits.
    void write(std::string text);
    // Queues a piece that supersedes the one queued last by this call while that one still waits
    // (a live status line), so only the newest of them is written. Never waits, never counted.
    void writeLatest(std::string text);
    // Waits up to within for everything queued to be written; false when output is still stuck.
    bool flush(std::chrono::milliseconds within);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
