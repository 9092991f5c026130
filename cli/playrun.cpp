#include "playrun.h"

#include "linesettings.h"
#include "secretfile.h"
#include "sequencefile.h"
#include "textconversion.h"
#include "usererror.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSysInfo>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr std::chrono::milliseconds kRetryInterval{500};

// $XDG_<kind>_HOME/pellago/<name>, else ~/<fallback>/pellago/<name>.
std::string userPath(const char* variable, const char* fallback, const char* name)
{
    const char* base = std::getenv(variable);
    if (base != nullptr && *base == '/')
        return std::string(base) + "/pellago/" + name;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/" + fallback + "/pellago/" + name;
}

} // namespace

PlayRun::PlayRun(const PlayOptions& options, Progress& progress)
    : m_options(options),
      m_progress(progress),
      m_session(options.variant, m_device, m_pageView, m_statusView, ".", m_ticks),
      m_control(m_session, *this, options.variant, nullptr)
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
    if (!m_options.file.empty()) {
        try {
            NamedFileView file(m_options.file);
            LoadSequence(m_session.page(), file, m_session.player().RepeatTarget());
        } catch (const UserError& error) {
            m_progress.error(m_options.file + ": " + error.message());
            return kExitLoadFailed;
        }
        m_control.setSequenceName(std::filesystem::path(m_options.file).filename().string());
    }
    if (m_options.serving())
        if (const std::optional<int> refused = startServing())
            return refused;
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

std::optional<int> PlayRun::startServing()
{
    try {
        m_library.emplace(m_options.library.value_or(userPath("XDG_DATA_HOME", ".local/share", "sequences")));
        m_control.setLibrary(&*m_library);
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    if (m_options.listen)
        if (const std::optional<int> refused = startListening())
            return refused;
    if (m_options.mqtt)
        return startMqtt();
    return std::nullopt;
}

std::optional<int> PlayRun::startMqtt()
{
    MqttAdapter::Options mqtt;
    mqtt.broker.url = *m_options.mqtt;
    mqtt.broker.caFile = m_options.mqttCaFile;
    try {
        if (m_options.mqttPasswordFile)
            mqtt.broker.password = readSecretFile(*m_options.mqttPasswordFile);
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    mqtt.id = m_options.mqttId.value_or(mqttIdFrom(QSysInfo::machineHostName().toStdString()));
    mqtt.discoveryPrefix = m_options.mqttDiscovery;
    m_progress.event("MQTT: topics under pellago/" + mqtt.id + "/ on " + std::string(mqtt.broker.url.tls ? "mqtts://" : "mqtt://") +
                     mqtt.broker.url.host + ":" + std::to_string(mqtt.broker.url.port));
    m_mqtt = std::make_unique<MqttAdapter>(m_control, std::move(mqtt), [this](const std::string& line) { m_progress.event(line); });
    return std::nullopt;
}

std::optional<int> PlayRun::startListening()
{
    std::string token;
    try {
        const std::string tokenFile = m_options.tokenFile.value_or(userPath("XDG_STATE_HOME", ".local/state", "token"));
        token = readOrCreateSecretFile(tokenFile);
        m_tokenFile = tokenFile;
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    const ListenAddress& listen = *m_options.listen;
    const QHostAddress address(QString::fromStdString(listen.host));
    const std::string shownHost = listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
    m_http = std::make_unique<ControlHttpServer>(m_control, token);
    m_http->setLog([this](const QString& line) { m_progress.event(line.toStdString()); });
    const std::optional<QString> refused =
        address.isNull() ? std::optional<QString>(QStringLiteral("not an address")) : m_http->listenOn(address, listen.port);
    if (refused) {
        m_progress.error("Cannot listen on " + shownHost + ":" + std::to_string(listen.port) + " (" +
                         refused->toStdString() + ").");
        return kExitCannotListen;
    }
    const std::string page = "http://" + shownHost + ":" + std::to_string(m_http->port()) + "/";
    // The token goes only where its reader is the person at the terminal, never into a log.
    if (::isatty(STDOUT_FILENO) != 0 && !m_options.quiet)
        m_progress.event("control page: " + page + "#token=" + token);
    else
        m_progress.event("control API on " + page + " (the token is in " + m_tokenFile + ")");
    return std::nullopt;
}

void PlayRun::start()
{
    if (m_options.file.empty()) {
        // Listening without a file: greeted, stopped, waiting for the API.
        m_ticks.run();
        m_progress.show(status());
        return;
    }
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
    m_wasPlaying = true;
    m_progress.event(passText());
    m_control.changed();
    m_progress.show(status());
}

void PlayRun::afterTicks(int dueTicks)
{
    if (dueTicks > 1)
        m_progress.event("caught up " + std::to_string(dueTicks - 1) + " missed ticks (" +
                         std::to_string(m_session.caughtUpCount()) + " in all)");
    SequencePlayer& player = m_session.player();
    const bool running = player.state().Running;
    if (!m_options.serving()) {
        if (!running) {
            finish(kExitDone, "played " + std::to_string(player.state().RepeatCount) + " passes");
            return;
        }
        if (m_options.ticks && m_ticks.ticksDone() >= *m_options.ticks) {
            player.StopSequence();
            finish(kExitDone, "stopped after " + std::to_string(*m_options.ticks) + " ticks");
            return;
        }
    }
    noticeChanges();
    m_progress.show(status());
}

// Says what changed since the last tick: a sequence began (from the API) or ended, a pass
// began; and tells the control API's listeners.
void PlayRun::noticeChanges()
{
    const PlayerState& state = m_session.player().state();
    if (state.Running && (!m_wasPlaying || state.RepeatCount != m_reportedPasses)) {
        m_reportedPasses = state.RepeatCount;
        m_progress.event(passText());
    } else if (!state.Running && m_wasPlaying) {
        m_progress.event("stopped after " + std::to_string(state.RepeatCount) + " passes");
    }
    m_wasPlaying = state.Running;
    m_control.changed();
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
    m_control.changed();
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
    m_control.changed();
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
    shown.relays = m_session.relaysInForce();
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

PortState PlayRun::portState() const
{
    if (m_lost)
        return PortState::Lost;
    return m_session.link().settings().PortActive ? PortState::Open : PortState::Closed;
}
