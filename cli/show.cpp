#include "show.h"

#include "linesettings.h"
#include "playercontrol.h"
#include "relaylamps.h"
#include "usererror.h"

#include <algorithm>
#include <chrono>
#include <csignal>

namespace {

constexpr std::chrono::milliseconds kRetryInterval{500};

} // namespace

Show::Show(const PlayOptions& options, Progress& progress, Hooks hooks)
    : m_options(options),
      m_progress(progress),
      m_hooks(std::move(hooks)),
      m_device(makePort()),
      m_session(options.format(), options.boardSettings(), *m_device, m_pageView, m_statusView, ".", m_ticks)
{
    m_session.page().InitStepTable();
    m_session.setRelayOutput(m_written);
    if (m_options.device)
        m_device->setDevicePath(*m_options.device);
    m_ticks.setTickLimit(m_options.ticks);
    m_ticks.setAfterTicks([this](int dueTicks) { afterTicks(dueTicks); });
    m_ticks.setFailureHandler([this](const std::string& message) { timerFailed(message); });
    m_session.link().setConnectionLostObserver([this] { connectionLost(); });
    m_retry.setInterval(kRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &Show::retryOpen);
    m_byHandEnd.setSingleShot(true);
    connect(&m_byHandEnd, &QTimer::timeout, this, [this] {
        if (m_byHand.flush())
            m_byHandEnd.start(BurstLog::kQuiet);
    });
}

std::optional<std::string> Show::open()
{
    SerialLink& link = m_session.link();
    link.OpenComm(m_options.com.value_or(kStartupPortNumber), kLineBufferSize, kLineBufferSize, kLineBaud, kLineDataBits,
                  kLineParityNone, kLineStopBits);
    try {
        link.PortActivate();
    } catch (const UserError& error) {
        return error.message();
    }
    m_device->keepDeviceKind();
    m_progress.event(portName() + " open");
    publish();
    return std::nullopt;
}

void Show::close()
{
    m_session.link().CloseComm();
}

// Every board, the windows' own too, has a writer of its own on a thread of its own: no write
// ever runs on the show's thread.
std::unique_ptr<DevicePort> Show::makePort()
{
    WrittenPort::Hooks hooks;
    hooks.event = [this](const std::string& line) { m_progress.event(line); };
    hooks.post = [this](std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); };
    hooks.note = [this] { return BoardWriter::Note{m_ticks.ticksDone(), m_session.player().state().CurrentStep}; };
    hooks.frame = [this](const std::string& frame, bool sent, BoardWriter::Note note) {
        m_progress.commandSent(note.tick, note.step, frame, sent ? Delivery::Sent : Delivery::Failed);
    };
    auto port = std::make_unique<WrittenPort>(m_options.format(), m_options.boardSettings(), m_options.frameGap(), std::move(hooks));
    m_written = port.get();
    return port;
}

ShowSnapshot Show::snapshot() const
{
    ShowSnapshot shown = m_view.snapshot();
    shown.frames = m_written->counters();
    return shown;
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
        m_progress.event(passText());
    }
    publish();
    m_progress.show(liveStatus());
}

ShowSnapshot Show::play(const StepTable& table, std::int32_t repeatTarget)
{
    m_view.play(table, repeatTarget);
    noticeChanges();
    m_progress.show(liveStatus());
    return snapshot();
}

ShowSnapshot Show::stop()
{
    m_view.stop();
    noticeChanges();
    m_progress.show(liveStatus());
    return snapshot();
}

ShowSnapshot Show::switchRelays(std::int32_t relayMask)
{
    m_view.switchRelays(relayMask);
    m_byHand.line("by hand", relayMask == 0 ? std::string("relays switched by hand: all off")
                                            : "relays switched by hand: " + relayNumbers(relayMask) + " on");
    if (!m_byHandEnd.isActive())
        m_byHandEnd.start(BurstLog::kQuiet);
    publish();
    m_progress.show(liveStatus());
    return snapshot();
}

void Show::afterTicks(int dueTicks)
{
    if (dueTicks > 1)
        m_progress.event("caught up " + std::to_string(dueTicks - 1) + " missed ticks (" +
                         std::to_string(m_session.caughtUpCount()) + " in all)");
    SequencePlayer& player = m_session.player();
    const bool running = player.state().Running;
    if (!m_options.serving()) {
        if (!running) {
            finish(kExitDone, "played " + passCount(player.state().RepeatCount));
            return;
        }
        if (m_options.ticks && m_ticks.ticksDone() >= *m_options.ticks) {
            player.StopSequence();
            finish(kExitDone, "stopped after " + std::to_string(*m_options.ticks) + " ticks");
            return;
        }
    }
    noticeChanges();
    m_progress.show(liveStatus());
}

// Says what changed since the last tick: a sequence began or ended, a pass began; and makes
// the new state known to the control side.
void Show::noticeChanges()
{
    const PlayerState& state = m_session.player().state();
    if (state.Running && (!m_wasPlaying || state.RepeatCount != m_reportedPasses)) {
        m_reportedPasses = state.RepeatCount;
        m_progress.event(passText());
    } else if (!state.Running && m_wasPlaying) {
        m_progress.event("stopped after " + passCount(state.RepeatCount));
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
    m_retry.stop();
    m_session.link().CloseComm();
    m_progress.error(message);
    m_finished = true;
    publish();
    m_hooks.ended(kExitSystemError);
}

void Show::connectionLost()
{
    // A loss found while the last frames left (a board unplugged at the very end) comes after
    // the show has ended, and changes nothing: no second end, no port opened again.
    if (m_finished)
        return;
    if (!m_options.reconnect) {
        m_ticks.stop();
        m_progress.error("Lost the connection to " + portName() + ".");
        m_finished = true;
        m_hooks.ended(kExitConnectionLost);
        return;
    }
    m_lost = true;
    m_progress.event("lost the connection to " + portName() + "; trying to open it again every 0.5 s");
    m_retry.start();
    publish();
}

void Show::retryOpen()
{
    if (m_finished)
        return;
    try {
        m_session.link().PortActivate();
    } catch (const UserError&) {
        return; // not back yet
    }
    m_retry.stop();
    m_lost = false;
    m_progress.event(portName() + " open again");
    // The board gets the command of the tick due this moment: a tick whose deadline has passed
    // is counted first, and its own command, when a step begins on it, is the one in force.
    // The writer greets the board and sends it every relay of the state it was last handed.
    m_ticks.handOverDueTicks();
    publish();
    m_progress.show(liveStatus());
}

void Show::stopOnSignal(int signalNumber)
{
    if (m_finished)
        return;
    m_retry.stop();
    m_session.player().StopSequence();
    finish(128 + signalNumber, stoppedBy(signalNumber));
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

void Show::finish(int exitStatus, const std::string& message)
{
    m_finished = true;
    m_ticks.stop();
    m_retry.stop();
    m_session.link().CloseComm();
    m_progress.finish();
    const ShowSnapshot counted = snapshot();
    const std::string_view format = m_options.format().name();
    m_progress.event(message + "; " + std::to_string(counted.frames.sent) +
                     (format == "decimal" || format == "hex" ? " command" : " frame") + (counted.frames.sent == 1 ? "" : "s") + " sent" +
                     (counted.frames.dropped > 0 ? ", " + std::to_string(counted.frames.dropped) + " dropped" : "") + "; " + portName() +
                     " released");
    publish();
    m_hooks.ended(exitStatus);
}

Progress::Status Show::liveStatus() const
{
    const PlayerState& state = m_session.player().state();
    Progress::Status shown;
    shown.playing = state.Running;
    shown.pass = std::int64_t{state.RepeatCount} + 1;
    shown.passes = state.RepeatTarget;
    shown.step = state.CurrentStep;
    shown.relays = m_session.relaysInForce();
    shown.countdown = state.Countdown;
    const ShowSnapshot counted = snapshot();
    shown.frames = counted.frames;
    shown.relayCount = m_options.boardSettings().relays;
    if (!m_options.format().sendsEveryStep())
        shown.board = std::string(m_options.format().name()) + ", " + std::to_string(m_options.boardSettings().relays) + " relays";
    shown.caughtUp = m_session.caughtUpCount();
    shown.port = portName() + (m_lost ? " lost, retrying" : " open");
    return shown;
}

std::string Show::portName() const
{
    return m_device->displayName();
}

PortState Show::portState() const
{
    if (m_lost)
        return PortState::Lost;
    return m_session.link().settings().PortActive ? PortState::Open : PortState::Closed;
}
