#include "playrun.h"

#include "linesettings.h"
#include "sequencefile.h"
#include "textconversion.h"
#include "usererror.h"

#include <QCoreApplication>

#include <chrono>

namespace {

constexpr std::chrono::milliseconds kRetryInterval{500};

} // namespace

PlayRun::PlayRun(const PlayOptions& options, Progress& progress)
    : m_options(options),
      m_progress(progress),
      m_session(options.variant, m_device, m_pageView, m_statusView, ".", m_ticks)
{
    m_session.page().InitStepTable();
    if (m_options.device)
        m_device.setDevicePath(*m_options.device);
    m_ticks.setTickLimit(m_options.ticks);
    m_ticks.setAfterTicks([this](int dueTicks) { afterTicks(dueTicks); });
    m_ticks.setFailureHandler([this](const std::string& message) { timerFailed(message); });
    m_session.setCommandObserver([this](std::string_view bytes, Delivery delivery) {
        m_progress.commandSent(m_ticks.ticksDone(), m_session.player().state().CurrentStep, bytes, delivery);
        followWrites(delivery);
    });
    m_session.link().setConnectionLostObserver([this] { connectionLost(); });
    connect(&m_signals, &TerminationSignals::received, this, &PlayRun::stopOnSignal);
    m_retry.setInterval(kRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &PlayRun::retryOpen);
}

std::optional<int> PlayRun::prepare()
{
    if (!m_signals.failure().empty())
        m_progress.error("warning: " + m_signals.failure());
    try {
        NamedFileView file(m_options.file);
        LoadSequence(m_session.page(), file, m_session.player().RepeatTarget());
    } catch (const UserError& error) {
        m_progress.error(m_options.file + ": " + error.message());
        return kExitLoadFailed;
    }
    // Ended while loading: the port is never touched.
    if (const std::optional<int> signalNumber = m_signals.takePending()) {
        m_progress.event(stoppedBy(*signalNumber) + " before the port was opened");
        return 128 + *signalNumber;
    }
    SerialLink& link = m_session.link();
    link.OpenComm(m_options.com.value_or(kStartupPortNumber), kLineBufferSize, kLineBufferSize, kLineBaud, kLineDataBits,
                  kLineParityNone, kLineStopBits);
    try {
        link.PortActivate();
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitPortRefused;
    }
    m_device.keepDeviceKind();
    m_progress.event(portName() + " open");
    return std::nullopt;
}

void PlayRun::start()
{
    const std::string repeatText =
        m_options.repeatText.value_or(IntToStr(m_session.player().RepeatTarget()));
    try {
        m_session.player().StartSequence(repeatText);
    } catch (const UserError& error) {
        m_session.link().CloseComm();
        m_progress.error(error.message());
        QCoreApplication::exit(kExitLoadFailed);
        return;
    }
    m_ticks.run();
    m_progress.event(passText());
    m_progress.show(status());
}

void PlayRun::afterTicks(int dueTicks)
{
    if (dueTicks > 1)
        m_progress.event("caught up " + std::to_string(dueTicks - 1) + " missed ticks (" +
                         std::to_string(m_session.caughtUpCount()) + " in all)");
    SequencePlayer& player = m_session.player();
    if (!player.state().Running) {
        finish(kExitDone, "played " + std::to_string(player.state().RepeatCount) + " passes");
        return;
    }
    if (m_options.ticks && m_ticks.ticksDone() >= *m_options.ticks) {
        player.StopSequence();
        finish(kExitDone, "stopped after " + std::to_string(*m_options.ticks) + " ticks");
        return;
    }
    if (player.state().RepeatCount != m_reportedPasses) {
        m_reportedPasses = player.state().RepeatCount;
        m_progress.event(passText());
    }
    m_progress.show(status());
}

void PlayRun::timerFailed(const std::string& message)
{
    m_session.player().StopSequence();
    m_retry.stop();
    m_session.link().CloseComm();
    m_progress.error(message);
    QCoreApplication::exit(kExitSystemError);
}

void PlayRun::connectionLost()
{
    if (!m_options.reconnect) {
        m_ticks.stop();
        m_progress.error("Lost the connection to " + portName() + ".");
        QCoreApplication::exit(kExitConnectionLost);
        return;
    }
    m_lost = true;
    m_progress.event("lost the connection to " + portName() + "; trying to open it again every 0.5 s");
    m_retry.start();
}

void PlayRun::retryOpen()
{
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
    const std::int64_t sentBefore = m_session.sentCount() + m_session.droppedCount();
    m_ticks.handOverDueTicks();
    if (m_session.sentCount() + m_session.droppedCount() == sentBefore && !m_finished)
        m_session.sendCommandInForce();
    m_progress.show(status());
}

void PlayRun::stopOnSignal(int signalNumber)
{
    m_retry.stop();
    m_session.player().StopSequence();
    finish(128 + signalNumber, stoppedBy(signalNumber));
}

std::string PlayRun::stoppedBy(int signalNumber)
{
    return std::string("stopped by ") +
           (signalNumber == SIGINT ? "Ctrl+C" : signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP");
}

std::string PlayRun::passText() const
{
    const PlayerState& state = m_session.player().state();
    return "pass " + std::to_string(std::int64_t{state.RepeatCount} + 1) + " of " +
           (state.RepeatTarget > 0 ? std::to_string(state.RepeatTarget) : std::string("endless"));
}

void PlayRun::followWrites(Delivery delivery)
{
    if (delivery == Delivery::Failed && !m_writesFailing)
        m_progress.event("a write to " + portName() + " timed out or failed: commands are lost until it takes bytes again");
    else if (delivery == Delivery::Sent && m_writesFailing)
        m_progress.event(portName() + " takes commands again");
    if (delivery != Delivery::Dropped)
        m_writesFailing = delivery == Delivery::Failed;
}

void PlayRun::finish(int exitStatus, const std::string& message)
{
    m_finished = true;
    m_ticks.stop();
    m_retry.stop();
    m_session.link().CloseComm();
    m_progress.finish();
    m_progress.event(message + "; " + std::to_string(m_session.sentCount()) + " commands sent" +
                     (m_session.droppedCount() > 0 ? ", " + std::to_string(m_session.droppedCount()) + " dropped" : "") +
                     "; " + portName() + " released");
    QCoreApplication::exit(exitStatus);
}

Progress::Status PlayRun::status() const
{
    const PlayerState& state = m_session.player().state();
    Progress::Status shown;
    shown.pass = std::int64_t{state.RepeatCount} + 1;
    shown.passes = state.RepeatTarget;
    shown.step = state.CurrentStep;
    shown.relays = state.Running ? m_session.page().table()[state.CurrentStep].RelayMask : 0;
    shown.countdown = state.Countdown;
    shown.sent = m_session.sentCount();
    shown.dropped = m_session.droppedCount();
    shown.caughtUp = m_session.caughtUpCount();
    shown.port = portName() + (m_lost ? " lost, retrying" : " open");
    return shown;
}

std::string PlayRun::portName() const
{
    return m_device.displayName();
}
