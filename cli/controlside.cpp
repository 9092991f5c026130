#include "controlside.h"

#include "schedulenext.h"
#include "secretfile.h"
#include "userfolders.h"
#include "usererror.h"

#include <QHostAddress>
#include <QSysInfo>

#include <unistd.h>

ControlSide::ControlSide(const PlayOptions& options, Progress& progress, PlayerControl& control)
    : m_options(options), m_progress(progress), m_control(control)
{
}

ControlSide::~ControlSide()
{
    m_schedule.reset();
    m_mqtt.reset();
    m_http.reset();
    m_control.setLibrary(nullptr);
}

std::optional<int> ControlSide::start()
{
    const std::string folder = m_options.library.value_or(userFolder(UserFolderKind::Data, "sequences"));
    try {
        m_library.emplace(folder, m_options.libraryMax.value_or(SequenceLibrary::kDefaultMostFiles));
        m_control.setLibrary(&*m_library);
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    followLibraryFolder(folder);
    if (m_options.listen)
        if (const std::optional<int> refused = startListening())
            return refused;
    if (m_options.mqtt)
        if (const std::optional<int> refused = startMqtt())
            return refused;
    return startSchedule();
}

std::optional<int> ControlSide::startSchedule()
{
    Schedule schedule;
    try {
        schedule = readSchedule(scheduleFilePath(m_options.scheduleFile), m_options.location);
        m_schedule = std::make_unique<ScheduleRunner>(m_control, [this](const std::string& line) { m_progress.event(line); });
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    if (!schedule.entries.empty())
        m_progress.event("schedule: " + std::to_string(schedule.entries.size()) + (schedule.entries.size() == 1 ? " entry" : " entries") +
                         " from " + scheduleFilePath(m_options.scheduleFile));
    m_schedule->setSchedule(std::move(schedule));
    return std::nullopt;
}

std::optional<int> ControlSide::startMqtt()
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
    m_mqtt = std::make_unique<MqttAdapter>(m_control, std::move(mqtt), [this](const std::string& line, bool needsAPerson) {
        if (needsAPerson)
            m_progress.alert(line);
        else
            m_progress.event(line);
    });
    return std::nullopt;
}

std::optional<int> ControlSide::startListening()
{
    std::string token;
    try {
        const std::string tokenFile = m_options.tokenFile.value_or(userFolder(UserFolderKind::State, "token"));
        token = readOrCreateTokenFile(tokenFile);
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

// Files copied into the folder, replaced or removed by hand are noticed within a second: a
// burst of changes (a copy of many files) is read once, 300 ms after it quietens.
void ControlSide::followLibraryFolder(const std::string& folder)
{
    m_libraryQuiet.setSingleShot(true);
    m_libraryQuiet.setInterval(300);
    connect(&m_libraryQuiet, &QTimer::timeout, this, [this] { m_control.libraryFolderChanged(); });
    connect(&m_libraryWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_libraryQuiet.start(); });
    if (!m_libraryWatcher.addPath(QString::fromStdString(folder)))
        m_progress.event("note: changes made by hand in " + folder + " are noticed only through the API");
    m_control.libraryFolderChanged();
}

