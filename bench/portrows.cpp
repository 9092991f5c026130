/*
 * Measures how evenly and how punctually one pellago-play child serves several serial ports, with
 * pseudo-terminals as the lines. A run opens the lines, reads their far ends with recorders and
 * reduces what arrived to one map per port, from tick to arrival time. Skew compares one tick
 * across the maps; lateness compares one map with the 100 ms grid. A loop that writes the same
 * kind of commands itself gives the floor to judge the player's skew by. The runs follow one
 * another, and the healthy ones are kept because the closing comparisons read them again.
 */
#include "portrows.h"

#include "benchline.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchline::Clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
// The grid's period. Arrivals are turned into ticks with it and ticks back into due times, and the
// reference loop's own 100 ms has to agree with it.
constexpr double kTickMs = 100.0;

// What one run leaves for the rows. The maps stand in port order, and a port that was not timed
// has no map: a flapping run of 4 ports holds 3.
struct PortsRun {
    // Per port: when each change's command arrived, by the tick it belongs to.
    std::vector<std::map<long, Clock::time_point>> arrivals;
    // Measured against one core, so several busy threads together can pass 100. It stays 0 for the
    // reference loop, which has no child to measure.
    double cpuPercent = 0;
    long residentKiB = 0;
};

// What happens to the last port meanwhile: nothing; its output held by flow control for the
// whole run; or hung up and back again (a new device in its place) every 200 ms, the player
// opening it again each time (--reconnect).
enum class LastPort { Healthy, Stalled, Flapping };

// Every port mirrors relays 1 to 8 of a sequence whose every tick begins a step (step n sets n),
// so that each tick sends "@00 WR n" to every port.
PortsRun playPorts(double seconds, int ports, LastPort last)
{
    const bool lastStalled = last == LastPort::Stalled;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pellago-timing-ports-" + std::to_string(::getpid()));
    // Links left under the same name would make create_symlink below throw.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<PseudoTerminalPair> lines;
    std::vector<std::string> arguments;
    // Ports are named from COM4 up, so four of them are COM4 to COM7. The link in the folder ties
    // that name to the pseudo-terminal, and each port adds its own group of options.
    for (int port = 0; port < ports; ++port) {
        lines.push_back(benchline::openLine());
        const std::string com = std::to_string(4 + port);
        std::filesystem::create_symlink(lines.back().devicePath, folder / ("COM" + com));
        arguments.insert(arguments.end(), {"--com", com, "--first-relay", "1"});
    }
    if (last == LastPort::Flapping)
        arguments.push_back("--reconnect");
    arguments.push_back(benchline::writeSequence(folder / "every-tick.seq", [](int n) { return std::pair{n, 1}; }));
    std::vector<std::unique_ptr<benchline::ArrivalRecorder>> recorders;
    // A flapping port's lines come and go: what it gets is not timed.
    const std::size_t timed = lines.size() - (last == LastPort::Flapping ? 1 : 0);
    // Reading starts before the player does, because the first arrival serves as tick 0 for all
    // that follow.
    for (std::size_t port = 0; port < timed; ++port)
        recorders.push_back(std::make_unique<benchline::ArrivalRecorder>(lines[port].farEnd.get()));
    // Held before the child starts, so that the hold covers its very first command.
    if (lastStalled)
        ::tcflow(lines.back().deviceEnd.get(), TCOOFF);
    // The child closes the first line's ends; the others' stay open in it, which changes nothing
    // it writes.
    const pid_t child = benchline::startPellagoPlay(PELLAGO_PLAY_PATH, folder, lines.front(), arguments);
    std::atomic<bool> flapping = last == LastPort::Flapping;
    // The thread is started for every kind of run; unless the last port flaps, its loop ends at
    // once and only the join remains. While it runs it alone touches the last entry of lines, and
    // the recorders hold descriptors of the other ports only.
    std::thread flapper([&] {
        const std::filesystem::path mapping = folder / ("COM" + std::to_string(4 + ports - 1));
        while (flapping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            PseudoTerminalPair fresh = benchline::openLine();
            // The new link is made under another name and renamed over the old one. The rename
            // replaces it in one step, so a player that opens the port at that moment finds either
            // the old device or the new one, never a missing name.
            std::filesystem::create_symlink(fresh.devicePath, folder / "next");
            std::filesystem::rename(folder / "next", mapping);
            lines.back() = std::move(fresh); // the old pair closes: the player's line hangs up
        }
    });
    // The first two seconds, with the program's start in them, are left out of the CPU figure.
    // They still count for the arrivals.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpuAtStart = benchline::allThreadsCpuSeconds(child);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 2));
    PortsRun run;
    // CPU seconds over wall seconds: 0.29 s used in a 60 s run is 100 * 0.29 / 58 = 0.5 %. The
    // divisor is kept at 1 or more for runs of about two seconds or less.
    run.cpuPercent = 100.0 * (benchline::allThreadsCpuSeconds(child) - cpuAtStart) / std::max(seconds - 2, 1.0);
    run.residentKiB = benchline::memoryKiB(child, "Rss");
    // Taken before anything is wound down. What arrives later, such as commands released from the
    // stalled port, is cut off by this time below.
    const auto stopped = Clock::now();
    flapping = false;
    flapper.join();
    ::kill(child, SIGINT);
    // The output is let go before the wait, so that a child still held up on this port can finish.
    if (lastStalled)
        ::tcflow(lines.back().deviceEnd.get(), TCOON);
    ::waitpid(child, nullptr, 0);
    // Gives the readers time to take in what is still on the lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& recorder : recorders) {
        const std::vector<Clock::time_point> arrivals = recorder->stop();
        const std::vector<std::string>& commands = recorder->commands();
        std::map<long, Clock::time_point> byTick;
        // Arrivals are in time order, so the first one past the stop ends the loop.
        for (std::size_t i = 0; i < arrivals.size() && arrivals[i] < stopped; ++i) {
            // Step n begins on tick n of the first pass (step 1 on tick 0) and on 100 r + n after.
            const long step = std::atol(commands[i].c_str() + 7);
            // Time since the port's first command, counted in ticks.
            const double sinceFirst = Milliseconds(arrivals[i] - arrivals.front()).count() / kTickMs;
            // The step gives the place within a pass and the time only tells which pass, so a late
            // command still gets its own tick. Step 37 at 13.703 s is 137.03 ticks in: (137.03 -
            // 37) / 100 rounds to 1, which makes tick 137. That holds while a command is less than
            // 50 ticks off. The first arrival is set to 0 by hand, because the formula would give
            // step 1 tick 1.
            const long tick = i == 0 ? 0 : std::lround((sinceFirst - static_cast<double>(step)) / 100.0) * 100 + step;
            // If two commands fall on one tick, emplace keeps the earlier.
            byTick.emplace(tick, arrivals[i]);
        }
        run.arrivals.push_back(std::move(byTick));
    }
    std::filesystem::remove_all(folder);
    return run;
}

// The reference: one thread that writes each tick's command to every port in turn, straight after
// its deadline, with nothing between. Its skew is what the pseudo-terminals and the readers add.
PortsRun writeInTurn(double seconds, int ports)
{
    // Declared before the recorders and so destroyed after them: the recorders read from
    // descriptors that these pairs own.
    std::vector<PseudoTerminalPair> lines;
    std::vector<std::unique_ptr<benchline::ArrivalRecorder>> recorders;
    for (int port = 0; port < ports; ++port) {
        lines.push_back(benchline::openLine());
        recorders.push_back(std::make_unique<benchline::ArrivalRecorder>(lines.back().farEnd.get()));
    }
    const auto start = Clock::now();
    const long ticks = std::lround(seconds * 10);
    for (long tick = 1; tick <= ticks; ++tick) {
        // Each deadline is counted from the start and not from the last wake-up, so one late
        // wake-up does not push back the ticks after it.
        std::this_thread::sleep_until(start + tick * std::chrono::milliseconds(100));
        // The numbers run from 1 to 100 and begin again: tick 100 sends 100, tick 101 sends 1.
        const std::string command = "@00 WR " + std::to_string((tick - 1) % 100 + 1) + "\r";
        for (const PseudoTerminalPair& line : lines)
            static_cast<void>(::write(line.deviceEnd.get(), command.data(), command.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PortsRun run;
    for (auto& recorder : recorders) {
        const std::vector<Clock::time_point> arrivals = recorder->stop();
        std::map<long, Clock::time_point> byTick;
        // This loop writes on every tick, without the player's gap after step 1, so the place in
        // the list is the tick.
        for (std::size_t i = 0; i < arrivals.size(); ++i)
            byTick.emplace(static_cast<long>(i), arrivals[i]);
        run.arrivals.push_back(std::move(byTick));
    }
    return run;
}

// Sorts its own copy, so the caller's order stays. The rank is rounded down: of 600 values, p 99
// takes index 594 and p 50 index 300. The min keeps p 100 on the last value, and an empty list
// gives 0.
double percentile(std::vector<double> values, int p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

// Per tick that reached every port: the spread of its arrivals.
std::vector<double> skews(const PortsRun& run, std::size_t ports)
{
    // Looks at the first ports of the run only, which is how a caller leaves out a stalled or
    // flapping last one. The run must hold at least that many maps, and at least one.
    std::vector<double> spreads;
    for (const auto& [tick, first] : run.arrivals.front()) {
        Clock::time_point earliest = first;
        Clock::time_point latest = first;
        bool everywhere = true;
        // Stops at the first port without this tick. A spread over fewer ports would look better
        // than it was, so the tick is dropped.
        for (std::size_t port = 1; port < ports && everywhere; ++port) {
            const auto found = run.arrivals[port].find(tick);
            everywhere = found != run.arrivals[port].end();
            if (everywhere) {
                earliest = std::min(earliest, found->second);
                latest = std::max(latest, found->second);
            }
        }
        if (everywhere)
            spreads.push_back(Milliseconds(latest - earliest).count());
    }
    return spreads;
}

// One port's lateness against its ticks, from the earliest phase the arrivals allow.
std::vector<double> lateness(const std::map<long, Clock::time_point>& arrivals)
{
    // The player's true grid is not known here, so a delay shared by all of a port's commands
    // cannot show. Arrivals at 0, 199.6 and 300.5 ms for ticks 0, 2 and 3 are 0, -0.4 and 0.5 ms
    // off; less the smallest, they are 0.4, 0 and 0.9 ms late.
    std::vector<double> late;
    if (arrivals.empty())
        return late;
    const Clock::time_point origin = arrivals.begin()->second;
    for (const auto& [tick, when] : arrivals)
        late.push_back(Milliseconds(when - origin).count() - static_cast<double>(tick) * kTickMs);
    const double phase = *std::min_element(late.begin(), late.end());
    for (double& value : late)
        value -= phase;
    return late;
}

// The healthy ports' lateness, all of them together (every port but a stalled last one).
std::vector<double> healthyLateness(const PortsRun& run, std::size_t healthy)
{
    // Each port is set against its own phase, so a fixed offset between ports does not count as
    // lateness; it shows in the skew.
    std::vector<double> late;
    for (std::size_t port = 0; port < healthy; ++port) {
        const std::vector<double> own = lateness(run.arrivals[port]);
        late.insert(late.end(), own.begin(), own.end());
    }
    return late;
}

} // namespace

// Runs long enough to leave a CPU span after the first two seconds are needed for the cost figures
// to mean anything.
void playPortRows(double seconds)
{
    std::printf("\nSeveral ports, each mirroring relays 1 to 8, one decimal command per tick each (%.0f s a row):\n", seconds);
    std::printf("%-30s %8s %12s %12s %12s %8s %10s\n", "", "ticks", "skew p50", "skew p99", "late p99", "CPU %", "resident");
    std::map<int, PortsRun> runs;
    for (const int ports : {1, 2, 4}) {
        std::printf("  %d port(s) ...", ports);
        // The progress text has no newline, so it must be flushed to be seen; the finished row
        // then starts with a carriage return and writes over it.
        std::fflush(stdout);
        runs[ports] = playPorts(seconds, ports, LastPort::Healthy);
        const PortsRun& run = runs[ports];
        const std::vector<double> spread = skews(run, static_cast<std::size_t>(ports));
        const std::string name = std::to_string(ports) + (ports == 1 ? " port" : " ports");
        std::printf("\r%-30s %8zu %9.3f ms %9.3f ms %9.2f ms %8.2f %6.1f MiB\n", name.c_str(), run.arrivals.front().size(),
                    ports == 1 ? 0.0 : percentile(spread, 50), ports == 1 ? 0.0 : percentile(spread, 99),
                    percentile(healthyLateness(run, static_cast<std::size_t>(ports)), 99), run.cpuPercent,
                    static_cast<double>(run.residentKiB) / 1024.0);
    }
    std::printf("  4 ports, the last stalled ...");
    std::fflush(stdout);
    const PortsRun stalled = playPorts(seconds, 4, LastPort::Stalled);
    // Only ports 1 to 3 are compared. With port 4 included, each tick it never received would drop
    // out of the figures.
    const std::vector<double> spread = skews(stalled, 3);
    std::printf("\r%-30s %8zu %9.3f ms %9.3f ms %9.2f ms %8.2f %6.1f MiB\n", "4 ports, port 4 stalled", stalled.arrivals.front().size(),
                percentile(spread, 50), percentile(spread, 99), percentile(healthyLateness(stalled, 3), 99), stalled.cpuPercent,
                static_cast<double>(stalled.residentKiB) / 1024.0);

    std::printf("  4 ports, the last flapping ...");
    std::fflush(stdout);
    const PortsRun flapped = playPorts(seconds, 4, LastPort::Flapping);
    const std::vector<double> flappedSpread = skews(flapped, 3);
    std::printf("\r%-30s %8zu %9.3f ms %9.3f ms %9.2f ms %8.2f %6.1f MiB\n", "4 ports, port 4 flapping", flapped.arrivals.front().size(),
                percentile(flappedSpread, 50), percentile(flappedSpread, 99), percentile(healthyLateness(flapped, 3), 99),
                flapped.cpuPercent, static_cast<double>(flapped.residentKiB) / 1024.0);

    std::printf("  a loop writing 4 ports in turn ...");
    std::fflush(stdout);
    // The two-port loop gets no row of its own and is used only in the skew summary.
    const PortsRun reference2 = writeInTurn(seconds, 2);
    const PortsRun reference4 = writeInTurn(seconds, 4);
    const std::vector<double> referenceSpread = skews(reference4, 4);
    std::printf("\r%-30s %8zu %9.3f ms %9.3f ms %9.2f ms\n", "loop, 4 ports in turn", reference4.arrivals.front().size(),
                percentile(referenceSpread, 50), percentile(referenceSpread, 99), percentile(healthyLateness(reference4, 4), 99));

    // The same three ports of the undisturbed run, so that both sides of the isolation figures
    // pool the same number of ports.
    const double quietP99 = percentile(healthyLateness(runs[4], 3), 99);
    const double stalledP99 = percentile(healthyLateness(stalled, 3), 99);
    std::printf("\nSkew (goal: p99 <= 1 ms): 2 ports %.3f ms, 4 ports %.3f ms; a loop writing the ports in turn in the same run:"
                " 2 ports %.3f ms, 4 ports %.3f ms\n",
                percentile(skews(runs[2], 2), 99), percentile(skews(runs[4], 4), 99), percentile(skews(reference2, 2), 99),
                percentile(referenceSpread, 99));
    std::printf("Isolation (goal: within 1 ms): ports 1-3 late p99 %.2f ms with port 4 stalled, %.2f ms without, difference %+.2f ms;"
                " commands port 4 took while stalled: %zu\n",
                stalledP99, quietP99, stalledP99 - quietP99, stalled.arrivals.back().size());
    const double flappedP99 = percentile(healthyLateness(flapped, 3), 99);
    std::printf("Isolation from a port hung up and back every 200 ms (goal: within 1 ms): ports 1-3 late p99 %.2f ms, "
                "%.2f ms without, difference %+.2f ms\n",
                flappedP99, quietP99, flappedP99 - quietP99);
    // The lower bounds keep a reading of zero for one port from dividing by zero.
    std::printf("Cost against one port: CPU x%.2f with 2 ports, x%.2f with 4; resident x%.2f with 2, x%.2f with 4\n",
                runs[2].cpuPercent / std::max(runs[1].cpuPercent, 1e-9), runs[4].cpuPercent / std::max(runs[1].cpuPercent, 1e-9),
                static_cast<double>(runs[2].residentKiB) / static_cast<double>(std::max(runs[1].residentKiB, 1L)),
                static_cast<double>(runs[4].residentKiB) / static_cast<double>(std::max(runs[1].residentKiB, 1L)));
}
