#pragma once

#include "burstlog.h"
#include "deadlineticks.h"
#include "headlessviews.h"
#include "playoptions.h"
#include "progress.h"
#include "session.h"
#include "writtenport.h"
#include "sessionshow.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// What keeps time in pellago-play: the port, the deadline ticks, the session and the live
// line. It lives on a thread of its own (ShowThread) and is built, driven and ended there; it
// runs nothing a client asks for. It says what changed through its hooks, on its own thread.
class Show : public QObject, public PlayEnvironment {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(const ShowSnapshot&)> published;
        std::function<void(int exitStatus)> ended;
    };

    // Throws UserError when the system gives no timer.
    Show(const PlayOptions& options, Progress& progress, Hooks hooks);

    // Opens the port; the message when it cannot.
    std::optional<std::string> open();
    // Closes it without a stop command, when the run ends before it began.
    void close();
    // Starts the ticks, playing the table when one is given; stopped and waiting otherwise.
    void run(const std::optional<StepTable>& table, std::int32_t repeatTarget);
    ShowSnapshot play(const StepTable& table, std::int32_t repeatTarget);
    ShowSnapshot stop();
    ShowSnapshot switchRelays(std::int32_t relayMask);
    void stopOnSignal(int signalNumber);
    ShowSnapshot snapshot() const;

    std::int64_t ticksDone() const override { return m_ticks.ticksDone(); }
    std::string portName() const override;
    PortState portState() const override;

    // "stopped by Ctrl+C", "stopped by SIGTERM", "stopped by SIGHUP".
    static std::string stoppedBy(int signalNumber);

private:
    void afterTicks(int dueTicks);
    std::string passText() const;
    void timerFailed(const std::string& message);
    void connectionLost();
    void retryOpen();
    void finish(int exitStatus, const std::string& message);
    void noticeChanges();
    void publish();
    Progress::Status liveStatus() const;
    std::unique_ptr<DevicePort> makePort();

    const PlayOptions& m_options;
    Progress& m_progress;
    Hooks m_hooks;
    WrittenPort* m_written = nullptr; // m_device as the port with its writer, which every format has
    std::unique_ptr<DevicePort> m_device;
    MemoryPageView m_pageView;
    NoStatusView m_statusView;
    DeadlineTicks m_ticks;
    Session m_session;
    SessionShow m_view{m_session, *this};
    QTimer m_retry;
    BurstLog m_byHand{[this](const std::string& line) { m_progress.event(line); }}; // a script's loop is two lines
    QTimer m_byHandEnd;
    bool m_lost = false;
    bool m_finished = false;
    std::int32_t m_reportedPasses = 0;
    bool m_wasPlaying = false;
};
