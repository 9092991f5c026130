#include "benchline.h"

#include <pthread.h>
#include <sched.h>

#include "steptable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace benchline {

PseudoTerminalPair openLine()
{
    PseudoTerminalPair line = openPseudoTerminalPair();
    makeRaw(line.deviceEnd.get());
    return line;
}

FarEndReader::FarEndReader(int farEnd, std::function<void(Clock::time_point, std::string_view)> onBytes)
    : m_thread([this, farEnd, onBytes = std::move(onBytes)] {
          // Where the system allows it, the reader wakes ahead of the programs it times, so that
          // what is measured is when the bytes arrived, not when the bench was next scheduled.
          sched_param parameter{};
          parameter.sched_priority = 2;
          ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameter);
          pollfd wanted{farEnd, POLLIN, 0};
          while (!m_stop) {
              if (::poll(&wanted, 1, 20) <= 0)
                  continue;
              const auto now = Clock::now();
              char buffer[4096];
              const ssize_t count = ::read(farEnd, buffer, sizeof buffer);
              if (count > 0)
                  onBytes(now, std::string_view(buffer, static_cast<std::size_t>(count)));
          }
      })
{
}

FarEndReader::~FarEndReader()
{
    stop();
}

void FarEndReader::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

ArrivalRecorder::ArrivalRecorder(int farEnd)
    : m_reader(farEnd, [this](Clock::time_point now, std::string_view bytes) {
          for (const char c : bytes) {
              m_pending += c;
              if (c == '\r') {
                  m_arrivals.push_back(now);
                  m_commands.push_back(std::move(m_pending));
                  m_pending.clear();
              }
          }
      })
{
}

std::vector<Clock::time_point> ArrivalRecorder::stop()
{
    m_reader.stop();
    return m_arrivals;
}

std::filesystem::path portFolderWithCom4(const char* prefix, const PseudoTerminalPair& line)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / "COM4");
    std::filesystem::create_symlink(line.devicePath, folder / "COM4");
    return folder;
}

std::string writeSequence(const std::filesystem::path& path, const std::function<std::pair<int, int>(int)>& stepOf)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fprintf(file, "0\r\n");
    for (int n = 1; n <= kStepCount; ++n) {
        const auto [relays, period] = stepOf(n);
        std::fprintf(file, "1 %d %d %d\r\n", n, relays, period);
    }
    std::fclose(file);
    return path.string();
}

pid_t startPellagoPlay(const char* program, const std::filesystem::path& portFolder, PseudoTerminalPair& line,
                       const std::vector<std::string>& arguments, const std::string& outputPath)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::setenv("PELLAGO_PORT_DIR", portFolder.c_str(), 1);
    // The relays' wear counts go with the run, never to the user's own state folder.
    ::setenv("XDG_STATE_HOME", (portFolder / "state").c_str(), 1);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    line.farEnd.reset();
    line.deviceEnd.reset();
    std::vector<char*> argv{const_cast<char*>("pellago-play")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
}

long memoryKiB(pid_t pid, const char* field)
{
    std::FILE* rollup = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
    long total = 0;
    char line[256];
    const std::string prefix = std::string(field) + ":";
    while (rollup && std::fgets(line, sizeof line, rollup))
        if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0)
            total += std::atol(line + prefix.size());
    if (rollup)
        std::fclose(rollup);
    return total;
}

namespace {

double scheduledSeconds(const std::string& path)
{
    std::FILE* schedstat = std::fopen(path.c_str(), "r");
    unsigned long long nanoseconds = 0;
    if (schedstat) {
        if (std::fscanf(schedstat, "%llu", &nanoseconds) != 1)
            nanoseconds = 0;
        std::fclose(schedstat);
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

} // namespace

double cpuSeconds(pid_t pid)
{
    return scheduledSeconds("/proc/" + std::to_string(pid) + "/schedstat");
}

double allThreadsCpuSeconds(pid_t pid)
{
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        total += scheduledSeconds((task.path() / "schedstat").string());
    return total;
}

int freeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

LoopbackBroker::LoopbackBroker(const std::filesystem::path& folder, bool flapping)
    : m_config((folder / "mosquitto.conf").string()), m_port(freeLoopbackPort())
{
    std::FILE* file = std::fopen(m_config.c_str(), "w");
    std::fprintf(file, "user root\npersistence false\nallow_anonymous true\nlistener %d 127.0.0.1\n", m_port);
    std::fclose(file);
    start();
    if (!flapping)
        return;
    m_thread = std::thread([this] {
        for (int round = 1; !m_stop; ++round) {
            for (int wait = 0; wait < 50 && !m_stop; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (m_stop)
                break;
            if (round % 2 == 1) {
                ::kill(m_broker, SIGTERM);
                ::waitpid(m_broker, nullptr, 0);
                m_broker = -1;
                ++m_flaps;
            } else {
                start();
            }
        }
    });
}

LoopbackBroker::~LoopbackBroker()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_broker > 0) {
        ::kill(m_broker, SIGTERM);
        ::waitpid(m_broker, nullptr, 0);
    }
}

bool LoopbackBroker::waitUntilReady() const
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int tries = 0; tries < 200; ++tries) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (taken)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void LoopbackBroker::start()
{
    m_broker = ::fork();
    if (m_broker == 0) {
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);
        ::dup2(nowhere, STDERR_FILENO);
        // Debian puts the broker in /usr/sbin, which is not on a normal user's PATH.
        ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", m_config.c_str(), static_cast<char*>(nullptr));
        ::execlp("mosquitto", "mosquitto", "-c", m_config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

} // namespace benchline
