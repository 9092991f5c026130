#include "dryrun.h"
#include "headlessviews.h"
#include "playoptions.h"
#include "playrun.h"
#include "progress.h"
#include "relaycommand.h"
#include "sequencefile.h"
#include "steppage.h"
#include "textconversion.h"
#include "usererror.h"
#include "version.h"
#include "writesignals.h"

#include <QCoreApplication>

#include <unistd.h>

#include <iostream>
#include <variant>

namespace {

int usageError(const std::string& reason)
{
    std::cerr << "pellago-play: " << reason << "\nTry 'pellago-play --help' for more information.\n";
    return kExitUsage;
}

// Prints the timeline of what would be sent, without a port or a clock.
int dryRun(const PlayOptions& options)
{
    MemoryPageView view;
    StepPage page(view, allRelaysMask(options.variant), ".");
    page.InitStepTable();
    std::int32_t repeatTarget = 0;
    try {
        NamedFileView file(options.file);
        LoadSequence(page, file, repeatTarget);
        const std::string repeatText = options.repeatText.value_or(IntToStr(repeatTarget));
        if (!options.ticks && !sequenceEnds(page, repeatText))
            return usageError("this sequence plays without end; give --ticks N for --dry-run");
        writeDryRun(page, options.variant, repeatText, options.ticks, std::cout);
    } catch (const UserError& error) {
        printPlayError(error.message());
        return kExitLoadFailed;
    }
    return kExitDone;
}

} // namespace

int main(int argc, char* argv[])
{
    ignoreWriteSignals();
    const auto parsed = parsePlayOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<UsageError>(&parsed))
        return usageError(error->reason);
    const PlayOptions& options = std::get<PlayOptions>(parsed);
    if (options.action == PlayOptions::Action::Help) {
        std::cout << kPlayUsage;
        return kExitDone;
    }
    if (options.action == PlayOptions::Action::Version) {
        std::cout << "pellago-play " << kPellagoVersion << '\n';
        return kExitDone;
    }
    if (options.dryRun)
        return dryRun(options);

    QCoreApplication application(argc, argv);
    const Progress::Mode mode = options.quiet                  ? Progress::Mode::Quiet
                                : ::isatty(STDOUT_FILENO) != 0 ? Progress::Mode::LiveLine
                                                               : Progress::Mode::PlainLines;
    Progress progress(mode, stdout);
    std::optional<PlayRun> run;
    try {
        run.emplace(options, progress);
    } catch (const UserError& error) {
        printPlayError(error.message());
        return kExitSystemError;
    }
    if (const std::optional<int> ended = run->prepare())
        return *ended;
    run->start();
    return QCoreApplication::exec();
}
