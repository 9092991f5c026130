#include "grouprows.h"

#include "benchline.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchline::Clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
constexpr auto kTick = std::chrono::milliseconds(100);

// Between the members and the broker: each chunk of bytes is held 0 to 50 ms at random, in order,
// as a busy network would.
class DelayingProxy {
public:
    explicit DelayingProxy(int brokerPort) : m_brokerPort(brokerPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_threads.emplace_back([this] { accept(); });
    }
    ~DelayingProxy()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        {
            const std::lock_guard lock(m_mutex);
            for (const int socket : m_sockets)
                ::shutdown(socket, SHUT_RDWR);
        }
        for (std::thread& thread : m_threads)
            thread.join();
        for (const int socket : m_sockets)
            ::close(socket);
        ::close(m_listener);
    }
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    int port() const { return m_port; }

private:
    void accept()
    {
        for (;;) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(m_brokerPort));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
            const std::lock_guard lock(m_mutex);
            m_sockets.insert(m_sockets.end(), {client, server});
            m_threads.emplace_back([this, client, server] { carry(client, server); });
            m_threads.emplace_back([this, client, server] { carry(server, client); });
        }
    }
    void carry(int from, int to)
    {
        std::mt19937 random(static_cast<unsigned>(from * 7919 + to));
        std::uniform_int_distribution<int> hold(0, 50'000);
        Clock::time_point due{};
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            due = std::max(due, Clock::now() + std::chrono::microseconds(hold(random)));
            std::this_thread::sleep_until(due);
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t wrote = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                if (wrote <= 0)
                    return;
                sent += wrote;
            }
        }
    }

    int m_brokerPort;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads; // the accepting one first; it adds the others
};

// "2026-12-17T18:00:00.000Z"
std::string isoUtc(std::chrono::system_clock::time_point instant)
{
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(instant);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(milliseconds));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds.time_since_epoch().count() % 1000));
    return text;
}

void publishRetained(int port, const std::string& topic, const std::string& payload)
{
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    mosquitto_connect(client, "127.0.0.1", port, 30);
    int id = 0;
    bool done = false;
    mosquitto_user_data_set(client, &done);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* object, int) { *static_cast<bool*>(object) = true; });
    mosquitto_publish(client, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
    for (int round = 0; round < 50 && !done; ++round)
        mosquitto_loop(client, 100, 1);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
}

struct GroupRun {
    // Per member: when each command arrived, by the tick of the grid it belongs to.
    std::vector<std::map<long, Clock::time_point>> arrivals;
    Clock::time_point at; // the show's anchor, on the steady clock
};

// Members of one group, each with its own line and its own connection to one broker (through
// the delaying proxy when asked), play a sequence whose every tick after the second begins a
// step. The show is published retained, its step 1 three seconds on.
GroupRun playGroup(double seconds, int members, bool delayed)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pellago-timing-group-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "library");
    benchline::writeSequence(folder / "library" / "every-tick.seq", [](int n) { return std::pair{n, 1}; });
    GroupRun run;
    {
        benchline::LoopbackBroker broker(folder, false);
        broker.waitUntilReady();
        std::unique_ptr<DelayingProxy> proxy = delayed ? std::make_unique<DelayingProxy>(broker.port()) : nullptr;
        const std::string url = "mqtt://127.0.0.1:" + std::to_string(proxy ? proxy->port() : broker.port());
        std::vector<PseudoTerminalPair> lines;
        std::vector<std::unique_ptr<benchline::ArrivalRecorder>> recorders;
        std::vector<pid_t> children;
        for (int member = 0; member < members; ++member) {
            const std::filesystem::path own = folder / ("member" + std::to_string(member));
            std::filesystem::create_directories(own);
            lines.push_back(benchline::openLine());
            std::filesystem::create_symlink(lines.back().devicePath, own / "COM4");
            recorders.push_back(std::make_unique<benchline::ArrivalRecorder>(lines.back().farEnd.get()));
            children.push_back(benchline::startPellagoPlay(
                PELLAGO_PLAY_PATH, own, lines.back(),
                {"--com", "4", "--mqtt", url, "--mqtt-id", "m" + std::to_string(member), "--group", "bench", "--library",
                 (folder / "library").string()}));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // connected and subscribed
        // To the millisecond, as the message gives it.
        const auto at = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now() + std::chrono::seconds(3));
        run.at = Clock::now() + std::chrono::duration_cast<Clock::duration>(at - std::chrono::system_clock::now());
        publishRetained(broker.port(), "pellago/group/bench/show",
                        R"({"at":")" + isoUtc(at) + R"(","repeat":"0","sequence":"every-tick.seq"})");
        std::this_thread::sleep_until(run.at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        const auto stopped = Clock::now();
        for (const pid_t child : children)
            ::kill(child, SIGINT);
        for (const pid_t child : children)
            ::waitpid(child, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto& recorder : recorders) {
            std::map<long, Clock::time_point> byTick;
            for (const Clock::time_point arrived : recorder->stop())
                if (arrived >= run.at - kTick / 2 && arrived < stopped)
                    byTick.emplace(std::lround(Milliseconds(arrived - run.at).count() / 100.0), arrived);
            run.arrivals.push_back(std::move(byTick));
        }
    }
    std::filesystem::remove_all(folder);
    return run;
}

// The reference: a player on its own, no group, started with the same file. Its ticks are counted
// from its first command, and its anchor is the earliest its arrivals allow.
GroupRun playAlone(double seconds)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pellago-timing-alone-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = benchline::writeSequence(folder / "every-tick.seq", [](int n) { return std::pair{n, 1}; });
    PseudoTerminalPair line = benchline::openLine();
    std::filesystem::create_symlink(line.devicePath, folder / "COM4");
    benchline::ArrivalRecorder recorder(line.farEnd.get());
    const pid_t child = benchline::startPellagoPlay(PELLAGO_PLAY_PATH, folder, line, {"--com", "4", file});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.5));
    const auto stopped = Clock::now(); // the stop's command comes when it is asked, off the ticks
    ::kill(child, SIGINT);
    ::waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<Clock::time_point> arrivals = recorder.stop();
    GroupRun run;
    run.arrivals.emplace_back();
    if (arrivals.size() < 2)
        return run;
    // Its first command goes out as it starts, before its ticks do: the ticks are timed from the second.
    run.at = Clock::time_point::max();
    for (std::size_t index = 1; index < arrivals.size() && arrivals[index] < stopped; ++index) {
        const Clock::time_point arrived = arrivals[index];
        const long tick = std::lround(Milliseconds(arrived - arrivals.front()).count() / 100.0);
        run.arrivals.front().emplace(tick, arrived);
        run.at = std::min(run.at, arrived - tick * kTick);
    }
    std::filesystem::remove_all(folder);
    return run;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(share / 100.0 * static_cast<double>(values.size())) - 1))];
}

// For each tick every member has: the latest arrival less the earliest.
std::vector<double> spreads(const GroupRun& run)
{
    std::vector<double> found;
    for (const auto& [tick, first] : run.arrivals.front()) {
        Clock::time_point earliest = first;
        Clock::time_point latest = first;
        bool everyone = true;
        for (const auto& member : run.arrivals) {
            const auto it = member.find(tick);
            if (it == member.end()) {
                everyone = false;
                break;
            }
            earliest = std::min(earliest, it->second);
            latest = std::max(latest, it->second);
        }
        if (everyone)
            found.push_back(Milliseconds(latest - earliest).count());
    }
    return found;
}

// How late each of a member's commands came after its tick of the grid.
std::vector<double> lateness(const GroupRun& run, std::size_t member)
{
    std::vector<double> found;
    for (const auto& [tick, arrived] : run.arrivals[member])
        found.push_back(Milliseconds(arrived - (run.at + tick * kTick)).count());
    return found;
}

// The same after the earliest phase its arrivals allow, as a player on its own is measured: without
// the line's own constant delay.
std::vector<double> latenessAfterBestPhase(const GroupRun& run, std::size_t member)
{
    std::vector<double> found = lateness(run, member);
    const double best = found.empty() ? 0.0 : *std::min_element(found.begin(), found.end());
    for (double& late : found)
        late -= best;
    return found;
}

} // namespace

void playGroupRows(double seconds)
{
    std::printf("\nMembers of one group on one broker, one command per tick each (%.0f s a row after step 1):\n", seconds);
    std::printf("%-34s %7s %11s %11s %11s %13s %13s\n", "", "ticks", "spread p50", "spread p99", "spread max", "late p50",
                "late p99");
    const struct {
        const char* name;
        int members;
        bool delayed;
    } rows[] = {{"a player on its own, no group", 0, false},
                {"1 member", 1, false},
                {"2 members", 2, false},
                {"3 members", 3, false},
                {"3 members, 0-50 ms proxy", 3, true}};
    std::vector<std::vector<double>> rowSpreads;
    std::vector<double> lateP99;
    std::vector<double> phaseP99;
    for (const auto& row : rows) {
        std::printf("  %s ...", row.name);
        std::fflush(stdout);
        const GroupRun run = row.members == 0 ? playAlone(seconds) : playGroup(seconds, row.members, row.delayed);
        const std::vector<double> spread = row.members > 1 ? spreads(run) : std::vector<double>{};
        const std::vector<double> late = lateness(run, 0);
        std::printf("\r%-34s %7zu %8.3f ms %8.3f ms %8.3f ms %10.3f ms %10.3f ms\n", row.name, run.arrivals.front().size(),
                    percentile(spread, 50), percentile(spread, 99), spread.empty() ? 0.0 : *std::max_element(spread.begin(), spread.end()),
                    percentile(late, 50), percentile(late, 99));
        rowSpreads.push_back(spread);
        lateP99.push_back(percentile(late, 99));
        phaseP99.push_back(percentile(latenessAfterBestPhase(run, 0), 99));
    }
    std::printf("\nSpread of step starts (goal: p99 <= 1 ms): 2 members %.3f ms, 3 members %.3f ms, 3 through the proxy %.3f ms;\n"
                "a member's lateness after its tick of the grid, p99: %.3f ms of 3 (%.3f ms through the proxy); after its best phase\n"
                "%.3f ms against %.3f ms for a player on its own measured so in the same run (x%.2f)\n",
                percentile(rowSpreads[2], 99), percentile(rowSpreads[3], 99), percentile(rowSpreads[4], 99), lateP99[3], lateP99[4],
                phaseP99[3], phaseP99[0], phaseP99[3] / std::max(phaseP99[0], 1e-9));
}
