// How steady the program's tick is on a real serial line: the real windows and the real Qt
// link play a sequence whose every tick sends a command to a pseudo-terminal, and a reader
// thread timestamps each arrival with a monotonic clock. Compared in the same run with a naive
// loop that sleeps 100 ms between commands and with a loop that sleeps until absolute
// deadlines (the floor this machine and line allow), with the machine idle and with both
// cores busy, and once with the GUI thread stalled for 250 ms every 50 steps. pellago-play
// plays the same way in rows of its own, idle, busy, and stopped by SIGSTOP for 250 ms every
// 50 steps, with its resident memory and CPU use.
#include "benchline.h"
#include "grouprows.h"
#include "portrows.h"
#include "boardformat.h"
#include "statuslatency.h"
#include "mainwindow.h"
#include "pseudoterminalpair.h"
#include "windowsprogram.h"
#include "qtserialdevice.h"

#include <QApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchline::ArrivalRecorder;
using benchline::Clock;
using benchline::cpuSeconds;
using benchline::memoryKiB;
using benchline::openLine;
using benchline::portFolderWithCom4;
using benchline::writeSequence;
using Milliseconds = std::chrono::duration<double, std::milli>;
constexpr double kTickMs = 100.0;
constexpr int kDriftTicks = 600;

// Both cores kept busy by child processes for as long as it lives.
class CpuLoad {
public:
    explicit CpuLoad(bool on)
    {
        const unsigned cores = on ? std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                // Never outlive the benchmark, however it ends (Ctrl+C, a closed pipe).
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() == 1)
                    ::_exit(0);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            m_children.push_back(child);
        }
    }
    ~CpuLoad()
    {
        for (const pid_t child : m_children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> m_children;
};

std::vector<Clock::time_point> playWithTheProgram(double seconds, bool stallEvery50)
{
    PseudoTerminalPair line = openLine();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pellago-timing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / "COM3");
    std::filesystem::create_symlink(line.devicePath, folder / "COM3");
    ::setenv("PELLAGO_PORT_DIR", folder.c_str(), 1);

    QtSerialDevice device;
    WindowsProgram program(CommandVariant::Decimal, device);
    MainWindow& window = program.mainWindow();
    program.link().OpenComm(3, 1024, 1024, 9600, 8, 0, 1);
    program.link().PortActivate();
    for (int n = 1; n <= kStepCount; ++n)
        program.page().table()[n] = Step{n % 256, 1}; // no period 0: every tick begins a step
    program.page().DisplayRelays();

    ArrivalRecorder recorder(line.farEnd.get());
    int ticks = 0;
    auto* timer = window.findChild<QTimer*>(QStringLiteral("Timer1"));
    QObject::connect(timer, &QTimer::timeout, &window, [&] {
        if (stallEvery50 && ++ticks % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.player().StartSequence("0");
    QTimer::singleShot(static_cast<int>(seconds * 1000), &window, [] { QCoreApplication::quit(); });
    QApplication::exec();
    program.player().StopSequence();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Clock::time_point> arrivals = recorder.stop();
    program.link().CloseComm();
    line.farEnd.reset();
    line.deviceEnd.reset();
    std::filesystem::remove_all(folder);
    // The start command and step 1's extra tick come before the steady schedule; so does the stop.
    if (arrivals.size() > 2)
        arrivals = std::vector<Clock::time_point>(arrivals.begin() + 1, arrivals.end() - 1);
    return arrivals;
}

// A loop that writes a command every 100 ms: sleeping 100 ms each time (naive), or sleeping
// until the next absolute deadline (the best any program can do on this machine and line).
enum class Sleeping { For100Ms, UntilDeadline };

double threadCpuSeconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// The CPU the last loop used, in percent of a core: a wake-up and a write per tick, the floor
// of any player on this machine.
double g_loopCpuPercent = 0;

std::vector<Clock::time_point> playWithALoop(double seconds, Sleeping sleeping)
{
    PseudoTerminalPair line = openLine();
    const double cpuBefore = threadCpuSeconds();
    ArrivalRecorder recorder(line.farEnd.get());
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const std::string command = "@00 WR 1\r";
    for (int tick = 1; Clock::now() < end; ++tick) {
        if (sleeping == Sleeping::For100Ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        else
            std::this_thread::sleep_until(start + tick * std::chrono::milliseconds(100));
        static_cast<void>(::write(line.deviceEnd.get(), command.data(), command.size()));
    }
    g_loopCpuPercent = 100.0 * (threadCpuSeconds() - cpuBefore) / seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Clock::time_point> arrivals = recorder.stop();
    line.farEnd.reset();
    line.deviceEnd.reset();
    return arrivals;
}

// pellago-play on a pseudo-terminal, playing steps 1 to 100 of one tick each without end, so
// every tick sends "@00 WR <step>"; stalled means SIGSTOP and SIGCONT 250 ms apart every 50
// steps. Each arrival's tick is known from its step, so ticks it caught up leave no gap in the
// schedule.
struct HeadlessRun {
    std::vector<Clock::time_point> arrivals;
    std::vector<long> ticks;
    long caughtUp = 0;
    long residentKiB = 0;
    long privateKiB = 0; // resident and its own: not pages of shared libraries
    double cpuPercent = 0;
    long apiAnswers = 0; // with API clients: status answers read, events received
    long apiEvents = 0;
    std::string hostile; // what hostile clients did, in words
    long brokerFlaps = 0; // with a flapping broker: how often it went away
};

// A connection to a loopback port, -1 when refused; sends and reads give up after the timeout
// when one is given.
int connectToLoopback(int port, std::chrono::seconds timeout = std::chrono::seconds(0))
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (timeout.count() > 0) {
        const timeval limit{static_cast<time_t>(timeout.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients of pellago-play's control API on a loopback port: 16 event streams read as they come,
// and 200 status requests a second on keep-alive connections, each answer read whole.
class ApiClients {
public:
    ApiClients(int port, std::string token) : m_port(port), m_token(std::move(token))
    {
        m_threads.emplace_back([this] { readStreams(); });
        m_threads.emplace_back([this] { askStatus(); });
    }
    ~ApiClients()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    long answers() const { return m_answers; }
    long events() const { return m_events; }

private:
    int connectToPlayer() const { return connectToLoopback(m_port); }
    std::string request(const char* path) const
    {
        return std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_token + "\r\n\r\n";
    }
    void readStreams()
    {
        std::vector<pollfd> streams;
        for (int i = 0; i < 16; ++i) {
            const int fd = connectToPlayer();
            const std::string ask = request("/api/events");
            if (fd >= 0 && ::write(fd, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size()))
                streams.push_back({fd, POLLIN, 0});
        }
        char buffer[65536];
        while (!m_stop) {
            if (::poll(streams.data(), streams.size(), 50) <= 0)
                continue;
            for (pollfd& stream : streams)
                if (stream.revents & POLLIN) {
                    const ssize_t count = ::read(stream.fd, buffer, sizeof buffer);
                    if (count > 0)
                        m_events += std::count(buffer, buffer + count, '\n') / 3;
                }
        }
        for (const pollfd& stream : streams)
            ::close(stream.fd);
    }
    void askStatus()
    {
        const int connections = 4;
        std::vector<int> fds;
        for (int i = 0; i < connections; ++i)
            fds.push_back(connectToPlayer());
        const std::string ask = request("/api/status");
        const auto start = Clock::now();
        char buffer[8192];
        for (long n = 0; !m_stop; ++n) {
            std::this_thread::sleep_until(start + n * std::chrono::microseconds(5000)); // 200 a second
            const int fd = fds[static_cast<std::size_t>(n % connections)];
            if (fd < 0 || ::write(fd, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()))
                continue;
            std::string answer;
            // The head, then as many body bytes as it says.
            while (!m_stop) {
                const ssize_t count = ::read(fd, buffer, sizeof buffer);
                if (count <= 0)
                    break;
                answer.append(buffer, static_cast<std::size_t>(count));
                const std::size_t head = answer.find("\r\n\r\n");
                const std::size_t length = answer.find("Content-Length: ");
                if (head != std::string::npos && length != std::string::npos &&
                    answer.size() >= head + 4 + std::strtoul(answer.c_str() + length + 16, nullptr, 10))
                    break;
            }
            ++m_answers;
        }
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }

    int m_port;
    std::string m_token;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_answers{0};
    std::atomic<long> m_events{0};
    std::vector<std::thread> m_threads;
};


constexpr const char* kBenchToken = "benchmark-token-for-timing";

// Clients that try to disturb pellago-play through its control API, each kind on threads of
// its own: a flood of pipelined requests without a token on 8 connections, 80 slowloris
// connections (one header byte every 5 s, with the owner asking for the status every 500 ms and
// its slowest answer kept), 4 clients storing sequences with PUT, or a 1,000-file library
// listed over and over; or 8 token holders asking for the status, or switching relays by hand
// while a sequence plays (each refused), as fast as they are answered.
class HostileClients {
public:
    enum class Kind { Flood, Slowloris, Putters, Listing, StatusFlood, RefusedPuts };

    HostileClients(Kind kind, int port) : m_kind(kind), m_port(port)
    {
        const int threads = kind == Kind::Flood || kind == Kind::StatusFlood || kind == Kind::RefusedPuts ? 8
                            : kind == Kind::Putters                                                      ? 4
                                                                                                         : 1;
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, i] { work(i); });
        if (kind == Kind::Slowloris)
            m_threads.emplace_back([this] { askAsOwner(); });
    }
    ~HostileClients()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    std::string summary() const
    {
        char text[160];
        switch (m_kind) {
        case Kind::Flood:
            std::snprintf(text, sizeof text, "%ld requests sent without a token, %ld connections closed by the player", m_sent.load(),
                          m_closed.load());
            break;
        case Kind::Slowloris:
            std::snprintf(text, sizeof text, "%ld slow connections closed; the owner: %ld answered, %ld not, slowest %.1f ms",
                          m_closed.load(), m_answered.load(), m_failed.load(), static_cast<double>(m_slowestUs.load()) / 1000.0);
            break;
        case Kind::Putters:
            std::snprintf(text, sizeof text, "%ld sequences stored", m_answered.load());
            break;
        case Kind::Listing:
            std::snprintf(text, sizeof text, "the 1,000-file library listed %ld times", m_answered.load());
            break;
        case Kind::StatusFlood:
            std::snprintf(text, sizeof text, "%ld statuses answered to token holders", m_answered.load());
            break;
        case Kind::RefusedPuts:
            std::snprintf(text, sizeof text, "%ld relay switches by hand refused while playing", m_answered.load());
            break;
        }
        return text;
    }

private:
    int connectToPlayer() const { return connectToLoopback(m_port, std::chrono::seconds(1)); }
    static bool sendAll(int fd, const std::string& bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // One whole answer with a Content-Length; false when the connection ended first.
    static bool readAnswer(int fd)
    {
        std::string answer;
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0)
                return false;
            answer.append(buffer, static_cast<std::size_t>(count));
            const std::size_t head = answer.find("\r\n\r\n");
            const std::size_t length = answer.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos &&
                answer.size() >= head + 4 + std::strtoul(answer.c_str() + length + 16, nullptr, 10))
                return true;
        }
    }
    std::string withToken(const std::string& head, const std::string& body = {}) const
    {
        return head + "Host: 127.0.0.1\r\nAuthorization: Bearer " + kBenchToken + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void work(int index)
    {
        switch (m_kind) {
        case Kind::Flood:
            return flood();
        case Kind::Slowloris:
            return trickle();
        case Kind::Putters:
            return put(index);
        case Kind::Listing:
            return list();
        case Kind::StatusFlood:
            return askOverAndOver(withToken("GET /api/status HTTP/1.1\r\n"));
        case Kind::RefusedPuts:
            return askOverAndOver(withToken("PUT /api/relays HTTP/1.1\r\n", R"({"relays":1})"));
        }
    }
    void flood()
    {
        std::string burst;
        for (int i = 0; i < 500; ++i)
            burst += "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        while (!m_stop) {
            const int fd = connectToPlayer();
            while (!m_stop && fd >= 0 && sendAll(fd, burst))
                m_sent += 500;
            ++m_closed;
            if (fd >= 0)
                ::close(fd);
        }
    }
    void trickle()
    {
        std::vector<int> fds(80, -1);
        auto lastByte = Clock::now() - std::chrono::seconds(5);
        while (!m_stop) {
            const bool due = Clock::now() - lastByte >= std::chrono::seconds(5);
            for (int& fd : fds) {
                if (fd < 0) {
                    fd = connectToPlayer();
                    if (fd >= 0 && !sendAll(fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "))
                        fd = -1;
                } else if (due && !sendAll(fd, "a")) {
                    ::close(fd);
                    fd = -1;
                    ++m_closed;
                }
            }
            if (due)
                lastByte = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void askAsOwner()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto asked = Clock::now();
            const int fd = connectToPlayer();
            const bool answered = fd >= 0 && sendAll(fd, withToken("GET /api/status HTTP/1.1\r\n")) && readAnswer(fd);
            if (fd >= 0)
                ::close(fd);
            const long micros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count());
            ++(answered ? m_answered : m_failed);
            if (answered && micros > m_slowestUs)
                m_slowestUs = micros;
        }
    }
    void put(int index)
    {
        std::string body = "0\r\n";
        for (int n = 1; n <= kStepCount; ++n)
            body += "1 " + std::to_string(n) + " " + std::to_string(n % 256) + " 1\r\n";
        askOverAndOver(withToken("PUT /api/sequences/put" + std::to_string(index) + ".seq HTTP/1.1\r\n", body));
    }
    void list() { askOverAndOver(withToken("GET /api/sequences HTTP/1.1\r\n")); }
    // The same request again and again on a kept-alive connection, each answer read whole.
    void askOverAndOver(const std::string& ask)
    {
        int fd = -1;
        while (!m_stop) {
            if (fd < 0)
                fd = connectToPlayer();
            if (fd >= 0 && sendAll(fd, ask) && readAnswer(fd)) {
                ++m_answered;
                continue;
            }
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        if (fd >= 0)
            ::close(fd);
    }

    Kind m_kind;
    int m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::atomic<long> m_closed{0};
    std::atomic<long> m_answered{0};
    std::atomic<long> m_failed{0};
    std::atomic<long> m_slowestUs{0};
    std::vector<std::thread> m_threads;
};

enum class Disturbance { None, StopEvery50, ApiClients, FlappingBroker, Flood, Slowloris, Putters, Listing, StatusFlood, RefusedPuts };

bool listens(Disturbance disturbance)
{
    return disturbance == Disturbance::ApiClients || disturbance == Disturbance::Flood || disturbance == Disturbance::Slowloris ||
           disturbance == Disturbance::Putters || disturbance == Disturbance::Listing || disturbance == Disturbance::StatusFlood ||
           disturbance == Disturbance::RefusedPuts;
}

HeadlessRun playWithPellagoPlay(double seconds, Disturbance disturbance)
{
    const bool stallEvery50 = disturbance == Disturbance::StopEvery50;
    PseudoTerminalPair line = openLine();
    const std::filesystem::path folder = portFolderWithCom4("pellago-timing-play-", line);
    const std::string sequence = writeSequence(folder / "every-tick.seq", [](int n) { return std::pair{n, 1}; });
    const std::string log = (folder / "play.log").string();
    const std::string tokenFile = (folder / "token").string();
    {
        const int fd = ::open(tokenFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        static_cast<void>(::write(fd, "benchmark-token-for-timing\n", 27));
        ::close(fd);
    }
    const std::string library = (folder / "library").string();
    if (disturbance == Disturbance::Listing) {
        std::filesystem::create_directories(library);
        for (int n = 0; n < 1000; ++n) {
            std::FILE* file = std::fopen((library + "/listed-" + std::to_string(n) + ".seq").c_str(), "wb");
            std::fprintf(file, "0\r\n1 1 1 1\r\n");
            std::fclose(file);
        }
    }

    std::unique_ptr<benchline::LoopbackBroker> broker;
    std::string brokerUrl;
    if (disturbance == Disturbance::FlappingBroker) {
        broker = std::make_unique<benchline::LoopbackBroker>(folder, true);
        brokerUrl = "mqtt://127.0.0.1:" + std::to_string(broker->port());
    }
    ArrivalRecorder recorder(line.farEnd.get());
    std::vector<std::string> arguments{"--com", "4"};
    if (disturbance == Disturbance::FlappingBroker)
        arguments.insert(arguments.end(), {"--mqtt", brokerUrl, "--mqtt-id", "timing", "--mqtt-discovery", "--library", library});
    else if (listens(disturbance))
        arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0", "--library", library, "--token-file", tokenFile});
    arguments.push_back(sequence);
    const pid_t child = benchline::startPellagoPlay(PELLAGO_PLAY_PATH, folder, line, arguments, log);
    std::unique_ptr<ApiClients> clients;
    std::unique_ptr<HostileClients> hostile;
    if (listens(disturbance)) {
        // The port it took, from its first log line.
        for (int tries = 0; tries < 100 && !clients; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::FILE* file = std::fopen(log.c_str(), "r");
            char text[512] = {};
            const std::size_t length = file ? std::fread(text, 1, sizeof text - 1, file) : 0;
            if (file)
                std::fclose(file);
            const char* at = std::strstr(text, "http://127.0.0.1:");
            if (length == 0 || at == nullptr)
                continue;
            const int port = std::atoi(at + 17);
            if (disturbance == Disturbance::ApiClients)
                clients = std::make_unique<ApiClients>(port, kBenchToken);
            else
                hostile = std::make_unique<HostileClients>(disturbance == Disturbance::Flood         ? HostileClients::Kind::Flood
                                                           : disturbance == Disturbance::Slowloris   ? HostileClients::Kind::Slowloris
                                                           : disturbance == Disturbance::Putters     ? HostileClients::Kind::Putters
                                                           : disturbance == Disturbance::StatusFlood ? HostileClients::Kind::StatusFlood
                                                           : disturbance == Disturbance::RefusedPuts ? HostileClients::Kind::RefusedPuts
                                                                                                     : HostileClients::Kind::Listing,
                                                           port);
            break;
        }
    }
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    HeadlessRun run;
    double cpuAtStart = -1;
    for (int step = 1; Clock::now() < end; ++step) {
        std::this_thread::sleep_until(start + step * std::chrono::milliseconds(100));
        if (step == 20)
            cpuAtStart = cpuSeconds(child); // past start-up
        if (step == static_cast<int>(seconds * 5)) {
            run.residentKiB = memoryKiB(child, "Rss");
            run.privateKiB = memoryKiB(child, "Private_Clean") + memoryKiB(child, "Private_Dirty");
        }
        if (stallEvery50 && step % 50 == 0) {
            ::kill(child, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            ::kill(child, SIGCONT);
        }
    }
    const double cpuUsed = cpuSeconds(child) - std::max(cpuAtStart, 0.0);
    run.cpuPercent = 100.0 * cpuUsed / std::max(seconds - 2.0, 1.0);
    if (clients) {
        run.apiAnswers = clients->answers();
        run.apiEvents = clients->events();
        clients.reset();
    }
    if (broker) {
        run.brokerFlaps = broker->flaps();
        broker.reset();
    }
    if (hostile) {
        run.hostile = hostile->summary();
        hostile.reset();
    }
    ::kill(child, SIGINT);
    ::waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Clock::time_point> arrivals = recorder.stop();
    const std::vector<std::string>& commands = recorder.commands();
    // The first command is step 1 at the start (tick 0); the last is the stop command.
    for (std::size_t i = 0; i + 1 < arrivals.size(); ++i) {
        const long step = std::atol(commands[i].c_str() + 7);
        const double sinceStart = Milliseconds(arrivals[i] - arrivals.front()).count() / kTickMs;
        const long round = std::lround((sinceStart - static_cast<double>(step)) / 100.0);
        run.arrivals.push_back(arrivals[i]);
        run.ticks.push_back(i == 0 ? 0 : round * 100 + step);
    }
    // Every tick from 2 on begins a step (step 1 takes ticks 0 and 1): a tick without its
    // command was caught up.
    if (!run.ticks.empty())
        run.caughtUp = run.ticks.back() - static_cast<long>(run.ticks.size());
    line.farEnd.reset();
    line.deviceEnd.reset();
    std::filesystem::remove_all(folder);
    return run;
}

struct Figures {
    std::size_t commands = 0;
    long lostTicks = 0;
    double meanPeriodMs = 0;
    double driftMs = 0;       // after kDriftTicks ticks, or over the whole run when shorter
    double driftPercent = 0;
    double medianLateMs = 0;
    double p99LateMs = 0;
    double worstLateMs = 0;
};

// Lateness of each arrival against its tick k at k x 100 ms from the earliest phase the
// arrivals allow (no command can come before its tick, so lateness is never negative); drift at
// the arrival of tick 600, or of the last one in a shorter run.
Figures measureOnTicks(const std::vector<Clock::time_point>& arrivals, const std::vector<long>& ticks)
{
    Figures figures;
    if (arrivals.size() < 3)
        return figures;
    figures.commands = arrivals.size();
    figures.meanPeriodMs = Milliseconds(arrivals.back() - arrivals.front()).count() / static_cast<double>(ticks.back());
    std::size_t driftIndex = arrivals.size() - 1;
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        if (ticks[i] >= kDriftTicks) {
            driftIndex = i;
            break;
        }
    const double driftTicks = static_cast<double>(ticks[driftIndex]);
    figures.driftMs = Milliseconds(arrivals[driftIndex] - arrivals.front()).count() - driftTicks * kTickMs;
    figures.driftPercent = 100.0 * figures.driftMs / (driftTicks * kTickMs);
    std::vector<double> lateness(arrivals.size());
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        lateness[i] = Milliseconds(arrivals[i] - arrivals.front()).count() - static_cast<double>(ticks[i]) * kTickMs;
    const double phase = *std::min_element(lateness.begin(), lateness.end());
    for (double& late : lateness)
        late -= phase;
    std::sort(lateness.begin(), lateness.end());
    figures.medianLateMs = lateness[lateness.size() / 2];
    figures.p99LateMs = lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)];
    figures.worstLateMs = lateness[lateness.size() - 1];
    return figures;
}

// One command per tick: the k-th arrival belongs to tick k, and a gap in time is a lost tick.
Figures measure(const std::vector<Clock::time_point>& arrivals)
{
    std::vector<long> ticks(arrivals.size());
    for (std::size_t k = 0; k < ticks.size(); ++k)
        ticks[k] = static_cast<long>(k);
    Figures figures = measureOnTicks(arrivals, ticks);
    if (arrivals.size() >= 3)
        figures.lostTicks = std::lround(Milliseconds(arrivals.back() - arrivals.front()).count() / kTickMs) - ticks.back();
    return figures;
}

// pellago-play's arrivals carry their ticks; a tick without its command was caught up.
Figures measureByTick(const HeadlessRun& run)
{
    Figures figures = measureOnTicks(run.arrivals, run.ticks);
    figures.lostTicks = run.caughtUp;
    return figures;
}

// How far the schedule moved: the median lateness of the last 50 ticks against that of the
// first 50, so one late arrival (a wake-up after a stop) does not count as drift.
double medianDriftMs(const HeadlessRun& run)
{
    const auto& arrivals = run.arrivals;
    if (arrivals.size() < 200)
        return 0;
    const auto medianOf = [&](std::size_t from, std::size_t to) {
        std::vector<double> lateness;
        for (std::size_t i = from; i < to; ++i)
            lateness.push_back(Milliseconds(arrivals[i] - arrivals.front()).count() - static_cast<double>(run.ticks[i]) * kTickMs);
        std::sort(lateness.begin(), lateness.end());
        return lateness[lateness.size() / 2];
    };
    return medianOf(arrivals.size() - 50, arrivals.size()) - medianOf(1, 51);
}

// Shown on the terminal while a row plays, then replaced by the row itself.
void announce(const char* name, double seconds)
{
    std::fprintf(stderr, "  playing: %s (%.0f s)...\r", name, seconds);
}

void printRow(const char* name, const Figures& f)
{
    std::fprintf(stderr, "%70s\r", "");
    std::printf("%-34s %8zu %6ld %10.3f %10.1f %8.3f%% %9.2f %9.2f %9.2f\n", name, f.commands, f.lostTicks,
                f.meanPeriodMs, f.driftMs, f.driftPercent, f.medianLateMs, f.p99LateMs, f.worstLateMs);
    std::fflush(stdout);
}

double ratio(double naive, double program) { return std::abs(program) < 1e-9 ? std::numeric_limits<double>::infinity() : naive / program; }

} // namespace

// The row with API clients against pellago-play's own row without them, from the same run.
void printServed(const HeadlessRun& served, const Figures& servedFigures, const HeadlessRun& quiet, const Figures& quietFigures)
{
    std::printf("\npellago-play --listen with 16 event streams and 200 status requests a second (%ld answered,\n"
                "%ld events), against its own row without clients:\n"
                "  drift %+6.2f ms (without %+6.2f)   p99 lateness %6.2f ms (without %6.2f, difference %+6.2f)\n"
                "  resident %5.1f MiB (its own %4.1f MiB)   CPU %6.3f %% of a core (without clients %6.3f %%)\n",
                served.apiAnswers, served.apiEvents, servedFigures.driftMs, quietFigures.driftMs, servedFigures.p99LateMs,
                quietFigures.p99LateMs, servedFigures.p99LateMs - quietFigures.p99LateMs,
                static_cast<double>(served.residentKiB) / 1024.0, static_cast<double>(served.privateKiB) / 1024.0,
                served.cpuPercent, quiet.cpuPercent);
}

// The row with a broker that goes away and comes back every 5 s against the row without MQTT.
void printFlapped(const HeadlessRun& flapped, const Figures& flappedFigures, const HeadlessRun& quiet,
                  const Figures& quietFigures)
{
    std::printf("\npellago-play --mqtt while the broker is stopped and started again every 5 s (it went away %ld\n"
                "times), against its own row without MQTT:\n"
                "  drift %+6.2f ms (without %+6.2f)   p99 lateness %6.2f ms (without %6.2f, difference %+6.2f)\n"
                "  resident %5.1f MiB (its own %4.1f MiB)   CPU %6.3f %% of a core (without MQTT %6.3f %%)\n",
                flapped.brokerFlaps, flappedFigures.driftMs, quietFigures.driftMs, flappedFigures.p99LateMs,
                quietFigures.p99LateMs, flappedFigures.p99LateMs - quietFigures.p99LateMs,
                static_cast<double>(flapped.residentKiB) / 1024.0, static_cast<double>(flapped.privateKiB) / 1024.0,
                flapped.cpuPercent, quiet.cpuPercent);
}

// A board of the format at the far end of a pseudo-terminal: it decodes each frame, answers as
// the real board does, and notes when each frame that sets relays arrived and the state it left.
class EmulatedBoard {
public:
    EmulatedBoard(int farEnd, const BoardFormat& format, BoardSettings board)
        : m_decoder(format.decoder(board)),
          m_reader(farEnd, [this, farEnd, &format, board](Clock::time_point now, std::string_view bytes) {
              for (const HeardFrame& frame : m_decoder->feed(bytes)) {
                  if (frame.kind == HeardFrame::Kind::Relays) {
                      m_relays = (m_relays - frame.changes) | frame.values;
                      m_frames.emplace_back(now, m_relays.stored());
                  }
                  const std::string answer = format.answer(frame, m_relays, board);
                  if (!answer.empty())
                      static_cast<void>(::write(farEnd, answer.data(), answer.size()));
              }
          })
    {
    }
    std::vector<std::pair<Clock::time_point, std::int32_t>> stop()
    {
        m_reader.stop();
        return m_frames;
    }

private:
    std::unique_ptr<FrameDecoder> m_decoder;
    RelaySet m_relays;
    std::vector<std::pair<Clock::time_point, std::int32_t>> m_frames;
    benchline::FarEndReader m_reader;
};

// The Gray code of n and back: consecutive steps differ in one relay, so a format that takes a
// frame per relay sends one frame per change, as a whole-state format does.
constexpr int kGraySteps = 64;
std::int32_t gray(std::int32_t n) { return n ^ (n >> 1); }
std::int32_t fromGray(std::int32_t code)
{
    std::int32_t n = 0;
    for (; code != 0; code >>= 1)
        n ^= code;
    return n;
}

// pellago-play playing a sequence whose every tick begins a step (step n sets the Gray code of
// n - 1) to a board of the format: when each change's frame arrives, against its tick.
// Without wear, the state folder is a file: the player cannot keep counts, says so and plays on.
HeadlessRun playFormat(double seconds, const BoardFormat& format, const std::string& rules = {}, bool wear = true)
{
    PseudoTerminalPair line = openLine();
    const std::filesystem::path folder = portFolderWithCom4("pellago-timing-format-", line);
    if (!wear)
        std::ofstream(folder / "state") << "no folder\n";
    std::vector<std::string> arguments{"--com", "4", "--board", std::string(format.name())};
    if (!rules.empty()) {
        std::ofstream(folder / "rules") << rules;
        arguments.insert(arguments.end(), {"--rules", (folder / "rules").string()});
    }
    // 64 steps and a step of period 0: the Gray code is cyclic, so the change from the last step
    // back to the first is one relay too.
    const std::string sequence = writeSequence(folder / "gray.seq", [](int n) {
        return n <= kGraySteps ? std::pair{gray(n - 1), 1} : std::pair{0, 0};
    });
    const BoardSettings board{format.relayCounts().front(), 1};
    EmulatedBoard far(line.farEnd.get(), format, board);
    arguments.push_back(sequence);
    const pid_t child = benchline::startPellagoPlay(PELLAGO_PLAY_PATH, folder, line, arguments);
    // Every thread's CPU, past start-up: the writer's and the wear file's flusher's too.
    constexpr double kStartUp = 2.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(kStartUp, seconds / 2)));
    const double cpuAtStart = benchline::allThreadsCpuSeconds(child);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - std::min(kStartUp, seconds / 2)));
    const double cpuUsed = benchline::allThreadsCpuSeconds(child) - cpuAtStart;
    const auto stopped = Clock::now();
    ::kill(child, SIGINT);
    ::waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HeadlessRun run;
    std::int32_t previous = -1;
    Clock::time_point first{};
    for (const auto& [when, relays] : far.stop()) {
        if (when >= stopped)
            break; // the stop's frames belong to no step
        const std::int32_t step = fromGray(relays) + 1;
        if (relays == previous || step > kGraySteps)
            continue; // a frame sent again, or a state no step has
        previous = relays;
        if (run.arrivals.empty())
            first = when;
        const double sinceStart = Milliseconds(when - first).count() / kTickMs;
        // Step k begins on tick k of the first pass (step 1 on tick 0, lasting a tick longer), and
        // on tick 64 r + k of pass r.
        const long round = std::lround((sinceStart - static_cast<double>(step)) / kGraySteps);
        run.arrivals.push_back(when);
        run.ticks.push_back(run.arrivals.size() == 1 ? 0 : round * kGraySteps + step);
    }
    if (!run.ticks.empty())
        run.caughtUp = run.ticks.back() - static_cast<long>(run.ticks.size());
    run.cpuPercent = 100.0 * cpuUsed / (seconds - std::min(kStartUp, seconds / 2));
    std::filesystem::remove_all(folder);
    return run;
}

// A row per board format, side by side with the decimal row of the same run: when each change's
// first frame arrives against its tick.
void playFormatRows(double seconds)
{
    std::vector<std::pair<std::string, Figures>> rows;
    for (const BoardFormat* format : boardFormats()) {
        if (format->name() == "hex")
            continue;
        const std::string name = "pellago-play --board " + std::string(format->name());
        announce(name.c_str(), seconds);
        const Figures figures = measureByTick(playFormat(seconds, *format));
        printRow(name.c_str(), figures);
        rows.emplace_back(std::string(format->name()), figures);
    }
    std::printf("\nEach format against decimal in the same run (p99 lateness of a change's first frame, ms):\n");
    for (const auto& [name, figures] : rows)
        std::printf("  %-10s %6.2f   decimal %6.2f   difference %+6.2f   changes missing %ld\n", name.c_str(), figures.p99LateMs,
                    rows.front().second.p99LateMs, figures.p99LateMs - rows.front().second.p99LateMs, figures.lostTicks);
}

// The same lcus show with rules that hold no change of it (minimum times every step meets, an
// interlock of relays it never switches) against no rules, in the same run: what the guard
// between the sequence and the port costs the changes it lets through.
void playRulesRows(double seconds)
{
    const BoardFormat& lcus = *findBoardFormat("lcus");
    announce("pellago-play --board lcus", seconds);
    const HeadlessRun plainRun = playFormat(seconds, lcus);
    const Figures plain = measureByTick(plainRun);
    printRow("pellago-play --board lcus", plain);
    announce("pellago-play --board lcus --rules", seconds);
    const HeadlessRun ruledRun =
        playFormat(seconds, lcus, "relay 1 min-on 0.1 min-off 0.1 max-on 600\nrelay 2 min-off 0.05\ninterlock 7 8 gap 0.05\n");
    const Figures ruled = measureByTick(ruledRun);
    printRow("pellago-play --board lcus --rules", ruled);
    announce("pellago-play --board lcus, no wear counted", seconds);
    const HeadlessRun uncountedRun = playFormat(seconds, lcus, {}, false);
    const Figures uncounted = measureByTick(uncountedRun);
    printRow("pellago-play --board lcus, no wear counted", uncounted);
    std::printf("\nRules that hold nothing against none (goal: p99 lateness within 1 ms):\n"
                "  p99 %6.2f ms (without rules %6.2f, difference %+6.2f)   changes missing %ld (without %ld)\n",
                ruled.p99LateMs, plain.p99LateMs, ruled.p99LateMs - plain.p99LateMs, ruled.lostTicks, plain.lostTicks);
    std::printf("\nCPU, every thread, in %% of a core (a change every tick; the wear counted in a shared file):\n"
                "  counted %6.3f   not counted %6.3f   x%.2f   with rules %6.3f   x%.2f\n"
                "  p99 lateness: counted %6.2f ms, not counted %6.2f ms\n",
                plainRun.cpuPercent, uncountedRun.cpuPercent, ratio(plainRun.cpuPercent, uncountedRun.cpuPercent),
                ruledRun.cpuPercent, ratio(ruledRun.cpuPercent, plainRun.cpuPercent), plain.p99LateMs, uncounted.p99LateMs);
}

// The rows with hostile clients, each against pellago-play's quiet row of the same run. The goal
// in each: no tick missing, and p99 lateness within 2 ms of the quiet row.
void playHostileRows(double seconds, const Figures& quietFigures)
{
    const std::pair<const char*, Disturbance> rows[] = {
        {"pellago-play, pipelined flood", Disturbance::Flood},
        {"pellago-play, 80 slowloris", Disturbance::Slowloris},
        {"pellago-play, 4 clients PUT", Disturbance::Putters},
        {"pellago-play, 1,000 files listed", Disturbance::Listing},
        {"pellago-play, 8 token holders GET status", Disturbance::StatusFlood},
        {"pellago-play, 8 token holders refused PUT", Disturbance::RefusedPuts},
    };
    std::vector<std::pair<HeadlessRun, Figures>> results;
    for (const auto& [name, disturbance] : rows) {
        announce(name, seconds);
        HeadlessRun run = playWithPellagoPlay(seconds, disturbance);
        const Figures figures = measureByTick(run);
        printRow(name, figures);
        results.emplace_back(std::move(run), figures);
    }
    std::printf("\nHostile clients against pellago-play's quiet row (goal: no tick missing, p99 within 2 ms):\n");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& [run, figures] = results[i];
        std::printf("  %-34s ticks caught up %ld   p99 %6.2f ms (quiet %6.2f, difference %+6.2f)   resident %5.1f MiB\n"
                    "    %s\n",
                    rows[i].first, figures.lostTicks, figures.p99LateMs, quietFigures.p99LateMs,
                    figures.p99LateMs - quietFigures.p99LateMs, static_cast<double>(run.residentKiB) / 1024.0, run.hostile.c_str());
    }
}

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    double seconds = 60;
    bool apiOnly = false;
    bool hostileOnly = false;
    bool formatsOnly = false;
    bool mqttOnly = false;
    bool portsOnly = false;
    bool rulesOnly = false;
    bool groupOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (argument == "--api") {
            apiOnly = true;
        } else if (argument == "--hostile") {
            hostileOnly = true;
        } else if (argument == "--formats") {
            formatsOnly = true;
        } else if (argument == "--mqtt") {
            mqttOnly = true;
        } else if (argument == "--ports") {
            portsOnly = true;
        } else if (argument == "--rules") {
            rulesOnly = true;
        } else if (argument == "--group") {
            groupOnly = true;
        } else {
            std::printf("Usage: timing_bench [--seconds N] [--api | --hostile | --formats | --mqtt | --ports | --rules | --group]   (default 60: 600 ticks; 600 for ten minutes;\n"
                        "       --api: only pellago-play idle, with API clients, with MQTT, hostile clients and the deadline loop;\n"
                        "       --hostile: only pellago-play idle and with hostile clients;\n"
                        "       --formats: only pellago-play with each board format, against decimal;\n"
                        "       --mqtt: only the status's way to an MQTT subscriber, against 1.2.0's publishing;\n"
                        "       --ports: only one show over 1, 2 and 4 ports: skew, a stalled or flapping port, cost;\n"
                        "       --rules: only an lcus show with rules that hold nothing, against none;\n"
                        "       --group: only members of a group: the spread of their steps, with and without delay)\n");
            return argument == "--help" ? 0 : 2;
        }
    }
    QApplication application(argc, argv);
    std::printf("Each row plays for %.0f s: one command per 100 ms tick, timed at the far end of a pseudo-terminal.\n"
                "Lateness is against an ideal 100 ms schedule at the earliest phase the arrivals allow;\n"
                "drift is the time after %d ticks minus %d x 100 ms.\n\n",
                seconds, kDriftTicks, kDriftTicks);
    std::printf("%-34s %8s %6s %10s %10s %9s %9s %9s %9s\n", "", "commands", "lost", "period ms", "drift ms",
                "drift", "late p50", "late p99", "late max");
    std::fflush(stdout);

    if (formatsOnly) {
        playFormatRows(seconds);
        return 0;
    }
    if (rulesOnly) {
        playRulesRows(seconds);
        return 0;
    }
    if (groupOnly) {
        playGroupRows(seconds);
        return 0;
    }
    if (portsOnly) {
        playPortRows(seconds);
        return 0;
    }
    if (mqttOnly) {
        playStatusLatencyRows(seconds);
        return 0;
    }
    if (hostileOnly) {
        announce("pellago-play, idle", seconds);
        const Figures quietFigures = measureByTick(playWithPellagoPlay(seconds, Disturbance::None));
        printRow("pellago-play, idle", quietFigures);
        playHostileRows(seconds, quietFigures);
        return 0;
    }
    if (apiOnly) {
        announce("deadline loop, idle", seconds);
        const Figures floor = measure(playWithALoop(seconds, Sleeping::UntilDeadline));
        printRow("deadline loop, idle", floor);
        announce("pellago-play, idle", seconds);
        const HeadlessRun quiet = playWithPellagoPlay(seconds, Disturbance::None);
        const Figures quietFigures = measureByTick(quiet);
        printRow("pellago-play, idle", quietFigures);
        announce("pellago-play, 16 streams + 200 req/s", seconds);
        const HeadlessRun served = playWithPellagoPlay(seconds, Disturbance::ApiClients);
        const Figures servedFigures = measureByTick(served);
        printRow("pellago-play, 16 streams + 200 req/s", servedFigures);
        printServed(served, servedFigures, quiet, quietFigures);
        announce("pellago-play, MQTT broker flapping", seconds);
        const HeadlessRun flapped = playWithPellagoPlay(seconds, Disturbance::FlappingBroker);
        const Figures flappedFigures = measureByTick(flapped);
        printRow("pellago-play, MQTT broker flapping", flappedFigures);
        printFlapped(flapped, flappedFigures, quiet, quietFigures);
        playStatusLatencyRows(seconds);
        playHostileRows(seconds, quietFigures);
        return 0;
    }

    Figures results[2][2];
    Figures deadline[2];
    HeadlessRun headless[2];
    Figures headlessFigures[2];
    double loopCpu[2] = {0, 0};
    for (const bool loaded : {false, true}) {
        CpuLoad load(loaded);
        const char* programRow = loaded ? "program, both cores busy" : "program, idle";
        announce(programRow, seconds);
        results[loaded][0] = measure(playWithTheProgram(seconds, false));
        printRow(programRow, results[loaded][0]);
        const char* loopRow = loaded ? "sleep loop, both cores busy" : "sleep loop, idle";
        announce(loopRow, seconds);
        results[loaded][1] = measure(playWithALoop(seconds, Sleeping::For100Ms));
        printRow(loopRow, results[loaded][1]);
        const char* deadlineRow = loaded ? "deadline loop, both cores busy" : "deadline loop, idle";
        announce(deadlineRow, seconds);
        deadline[loaded] = measure(playWithALoop(seconds, Sleeping::UntilDeadline));
        loopCpu[loaded] = g_loopCpuPercent;
        printRow(deadlineRow, deadline[loaded]);
        const char* headlessRow = loaded ? "pellago-play, both cores busy" : "pellago-play, idle";
        announce(headlessRow, seconds);
        headless[loaded] = playWithPellagoPlay(seconds, Disturbance::None);
        headlessFigures[loaded] = measureByTick(headless[loaded]);
        printRow(headlessRow, headlessFigures[loaded]);
    }
    const char* stallRow = "program, 250 ms stall every 50 steps";
    announce(stallRow, seconds);
    printRow(stallRow, measure(playWithTheProgram(seconds, true)));
    const char* stoppedRow = "pellago-play, SIGSTOP 250 ms / 50 steps";
    announce(stoppedRow, seconds);
    const HeadlessRun stopped = playWithPellagoPlay(seconds, Disturbance::StopEvery50);
    printRow(stoppedRow, measureByTick(stopped));
    const char* clientsRow = "pellago-play, 16 streams + 200 req/s";
    announce(clientsRow, seconds);
    const HeadlessRun served = playWithPellagoPlay(seconds, Disturbance::ApiClients);
    const Figures servedFigures = measureByTick(served);
    printRow(clientsRow, servedFigures);
    std::printf("\nFor pellago-play the \"lost\" column counts ticks caught up: missed while behind, counted at\n"
                "once, their superseded commands not sent.\n");

    std::printf("\npellago-play against the deadline loop of the same run (p99 lateness, ms):\n");
    for (const bool loaded : {false, true})
        std::printf("  %-26s pellago-play %6.2f   deadline loop %6.2f   difference %+6.2f\n",
                    loaded ? "both cores busy" : "idle", headlessFigures[loaded].p99LateMs, deadline[loaded].p99LateMs,
                    headlessFigures[loaded].p99LateMs - deadline[loaded].p99LateMs);
    std::printf("\npellago-play drift as the median lateness of the last 50 ticks less that of the first 50 (ms):\n");
    std::printf("  idle %+6.2f   both cores busy %+6.2f   SIGSTOP 250 ms every 50 steps %+6.2f\n", medianDriftMs(headless[0]),
                medianDriftMs(headless[1]), medianDriftMs(stopped));
    std::printf("\npellago-play while playing (one command per tick, a log line per command), against the\n"
                "deadline loop of the same run (a wake-up and a write per tick: the floor of any player here):\n");
    for (const bool loaded : {false, true})
        std::printf("  %-16s resident %5.1f MiB (its own %4.1f MiB, the rest shared library pages)   CPU %6.3f %% of a "
                    "core, deadline loop %6.3f %% (%.1fx)\n",
                    loaded ? "both cores busy" : "idle", static_cast<double>(headless[loaded].residentKiB) / 1024.0,
                    static_cast<double>(headless[loaded].privateKiB) / 1024.0, headless[loaded].cpuPercent, loopCpu[loaded],
                    ratio(headless[loaded].cpuPercent, loopCpu[loaded]));

    printServed(served, servedFigures, headless[0], headlessFigures[0]);
    const char* flappingRow = "pellago-play, MQTT broker flapping";
    announce(flappingRow, seconds);
    const HeadlessRun flapped = playWithPellagoPlay(seconds, Disturbance::FlappingBroker);
    const Figures flappedFigures = measureByTick(flapped);
    printRow(flappingRow, flappedFigures);
    printFlapped(flapped, flappedFigures, headless[0], headlessFigures[0]);
    playStatusLatencyRows(seconds);
    playHostileRows(seconds, headlessFigures[0]);
    playFormatRows(seconds);
    playGroupRows(seconds);

    std::printf("\nSleep loop against the program (how many times larger):\n");
    for (const bool loaded : {false, true}) {
        const Figures& program = results[loaded][0];
        const Figures& naive = results[loaded][1];
        std::printf("  %-26s drift %8.1fx   late p99 %8.1fx   late max %8.1fx\n", loaded ? "both cores busy" : "idle",
                    ratio(std::abs(naive.driftMs), std::abs(program.driftMs)), ratio(naive.p99LateMs, program.p99LateMs),
                    ratio(naive.worstLateMs, program.worstLateMs));
    }
    return 0;
}
