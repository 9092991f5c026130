/*
 * Builds the JSON that announces a player to Home Assistant as one device, and the topics that
 * belong to it. The announcement is gathered component by component through a local helper and
 * then wrapped with the device, origin and availability data. Entities that show a state read it
 * from the one status topic through a template, so the keys named in the templates must match the
 * status JSON. The functions keep no state: the result depends on the arguments and the board
 * format found for them. The filter for the old topics and the test of a single topic describe the
 * same shape and must change together.
 */
#include "discoveryconfig.h"

#include "boardformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

QString text(const std::string& bytes)
{
    return QString::fromStdString(bytes);
}

QString modelOf(const BoardDescription& board)
{
    // A format that is not found gives null; the model then carries the format's name, so the
    // device still has one.
    const BoardFormat* format = findBoardFormat(board.format);
    return text(format != nullptr ? format->model() : "pellago-play (" + board.format + " board)");
}

// The relays of the sequence the ports play: of one board, or up to the last any port plays.
int playedRelayCount(const DiscoveryDevice& device)
{
    if (device.ports.size() < 2)
        return device.board.relays;
    int last = 0;
    // Relays count from 1, hence the minus one: boards of 8 at first relays 1 and 9 give 16, while
    // two that mirror each other at 1 give 8.
    for (const PortStatus& port : device.ports)
        last = std::max(last, port.firstRelay + port.board.relays - 1);
    // However far the ports reach, entities stop at relay 32.
    return std::min(last, 32);
}

} // namespace

std::string deviceDiscoveryTopic(const std::string& prefix, const std::string& id)
{
    return prefix + "/device/pellago_" + id + "/config";
}

std::string oldDiscoveryTopics(const std::string& prefix, const std::string& id)
{
    // Each + stands for exactly one topic level, first the platform and then the object.
    return prefix + "/+/pellago_" + id + "/+/config";
}

QByteArray deviceDiscoveryConfig(const DiscoveryDevice& device)
{
    const std::string& id = device.id;
    const QString statusTopic = text("pellago/" + id + "/status");
    const auto commandTopic = [&](const std::string& leaf) { return text("pellago/" + id + "/command/" + leaf); };
    QJsonObject components;
    // The config comes by value, so the common keys go into a copy. For id a1, platform button and
    // object stop, the unique id is pellago_a1_stop and the entity id button.pellago_a1_stop. The
    // object must differ between calls whatever the platform, since a second insert under the same
    // key replaces the first; hence the suffix on a relay's switch.
    const auto add = [&](const char* platform, const std::string& object, const std::string& name, QJsonObject config) {
        const std::string entity = "pellago_" + id + "_" + object;
        config.insert("p", platform);
        config.insert("name", text(name));
        config.insert("unique_id", text(entity));
        config.insert("default_entity_id", text(std::string(platform) + "." + entity));
        components.insert(text(object), config);
    };

    QJsonArray options;
    for (const std::string& sequence : device.sequences)
        options.append(text(sequence));
    add("select", "sequence", "Sequence",
        {{"command_topic", commandTopic("play")},
         {"state_topic", statusTopic},
         {"value_template", "{{ value_json.sequence }}"},
         {"options", options}});
    add("button", "stop", "Stop", {{"command_topic", commandTopic("stop")}, {"payload_press", "stop"}});
    add("binary_sensor", "playing", "Playing",
        {{"state_topic", statusTopic}, {"value_template", "{{ 'ON' if value_json.state == 'playing' else 'OFF' }}"}});
    // Compared with none rather than tested for truth, so that a step of 0 would show as 0 and not
    // as stopped.
    add("sensor", "step", "Step", {{"state_topic", statusTopic}, {"value_template", "{{ value_json.step if value_json.step is not none else 'stopped' }}"}});
    add("sensor", "pass", "Pass", {{"state_topic", statusTopic}, {"value_template", "{{ value_json.pass }}"}});
    // The wall clock as the kernel keeps it: whether a daemon keeps it, and how far off it may be.
    add("binary_sensor", "clock_synchronised", "Clock synchronised",
        {{"state_topic", statusTopic}, {"value_template", "{{ 'ON' if value_json.clock.synchronised else 'OFF' }}"}});
    add("sensor", "clock_maximum_error", "Clock maximum error",
        {{"state_topic", statusTopic},
         {"unit_of_measurement", "ms"},
         {"state_class", "measurement"},
         {"value_template", "{{ value_json.clock.maximumErrorMs }}"}});
    // The schedule's next start; "None" (no start planned) is an unknown state to Home Assistant.
    add("sensor", "next_start", "Next start",
        {{"state_topic", statusTopic},
         {"device_class", "timestamp"},
         {"value_template", "{{ value_json.next.at if value_json.next else None }}"}});
    for (int relay = 1; relay <= playedRelayCount(device); ++relay) {
        const std::string number = std::to_string(relay);
        // Relay n is bit n - 1 of the status mask: relay 1 tests 1, relay 10 tests 512. The shift
        // is done in 64 bits because relay 32 gives 2147483648, which a signed 32-bit int cannot
        // hold.
        const QString isOn = QStringLiteral("{{ 'ON' if value_json.relays | bitwise_and(%1) else 'OFF' }}")
                                 .arg(static_cast<qint64>(std::int64_t{1} << (relay - 1)));
        add("binary_sensor", "relay_" + number, "Relay " + number, {{"state_topic", statusTopic}, {"value_template", isOn}});
        // Its operations so far, of every port that plays it (boards that mirror each other).
        add("sensor", "relay_" + number + "_operations", "Relay " + number + " operations",
            {{"state_topic", statusTopic},
             {"state_class", "total_increasing"},
             {"value_template",
              text("{{ value_json.wear | selectattr('relay', 'equalto', " + number + ") | map(attribute='operations') | sum }}")}});
        // Switched by hand while nothing plays; while a sequence plays the player refuses it and
        // the state stays as the status says.
        add("switch", "relay_" + number + "_switch", "Switch relay " + number,
            {{"command_topic", commandTopic("relay/" + number)}, {"state_topic", statusTopic}, {"value_template", isOn}});
    }
    if (device.ports.size() > 1)
        for (std::size_t index = 0; index < device.ports.size(); ++index) {
            // People see ports from 1, the template indexes from 0: port 1 reads ports[0]. The
            // status must therefore list the ports in the order of device.ports.
            const std::string number = std::to_string(index + 1);
            add("sensor", "port_" + number, "Port " + number + " (" + device.ports[index].name + ")",
                {{"state_topic", statusTopic}, {"value_template", text("{{ value_json.ports[" + std::to_string(index) + "].state }}")}});
        }

    // Availability and qos stand at the top level, where they hold for all components at once.
    const QJsonObject config{
        {"dev",
         QJsonObject{{"identifiers", QJsonArray{text("pellago_" + id)}},
                     {"name", text("Pellago " + id)},
                     {"manufacturer", "Pellago"},
                     {"model", modelOf(device.board)},
                     {"sw_version", text(device.version)}}},
        {"o", QJsonObject{{"name", "pellago-play"}, {"sw_version", text(device.version)}}},
        {"availability_topic", text("pellago/" + id + "/availability")},
        {"qos", 1},
        {"cmps", components},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

bool isOldDiscoveryTopic(const std::string& discoveryPrefix, const std::string& id, const std::string& messageTopic)
{
    const std::string prefix = discoveryPrefix + "/";
    const std::string node = "/pellago_" + id + "/";
    if (!messageTopic.starts_with(prefix) || !messageTopic.ends_with("/config"))
        return false;
    // 7 is the length of "/config". With prefix ha, the topic ha/sensor/pellago_7/step/config
    // leaves sensor/pellago_7/step. In ha/config both ends share a slash, the length wraps round
    // and substr takes the rest, "config", which holds no node.
    const std::string middle = messageTopic.substr(prefix.size(), messageTopic.size() - prefix.size() - 7);
    const auto at = middle.find(node);
    // Exactly one non-empty level may precede the node and no further slash may follow it. The
    // device's own topic fails already at the search: its middle, device/pellago_7, lacks the
    // slash after the id.
    return at != std::string::npos && at > 0 && middle.find('/') == at && middle.find('/', at + node.size()) == std::string::npos;
}
