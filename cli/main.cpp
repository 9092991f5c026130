#include "backgroundwriter.h"
#include "boundedfile.h"
#include "dryrun.h"
#include "headlessviews.h"
#include "playoptions.h"
#include "playrun.h"
#include "portidentity.h"
#include "progress.h"
#include "relayrules.h"
#include "schedulenext.h"
#include "sequencecheck.h"
#include "sequencefileload.h"
#include "steppage.h"
#include "textconversion.h"
#include "usererror.h"
#include "userfolders.h"
#include "version.h"
#include "wearfile.h"
#include "writesignals.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <iostream>
#include <variant>

namespace {

// What may wait for a reader of standard output or error before lines are dropped.
constexpr std::size_t kOutputBacklog = 256 * 1024;
// How long the last lines may take to leave once the run has ended; the port is released by then.
constexpr std::chrono::seconds kFinalFlush{2};

struct OutputFailed {
    int error;
};

// Writes the whole text to standard output, or throws OutputFailed.
void writeOut(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw OutputFailed{errno};
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Prints the timeline of what would be sent, without a port or a clock.
int dryRun(const PlayOptions& options)
{
    const RelaySet allRelays = BoardSettings{options.showSettings().relayCount(), 1}.allRelays();
    LoadedSequence loaded;
    try {
        loaded = loadSequenceFile(options.file, allRelays);
    } catch (const UserError& error) {
        printPlayError(error.message());
        return kExitLoadFailed;
    }
    MemoryPageView view;
    StepPage page(view, allRelays.stored(), ".");
    page.table() = loaded.table;
    page.DisplayRelays(); // Start reads the periods back from the page, as it does after Load
    try {
        const std::string repeatText = options.repeatText.value_or(IntToStr(loaded.repeatTarget));
        std::vector<DryRunBoard> boards;
        for (std::size_t index = 0; index < options.ports.size(); ++index) {
            const PortOptions& port = options.ports[index];
            boards.push_back({port.format(), port.boardSettings(), port.frameGap(), options.firstRelayOf(index)});
        }
        if (const auto leftOut = relaysLeftOut(loaded.table, options))
            writeOut(*leftOut + "\n");
        writeDryRun(page, boards, options.rules, repeatText, options.ticks, writeOut);
    } catch (const UserError& error) {
        printPlayError(error.message());
        return kExitLoadFailed;
    } catch (const OutputFailed& failed) {
        if (failed.error == EPIPE)
            return kExitReaderGone; // the reader has all it wanted, as with `| head`
        printPlayError("I/O error " + std::to_string(failed.error));
        return kExitOutputFailed;
    }
    return kExitDone;
}

// The rules file, read once at the start; a line it cannot take is a usage error.
std::variant<RelayRules, std::string> readRules(const std::string& path)
{
    const BoundedFile file = readBoundedFile(path, 1024 * 1024);
    switch (file.outcome) {
    case BoundedFile::Outcome::Read:
        break;
    case BoundedFile::Outcome::NotRegular:
        return path + " is no rules file: it is not a regular file";
    case BoundedFile::Outcome::TooLarge:
        return path + " is no rules file: it is larger than 1 MiB";
    case BoundedFile::Outcome::Missing:
    case BoundedFile::Outcome::Unreadable:
        return "cannot read the rules " + path;
    }
    try {
        return parseRelayRules(file.bytes);
    } catch (const UserError& error) {
        return path + ", " + error.message();
    }
}

// Prints the schedule's next starts and ends, without playing.
int printNextStarts(const PlayOptions& options)
{
    Schedule schedule;
    try {
        schedule = readSchedule(scheduleFilePath(options.scheduleFile), options.location);
    } catch (const UserError& error) {
        printPlayError(error.message());
        return kExitUsage;
    }
    for (const std::string& missing : sequencesNotInLibrary(schedule, libraryFolderPath(options.library)))
        printPlayWarning(missing);
    try {
        writeOut(nextStartsText(schedule, std::time(nullptr), *options.next));
    } catch (const OutputFailed& failed) {
        if (failed.error == EPIPE)
            return kExitReaderGone;
        printPlayError("I/O error " + std::to_string(failed.error));
        return kExitOutputFailed;
    }
    return kExitDone;
}

// Says what the sequence costs its relays and which rules it breaks, without a port.
int check(const PlayOptions& options)
{
    const RelayRules& rules = options.rules;
    LoadedSequence loaded;
    try {
        loaded = loadSequenceFile(options.file, RelaySet::all(RelaySet::kMost));
        if (options.repeatText)
            loaded.repeatTarget = StrToInt(*options.repeatText);
    } catch (const UserError& error) {
        printPlayError(error.message());
        return kExitLoadFailed;
    }
    const SequenceCheck found = checkSequence(loaded.table, loaded.repeatTarget, rules);
    std::string text = found.summary + "\n";
    for (const std::string& line : found.relays)
        text += line + "\n";
    for (const std::string& line : found.broken)
        text += line + "\n";
    if (!rules.empty() && found.broken.empty())
        text += "no rule broken\n";
    try {
        writeOut(text);
    } catch (const OutputFailed& failed) {
        if (failed.error == EPIPE)
            return kExitReaderGone;
        printPlayError("I/O error " + std::to_string(failed.error));
        return kExitOutputFailed;
    }
    return found.broken.empty() ? kExitDone : kExitLoadFailed;
}

std::string wearPath(const PortOptions& port)
{
    return userFolder(UserFolderKind::State, "wear/" + WearFile::fileNameFor(wearNameOf(port)));
}

// Each port's wear counts, opened here before the show keeps time. A port whose counts cannot
// be kept plays all the same, and the program says so.
void openWearFiles(PlayOptions& options)
{
    for (PortOptions& port : options.ports) {
        try {
            port.wear = std::make_shared<WearFile>(wearPath(port));
        } catch (const UserError& error) {
            printPlayWarning(error.message() + "; its relays' operations are not counted");
        }
    }
}

// Sets a relay's count back to 0, on the port that plays it, after the relay or its board was
// replaced.
int resetWear(const PlayOptions& options)
{
    const int relay = *options.resetWear;
    for (std::size_t index = 0; index < options.ports.size(); ++index) {
        const PortOptions& port = options.ports[index];
        const int own = relay - options.firstRelayOf(index) + 1;
        if (own < 1 || own > port.boardSettings().relays)
            continue;
        try {
            WearFile wear(wearPath(port));
            const std::int64_t before = wear.operations(own);
            wear.reset(own);
            std::cout << "relay " << relay << " (" << port.stableName() << ", its relay " << own << "): " << before
                      << " operations set back to 0\n";
        } catch (const UserError& error) {
            printPlayError(error.message());
            return kExitSystemError;
        }
        return kExitDone;
    }
    printUsageError("no port plays relay " + std::to_string(relay));
    return kExitUsage;
}

int play(int argc, char* argv[], const PlayOptions& options)
{
    QCoreApplication application(argc, argv);
    const Progress::Mode mode = options.quiet                  ? Progress::Mode::Quiet
                                : ::isatty(STDOUT_FILENO) != 0 ? Progress::Mode::LiveLine
                                                               : Progress::Mode::PlainLines;
    BackgroundWriter out(STDOUT_FILENO, kOutputBacklog,
                         [mode](std::int64_t dropped) { return Progress::droppedNote(mode, dropped); });
    BackgroundWriter errors(STDERR_FILENO, kOutputBacklog, {});
    Progress progress(mode, options.verbose ? Progress::Commands::Logged : Progress::Commands::Quiet, out, errors);
    int status = kExitDone;
    {
        std::optional<PlayRun> run;
        try {
            run.emplace(options, progress);
        } catch (const UserError& error) {
            progress.error(error.message());
            run.reset();
            status = kExitSystemError;
        }
        if (run) {
            if (const std::optional<int> ended = run->prepare()) {
                status = *ended;
            } else {
                run->start();
                status = QCoreApplication::exec();
            }
        }
    }
    // The board has its last command and the port is free; output that a reader never takes
    // must not keep the program from ending.
    const auto deadline = std::chrono::steady_clock::now() + kFinalFlush;
    const bool flushed = out.flush(kFinalFlush) &&
                         errors.flush(std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now()));
    if (!flushed)
        ::_exit(status);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    ignoreWriteSignals();
    const auto parsed = parsePlayOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        printUsageError(error->reason);
        return kExitUsage;
    }
    const PlayOptions& options = std::get<PlayOptions>(parsed);
    if (options.action == PlayOptions::Action::Help) {
        std::cout << playUsage();
        return kExitDone;
    }
    if (options.action == PlayOptions::Action::ListBoards) {
        std::cout << boardList();
        return kExitDone;
    }
    if (options.action == PlayOptions::Action::Version) {
        std::cout << "pellago-play " << kPellagoVersion << '\n';
        return kExitDone;
    }
    PlayOptions withRules = options;
    if (options.rulesFile) {
        auto read = readRules(*options.rulesFile);
        if (const auto* refused = std::get_if<std::string>(&read)) {
            printPlayError(*refused);
            return kExitUsage;
        }
        withRules.rules = std::get<RelayRules>(std::move(read));
    }
    const bool opensPorts = !options.next && !options.check && !options.dryRun;
    if (const auto refused = opensPorts ? refusedPortSet(options) : std::nullopt) {
        printUsageError(*refused);
        return kExitUsage;
    }
    if (options.resetWear)
        return resetWear(options);
    if (options.next)
        return printNextStarts(options);
    if (options.check)
        return check(withRules);
    if (options.dryRun)
        return dryRun(withRules);
    openWearFiles(withRules);
    return play(argc, argv, withRules);
}
