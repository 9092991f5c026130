// A virtual relay board: a pseudo-terminal mapped as a COM port in the port folder, which shows
// live what the program sends it (the greeting, each command with its exact bytes and arrival
// time, and the board's relays as a row of lamps) until Ctrl+C, then removes its mapping.
#include "boardformat.h"
#include "comportnames.h"
#include "escapedbytes.h"
#include "exclusiveuse.h"
#include "mappinglock.h"
#include "pseudoterminalpair.h"
#include "relaylamps.h"
#include "version.h"
#include "writesignals.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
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
#include <thread>
#include <variant>

namespace fs = std::filesystem;

namespace {

// Set by the signal handler, and by the main loop when the output or the line can no longer be
// written. The main loop and the keeper thread both look at it on each round. A handler may write
// little else than a volatile sig_atomic_t.
volatile std::sig_atomic_t g_stop = 0;

// Does nothing but set the flag; the clean-up is left to the end of main, because removing files
// and printing are not allowed inside a signal handler.
void requestStop(int) { g_stop = 1; }

// How long the line must be silent before an unfinished frame is taken as it stands. It serves as
// the poll timeout while the decoder holds a partial frame.
constexpr std::chrono::milliseconds kQuietAfter{200};

// The two words between @ signs are placeholders that usage() fills in. Each must stay in the text
// exactly once: replace() throws when find() comes back empty-handed, and a second occurrence
// would be printed as it is.
const char* const kUsageText = R"(Usage: relayboard [--com N] [--log FILE] [--board NAME [--relays N] [--address N]]
                  [--drop-closer-than MS] [--lose-every N]

A virtual relay board for trying Pellago without hardware. It creates a pseudo-terminal,
maps it as COM port N in Pellago's port folder, and shows everything Pellago sends:
the greeting, each command with its exact bytes and arrival time, and the board's
relays as a row of lamps. Malformed input is shown as such. Stop it with Ctrl+C; the
mapping is removed when it ends.

Options:
  --com N      the COM port number to appear as, 1 to 10 (default 3)
  --board NAME the board to be, decimal unless given (pellago-play --list-boards shows them):
               @FORMATS@;
               it decodes that format, answers as that board does, and shows its relays
  --relays N   its relay count, where the format comes in several sizes
  --address N  its unit, where the format has units: @UNITS@ (default 1)
  --drop-closer-than MS
               ignore a frame that starts less than MS after the previous one ended, as
               cheap boards do
  --lose-every N
               ignore every N-th frame that sets relays: the relays, and what is read
               back, stay as they were
  --log FILE   also write every arrival to FILE, one line each: seconds since start,
               a tab, and the bytes (\r, \n and \xNN for non-printable ones)
  --help       show this text
  --version    show the version

The port folder is $PELLAGO_PORT_DIR when set, else $XDG_CONFIG_HOME/pellago/ports,
else ~/.config/pellago/ports. Then in Pellago: Comms, port N, tick Activate, Exit.
)";

// The formats and their units come from the formats' table, so that a new format needs no edit here.
std::string usage()
{
    // The lengths 9 and 7 below are those of the placeholders with their @ signs, so a renamed
    // placeholder needs its number changed too.
    std::string text = kUsageText;
    text.replace(text.find("@FORMATS@"), 9, boardFormatNames());
    text.replace(text.find("@UNITS@"), 7, boardUnitRanges());
    return text;
}

// Exit status for a refused command line; a failure to set up the line or the mapping gives 1
// instead.
constexpr int kExitUsage = 64;

// What the command line asked for. An empty relay count means the first one the format lists, and
// 0 switches off dropCloserThan and loseEvery. addressText is filled only by --address, which
// tells a typed 1 from the default 1.
struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    int com = 3;
    std::optional<std::string> logFile;
    const BoardFormat* format = nullptr; // null: the classic decimal board
    std::optional<int> relays;
    int address = 1;
    std::optional<std::string> addressText;
    std::chrono::milliseconds dropCloserThan{0};
    int loseEvery = 0;
};

// Takes the text only if strtol reads it to its end: "12" and "-5" pass, "12x" and "" give
// nothing. A number too large for long comes back as the nearest limit, so the range is for the
// caller to check.
std::optional<long> wholeNumber(const std::string& text)
{
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        return std::nullopt;
    return number;
}

// The options, or the exit status when they are refused (after saying why).
std::variant<Options, int> parseOptions(int argc, char** argv)
{
    // Reading goes on after --help and --version, so a bad option behind them is still refused,
    // and the later of the two decides the action.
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
        const bool takesValue = argument == "--com" || argument == "--log" || argument == "--board" || argument == "--relays" ||
                                argument == "--address" || argument == "--drop-closer-than" || argument == "--lose-every";
        // An option given as the last word, with no value behind it, fails this test and ends at
        // the unknown option message below. --com has its own branch further down.
        if (takesValue && i + 1 < argc && argument != "--com") {
            const std::string value = argv[++i];
            // Parsed for every option here, although --log and --board use only the text; the
            // numeric options test for an empty result themselves.
            const std::optional<long> number = wholeNumber(value);
            if (argument == "--log") {
                options.logFile = value;
            } else if (argument == "--board") {
                options.format = findBoardFormat(value);
                if (options.format == nullptr) {
                    std::cerr << "relayboard: --board takes " << boardFormatNames() << ", not '" << value << "'\n";
                    return kExitUsage;
                }
            } else if (argument == "--relays") {
                if (!number || *number < 1 || *number > 32) {
                    std::cerr << "relayboard: --relays takes a relay count from 1 to 32\n";
                    return kExitUsage;
                }
                options.relays = static_cast<int>(*number);
            } else if (argument == "--address") {
                if (!number) {
                    std::cerr << "relayboard: --address takes " << boardUnitRanges() << ", not '" << value << "'\n";
                    return kExitUsage;
                }
                // Clamped before the cast, so that a huge number cannot wrap round to a small
                // unit: 4294967297 becomes 256, not 1. The typed text is kept beside it for the
                // check after the loop.
                options.address = static_cast<int>(std::clamp(*number, -1L, 256L));
                options.addressText = value;
            } else if (argument == "--drop-closer-than") {
                if (!number || *number < 1 || *number > 10000) {
                    std::cerr << "relayboard: --drop-closer-than takes milliseconds from 1 to 10000\n";
                    return kExitUsage;
                }
                options.dropCloserThan = std::chrono::milliseconds(*number);
            } else {
                if (!number || *number < 2) {
                    std::cerr << "relayboard: --lose-every takes a count from 2 up\n";
                    return kExitUsage;
                }
                options.loseEvery = static_cast<int>(*number);
            }
            continue;
        }
        if (argument == "--com" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            // An empty value needs no test of its own: strtol gives 0 for it, which is below the
            // lowest port.
            if (*end != '\0' || number < 1 || number > 10) {
                std::cerr << "relayboard: --com takes a port number from 1 to 10\n";
                return kExitUsage;
            }
            options.com = static_cast<int>(number);
            continue;
        }
        std::cerr << "relayboard: unknown option " << argument << "\n" << usage();
        return kExitUsage;
    }
    // A relay count or unit the board does not have, refused as pellago-play refuses it.
    const BoardFormat& format = options.format != nullptr ? *options.format : *findBoardFormat("decimal");
    // Checked only after the loop, since --relays and --address may stand before the --board they
    // belong to. The unit is passed on only when it was typed, so the default of 1 does not count
    // as a setting the user asked for.
    if (const auto refused = refusedBoardSettings(
            format, options.format != nullptr ? options.relays : std::nullopt, options.addressText ? std::optional<GivenAddress>(GivenAddress{options.address, *options.addressText}) : std::nullopt)) {
        std::cerr << "relayboard: " << *refused << "\n";
        return kExitUsage;
    }
    return options;
}

// The windows' decimal board shows the value as written, as the board reads it: its lamps, the
// number, and what it means.
std::string describeClassic(const HeardFrame& frame, bool colour)
{
    switch (frame.kind) {
    case HeardFrame::Kind::Greeted:
        return "greeting \"Open Port\"";
    case HeardFrame::Kind::Relays: {
        std::string text(1, '"');
        text += escapedBytes(frame.bytes);
        text += '"';
        // Pads to column 22 so that the lamps of successive lines stand under each other: a quoted
        // text of 5 characters gets 17 spaces. The maximum keeps a longer text from being cut.
        text.resize(std::max<std::size_t>(text.size(), 22), ' ');
        // Relays 1 to 8 are the low bits of the number, of a negative one too.
        text += relayLamps(RelaySet(static_cast<std::uint32_t>(frame.value)), 8, colour ? LampColour::Terminal : LampColour::None);
        text += " value " + std::to_string(frame.value);
        if (frame.isStop)
            text += frame.address == 0 ? "  (stop)" : "  (stop / all off)";
        else if (frame.value == 0)
            text += "  (all off)";
        // Only eight lamps are drawn, so higher bits would go unseen. 256 shows eight dark lamps
        // and this note, without "all off", because the value is not 0.
        if (frame.value > 255 || frame.value < 0)
            text += "  (bits above relay 8 set)";
        return text;
    }
    // Named rather than left to a default, so that a compiler can warn when a new kind is added
    // and not handled here.
    case HeardFrame::Kind::Query:
    case HeardFrame::Kind::Malformed:
        break;
    }
    return "malformed \"" + escapedBytes(frame.bytes) + "\" (" + std::to_string(frame.bytes.size()) + " bytes)";
}

// One frame as the board took it.
std::string describeFrame(const BoardFormat& format, const HeardFrame& frame, RelaySet relays, int relayCount, bool colour,
                          const char* ignored)
{
    // The formats are compared by address, not by name. An ignored frame skips the classic
    // description even on the decimal board, because only the general layout below can give the
    // reason.
    if (&format == &decimalFormat() && ignored == nullptr)
        return describeClassic(frame, colour);
    const std::string bytes = format.binary() ? hexBytes(frame.bytes) : "\"" + escapedBytes(frame.bytes) + "\"";
    if (frame.kind == HeardFrame::Kind::Malformed)
        return "malformed " + bytes + " (" + frame.why + ")";
    // The lamps stand apart from the bytes, also after a long frame (a Modbus write of 32 coils).
    std::string text = bytes + "  ";
    // Two spaces always follow the bytes; short lines are then filled to column 30, and longer
    // ones keep their length.
    text.resize(std::max<std::size_t>(text.size(), 30), ' ');
    if (ignored != nullptr)
        return text + "ignored (" + ignored + ")";
    if (frame.kind == HeardFrame::Kind::Query)
        return text + "state asked";
    return text + relayLamps(relays, relayCount, colour ? LampColour::Terminal : LampColour::None);
}

} // namespace

int main(int argc, char** argv)
{
    ignoreWriteSignals();
    const auto parsed = parseOptions(argc, argv);
    // The int alternative is the exit status of a refused command line. Past this point the
    // variant must hold Options, so the std::get below cannot throw.
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options* options = &std::get<Options>(parsed);
    if (options->action == Options::Action::Help) {
        std::cout << usage();
        return 0;
    }
    if (options->action == Options::Action::Version) {
        std::cout << "relayboard " << kPellagoVersion << "\n";
        return 0;
    }

    // Declared outside the try block because both ends have to stay open until main returns: the
    // loop, the keeper thread and the answers all use their descriptors.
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
    // The error is not looked at here: if the folder could not be made, the symbolic link below
    // cannot be created either, and that failure is reported.
    fs::create_directories(folder, error);
    // The claim comes before the link and is held until main returns, so two boards do not set up
    // the same COM number at once.
    const auto claim = claimMapping(entry);
    if (!claim.lock) {
        std::cerr << "relayboard: " << claim.refusal << "\n";
        return 1;
    }
    // Creating a link fails when the name already exists; whatever is there is not overwritten.
    fs::create_symlink(deviceName, entry, error);
    if (error) {
        std::cerr << "relayboard: cannot create " << entry.string() << ": " << error.message() << "\n";
        return 1;
    }

    // From here on a stop request only sets the flag and main runs on to its end. With the default
    // action the process would die at once and leave the link in the port folder.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGHUP, requestStop);

    std::ofstream log;
    // An existing log is emptied. If the file cannot be opened, the board runs on without a log:
    // the stream stays in its failed state, and the test before each log line skips the writing.
    if (options->logFile) {
        log.open(*options->logFile, std::ios::out | std::ios::trunc);
        if (!log)
            std::cerr << "relayboard: cannot write the log " << *options->logFile << "\n";
    }
    // Colour codes go to a terminal only, so output sent to a file or a pipe stays plain text.
    const bool colour = ::isatty(STDOUT_FILENO) != 0;
    std::printf("Relay board on COM%d (%s, mapped as %s).\n", options->com, deviceName, entry.c_str());
    // The windows programs speak the classic formats only; every other board is pellago-play's.
    if (options->format == nullptr || options->format == findBoardFormat("decimal") || options->format == findBoardFormat("hex")) {
        const bool hex = options->format == findBoardFormat("hex");
        std::printf("In %s: Comms, port %d, tick Activate, Exit. Ctrl+C stops the board.\n\n", hex ? "PellagoHex" : "Pellago",
                    options->com);
    } else {
        // Everything the player needs to play this very board.
        const BoardFormat& format = *options->format;
        // The relay count is written out even when it was not given, using the same default as the
        // board itself, so that both sides agree on the size.
        std::string arguments = "--com " + std::to_string(options->com) + " --board " + std::string(format.name()) + " --relays " +
                                std::to_string(options->relays.value_or(format.relayCounts().front()));
        if (format.units())
            arguments += " --address " + std::to_string(options->address);
        std::printf("Play to it with: pellago-play %s FILE. Ctrl+C stops the board.\n\n", arguments.c_str());
    }
    if (options->format != nullptr) {
        const BoardFormat& format = *options->format;
        const int relayCount = options->relays.value_or(format.relayCounts().front());
        // The name is printed with an explicit length, as a string view need not end in a NUL
        // byte. The temporary string for the unit lives until printf returns.
        std::printf("Board: %.*s, %d relays%s.\n\n", static_cast<int>(format.name().size()), format.name().data(), relayCount,
                    format.units() ? (", unit " + std::to_string(options->address)).c_str() : "");
    }
    // The column widths match those of the line printed for each frame; change them together.
    std::printf("%12s %9s  %s\n", "time (s)", "gap (ms)", "received");
    std::fflush(stdout);

    // A program that holds the board marks it for exclusive use; one killed before it could
    // clear the mark would keep every normal user out for as long as the board runs. Clear what
    // such a holder left, a moment after it has gone.
    const int deviceEnd = line.deviceEnd.get();
    // Declared after the terminal pair, so it is destroyed first: jthread asks the thread to stop
    // and waits for it before the descriptor it uses is closed. The stop token matters when the
    // loop ends through a poll error, where g_stop stays 0. The wait lasts about one sleep of 100
    // ms.
    std::jthread keeper([deviceEnd](std::stop_token stop) {
        while (!stop.stop_requested() && !g_stop) {
            clearExclusiveUseLeftBehind(deviceEnd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    const auto start = std::chrono::steady_clock::now();
    {
        const BoardFormat& format = options->format != nullptr ? *options->format : decimalFormat();
        const BoardSettings board{options->relays.value_or(format.relayCounts().front()), options->address};

        // One decoder serves the whole run, because it keeps the start of a frame whose rest comes
        // in a later read.
        std::unique_ptr<FrameDecoder> frames = format.decoder(board);
        RelaySet relays;
        // Counts the frames that set relays, for --lose-every only; it stays 0 without that
        // option.
        int relayFrames = 0;
        // When the last frame ended, whether it was obeyed, ignored or malformed. Empty before the
        // first frame, which therefore has no gap and cannot be too close.
        std::optional<std::chrono::steady_clock::time_point> previousEnd;
        // When the first bytes of the frame still being collected arrived; it means something only
        // while the decoder holds a partial frame.
        auto partialSince = start;
        // Handles the frames of one read or flush in order: decides whether each is ignored,
        // updates the relays, prints and logs it, and answers. "began" is the start of the first
        // frame, "when" the moment the batch was complete.
        const auto take = [&](const std::vector<HeardFrame>& heard, std::chrono::steady_clock::time_point began,
                              std::chrono::steady_clock::time_point when) {
            for (const HeardFrame& frame : heard) {
                const char* ignored = nullptr;
                // With --drop-closer-than 50, a frame that starts 30 ms after the last one ended
                // is ignored. It still moves previousEnd, so a steady run of close frames is
                // dropped to its end. This test comes first, so such a frame is not counted for
                // --lose-every; with 3 there, the 3rd, 6th and 9th counted frames are lost.
                if (frame.kind != HeardFrame::Kind::Malformed && options->dropCloserThan.count() > 0 &&
                    previousEnd && began - *previousEnd < options->dropCloserThan)
                    ignored = "too close to the frame before";
                else if (frame.kind == HeardFrame::Kind::Relays && options->loseEvery > 0 &&
                         ++relayFrames % options->loseEvery == 0)
                    ignored = "lost on purpose, --lose-every";
                // Takes out the relays the frame speaks about, then adds those it switches on:
                // with 1 and 2 on, changes of 2 and 3 and values of 3 leave 1 and 3 on. It must
                // precede the printing and the answer, which both use the new state.
                if (ignored == nullptr && frame.kind == HeardFrame::Kind::Relays)
                    relays = (relays - frame.changes) | frame.values;
                const double seconds = std::chrono::duration<double>(when - start).count();
                char gapText[16] = "";
                if (previousEnd)
                    std::snprintf(gapText, sizeof gapText, "%.1f", std::chrono::duration<double, std::milli>(began - *previousEnd).count());
                std::printf("%12.3f %9s  %s\n", seconds, gapText, describeFrame(format, frame, relays, board.relays, colour, ignored).c_str());
                // Without --log the stream was never opened: the first write merely puts it in a
                // failed state, and later frames skip it. Each line is flushed, so the log can be
                // followed while the board runs.
                if (log)
                    log << std::fixed << seconds << '\t' << escapedBytes(frame.bytes) << '\n' << std::flush;
                // Ignored and malformed frames get no reply. An empty answer means that the format
                // has nothing to send back for this frame, and a failed write stops the board.
                if (ignored == nullptr && frame.kind != HeardFrame::Kind::Malformed) {
                    const std::string answer = format.answer(frame, relays, board);
                    if (!answer.empty() && ::write(farEnd, answer.data(), answer.size()) < 0)
                        g_stop = 1;
                }
                // Set after the gap has been used. Two frames from one read therefore show a gap
                // of 0.0 for the second, and any --drop-closer-than drops it unless it is
                // malformed.
                previousEnd = when;
                began = when; // a frame right behind it in the same read began as it ended
            }
            // When the reader of the output has gone, nobody sees the board any more; it stops in
            // the normal way, so its mapping is still removed.
            if (std::fflush(stdout) != 0 && errno == EPIPE)
                g_stop = 1;
        };
        pollfd waiting{farEnd, POLLIN, 0};
        while (!g_stop) {
            // The wait is bounded even on an idle line: a signal may be delivered to the keeper
            // thread and leave poll undisturbed, and g_stop is then noticed within half a second.
            const int timeout = frames->hasPartial() ? static_cast<int>(kQuietAfter.count()) : 500;
            const int ready = ::poll(&waiting, 1, timeout);
            const auto now = std::chrono::steady_clock::now();
            if (ready < 0 && errno != EINTR)
                break;
            // Nothing came in time, or a signal broke the wait. The decoder gives up what it still
            // holds, and the frame counts from its first bytes, not from the end of the silence.
            if (ready <= 0) {
                take(frames->flush(), partialSince, now);
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(farEnd, buffer, sizeof buffer);
            if (count <= 0)
                continue;
            // Must be asked before feed(), which changes the answer.
            const bool hadPartial = frames->hasPartial();
            const std::vector<HeardFrame> heard = frames->feed(std::string_view(buffer, static_cast<std::size_t>(count)));
            // A frame begun in an earlier read keeps that start: bytes at 1.000 s and the rest at
            // 1.050 s make a frame that began at 1.000 and ended at 1.050.
            take(heard, hadPartial ? partialSince : now, now);
            // A frame still waiting for its rest began in this read unless it is the one before.
            if (!hadPartial || !heard.empty())
                partialSince = now;
        }
        // Shows and logs a frame that was cut off by the stop.
        take(frames->flush(), partialSince, std::chrono::steady_clock::now());
    }
    // The link goes before the lock file. In the other order a new board could claim the name and
    // create its link, and this line would remove it.
    fs::remove(entry, error);
    fs::remove(lockPathFor(entry), error);
    std::printf("\nRelay board stopped; %s removed.\n", entry.c_str());
    return 0;
}
