// A virtual relay board: a pseudo-terminal mapped as a COM port in the port folder, which shows
// live what the program sends it (the greeting, each command with its exact bytes and arrival
// time, and the eight relays as a row of lamps) until Ctrl+C, then removes its mapping.
#include "boarddecoder.h"
#include "comportnames.h"
#include "mappinglock.h"
#include "pseudoterminalpair.h"
#include "relaylamps.h"
#include "version.h"
#include "writesignals.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_stop = 0;

void requestStop(int) { g_stop = 1; }

constexpr std::chrono::milliseconds kQuietAfter{200};

const char* const kUsage = R"(Usage: relayboard [--com N] [--log FILE]

A virtual relay board for trying Pellago without hardware. It creates a pseudo-terminal,
maps it as COM port N in Pellago's port folder, and shows everything Pellago sends:
the greeting, each command with its exact bytes and arrival time, and the board's eight
relays as a row of lamps. Malformed input is shown as such. Stop it with Ctrl+C; the
mapping is removed when it ends.

Options:
  --com N      the COM port number to appear as, 1 to 10 (default 3)
  --log FILE   also write every arrival to FILE, one line each: seconds since start,
               a tab, and the bytes (\r, \n and \xNN for non-printable ones)
  --help       show this text
  --version    show the version

The port folder is $PELLAGO_PORT_DIR when set, else $XDG_CONFIG_HOME/pellago/ports,
else ~/.config/pellago/ports. Then in Pellago: Comms, port N, tick Activate, Exit.
)";

constexpr int kExitUsage = 64;

struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    int com = 3;
    std::optional<std::string> logFile;
};

// The options, or the exit status when they are refused (after saying why).
std::variant<Options, int> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.action = Options::Action::Help;
            continue;
        }
        if (argument == "--version") {
            options.action = Options::Action::Version;
            continue;
        }
        if ((argument == "--com" || argument == "--log") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "--log") {
                options.logFile = value;
                continue;
            }
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || number < 1 || number > 10) {
                std::cerr << "relayboard: --com takes a port number from 1 to 10\n";
                return kExitUsage;
            }
            options.com = static_cast<int>(number);
            continue;
        }
        std::cerr << "relayboard: unknown option " << argument << "\n" << kUsage;
        return kExitUsage;
    }
    return options;
}

std::string describe(const BoardEvent& event, bool colour)
{
    switch (event.kind) {
    case BoardEvent::Kind::Greeted:
        return "greeting \"Open Port\"";
    case BoardEvent::Kind::Relays: {
        std::string text(1, '"');
        text += escapedBytes(event.bytes);
        text += '"';
        text.resize(std::max<std::size_t>(text.size(), 22), ' ');
        text += relayLamps(event.value, 8, colour ? LampColour::Terminal : LampColour::None);
        text += " value " + std::to_string(event.value);
        if (event.isStopCommand)
            text += event.address == 0 ? "  (stop)" : "  (stop / all off)";
        else if (event.value == 0)
            text += "  (all off)";
        if (event.value > 255 || event.value < 0)
            text += "  (bits above relay 8 set)";
        return text;
    }
    case BoardEvent::Kind::Malformed:
        break;
    }
    return "malformed \"" + escapedBytes(event.bytes) + "\" (" + std::to_string(event.bytes.size()) + " bytes)";
}

} // namespace

int main(int argc, char** argv)
{
    ignoreWriteSignals();
    const auto parsed = parseOptions(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options* options = &std::get<Options>(parsed);
    if (options->action == Options::Action::Help) {
        std::cout << kUsage;
        return 0;
    }
    if (options->action == Options::Action::Version) {
        std::cout << "relayboard " << kPellagoVersion << "\n";
        return 0;
    }

    PseudoTerminalPair line;
    try {
        line = openPseudoTerminalPair();
    } catch (const std::system_error& error) {
        std::cerr << "relayboard: " << error.what() << "\n";
        return 1;
    }
    // The board keeps its own end of the device open and raw, so the line stays up between
    // the program's openings and nothing is echoed or translated.
    makeRaw(line.deviceEnd.get());
    const char* const deviceName = line.devicePath.c_str();
    const int farEnd = line.farEnd.get();

    const fs::path folder = portFolderFromEnvironment();
    const fs::path entry = folder / ("COM" + std::to_string(options->com));
    std::error_code error;
    fs::create_directories(folder, error);
    const auto claim = claimMapping(entry);
    if (!claim.lock) {
        std::cerr << "relayboard: " << claim.refusal << "\n";
        return 1;
    }
    fs::create_symlink(deviceName, entry, error);
    if (error) {
        std::cerr << "relayboard: cannot create " << entry.string() << ": " << error.message() << "\n";
        return 1;
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGHUP, requestStop);

    std::ofstream log;
    if (options->logFile) {
        log.open(*options->logFile, std::ios::out | std::ios::trunc);
        if (!log)
            std::cerr << "relayboard: cannot write the log " << *options->logFile << "\n";
    }
    const bool colour = ::isatty(STDOUT_FILENO) != 0;
    std::printf("Relay board on COM%d (%s, mapped as %s).\n", options->com, deviceName, entry.c_str());
    std::printf("In Pellago: Comms, port %d, tick Activate, Exit. Ctrl+C stops the board.\n\n", options->com);
    std::printf("%12s %9s  %s\n", "time (s)", "gap (ms)", "received");
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    auto previous = start;
    bool anyYet = false;
    BoardDecoder decoder;
    const auto show = [&](const std::vector<BoardEvent>& events, std::chrono::steady_clock::time_point when) {
        for (const BoardEvent& event : events) {
            const double seconds = std::chrono::duration<double>(when - start).count();
            const double gap = std::chrono::duration<double, std::milli>(when - previous).count();
            if (anyYet)
                std::printf("%12.3f %9.1f  %s\n", seconds, gap, describe(event, colour).c_str());
            else
                std::printf("%12.3f %9s  %s\n", seconds, "", describe(event, colour).c_str());
            if (log)
                log << std::fixed << seconds << '\t' << escapedBytes(event.bytes) << '\n' << std::flush;
            previous = when;
            anyYet = true;
        }
        // Whoever read the output has gone (a closed pipe): end as Ctrl+C does.
        if (std::fflush(stdout) != 0 && errno == EPIPE)
            g_stop = 1;
    };

    pollfd wanted{farEnd, POLLIN, 0};
    while (!g_stop) {
        const int timeout = decoder.hasPartial() ? static_cast<int>(kQuietAfter.count()) : 500;
        const int ready = ::poll(&wanted, 1, timeout);
        const auto now = std::chrono::steady_clock::now();
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            show(decoder.flush(), now);
            continue;
        }
        char buffer[4096];
        const ssize_t count = ::read(farEnd, buffer, sizeof buffer);
        if (count > 0)
            show(decoder.feed(std::string_view(buffer, static_cast<std::size_t>(count))), now);
    }

    show(decoder.flush(), std::chrono::steady_clock::now());
    fs::remove(entry, error);
    fs::remove(lockPathFor(entry), error);
    std::printf("\nRelay board stopped; %s removed.\n", entry.c_str());
    return 0;
}
