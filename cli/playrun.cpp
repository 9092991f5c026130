#include "playrun.h"

#include "sequencecheck.h"
#include "sequencefileload.h"
#include "show.h"
#include "textconversion.h"
#include "usererror.h"
#include "userfolders.h"

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

namespace {

// The relays the ports play, when there are several; one board speaks for itself.
RelaySet playedBySeveral(const PlayOptions& options)
{
    return options.ports.size() > 1 ? options.showSettings().relaysPlayed() : RelaySet();
}

} // namespace

std::optional<std::string> relaysLeftOut(const StepTable& table, const PlayOptions& options)
{
    return relaysWithoutPlace(table, BoardDescription{std::string(options.format().name()), options.boardSettings().relays},
                              playedBySeveral(options));
}

PlayRun::PlayRun(const PlayOptions& options, Progress& progress)
    : m_options(options),
      m_progress(progress),
      m_show(options.showSettings(), progress, [this] { m_control.changed(); }, [](ShowEnd end) { QCoreApplication::exit(exitStatusOf(end)); }),
      m_control(m_show, BoardDescription{std::string(options.format().name()), options.boardSettings().relays}, nullptr,
                playedBySeveral(options))
{
    connect(&m_signals, &TerminationSignals::received, this, &PlayRun::stopOnSignal);
    m_control.setLog([this](const std::string& line) { m_progress.event(line); });
    m_control.setRules(options.rules);
}

PlayRun::~PlayRun()
{
    // The transports go before the show they drive.
    m_controlSide.reset();
}

// On a terminal the note on the show's priority is said once for a user, who then knows it; a
// log or a journal, read later by whoever runs the service, gets it every time.
bool PlayRun::priorityNoteSaidBefore() const
{
    // Said once for a user (or a service's state folder), not at every start of a service.
    const std::filesystem::path marker = userFolder(UserFolderKind::State, "priority-note-said");
    std::error_code ignored;
    if (std::filesystem::exists(marker, ignored))
        return true;
    std::filesystem::create_directories(marker.parent_path(), ignored);
    std::ofstream{marker};
    return false;
}

std::optional<int> PlayRun::prepare()
{
    if (!m_signals.failure().empty())
        m_progress.error("warning: " + m_signals.failure());
    if (m_show.priorityNote() && !priorityNoteSaidBefore())
        m_progress.event("note: " + *m_show.priorityNote());
    for (std::size_t index = 0; index < m_options.ports.size(); ++index) {
        const PortOptions& port = m_options.ports[index];
        // With several ports, the note says which, as the refusals of a port's options do.
        const std::string which = m_options.ports.size() > 1 ? "port " + std::to_string(index + 1) + ": " : "";
        if (const std::optional<std::string> slow = changeLongerThanATick(port.format(), port.boardSettings(), port.frameGap()))
            m_progress.event("note: " + which + *slow);
    }
    if (!m_options.file.empty()) {
        // Read here, not on the show's thread: the show is handed the table as File > Load
        // leaves it.
        LoadedSequence loaded;
        try {
            loaded = loadSequenceFile(m_options.file, BoardSettings{m_options.showSettings().relayCount(), 1}.allRelays());
        } catch (const UserError& error) {
            m_progress.error(error.message());
            return kExitLoadFailed;
        }
        if (const std::optional<std::string> breach = interlockBreach(loaded.table, m_options.rules)) {
            m_progress.error(m_options.file + ": " + *breach);
            return kExitLoadFailed;
        }
        m_repeatTarget = loaded.repeatTarget;
        m_table = loaded.table;
        m_control.setStartingSequence(std::filesystem::path(m_options.file).filename().string(), *m_table, m_repeatTarget);
    }
    if (m_options.staysUp()) {
        m_controlSide = std::make_unique<ControlSide>(m_options, m_progress, m_control);
        if (const std::optional<int> refused = m_controlSide->start())
            return refused;
    }
    // Ended while loading: the port is never touched.
    if (const std::optional<int> signalNumber = m_signals.takePending()) {
        m_progress.event(Show::stoppedBy(*signalNumber) + " before the port was opened");
        return 128 + *signalNumber;
    }
    if (const std::optional<std::string> refused = m_show.open()) {
        m_progress.error(*refused);
        return kExitPortRefused;
    }
    return std::nullopt;
}

void PlayRun::start()
{
    std::int32_t passes = 0;
    if (m_table) {
        try {
            passes = StrToInt(m_options.repeatText.value_or(IntToStr(m_repeatTarget)));
        } catch (const UserError& error) {
            m_show.close();
            m_progress.error(error.message());
            QCoreApplication::exit(kExitLoadFailed);
            return;
        }
    }
    if (m_table) {
        m_progress.event(startText(std::filesystem::path(m_options.file).filename().string(), passes, "from the command line"));
        if (const auto leftOut = relaysLeftOut(*m_table, m_options))
            m_progress.event(*leftOut);
    }
    m_show.run(m_table, passes);
}

int exitStatusOf(ShowEnd end)
{
    switch (end.kind) {
    case ShowEnd::Kind::Done:
        return kExitDone;
    case ShowEnd::Kind::TimerFailed:
        return kExitSystemError;
    case ShowEnd::Kind::ConnectionLost:
        return kExitConnectionLost;
    case ShowEnd::Kind::Signalled:
        break;
    }
    return 128 + end.signalNumber;
}

void PlayRun::stopOnSignal(int signalNumber)
{
    m_show.stopOnSignal(signalNumber);
}
