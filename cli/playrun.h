#pragma once

#include "controlside.h"
#include "playercontrol.h"
#include "playoptions.h"
#include "progress.h"
#include "showthread.h"
#include "terminationsignals.h"

#include <QObject>

#include <memory>
#include <optional>

// The exit status a show's end gives the program.
int exitStatusOf(ShowEnd end);

// What the sequence sets that none of the ports' boards has a relay for, said as a play starts
// and in the dry run (see relaysWithoutPlace).
std::optional<std::string> relaysLeftOut(const StepTable& table, const PlayOptions& options);

// One run of pellago-play after its options were read, and what it does when: loads the file,
// starts the show on a thread of its own and opens the port there, follows the ending signals,
// and ends when the show does. With --listen or --mqtt it also starts the control side
// (ControlSide, on this thread) and stays up, stopped, between sequences.
class PlayRun : public QObject {
    Q_OBJECT

public:
    // Throws UserError when the system gives no timer.
    PlayRun(const PlayOptions& options, Progress& progress);
    ~PlayRun() override;

    // Loads and opens; returns the exit status when the run ends here, or nothing to go on.
    std::optional<int> prepare();
    // Sends the first step and starts the ticks; the event loop then serves until the end.
    void start();

private:
    bool priorityNoteSaidBefore() const;
    void stopOnSignal(int signalNumber);

    const PlayOptions& m_options;
    Progress& m_progress;
    TerminationSignals m_signals;
    std::optional<StepTable> m_table; // the file's, when one was given
    std::int32_t m_repeatTarget = 0;
    ShowThread m_show;
    PlayerControl m_control;
    std::unique_ptr<ControlSide> m_controlSide;
};
