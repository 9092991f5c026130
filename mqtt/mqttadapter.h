#pragma once

#include "brokerconnection.h"

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class GroupMembership;
class PlayerControl;
struct ControlStatus;

// The control core on MQTT, a thin adapter like the HTTP one: under pellago/<id>/ it keeps a
// retained availability (with a last will), status and list of sequences, takes
// command/play, command/stop and command/relay/<n>, and publishes refusals to error. A command
// that arrives retained is never obeyed: it would play again on every reconnect. With
// discovery, Home Assistant finds one device with all its entities by itself, moved over from
// the per-entity announcements of 1.2.0. Runs on the player's event loop; the broker is spoken
// to only from the connection's own thread.
class MqttAdapter : public QObject {
    Q_OBJECT

public:
    struct Options {
        BrokerConnection::Settings broker; // clientId and willTopic are filled in
        std::string id;
        std::optional<std::string> discoveryPrefix;
        GroupMembership* groups = nullptr; // the groups' shows and members, when it is a member of any
    };
    // A line for the log; needsAPerson when it is said even to a quiet player.
    using Log = std::function<void(const std::string& line, bool needsAPerson)>;

    // How long after connecting the device is announced: time for the broker to hand over
    // what 1.2.0 left retained, so that it is moved over first.
    static constexpr std::chrono::milliseconds kSettle{1000};
    // Home Assistant's restart is answered after a random delay up to this, so that many
    // players do not answer at once.
    static constexpr std::chrono::milliseconds kLongestAnswerDelay{3000};
    // Births heard this soon after an announcement are answered by it already.
    static constexpr std::chrono::milliseconds kQuietAfterAnnouncing{5000};

    MqttAdapter(PlayerControl& control, Options options, Log log, QObject* parent = nullptr);
    // Says "offline" (retained) and disconnects.
    ~MqttAdapter() override;

    std::string topic(const std::string& leaf) const { return "pellago/" + m_options.id + "/" + leaf; }

private:
    void connected();
    void received(const std::string& topic, const std::string& payload, bool retained);
    void obey(const std::string& topic, const std::string& payload);
    void publishStatus(const ControlStatus& status);
    void publishSequences();
    void publishDiscovery();
    void oldDiscoveryHeard(const std::string& topic, const std::string& payload);
    void refuse(const std::string& topic, const std::string& message);
    void showHeard(const std::string& topic, const std::string& payload);

    // Where the connection's thread hands over what it reports, while the adapter lives.
    struct Mailbox {
        std::mutex mutex;
        MqttAdapter* adapter = nullptr;
    };

    PlayerControl& m_control;
    std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
    Options m_options;
    Log m_log;
    int m_subscription = 0;
    QTimer m_announce;
    bool m_announced = false;                // the device was announced since the connection began
    QElapsedTimer m_lastAnnounced;
    std::set<std::string> m_oldTopicsToClear; // 1.2.0's announcements, told to migrate
    std::set<std::string> m_oldTopicsCleared;
    // A group's shows are taken at most every kShowEvery, the newest of a flood after the wait:
    // any client may publish them, and each one plays.
    static constexpr std::chrono::milliseconds kShowEvery{250};
    struct ShowGate {
        QElapsedTimer lastTaken;
        std::optional<std::string> waiting;
        std::unique_ptr<QTimer> timer;
    };
    std::map<std::string, ShowGate> m_showGates;
    std::unique_ptr<BrokerConnection> m_connection;
};
