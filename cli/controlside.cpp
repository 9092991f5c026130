/*
 * Starts and ties together the parts that let a running player be controlled from outside. start()
 * opens the library first, then the HTTP server, MQTT and the schedule, and stops at the first
 * that fails, with an exit status. The order matters: later steps hand their objects to the HTTP
 * server if it exists. These parts hold plain pointers and references to one another, which the
 * destructor's order respects. File watchers and single-shot timers turn bursts of folder changes
 * into one call each.
 */
#include "controlside.h"

#include "schedulenext.h"
#include "secretfile.h"
#include "userfolders.h"
#include "usererror.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSysInfo>

#include <unistd.h>

#include <filesystem>

// The three references are kept, not copied, so their objects must outlive this one.
ControlSide::ControlSide(const PlayOptions& options, Progress& progress, PlayerControl& control)
    : m_options(options), m_progress(progress), m_control(control)
{
}

ControlSide::~ControlSide()
{
    // MQTT and HTTP were given pointers to the groups, and HTTP one to the schedule store, so both
    // go first. The groups write to the alert log, which is closed after them, and the store
    // refers to the runner, so it goes before it. The library itself is still alive when the
    // control is told to let go of it.
    m_mqtt.reset();
    m_http.reset();
    m_groups.reset();
    m_groupAlerts.closeAll();
    m_scheduleStore.reset();
    m_schedule.reset();
    m_control.setLibrary(nullptr);
}

// Returns nothing on success. After a failure, what was already started stays up until the
// destructor runs.
std::optional<int> ControlSide::start()
{
    const std::string folder = libraryFolderPath(m_options.library);
    try {
        m_library.emplace(folder, m_options.libraryMax.value_or(SequenceLibrary::kDefaultMostFiles));
        // The control gets the address of the object inside the optional, so the library must not
        // be replaced while the control uses it.
        m_control.setLibrary(&*m_library);
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    // Must follow setLibrary(), because it reports a folder change to the control at once.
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
    const std::string path = scheduleFilePath(m_options.scheduleFile);
    try {
        m_schedule = std::make_unique<ScheduleRunner>(m_control, [this](const std::string& line) { m_progress.event(line); });
        // The store works on the runner by reference, so the runner is made first.
        m_scheduleStore = std::make_unique<ScheduleStore>(path, m_options.location, *m_schedule,
                                                          [this](const std::string& line) { m_progress.event(line); });
        m_scheduleStore->load(); // a line it cannot take ends the program before the port is touched
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    if (m_http)
        m_http->setSchedule(m_scheduleStore.get());
    // Begun once the show runs, so that an entry whose window is open starts on a show that
    // ticks, its ports open.
    QTimer::singleShot(0, this, [this, path] {
        // Runs from the event loop, after start() has returned. The timer is tied to this object
        // and does not fire once it is destroyed.
        m_scheduleStore->begin();
        const std::size_t entries = m_schedule->schedule().entries.size();
        if (entries > 0)
            m_progress.event("schedule: " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") + " from " + path);
        // A sequence the schedule names but the library lacks only raises an alert; the schedule
        // goes on.
        for (const std::string& missing : sequencesNotInLibrary(m_schedule->schedule(), libraryFolderPath(m_options.library)))
            m_progress.alert("schedule, " + missing);
    });
    followScheduleFile(path);
    return std::nullopt;
}

// A change made to the schedule by hand (an editor saves a new file in its place) is read again
// once the folder is quiet.
void ControlSide::followScheduleFile(const std::string& path)
{
    const QString file = QString::fromStdString(path);
    // A bare file name is in the working folder.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const QString folder = QString::fromStdString(parent.empty() ? std::string(".") : parent);
    m_scheduleQuiet.setSingleShot(true);
    m_scheduleQuiet.setInterval(300);
    // Each change restarts the single-shot timer, so this runs 300 ms after the last one.
    connect(&m_scheduleQuiet, &QTimer::timeout, this, [this, file] {
        m_scheduleStore->fileChanged();
        // The watcher drops a file that is removed or replaced, so the path has to be added again
        // or later edits in place would go unseen.
        if (!m_scheduleWatcher.files().contains(file) && QFileInfo::exists(file))
            m_scheduleWatcher.addPath(file); // a new file in its place
    });
    // Both signals are needed: the folder's tells of files created, renamed or removed, the file's
    // own of content rewritten in place.
    connect(&m_scheduleWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_scheduleQuiet.start(); });
    connect(&m_scheduleWatcher, &QFileSystemWatcher::fileChanged, this, [this] { m_scheduleQuiet.start(); });
    // Made now when it is not there, so that a file put there later by hand is seen too.
    std::error_code ignored;
    // The error code keeps this from throwing; if the folder cannot be made, watching it fails
    // just below and the note is written.
    std::filesystem::create_directories(folder.toStdString(), ignored);
    if (!m_scheduleWatcher.addPath(folder))
        m_progress.event(std::string("note: changes made by hand to ") + path +
                         (m_options.listen ? " are noticed only through the API" : " are not noticed; restart the player to read them"));
    // A file that is not there yet is added later by the timer's handler, once the folder's signal
    // has told of it.
    if (QFileInfo::exists(file))
        m_scheduleWatcher.addPath(file);
}

std::optional<int> ControlSide::startMqtt()
{
    MqttAdapter::Options mqtt;
    mqtt.broker.url = *m_options.mqtt;
    mqtt.broker.caFile = m_options.mqttCaFile;
    try {
        // The password is read before anything is built, so an unreadable file ends the start with
        // no adapter made.
        if (m_options.mqttPasswordFile)
            mqtt.broker.password = readSecretFile(*m_options.mqttPasswordFile);
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    mqtt.id = m_options.mqttId.value_or(mqttIdFrom(QSysInfo::machineHostName().toStdString()));
    mqtt.discoveryPrefix = m_options.mqttDiscovery;
    if (!m_options.groups.empty()) {
        // Made before the adapter, whose options carry a pointer to it.
        m_groups = std::make_unique<GroupMembership>(m_control, mqtt.id, m_options.groups);
        m_groupAlertsEnd.setSingleShot(true);
        connect(&m_groupAlertsEnd, &QTimer::timeout, this, [this] {
            // Starts another quiet period as long as flush() returns true; otherwise the timer
            // rests until the next alert.
            if (m_groupAlerts.flush())
                m_groupAlertsEnd.start(BurstLog::kQuiet);
        });
        m_groups->setLog([this](const std::string& line, bool needsAPerson) {
            if (!needsAPerson) {
                m_progress.event(line);
                return;
            }
            m_groupAlerts.line(line, line);
            // A running timer is left alone, so a steady flood of alerts cannot keep putting off
            // the flush.
            if (!m_groupAlertsEnd.isActive())
                m_groupAlertsEnd.start(BurstLog::kQuiet);
        });
        mqtt.groups = m_groups.get();
        // The server is already there if it was asked for, as start() listens before it turns to
        // MQTT.
        if (m_http)
            m_http->setGroups(m_groups.get());
    }
    // Only scheme, host and port of the broker are shown, never the password. The line comes
    // before the adapter is made because the options are moved into it.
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
        // Kept for the message below, which names the file instead of showing the token.
        m_tokenFile = tokenFile;
    } catch (const UserError& error) {
        m_progress.error(error.message());
        return kExitUsage;
    }
    const ListenAddress& listen = *m_options.listen;
    // Takes a literal address only: a host name is not looked up, leaves the address null and is
    // refused below.
    const QHostAddress address(QString::fromStdString(listen.host));
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" is shown as
    // "[::1]".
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
    // The token is added to this address after "#", a part that browsers do not send to the server
    // in the request.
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
    // A folder that cannot be watched costs a note, not the start.
    if (!m_libraryWatcher.addPath(QString::fromStdString(folder)))
        m_progress.event("note: changes made by hand in " + folder + " are noticed only through the API");
    // The watcher tells only of later changes, so the folder's present content is announced once
    // by hand, without the quiet delay.
    m_control.libraryFolderChanged();
}

