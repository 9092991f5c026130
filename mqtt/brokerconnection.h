#pragma once

#include "messageinbox.h"
#include "mqtturl.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct mosquitto;

// One connection to an MQTT broker, kept on a thread of its own: the name lookup, the connect,
// the TLS handshake, every read and every wait for the broker happen there, so nothing the
// broker or the network does can hold up the caller's thread. What the caller publishes while
// connected is handed to the library at once, which wakes the connection's thread to write it;
// while away it waits in a bounded queue, the oldest dropped beyond it. The caller is told of
// connections, losses and messages through post, which must hand them to its own thread.
// Speaks MQTT 5, so that a message's retain flag arrives as it was published (MQTT 3.1.1, for a
// broker without 5, shows it only on messages the broker kept). Reconnects with backoff: 1 s,
// doubling to 30 s.
class BrokerConnection {
public:
    struct Settings {
        MqttUrl url;
        std::string password;               // empty: none
        std::optional<std::string> caFile;  // for mqtts: else the system's authorities
        std::string clientId;
        std::string willTopic;              // "offline" is published there, retained, when the player dies
    };
    struct Events {
        std::function<void()> connected;
        // One line per change, for the log; needsAPerson when it will not mend itself by waiting:
        // a refused login, a TLS failure, a broker name that does not resolve.
        std::function<void(const std::string& why, bool needsAPerson)> stateChanged;
        std::function<void(const std::string& topic, const std::string& payload, bool retained)> message;
        // How many messages a flood made the inbox drop since it was last said (see MessageInbox).
        std::function<void(std::size_t count)> dropped;
        // The inbox's room of a topic (called on the connection's thread); commands when not given.
        std::function<std::size_t(const std::string& topic)> roomOf;
    };

    // The inbox's rooms, each bounded on its own (see MessageInbox): commands; what 1.2.0 left to
    // move over; the groups' shows, a topic each, never dropped; the groups' member messages.
    enum Room : std::size_t { kCommandRoom, kMoveOverRoom, kGroupShowRoom, kGroupMemberRoom };

    static constexpr std::size_t kMostQueued = 256;
    // Messages waiting for the caller's thread in each room, of other topics each.
    static constexpr std::size_t kMostPendingMessages = 64;
    static constexpr std::size_t kMostMovingOver = 1024;
    static constexpr std::size_t kMostMemberMessages = 1024;
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLongestRetry{30};
    // A connection up for less than this did not settle: the next wait does not start afresh.
    // After a few such in a row, the likely cause is said.
    static constexpr std::chrono::seconds kStable{10};
    static constexpr int kShortLivedToSay = 3;

    BrokerConnection(Settings settings, std::vector<std::string> subscriptions, Events events,
                     std::function<void(std::function<void()>)> post);
    // Stops at once (see stop).
    ~BrokerConnection();
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    void publish(std::string topic, std::string payload, bool retain);
    // Publishes what is queued and disconnects cleanly, waiting for that at most within;
    // false when the connection's thread is still busy (a connect that hangs): the caller then
    // leaves this object to the end of the program instead of destroying it.
    bool stop(std::chrono::milliseconds within);

private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
    };

    void run();
    bool connectOnce(mosquitto* client);
    void sayState(const std::string& state, bool needsAPerson = false);
    void goOnline(mosquitto* client);
    void goOffline();
    void refused(mosquitto* client, int code);

    Settings m_settings;
    std::vector<std::string> m_subscriptions;
    Events m_events;
    std::function<void(std::function<void()>)> m_post;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Message> m_queue;
    mosquitto* m_client = nullptr; // set and cleared under the mutex, as the next one
    bool m_online = false;         // publishing goes straight to the library
    bool m_stopping = false;
    bool m_finished = false;
    std::string m_lastState;
    bool m_connected = false; // on the connection's thread only, as the next one
    bool m_refused = false;   // the broker answered the last try with a refusal
    bool m_wasOnline = false; // what was queued has been handed over since this connection began
    bool m_mqtt5 = true;      // false once a broker said it does not speak 5
    bool m_takenOver = false; // the broker gave the session to another client of the same id
    bool m_takeOverSaid = false;
    std::shared_ptr<MessageInbox> m_inbox;
    std::thread m_thread;
};
