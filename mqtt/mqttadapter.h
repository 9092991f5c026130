#pragma once

#include "brokerconnection.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class PlayerControl;
struct ControlStatus;

// The control core on MQTT, a thin adapter like the HTTP one: under pellago/<id>/ it keeps a
// retained availability (with a last will), status and list of sequences, takes
// command/play and command/stop, and publishes refusals to error; with discovery, Home
// Assistant finds a device with its entities by itself. Runs on the player's event loop; the
// broker is spoken to only from the connection's own thread.
class MqttAdapter : public QObject {
    Q_OBJECT

public:
    struct Options {
        BrokerConnection::Settings broker; // clientId and willTopic are filled in
        std::string id;
        std::optional<std::string> discoveryPrefix;
    };

    MqttAdapter(PlayerControl& control, Options options, std::function<void(const std::string&)> log,
                QObject* parent = nullptr);
    // Says "offline" (retained) and disconnects.
    ~MqttAdapter() override;

    std::string topic(const std::string& leaf) const { return "pellago/" + m_options.id + "/" + leaf; }

private:
    void connected();
    void received(const std::string& topic, const std::string& payload);
    void publishStatus(const ControlStatus& status);
    void publishSequences();
    void publishDiscovery();
    void refuse(const std::string& topic, const std::string& message);

    PlayerControl& m_control;
    Options m_options;
    std::function<void(const std::string&)> m_log;
    int m_subscription = 0;
    std::unique_ptr<BrokerConnection> m_connection;
};
