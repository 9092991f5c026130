#pragma once

#include "pseudoterminalpair.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// What the timing benchmarks share: a board's line as a pseudo-terminal, a reader that
// timestamps each command at its far end, a port folder that maps it as COM4, and sequence
// files.
namespace benchline {

using Clock = std::chrono::steady_clock;

// The device end raw, as a board's line is.
PseudoTerminalPair openLine();

// Reads what reaches the far end on a thread of its own, handing each read with the time it
// arrived to onBytes, until stopped.
class FarEndReader {
public:
    FarEndReader(int farEnd, std::function<void(Clock::time_point, std::string_view)> onBytes);
    ~FarEndReader();
    FarEndReader(const FarEndReader&) = delete;
    FarEndReader& operator=(const FarEndReader&) = delete;

    void stop();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Timestamps every command ("\r") that reaches the far end, and keeps its bytes, until stopped.
class ArrivalRecorder {
public:
    explicit ArrivalRecorder(int farEnd);

    std::vector<Clock::time_point> stop();
    // After stop(): the bytes of each command, in the order of the arrivals.
    const std::vector<std::string>& commands() const { return m_commands; }

private:
    std::vector<Clock::time_point> m_arrivals;
    std::vector<std::string> m_commands;
    std::string m_pending;
    FarEndReader m_reader;
};

// A port folder of its own for this run, with the line mapped as COM4.
std::filesystem::path portFolderWithCom4(const char* prefix, const PseudoTerminalPair& line);

// A sequence file without end whose step n has the relays and period stepOf(n) gives.
std::string writeSequence(const std::filesystem::path& path, const std::function<std::pair<int, int>(int)>& stepOf);

// A mosquitto broker on a loopback port, without a login; flapping, it is stopped and started
// again every 5 s.
class LoopbackBroker {
public:
    LoopbackBroker(const std::filesystem::path& folder, bool flapping);
    ~LoopbackBroker();
    LoopbackBroker(const LoopbackBroker&) = delete;
    LoopbackBroker& operator=(const LoopbackBroker&) = delete;

    int port() const { return m_port; }
    int flaps() const { return m_flaps; }
    // Waits until it takes connections (at most 10 s).
    bool waitUntilReady() const;

private:
    void start();

    std::string m_config;
    int m_port = 0;
    pid_t m_broker = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_flaps{0};
    std::thread m_thread;
};

// Starts pellago-play (at program) with the arguments, its ports in portFolder, its standard
// output to outputPath; the line's ends are closed in it. Returns its process id.
pid_t startPellagoPlay(const char* program, const std::filesystem::path& portFolder, PseudoTerminalPair& line,
                       const std::vector<std::string>& arguments, const std::string& outputPath = "/dev/null");

// A figure of /proc/<pid>/smaps_rollup in KiB, such as "Rss" or "Private_Dirty".
long memoryKiB(pid_t pid, const char* field);

// The time the main thread has run on a CPU, to the nanosecond (the clock-tick figures of
// /proc/<pid>/stat charge a process that wakes on the tick a whole tick at a time).
double cpuSeconds(pid_t pid);
// The same summed over the threads the process has now.
double allThreadsCpuSeconds(pid_t pid);

// A free TCP port on loopback.
int freeLoopbackPort();

} // namespace benchline
