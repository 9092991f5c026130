#pragma once

#include "burstlog.h"
#include "controlhttpserver.h"
#include "groupmembership.h"
#include "mqttadapter.h"
#include "playercontrol.h"
#include "playoptions.h"
#include "progress.h"
#include "schedulerunner.h"
#include "schedulestore.h"
#include "sequencelibrary.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

// The control side of a pellago-play that stays up (--listen, --mqtt, --schedule), wired on the
// control core: the sequence library and its folder's watcher, the HTTP server with its token,
// the MQTT adapter, and the schedule. It lives on the main thread; the show never waits for it.
class ControlSide : public QObject {
    Q_OBJECT

public:
    ControlSide(const PlayOptions& options, Progress& progress, PlayerControl& control);
    // The transports go before the library they serve.
    ~ControlSide() override;

    // Opens the library and starts each transport asked for; the exit status when one cannot.
    std::optional<int> start();

private:
    void followLibraryFolder(const std::string& folder);
    std::optional<int> startListening();
    std::optional<int> startMqtt();
    std::optional<int> startSchedule();
    void followScheduleFile(const std::string& path);

    const PlayOptions& m_options;
    Progress& m_progress;
    PlayerControl& m_control;
    std::optional<SequenceLibrary> m_library;
    QFileSystemWatcher m_libraryWatcher;
    QTimer m_libraryQuiet;
    std::unique_ptr<ControlHttpServer> m_http;
    std::string m_tokenFile;
    std::unique_ptr<GroupMembership> m_groups;
    // What a flood of a group's shows makes a member say (a sequence it lacks, again and again)
    // costs the log a few lines and a count.
    BurstLog m_groupAlerts{[this](const std::string& line) { m_progress.alert(line); }};
    QTimer m_groupAlertsEnd;
    std::unique_ptr<MqttAdapter> m_mqtt;
    std::unique_ptr<ScheduleRunner> m_schedule;
    std::unique_ptr<ScheduleStore> m_scheduleStore;
    QFileSystemWatcher m_scheduleWatcher;
    QTimer m_scheduleQuiet;
};
