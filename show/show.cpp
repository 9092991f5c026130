#include "show.h"

#include "playercontrol.h"
#include "relaylamps.h"
#include "usererror.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

Show::Show(ShowSettings settings, ShowLog& log, Hooks hooks)
    : m_settings(std::move(settings)),
      m_log(log),
      m_hooks(std::move(hooks)),
      m_session(*m_settings.ports.front().format, BoardSettings{m_settings.relayCount(), m_settings.ports.front().board.address},
                m_unused, m_pageView, m_statusView, ".", m_sessionTicks)
{
    const bool named = m_settings.ports.size() > 1;
    for (std::size_t index = 0; index < m_settings.ports.size(); ++index) {
        ShowPort::Hooks portHooks;
        portHooks.note = [this] { return note(); };
        portHooks.lost = [this, index] { connectionLost(*m_ports[index]); };
        portHooks.back = [this, index] { portBack(*m_ports[index]); };
        m_ports.push_back(
            std::make_unique<ShowPort>(static_cast<int>(index) + 1, named, m_settings.ports[index], m_log, std::move(portHooks)));
    }
    if (!m_settings.rules.empty())
        m_guard.emplace(m_settings.rules);
    m_session.page().InitStepTable();
    m_session.setRelayOutput(this);
    m_ticks.start([this](int dueTicks) { ticked(dueTicks); });
    m_ticks.setClockSetHandler([this](std::chrono::nanoseconds moved) { clockSet(moved); });
    m_ticks.setTickLimit(m_settings.tickLimit);
    // Ticks are handed over as early as the port with the longest latency needs; each port's
    // writer waits for its own moment.
    std::chrono::milliseconds lead{0};
    for (const ShowPortSettings& port : m_settings.ports)
        lead = std::max(lead, port.latency);
    m_ticks.setLead(lead);
    for (const auto& port : m_ports)
        port->setLead(lead);
    m_ticks.setAfterTicks([this](int dueTicks) { afterTicks(dueTicks); });
    m_ticks.setFailureHandler([this](const std::string& message) { timerFailed(message); });
    m_burstsEnd.setSingleShot(true);
    connect(&m_burstsEnd, &QTimer::timeout, this, [this] {
        if (m_bursts.flush())
            m_burstsEnd.start(BurstLog::kQuiet);
    });
}

std::optional<std::string> Show::open()
{
    for (const auto& port : m_ports) {
        if (const std::optional<std::string> refused = port->open()) {
            if (!m_settings.reconnect) {
                close();
                return refused;
            }
            // The show starts without it and opens it once it is there.
            std::string said = *refused;
            if (said.ends_with('.'))
                said.pop_back();
            m_log.event(said + "; playing without " + port->label() + " and trying to open it every 0.5 s");
            port->retry();
            continue;
        }
        m_log.event(port->label() + " open");
    }
    publish();
    return std::nullopt;
}

void Show::close()
{
    for (const auto& port : m_ports)
        port->close();
}

// What goes with a state handed to the writers: the tick, the step, and, on a tick, its deadline.
WriterNote Show::note() const
{
    return WriterNote{m_ticks.ticksDone(), m_session.player().state().CurrentStep, m_ticks.handingOver(), std::nullopt};
}

// Every port is handed its part of the same state, with the same note, before any writes.
void Show::sendRelays(RelaySet relays)
{
    if (m_guard) {
        guardedSend(relays, true);
        return;
    }
    const WriterNote noted = note();
    for (const auto& port : m_ports)
        port->want(relays, noted);
}

// What the rules let through of what the sequence asks, on this tick. A switch held back goes
// out on a later tick, from afterTicks, without a new step.
void Show::guardedSend(RelaySet asked, bool newStep)
{
    m_asked = asked;
    const RelaySet allowed = m_guard->next(asked, m_ticks.ticksDone());
    for (const std::string& event : m_guard->takeEvents())
        burstLine(event, event);
    // A step's command goes out as always; between steps, only a change the rules let through.
    if (!newStep && allowed == m_letThrough)
        return;
    m_letThrough = allowed;
    const WriterNote noted = note();
    for (const auto& port : m_ports)
        port->want(m_letThrough, noted);
}

void Show::sendStop()
{
    if (m_guard) {
        m_guard->stop(m_ticks.ticksDone());
        m_asked = m_letThrough = RelaySet();
    }
    const WriterNote noted = note();
    for (const auto& port : m_ports)
        port->stop(noted);
}

ShowSnapshot Show::snapshot() const
{
    ShowSnapshot shown = m_view.snapshot();
    shown.frames = {};
    for (const auto& port : m_ports) {
        PortStatus status = port->status();
        shown.frames += status.frames;
        shown.ports.push_back(std::move(status));
    }
    shown.relays = relaysOnBoards();
    shown.wear = wear();
    shown.groupAt = m_group ? std::optional(m_group->at) : std::nullopt;
    return shown;
}

std::vector<RelayWear> Show::wear() const
{
    std::vector<RelayWear> relays;
    for (std::size_t index = 0; index < m_ports.size(); ++index) {
        const ShowPortSettings& port = m_ports[index]->settings();
        if (!port.wear)
            continue;
        for (int relay = 1; relay <= port.board.relays && port.firstRelay + relay - 1 <= RelaySet::kMost; ++relay) {
            const int inSequence = port.firstRelay + relay - 1;
            relays.push_back(RelayWear{inSequence, static_cast<int>(index) + 1, port.wear->operations(relay),
                                       m_settings.rules.ruleOf(inSequence).rated,
                                       m_guard ? m_guard->held()[static_cast<std::size_t>(inSequence - 1)] : 0});
        }
    }
    return relays;
}

RelaySet Show::relaysOnBoards() const
{
    return m_guard ? m_letThrough : m_session.relaysInForce();
}

FrameCounts Show::frameTotals() const
{
    FrameCounts totals;
    for (const auto& port : m_ports)
        totals += port->counters();
    return totals;
}

void Show::run(const std::optional<StepTable>& table, std::int32_t repeatTarget)
{
    if (table) {
        m_session.page().table() = *table;
        m_session.player().startTable(repeatTarget);
    }
    m_ticks.run();
    if (table) {
        m_wasPlaying = true;
        m_log.event(passText());
    }
    publish();
    m_log.show(liveStatus());
}

ShowSnapshot Show::play(const StepTable& table, std::int32_t repeatTarget)
{
    leaveGroupShow();
    m_view.play(table, repeatTarget);
    noticeChanges();
    m_log.show(liveStatus());
    return snapshot();
}

ShowSnapshot Show::playAt(const StepTable& table, std::int32_t repeatTarget, WallTime at)
{
    m_group = GroupPlay{table, repeatTarget, at};
    m_groupDue = true;
    m_ticks.followGrid(at);
    publish();
    return snapshot();
}

void Show::leaveGroupShow()
{
    m_group.reset();
    m_groupDue = false;
}

void Show::ticked(int dueTicks)
{
    if (m_groupDue && m_ticks.onGrid() && m_ticks.gridTick() >= 0) {
        m_groupDue = false;
        enterGroupShow();
        return;
    }
    if (m_sessionTicks.handOn)
        m_sessionTicks.handOn(dueTicks);
}

// On the tick the grid says: step 1 at the show's start, else the state a player started then
// would be in now.
void Show::enterGroupShow()
{
    const std::int64_t elapsed = m_ticks.gridTick();
    m_view.playFrom(m_group->table, m_group->repeatTarget, elapsed);
    if (elapsed == 0)
        return;
    const PlayerState& state = m_session.player().state();
    char late[32];
    std::snprintf(late, sizeof late, "%.1f s", static_cast<double>(elapsed) / 10.0);
    if (state.Running)
        m_log.event("on the group's grid " + std::string(late) + " after its start: pass " + std::to_string(state.RepeatCount + 1) +
                    ", step " + std::to_string(state.CurrentStep));
    else
        m_log.event("the group's show began " + std::string(late) + " ago and has ended; stopped");
}

void Show::clockSet(std::chrono::nanoseconds moved)
{
    const double seconds = std::chrono::duration<double>(moved).count();
    char size[48];
    std::snprintf(size, sizeof size, "%.3f s %s", std::abs(seconds), seconds >= 0 ? "forward" : "back");
    m_log.event(std::string("the clock was set ") + size + "; the ticks are on the group's grid again");
    // The next tick puts the step the grid says on the boards.
    if (m_group)
        m_groupDue = true;
}

ShowSnapshot Show::stop()
{
    leaveGroupShow();
    m_view.stop();
    noticeChanges();
    m_log.show(liveStatus());
    return snapshot();
}

ShowSnapshot Show::switchRelays(RelaySet relays)
{
    m_view.switchRelays(relays);
    burstLine("by hand", relays.empty() ? std::string("relays switched by hand: all off")
                                        : "relays switched by hand: " + relayNumbers(relays) + " on");
    publish();
    m_log.show(liveStatus());
    return snapshot();
}

void Show::burstLine(const std::string& kind, const std::string& text)
{
    m_bursts.line(kind, text);
    if (!m_burstsEnd.isActive())
        m_burstsEnd.start(BurstLog::kQuiet);
}

void Show::afterTicks(int dueTicks)
{
    if (dueTicks > 1)
        m_log.event("caught up " + std::to_string(dueTicks - 1) + " missed ticks (" + std::to_string(m_session.caughtUpCount()) +
                    " in all)");
    SequencePlayer& player = m_session.player();
    const bool running = player.state().Running;
    if (!m_settings.staysUp) {
        if (!running) {
            finish({}, "played " + passCount(player.state().RepeatCount));
            return;
        }
        if (m_settings.tickLimit && m_ticks.ticksDone() >= *m_settings.tickLimit) {
            player.StopSequence();
            finish({}, "stopped after " + std::to_string(*m_settings.tickLimit) + (*m_settings.tickLimit == 1 ? " tick" : " ticks"));
            return;
        }
    }
    if (m_guard && !m_finished)
        guardedSend(m_asked, false);
    if (m_ticks.ticksDone() % 10 == 0)
        noticeWear();
    noticeChanges();
    m_log.show(liveStatus());
}

void Show::noticeWear()
{
    for (const RelayWear& relay : wear()) {
        // 80 %: operations * 5 >= rated * 4, without the products, which overflow near the top.
        const int used = relay.operations >= relay.rated ? 100 : relay.operations >= relay.rated - relay.rated / 5 ? 80 : 0;
        int& said = m_wearSaid[static_cast<std::size_t>(relay.relay - 1)];
        if (used <= said)
            continue;
        said = used;
        m_log.event("relay " + std::to_string(relay.relay) + " has used " + std::to_string(used) + " % of its rated life (" +
                    std::to_string(relay.operations) + " of " + std::to_string(relay.rated) + (relay.rated == 1 ? " operation)" : " operations)"));
    }
}

// Says what changed since the last tick: a sequence began or ended, a pass began; and makes
// the new state known to the control side.
void Show::noticeChanges()
{
    const PlayerState& state = m_session.player().state();
    if (state.Running && (!m_wasPlaying || state.RepeatCount != m_reportedPasses)) {
        m_reportedPasses = state.RepeatCount;
        if (m_guard)
            m_guard->newPass();
        // A short pass played without end would fill the log: its passes are said as a burst.
        if (m_wasPlaying) {
            burstLine("pass", passText());
        } else {
            m_bursts.closeKind("pass");
            m_log.event(passText());
        }
    } else if (!state.Running && m_wasPlaying) {
        m_bursts.closeKind("pass");
        const bool allPlayed = state.RepeatTarget > 0 && state.RepeatCount >= state.RepeatTarget;
        m_log.event(allPlayed ? "stopped after " + passCount(state.RepeatCount) : "stopped in pass " + std::to_string(std::int64_t{state.RepeatCount} + 1));
    }
    m_wasPlaying = state.Running;
    publish();
}

void Show::publish()
{
    if (m_hooks.published)
        m_hooks.published(snapshot());
}

void Show::timerFailed(const std::string& message)
{
    m_session.player().StopSequence();
    close();
    m_log.error(message);
    m_finished = true;
    publish();
    m_hooks.ended({ShowEnd::Kind::TimerFailed});
}

void Show::connectionLost(ShowPort& port)
{
    // A loss found while the last frames left (a board unplugged at the very end) comes after
    // the show has ended, and changes nothing: no second end, no port opened again.
    if (m_finished)
        return;
    if (!m_settings.reconnect) {
        m_ticks.stop();
        m_log.error("Lost the connection to " + port.label() + ".");
        m_finished = true;
        // The boards still there switch every relay off before their ports close, as at any end;
        // the lost one is closed already and keeps what it last heard.
        m_session.player().StopSequence();
        close();
        publish();
        m_hooks.ended({ShowEnd::Kind::ConnectionLost});
        return;
    }
    m_log.event("lost the connection to " + port.label() + "; trying to open it again every 0.5 s");
    port.retry();
    publish();
}

void Show::portBack(ShowPort& port)
{
    if (m_finished) {
        port.close();
        return;
    }
    m_log.event(port.label() + " open again");
    // The board gets the state of the tick due this moment: a tick whose deadline has passed is
    // counted first, and its own state, when a step begins on it, is the one in force.
    m_ticks.handOverDueTicks();
    publish();
    m_log.show(liveStatus());
}

void Show::stopOnSignal(int signalNumber)
{
    if (m_finished)
        return;
    m_session.player().StopSequence();
    finish({ShowEnd::Kind::Signalled, signalNumber}, stoppedBy(signalNumber));
}

std::string Show::stoppedBy(int signalNumber)
{
    return std::string("stopped by ") +
           (signalNumber == SIGINT ? "Ctrl+C" : signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP");
}

std::string Show::passText() const
{
    const PlayerState& state = m_session.player().state();
    return ::passText(std::int64_t{state.RepeatCount} + 1, state.RepeatTarget);
}

void Show::finish(ShowEnd end, const std::string& message)
{
    m_finished = true;
    m_ticks.stop();
    close();
    m_log.finish();
    m_bursts.closeAll(); // a burst's count is said before the last line
    m_log.event(message + "; " + endCounts());
    publish();
    m_hooks.ended(end);
}

// "12 frames sent, 2 dropped; /dev/ttyUSB0 released", port by port when there are several.
std::string Show::endCounts() const
{
    std::string counts;
    for (const auto& port : m_ports) {
        const FrameCounts frames = port->counters();
        const std::string word(port->settings().format->sentUnit());
        std::string said = std::to_string(frames.sent) + " " + word + (frames.sent == 1 ? "" : "s") + " sent" +
                           (frames.dropped > 0 ? ", " + std::to_string(frames.dropped) + " dropped" : "");
        if (m_ports.size() == 1)
            return said + "; " + port->label() + " released";
        counts += (counts.empty() ? "" : "; ") + port->label() + ": " + said;
    }
    return counts + "; every port released";
}

LiveStatus Show::liveStatus() const
{
    const PlayerState& state = m_session.player().state();
    LiveStatus shown;
    shown.playing = state.Running;
    shown.pass = std::int64_t{state.RepeatCount} + 1;
    shown.passes = state.RepeatTarget;
    shown.step = state.CurrentStep;
    shown.relays = relaysOnBoards();
    shown.countdown = state.Countdown;
    shown.frames = frameTotals();
    shown.relayCount = m_settings.relayCount();
    shown.caughtUp = m_session.caughtUpCount();
    if (m_ports.size() == 1) {
        const ShowPort& port = *m_ports.front();
        const ShowPortSettings& only = port.settings();
        if (!only.format->sendsEveryStep())
            shown.board = std::string(only.format->name()) + ", " + std::to_string(only.board.relays) + " relays";
        shown.port = port.label() + (port.lost() ? " lost, retrying" : " open");
        return shown;
    }
    shown.port = "ports:";
    for (std::size_t index = 0; index < m_ports.size(); ++index)
        shown.port += (index == 0 ? " " : ", ") + std::to_string(index + 1) + (m_ports[index]->lost() ? " lost" : " open");
    return shown;
}

std::string Show::portName() const
{
    return m_ports.front()->name();
}

PortState Show::portState() const
{
    return m_ports.front()->state();
}
