#pragma once

#include "burstlog.h"
#include "commandsink.h"
#include "deadlineticks.h"
#include "headlessviews.h"
#include "relayguard.h"
#include "session.h"
#include "sessionshow.h"
#include "showlog.h"
#include "showport.h"
#include "showsettings.h"
#include "unusedport.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What keeps time in pellago-play: the deadline ticks, the session, and the ports with their
// writers. Each tick hands every port its part of the state at the same moment. It lives on a
// thread of its own (ShowThread) and is built, driven and ended there; it runs nothing a client
// asks for. It says what changed through its hooks, on its own thread.
class Show : public QObject, public PlayEnvironment, private CommandSink {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(const ShowSnapshot&)> published;
        std::function<void(ShowEnd)> ended;
    };

    // Throws UserError when the system gives no timer.
    Show(ShowSettings settings, ShowLog& log, Hooks hooks);

    // Opens the ports; the message when one cannot be opened and the show may not go on
    // without it.
    std::optional<std::string> open();
    // Closes them without a stop command, when the run ends before it began.
    void close();
    // Starts the ticks, playing the table when one is given; stopped and waiting otherwise.
    void run(const std::optional<StepTable>& table, std::int32_t repeatTarget);
    ShowSnapshot play(const StepTable& table, std::int32_t repeatTarget);
    // A group's show: step 1 at the instant, every later tick on its grid of the wall clock.
    ShowSnapshot playAt(const StepTable& table, std::int32_t repeatTarget, WallTime at);
    ShowSnapshot stop();
    ShowSnapshot switchRelays(RelaySet relays);
    void stopOnSignal(int signalNumber);
    ShowSnapshot snapshot() const;

    std::int64_t ticksDone() const override { return m_ticks.ticksDone(); }
    std::string portName() const override;
    PortState portState() const override;

    // "stopped by Ctrl+C", "stopped by SIGTERM", "stopped by SIGHUP".
    static std::string stoppedBy(int signalNumber);

private:
    void sendRelays(RelaySet relays) override;
    void sendStop() override;
    WriterNote note() const;

    void afterTicks(int dueTicks);
    std::string passText() const;
    void timerFailed(const std::string& message);
    void connectionLost(ShowPort& port);
    void portBack(ShowPort& port);
    void finish(ShowEnd end, const std::string& message);
    std::string endCounts() const;
    // Every port's counters added up, for the live line.
    FrameCounts frameTotals() const;
    void noticeChanges();
    void publish();
    LiveStatus liveStatus() const;

    const ShowSettings m_settings;
    ShowLog& m_log;
    Hooks m_hooks;
    std::vector<std::unique_ptr<ShowPort>> m_ports;
    UnusedPort m_unused; // the session's own link: every port here has its writer instead
    MemoryPageView m_pageView;
    NoStatusView m_statusView;
    DeadlineTicks m_ticks;
    // Where the session hears the ticks: handed on, except the one on which a group's show is
    // entered.
    struct TicksForSession : TickSource {
        void start(std::function<void(int dueTicks)> onTicks) override { handOn = std::move(onTicks); }
        std::function<void(int)> handOn;
    } m_sessionTicks;
    void ticked(int dueTicks);
    Session m_session;
    SessionShow m_view{m_session, *this};
    // Lines that may come in floods (a script's loop of relays by hand, a short pass that holds a
    // switch every time) are said a few times and then counted.
    void burstLine(const std::string& kind, const std::string& text);
    BurstLog m_bursts{[this](const std::string& line) { m_log.event(line); }};
    QTimer m_burstsEnd;
    bool m_finished = false;
    // Between the sequence and the ports when there are rules: what the sequence asks for, and
    // what was last let through.
    void guardedSend(RelaySet asked, bool newStep);
    std::optional<RelayGuard> m_guard;
    // Says once when a relay passes 80 % and 100 % of its rated life.
    void noticeWear();
    std::vector<RelayWear> wear() const;
    // What the boards were handed: with rules, what the guard let through.
    RelaySet relaysOnBoards() const;
    std::array<int, RelaySet::kMost> m_wearSaid{}; // per relay of the sequence: 0, 80 or 100
    // The group's show this player follows, and whether it is to be entered (again) on the next
    // tick of its grid: at its start, on joining late, after the clock was set.
    struct GroupPlay {
        StepTable table;
        std::int32_t repeatTarget = 0;
        WallTime at;
    };
    std::optional<GroupPlay> m_group;
    bool m_groupDue = false;
    void enterGroupShow();
    void clockSet(std::chrono::nanoseconds moved);
    void leaveGroupShow();
    RelaySet m_asked;
    RelaySet m_letThrough;
    std::int32_t m_reportedPasses = 0;
    bool m_wasPlaying = false;
};
