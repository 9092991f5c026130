#pragma once

#include "deadlineticks.h"
#include "headlessviews.h"
#include "playoptions.h"
#include "progress.h"
#include "qtserialdevice.h"
#include "session.h"
#include "terminationsignals.h"

#include <QObject>
#include <QTimer>

// One run of pellago-play after its options were read: loads the file, opens the port, plays
// on absolute deadlines, follows a lost device and the ending signals, and says how it ended.
class PlayRun : public QObject {
    Q_OBJECT

public:
    // Throws UserError when the system gives no timer.
    PlayRun(const PlayOptions& options, Progress& progress);

    // Loads and opens; returns the exit status when the run ends here, or nothing to go on.
    std::optional<int> prepare();
    // Sends the first step and starts the ticks; the event loop then plays until exit.
    void start();

private:
    void afterTicks(int dueTicks);
    void followWrites(Delivery delivery);
    static std::string stoppedBy(int signalNumber);
    std::string passText() const;
    void timerFailed(const std::string& message);
    void connectionLost();
    void retryOpen();
    void stopOnSignal(int signalNumber);
    void finish(int status, const std::string& message);
    Progress::Status status() const;
    std::string portName() const;

    const PlayOptions& m_options;
    Progress& m_progress;
    QtSerialDevice m_device;
    MemoryPageView m_pageView;
    NoStatusView m_statusView;
    DeadlineTicks m_ticks;
    Session m_session;
    TerminationSignals m_signals;
    QTimer m_retry;
    std::int64_t m_reportedCaughtUp = 0;
    bool m_lost = false;
    bool m_writesFailing = false;
    bool m_finished = false;
    std::int32_t m_reportedPasses = 0;
};
