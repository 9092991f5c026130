// What the program itself costs: start-up time and memory against a bare Qt window started the
// same way, the CPU it uses while idle and while playing, and the time of a page redraw.
#include "mainwindow.h"
#include "pseudoterminalpair.h"
#include "windowsprogram.h"
#include "qtserialdevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Start {
    double milliseconds = 0;
    long residentKilobytes = 0;
};

Start startProbe(const std::string& probe, bool bare)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::setenv("PELLAGO_PROBE_FD", std::to_string(pipeEnds[1]).c_str(), 1);
        if (bare)
            ::execl(probe.c_str(), probe.c_str(), "--bare", static_cast<char*>(nullptr));
        else
            ::execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char buffer[64] = {};
    const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer - 1);
    Start start{static_cast<double>(clock.nsecsElapsed()) / 1e6, count > 0 ? std::atol(buffer) : 0};
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    return start;
}

template <typename Value>
Value median(std::vector<Value> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Percent of one core used while the event loop runs for the given time.
double cpuPercentOver(double seconds)
{
    const double before = cpuSeconds();
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::quit(); });
    QApplication::exec();
    return 100.0 * (cpuSeconds() - before) / seconds;
}

template <typename Work>
double medianMicroseconds(int runs, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    double seconds = 60;
    int starts = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (argument == "--starts" && i + 1 < argc) {
            starts = std::atoi(argv[++i]);
        } else {
            std::printf("Usage: cost_bench [--seconds N] [--starts N]   (defaults 60 and 15)\n");
            return argument == "--help" ? 0 : 2;
        }
    }
    const std::string probe = (std::filesystem::path(argv[0]).parent_path() / "startup_probe").string();
    std::printf("Platform: %s\n\n", std::getenv("QT_QPA_PLATFORM"));

    std::vector<double> programTimes;
    std::vector<double> bareTimes;
    std::vector<long> programMemory;
    std::vector<long> bareMemory;
    std::fprintf(stderr, "  starting each window %d times...\r", starts);
    startProbe(probe, false); // warm the file cache first
    for (int i = 0; i < starts; ++i) {
        const Start program = startProbe(probe, false);
        const Start bare = startProbe(probe, true);
        programTimes.push_back(program.milliseconds);
        programMemory.push_back(program.residentKilobytes);
        bareTimes.push_back(bare.milliseconds);
        bareMemory.push_back(bare.residentKilobytes);
    }
    std::fprintf(stderr, "%60s\r", "");
    std::printf("Start-up to the first painted window, median of %d starts each:\n", starts);
    std::printf("  %-22s %9.1f ms   %8.1f MiB resident\n", "program windows", median(programTimes),
                static_cast<double>(median(programMemory)) / 1024.0);
    std::printf("  %-22s %9.1f ms   %8.1f MiB resident\n", "bare Qt window", median(bareTimes),
                static_cast<double>(median(bareMemory)) / 1024.0);
    std::printf("  %-22s %9.2fx     %8.2fx\n\n", "program / bare", median(programTimes) / median(bareTimes),
                static_cast<double>(median(programMemory)) / static_cast<double>(median(bareMemory)));
    std::fflush(stdout);

    QApplication application(argc, argv);
    PseudoTerminalPair line = openPseudoTerminalPair();
    const int farEnd = line.farEnd.get();
    const char* const deviceName = line.devicePath.c_str();
    const auto folder = std::filesystem::temp_directory_path() / ("pellago-cost-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(deviceName, folder / "COM3");
    ::setenv("PELLAGO_PORT_DIR", folder.c_str(), 1);
    std::thread drain([farEnd] {
        char buffer[4096];
        while (::read(farEnd, buffer, sizeof buffer) > 0) {
        }
    });

    QtSerialDevice device;
    WindowsProgram program(CommandVariant::Decimal, device);
    MainWindow& window = program.mainWindow();
    window.show();
    QApplication::processEvents();
    program.link().OpenComm(3, 1024, 1024, 9600, 8, 0, 1);
    program.link().PortActivate();
    for (int n = 1; n <= kStepCount; ++n)
        program.page().table()[n] = Step{n % 256, 1};
    program.page().DisplayRelays();

    std::printf("CPU while the event loop runs for %.0f s each (percent of one core):\n", seconds);
    std::printf("  %-22s %9.3f %%\n", "stopped", cpuPercentOver(seconds));
    std::fflush(stdout);
    program.player().StartSequence("0");
    std::printf("  %-22s %9.3f %%   (a command and a status update every tick)\n\n", "playing",
                cpuPercentOver(seconds));
    program.player().StopSequence();
    std::fflush(stdout);

    const int runs = 300;
    int toggle = 0;
    // grab() paints the whole window, every widget in it, each time it is called.
    const double unchanged = medianMicroseconds(runs, [&] { static_cast<void>(window.grab()); });
    const double redraw = medianMicroseconds(runs, [&] {
        program.page().table()[1 + toggle % 20].RelayMask ^= 0xFF; // every redraw changes cells
        ++toggle;
        program.page().DisplayRelays();
        QApplication::processEvents();
        static_cast<void>(window.grab());
    });
    const double nextPage = medianMicroseconds(runs, [&] {
        if (program.page().topStep() == 81)
            for (int i = 0; i < 8; ++i)
                program.page().PrevPage();
        program.page().NextPage();
        QApplication::processEvents();
        static_cast<void>(window.grab());
    });
    std::printf("Page redraw, median of %d runs (one tick is 100000 us):\n", runs);
    std::printf("  %-34s %9.0f us\n", "paint of the unchanged window", unchanged);
    std::printf("  %-34s %9.0f us   %6.2fx the unchanged paint\n", "DisplayRelays (189 cells) + paint", redraw,
                redraw / unchanged);
    std::printf("  %-34s %9.0f us   %6.2fx the unchanged paint\n", "Next page + paint", nextPage,
                nextPage / unchanged);

    program.link().CloseComm();
    line.deviceEnd.reset();
    line.farEnd.reset();
    drain.detach();
    std::filesystem::remove_all(folder);
    return 0;
}
