#pragma once

#include "controlstatus.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

// What Home Assistant is told of a player, as one device with all its entities, and the topics
// the per-entity announcements of 1.2.0 used, which the device takes over from.
struct DiscoveryDevice {
    std::string id;                    // the player's MQTT id: its topics are under pellago/<id>/
    BoardDescription board;
    std::string version;
    std::vector<std::string> sequences; // the select's options
    std::vector<PortStatus> ports;      // with several, a state sensor each, and the relays of all
};

// <prefix>/device/pellago_<id>/config
std::string deviceDiscoveryTopic(const std::string& prefix, const std::string& id);
// The device with its origin and components: the sequence select, the stop button, "Playing",
// "Step", "Pass", per relay of every port a binary sensor and a switch, and with several ports
// a sensor per port for its state. Unique ids and entity ids are
// those of 1.2.0's entities, so history and automations stay with them.
QByteArray deviceDiscoveryConfig(const DiscoveryDevice& device);

// <prefix>/+/pellago_<id>/+/config: where 1.2.0 announced each entity.
std::string oldDiscoveryTopics(const std::string& prefix, const std::string& id);
// Whether a topic is one of those.
bool isOldDiscoveryTopic(const std::string& prefix, const std::string& id, const std::string& topic);
// What tells Home Assistant that an entity moves to a device announcement.
inline constexpr char kMigrateDiscovery[] = R"({"migrate_discovery":true})";
