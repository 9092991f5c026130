#pragma once

#include "filedescriptor.h"
#include "relayset.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// A port's count of operations per relay (each switch on), kept in a small file. Every count
// writes the file's bytes at once into the kernel's page cache, which keeps them when the
// process is killed; a thread of its own puts them on the disk every few seconds and when the
// file is closed, so a power cut may lose what changed since. The file is written, never
// mapped: a file truncated or a disk filled under the player costs counts, never the player.
class WearFile {
public:
    static constexpr std::chrono::seconds kFlushEvery{5};

    // Opens the file, or makes it with every count 0 (and its folder, only its owner's), its
    // bytes allocated on the disk before anything is counted. Throws UserError when it cannot
    // (no room: the file is left empty, to be made again), when the file or its folder is
    // another user's or may be changed by others, or when the file there is not a wear file.
    explicit WearFile(const std::string& path);
    ~WearFile();
    WearFile(const WearFile&) = delete;
    WearFile& operator=(const WearFile&) = delete;

    // Relay 1 is the board's first relay. Safe from any thread; a count beyond the largest
    // signed 64-bit number stays there.
    std::int64_t operations(int relay) const;
    // Counts these relays once more, or takes back such a count (a frame that did not go out).
    void add(RelaySet relays, std::int64_t count = 1);
    void reset(int relay);
    // Writes the counts to the disk now.
    void flush();

    // A port's file name in the wear folder, from its stable name: "COM3", "dev-ttyUSB0".
    static std::string fileNameFor(const std::string& portName);

private:
    void write(); // with m_writing held

    std::string m_path;
    FileDescriptor m_fd;
    std::array<std::atomic<std::uint64_t>, RelaySet::kMost> m_counts{};
    std::mutex m_writing;
    bool m_dirty = false;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_closing = false;
    std::thread m_flusher;
};
