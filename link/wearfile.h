#pragma once

#include "filedescriptor.h"
#include "relayset.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// A port's count of operations per relay (each switch on), kept in a small file mapped shared
// with the kernel's page cache: a count is a store to memory, which the kernel keeps when the
// process is killed, so no switch costs a write. A thread of its own flushes the file to the
// disk every few seconds and when it is closed; a power cut may lose what changed since.
class WearFile {
public:
    static constexpr std::chrono::seconds kFlushEvery{5};

    // Opens the file, or makes it with every count 0 (and its folder, only its owner's). Throws
    // UserError when it cannot, or when the file there is not a wear file.
    explicit WearFile(const std::string& path);
    ~WearFile();
    WearFile(const WearFile&) = delete;
    WearFile& operator=(const WearFile&) = delete;

    // Relay 1 is the board's first relay. Safe from any thread.
    std::int64_t operations(int relay) const;
    // Counts these relays once more, or takes back such a count (a frame that did not go out).
    void add(RelaySet relays, std::int64_t count = 1);
    void reset(int relay);
    // Writes the counts to the disk now.
    void flush();

    // A port's file name in the wear folder, from its stable name: "COM3", "dev-ttyUSB0".
    static std::string fileNameFor(const std::string& portName);

private:
    std::uint64_t& slot(int relay) const;

    FileDescriptor m_fd;
    unsigned char* m_map = nullptr;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_closing = false;
    std::thread m_flusher;
};
