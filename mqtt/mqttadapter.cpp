#include "mqttadapter.h"

#include "controljson.h"
#include "discoveryconfig.h"
#include "groupmembership.h"
#include "playercontrol.h"
#include "usererror.h"

#include <QMetaObject>
#include <QRandomGenerator>

#include <algorithm>
#include <mutex>

namespace {

// The relay number of a command/relay/<n> topic's last level.
int relayNumber(const std::string& level, int relays)
{
    const std::optional<int> relay = relayNumberOf(level);
    if (!relay)
        throw UserError("There is no relay '" + level + "' on this " + std::to_string(relays) + "-relay board.",
                        UserError::Kind::NotFound);
    return *relay;
}

} // namespace

MqttAdapter::MqttAdapter(PlayerControl& control, Options options, Log log, QObject* parent)
    : QObject(parent), m_control(control), m_options(std::move(options)), m_log(std::move(log))
{
    m_mailbox->adapter = this;
    m_options.broker.clientId = "pellago-" + m_options.id;
    m_options.broker.willTopic = topic("availability");
    std::vector<std::string> subscriptions{topic("command/play"), topic("command/stop"), topic("command/relay/+")};
    if (m_options.discoveryPrefix) {
        subscriptions.push_back(*m_options.discoveryPrefix + "/status");
        subscriptions.push_back(oldDiscoveryTopics(*m_options.discoveryPrefix, m_options.id));
    }
    if (m_options.groups)
        for (std::string& groupTopic : m_options.groups->subscriptions())
            subscriptions.push_back(std::move(groupTopic));
    m_announce.setSingleShot(true);
    connect(&m_announce, &QTimer::timeout, this, &MqttAdapter::publishDiscovery);

    m_subscription = m_control.subscribe([this](const ControlStatus& status) { publishStatus(status); },
                                         [this] {
                                             publishSequences();
                                             if (m_announced)
                                                 publishDiscovery(); // the select's options
                                         });

    // Everything the connection's thread reports is handed to this object's event loop through
    // the mailbox, which the destructor empties first: a connection's thread that outlives the
    // adapter (a connect that hangs) never touches it. Events still queued are dropped by Qt
    // with the object.
    auto post = [mailbox = m_mailbox](std::function<void()> work) {
        std::lock_guard lock(mailbox->mutex);
        if (mailbox->adapter != nullptr)
            QMetaObject::invokeMethod(mailbox->adapter, std::move(work), Qt::QueuedConnection);
    };
    BrokerConnection::Events events;
    events.connected = [this] { connected(); };
    events.stateChanged = [this](const std::string& state, bool needsAPerson) { m_log(state, needsAPerson); };
    events.message = [this](const std::string& messageTopic, const std::string& payload, bool retained) {
        received(messageTopic, payload, retained);
    };
    events.dropped = [this](std::size_t count) {
        m_log("MQTT: " + std::to_string(count) + (count == 1 ? " message" : " messages") +
                  " dropped in a flood; the newest of each topic was kept",
              false);
    };
    // What 1.2.0 left to move over, and a group's show, are never lost to a flood of other
    // messages; a flood of member messages costs only other member messages.
    std::vector<std::string> showTopics;
    if (m_options.groups)
        for (const std::string& group : m_options.groups->names()) {
            showTopics.push_back(GroupMembership::showTopic(group));
            m_showGates[showTopics.back()];
        }
    events.roomOf = [prefix = m_options.discoveryPrefix, id = m_options.id, showTopics](const std::string& messageTopic) {
        if (std::find(showTopics.begin(), showTopics.end(), messageTopic) != showTopics.end())
            return BrokerConnection::kGroupShowRoom;
        if (messageTopic.starts_with("pellago/group/") && messageTopic.find("/members/") != std::string::npos)
            return BrokerConnection::kGroupMemberRoom;
        if (prefix && isOldDiscoveryTopic(*prefix, id, messageTopic))
            return BrokerConnection::kMoveOverRoom;
        return BrokerConnection::kCommandRoom;
    };
    m_connection = std::make_unique<BrokerConnection>(m_options.broker, std::move(subscriptions), std::move(events), post);
    if (m_options.groups)
        m_options.groups->setPublisher([this](const std::string& messageTopic, const std::string& payload, bool retain) {
            m_connection->publish(messageTopic, payload, retain);
        });
}

MqttAdapter::~MqttAdapter()
{
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->adapter = nullptr;
    }
    m_control.unsubscribe(m_subscription);
    if (m_options.groups) {
        m_options.groups->setPublisher({});
        // A member that ends leaves its groups' lists.
        for (const std::string& group : m_options.groups->names())
            m_connection->publish(m_options.groups->memberTopic(group), "", true);
    }
    m_connection->publish(topic("availability"), "offline", true);
    // A broker that cannot be reached must not keep the program from ending.
    if (!m_connection->stop(std::chrono::seconds(2)))
        static_cast<void>(m_connection.release());
}

void MqttAdapter::connected()
{
    m_connection->publish(topic("availability"), "online", true);
    publishStatus(m_control.status());
    publishSequences();
    if (m_options.groups)
        m_options.groups->connected();
    if (m_options.discoveryPrefix) {
        m_announced = false;
        m_oldTopicsToClear.clear();
        m_oldTopicsCleared.clear();
        m_announce.start(kSettle);
    }
}

void MqttAdapter::publishStatus(const ControlStatus& status)
{
    m_connection->publish(topic("status"), statusJson(status).toStdString(), true);
}

void MqttAdapter::publishSequences()
{
    try {
        m_connection->publish(topic("sequences"), sequenceNamesJson(m_control.sequences()).toStdString(), true);
    } catch (const UserError&) {
        m_connection->publish(topic("sequences"), "[]", true);
    }
}

void MqttAdapter::refuse(const std::string& commandTopic, const std::string& message)
{
    m_log("MQTT " + commandTopic + " refused: " + withClosingFullStop(message), false);
    m_connection->publish(topic("error"), errorJson(message, commandTopic).toStdString(), false);
}

void MqttAdapter::showHeard(const std::string& messageTopic, const std::string& payload)
{
    ShowGate& gate = m_showGates.at(messageTopic);
    if (!gate.lastTaken.isValid() || gate.lastTaken.elapsed() >= kShowEvery.count()) {
        gate.lastTaken.start();
        m_options.groups->received(messageTopic, QByteArray::fromStdString(payload));
        return;
    }
    gate.waiting = payload; // the newest wins
    if (!gate.timer) {
        gate.timer = std::make_unique<QTimer>();
        gate.timer->setSingleShot(true);
        connect(gate.timer.get(), &QTimer::timeout, this, [this, messageTopic] {
            ShowGate& due = m_showGates.at(messageTopic);
            if (const std::optional<std::string> waiting = std::exchange(due.waiting, std::nullopt))
                showHeard(messageTopic, *waiting);
        });
    }
    if (!gate.timer->isActive())
        gate.timer->start(std::chrono::milliseconds(kShowEvery.count() - gate.lastTaken.elapsed()));
}

void MqttAdapter::received(const std::string& messageTopic, const std::string& payload, bool retained)
{
    if (m_options.discoveryPrefix) {
        if (messageTopic == *m_options.discoveryPrefix + "/status") {
            // Home Assistant has (re)started. One announcement answers a burst of births: none
            // while one is due, nor for a while after one (the announcement is retained anyway).
            const bool justAnnounced = m_lastAnnounced.isValid() && m_lastAnnounced.elapsed() < kQuietAfterAnnouncing.count();
            if (payload == "online" && !m_announce.isActive() && !justAnnounced)
                m_announce.start(std::chrono::milliseconds(
                    QRandomGenerator::global()->bounded(static_cast<int>(kLongestAnswerDelay.count()) + 1)));
            return;
        }
        if (isOldDiscoveryTopic(*m_options.discoveryPrefix, m_options.id, messageTopic)) {
            oldDiscoveryHeard(messageTopic, payload);
            return;
        }
    }
    // A group's show and its members' messages are states, retained by design.
    if (m_options.groups && m_showGates.contains(messageTopic)) {
        showHeard(messageTopic, payload);
        return;
    }
    if (m_options.groups && m_options.groups->received(messageTopic, QByteArray::fromStdString(payload)))
        return;
    try {
        // A retained command would be obeyed again on every reconnect and every restart. An
        // empty one is its sender clearing it.
        if (retained && payload.empty())
            return;
        if (retained)
            throw UserError("A retained command is ignored; publish commands without retain.");
        obey(messageTopic, payload);
    } catch (const UserError& error) {
        refuse(messageTopic, error.message());
    }
}

void MqttAdapter::obey(const std::string& messageTopic, const std::string& payload)
{
    const std::string relayPrefix = topic("command/relay/");
    if (messageTopic == topic("command/play")) {
        const PlayRequest request = parsePlayCommand(QByteArray::fromStdString(payload));
        m_control.play(request.sequence, request.repeat, "MQTT");
    } else if (messageTopic == topic("command/stop")) {
        m_control.stop("MQTT");
    } else if (messageTopic.starts_with(relayPrefix)) {
        const int relay = relayNumber(messageTopic.substr(relayPrefix.size()), m_control.status().board.relays);
        m_control.switchRelay(relay, parseRelayCommand(QByteArray::fromStdString(payload)));
    }
}

// As Home Assistant documents the move to a device announcement: each old topic is told to
// migrate, the device is announced, then the old topic is cleared. The entities keep their
// ids, history and automations.
void MqttAdapter::oldDiscoveryHeard(const std::string& oldTopic, const std::string& payload)
{
    if (payload.empty() || m_oldTopicsToClear.contains(oldTopic) || m_oldTopicsCleared.contains(oldTopic))
        return; // cleared, or our own migration notice coming back
    if (payload != kMigrateDiscovery)
        m_connection->publish(oldTopic, kMigrateDiscovery, true);
    m_oldTopicsToClear.insert(oldTopic);
    if (m_announced)
        publishDiscovery(); // heard late: announced again, then cleared
}

void MqttAdapter::publishDiscovery()
{
    m_announce.stop();
    const ControlStatus status = m_control.status();
    DiscoveryDevice device{m_options.id, status.board, status.version, {}, status.ports};
    try {
        for (const SequenceEntry& entry : m_control.sequences())
            device.sequences.push_back(entry.name);
    } catch (const UserError&) {
    }
    m_connection->publish(deviceDiscoveryTopic(*m_options.discoveryPrefix, m_options.id),
                          deviceDiscoveryConfig(device).toStdString(), true);
    m_announced = true;
    m_lastAnnounced.start();
    for (const std::string& oldTopic : m_oldTopicsToClear) {
        m_connection->publish(oldTopic, "", true);
        m_oldTopicsCleared.insert(oldTopic);
    }
    if (!m_oldTopicsToClear.empty())
        m_log("moved " + std::to_string(m_oldTopicsToClear.size()) + " Home Assistant entities of 1.2.0 to one device announcement",
              false);
    m_oldTopicsToClear.clear();
}
