#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// Where the broker is: mqtt://[user@]host[:port] (port 1883) or mqtts://[user@]host[:port]
// (TLS, port 8883). A host is a name, an IPv4 address or an IPv6 address in brackets.
struct MqttUrl {
    bool tls = false;
    std::string user; // empty: no user name
    std::string host;
    std::uint16_t port = 1883;
    friend bool operator==(const MqttUrl&, const MqttUrl&) = default;
};

// The URL, or the one-line reason it is refused.
std::variant<MqttUrl, std::string> parseMqttUrl(const std::string& text);

// The player's name in topics and in Home Assistant from the host name: lower case, with
// anything but letters, digits, "_" and "-" made "_".
std::string mqttIdFrom(const std::string& hostName);
// Whether an id given on the command line may stand in a topic as it is.
bool isValidMqttId(const std::string& id);
