#include "mqttadapter.h"

#include "controljson.h"
#include "playercontrol.h"
#include "usererror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

namespace {

std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QString text(const std::string& bytes)
{
    return QString::fromStdString(bytes);
}

} // namespace

MqttAdapter::MqttAdapter(PlayerControl& control, Options options, std::function<void(const std::string&)> log,
                         QObject* parent)
    : QObject(parent), m_control(control), m_options(std::move(options)), m_log(std::move(log))
{
    m_options.broker.clientId = "pellago-" + m_options.id;
    m_options.broker.willTopic = topic("availability");
    std::vector<std::string> subscriptions{topic("command/play"), topic("command/stop")};
    if (m_options.discoveryPrefix)
        subscriptions.push_back(*m_options.discoveryPrefix + "/status");

    m_subscription = m_control.subscribe([this](const ControlStatus& status) { publishStatus(status); },
                                         [this] {
                                             publishSequences();
                                             if (m_options.discoveryPrefix)
                                                 publishDiscovery(); // the select's options
                                         });

    // Everything the connection's thread reports is handed to this object's event loop; a
    // message that arrives once the adapter has gone is dropped.
    QPointer<MqttAdapter> self(this);
    auto post = [self](std::function<void()> work) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, work = std::move(work)] {
                if (self)
                    work();
            }, Qt::QueuedConnection);
    };
    BrokerConnection::Events events;
    events.connected = [this] { connected(); };
    events.stateChanged = [this](const std::string& state) { m_log(state); };
    events.message = [this](const std::string& messageTopic, const std::string& payload) { received(messageTopic, payload); };
    m_connection = std::make_unique<BrokerConnection>(m_options.broker, std::move(subscriptions), std::move(events), post);
}

MqttAdapter::~MqttAdapter()
{
    m_control.unsubscribe(m_subscription);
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
    if (m_options.discoveryPrefix)
        publishDiscovery();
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
    m_log("MQTT " + commandTopic + " refused: " + withClosingFullStop(message));
    m_connection->publish(topic("error"), errorJson(message, commandTopic).toStdString(), false);
}

void MqttAdapter::received(const std::string& messageTopic, const std::string& payload)
{
    if (m_options.discoveryPrefix && messageTopic == *m_options.discoveryPrefix + "/status") {
        if (payload == "online")
            publishDiscovery(); // Home Assistant has (re)started
        return;
    }
    try {
        if (messageTopic == topic("command/play")) {
            const PlayRequest request = parsePlayCommand(QByteArray::fromStdString(payload));
            m_control.play(request.sequence, request.repeat);
        } else if (messageTopic == topic("command/stop")) {
            m_control.stop();
        }
    } catch (const UserError& error) {
        refuse(messageTopic, error.message());
    }
}

void MqttAdapter::publishDiscovery()
{
    const std::string& id = m_options.id;
    const std::string prefix = *m_options.discoveryPrefix;
    const ControlStatus status = m_control.status();
    const QJsonObject device{
        {"identifiers", QJsonArray{text("pellago_" + id)}},
        {"name", text("Pellago " + id)},
        {"manufacturer", "Pellago"},
        {"model", status.board.format == "hex"       ? QStringLiteral("PellagoHex (hexadecimal commands)")
                  : status.board.format == "decimal" ? QStringLiteral("Pellago (decimal commands)")
                                                     : text("pellago-play (" + status.board.format + " board)")},
        {"sw_version", text(status.version)},
    };
    const QString availability = text(topic("availability"));
    const QString statusTopic = text(topic("status"));
    const auto entity = [&](const char* component, const std::string& object, const char* name, QJsonObject config) {
        config.insert("name", name);
        config.insert("unique_id", text("pellago_" + id + "_" + object));
        config.insert("object_id", text("pellago_" + id + "_" + object));
        config.insert("availability_topic", availability);
        config.insert("device", device);
        m_connection->publish(prefix + "/" + component + "/pellago_" + id + "/" + object + "/config", compact(config), true);
    };

    QJsonArray options;
    try {
        for (const SequenceEntry& entry : m_control.sequences())
            options.append(text(entry.name));
    } catch (const UserError&) {
    }
    entity("select", "sequence", "Sequence",
           {{"command_topic", text(topic("command/play"))},
            {"state_topic", statusTopic},
            {"value_template", "{{ value_json.sequence }}"},
            {"options", options}});
    entity("button", "stop", "Stop", {{"command_topic", text(topic("command/stop"))}, {"payload_press", "stop"}});
    entity("binary_sensor", "playing", "Playing",
           {{"state_topic", statusTopic}, {"value_template", "{{ 'ON' if value_json.state == 'playing' else 'OFF' }}"}});
    entity("sensor", "step", "Step", {{"state_topic", statusTopic}, {"value_template", "{{ value_json.step }}"}});
    entity("sensor", "pass", "Pass", {{"state_topic", statusTopic}, {"value_template", "{{ value_json.pass }}"}});
    const int relays = status.board.relays;
    for (int relay = 1; relay <= relays; ++relay) {
        const QString test = QStringLiteral("{{ 'ON' if value_json.relays | bitwise_and(%1) else 'OFF' }}").arg(1 << (relay - 1));
        entity("binary_sensor", "relay_" + std::to_string(relay), ("Relay " + std::to_string(relay)).c_str(),
               {{"state_topic", statusTopic}, {"value_template", test}});
    }
}
