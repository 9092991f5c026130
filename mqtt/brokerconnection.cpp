#include "brokerconnection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kKeepAliveSeconds = 30;

// libmosquitto's own set-up, once for the program.
void initialiseLibrary()
{
    static const int once = mosquitto_lib_init();
    static_cast<void>(once);
}

} // namespace

BrokerConnection::BrokerConnection(Settings settings, std::vector<std::string> subscriptions, Events events,
                                   std::function<void(std::function<void()>)> post)
    : m_settings(std::move(settings)),
      m_subscriptions(std::move(subscriptions)),
      m_events(std::move(events)),
      m_post(std::move(post)),
      m_inbox(std::make_shared<MessageInbox>(std::vector<std::size_t>{kMostPendingMessages, kMostMovingOver, MessageInbox::kUnbounded, kMostMemberMessages},
                                             m_events.roomOf))
{
    initialiseLibrary();
    m_thread = std::thread([this] { run(); });
}

BrokerConnection::~BrokerConnection()
{
    if (m_thread.joinable())
        stop(std::chrono::hours(1));
}

bool BrokerConnection::stop(std::chrono::milliseconds within)
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    if (!m_wake.wait_for(lock, within, [this] { return m_finished; }))
        return false;
    lock.unlock();
    m_thread.join();
    return true;
}

void BrokerConnection::publish(std::string topic, std::string payload, bool retain)
{
    std::lock_guard lock(m_mutex);
    // While connected the library takes it at once and wakes the connection's thread, so a
    // status leaves without waiting for that thread's next round.
    if (m_online && mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                      retain) != MOSQ_ERR_NO_CONN)
        return;
    // A later retained message on the same topic supersedes a waiting one.
    if (retain)
        std::erase_if(m_queue, [&](const Message& waiting) { return waiting.retain && waiting.topic == topic; });
    if (m_queue.size() >= kMostQueued)
        m_queue.pop_front();
    m_queue.push_back({std::move(topic), std::move(payload), retain});
}

void BrokerConnection::sayState(const std::string& state, bool needsAPerson)
{
    if (state == m_lastState)
        return;
    m_lastState = state;
    if (m_events.stateChanged)
        m_post([callback = m_events.stateChanged, state, needsAPerson] { callback(state, needsAPerson); });
}

bool BrokerConnection::connectOnce(mosquitto* client)
{
    const MqttUrl& url = m_settings.url;
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, m_mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    const int result = mosquitto_connect(client, url.host.c_str(), url.port, kKeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS) {
        const std::string reason = result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(result);
        sayState("cannot reach the MQTT broker " + url.host + ":" + std::to_string(url.port) + " (" + reason + ")",
                 result == MOSQ_ERR_EAI || result == MOSQ_ERR_TLS || result == MOSQ_ERR_TLS_HANDSHAKE);
        return false;
    }
    return true;
}

// What was queued while away goes first, then publishing goes straight to the library.
void BrokerConnection::goOnline(mosquitto* client)
{
    std::lock_guard lock(m_mutex);
    for (const Message& message : m_queue)
        mosquitto_publish(client, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                          message.payload.data(), 1, message.retain);
    m_queue.clear();
    m_online = true;
}

void BrokerConnection::goOffline()
{
    std::lock_guard lock(m_mutex);
    m_online = false;
}

void BrokerConnection::refused(mosquitto* client, int code)
{
    m_refused = true;
    mosquitto_disconnect(client);
    if (m_mqtt5 && code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
        m_mqtt5 = false;
        sayState("the MQTT broker does not speak MQTT 5; trying MQTT 3.1.1");
        return;
    }
    // A broker that is busy or going down may take us later; anything else (a login, a ban, a
    // client id) needs a person.
    const bool busy = m_mqtt5 ? code == MQTT_RC_SERVER_UNAVAILABLE || code == MQTT_RC_SERVER_BUSY : code == 3;
    sayState(std::string("the MQTT broker refused the connection (") +
                 (m_mqtt5 ? mosquitto_reason_string(code) : mosquitto_connack_string(code)) + ")",
             !busy);
}

void BrokerConnection::run()
{
    mosquitto* client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (client == nullptr) {
        sayState("cannot start an MQTT client (out of memory)");
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_wake.notify_all();
        return;
    }
    // Other threads publish through it (see publish).
    mosquitto_threaded_set(client, true);
    // A status is a small packet that must leave at once, not wait for the ack of the last one.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    {
        std::lock_guard lock(m_mutex);
        m_client = client;
    }
    if (!m_settings.url.user.empty())
        mosquitto_username_pw_set(client, m_settings.url.user.c_str(),
                                  m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    static constexpr char kOffline[] = "offline";
    mosquitto_will_set(client, m_settings.willTopic.c_str(), 7, kOffline, 1, true);
    if (m_settings.url.tls) {
        const char* caFile = m_settings.caFile ? m_settings.caFile->c_str() : nullptr;
        mosquitto_tls_set(client, caFile, caFile != nullptr ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        mosquitto_tls_insecure_set(client, false); // the broker's name is checked against its certificate
    }
    mosquitto_connect_callback_set(client, [](mosquitto* self, void* object, int code) {
        auto* connection = static_cast<BrokerConnection*>(object);
        if (code != 0) {
            connection->refused(self, code);
            return;
        }
        connection->m_refused = false;
        connection->m_connected = true;
        for (const std::string& topic : connection->m_subscriptions) {
            if (connection->m_mqtt5)
                mosquitto_subscribe_v5(self, nullptr, topic.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
            else
                mosquitto_subscribe(self, nullptr, topic.c_str(), 1);
        }
        connection->sayState("connected to the MQTT broker " + connection->m_settings.url.host + ":" +
                             std::to_string(connection->m_settings.url.port));
        if (connection->m_events.connected)
            connection->m_post(connection->m_events.connected);
    });
    // The broker hands the session to a newer client of the same id: another player given the
    // same --mqtt-id. Taking it back at once would have the two take it from each other forever.
    mosquitto_disconnect_v5_callback_set(client, [](mosquitto*, void* object, int code, const mosquitto_property*) {
        if (code == MQTT_RC_SESSION_TAKEN_OVER)
            static_cast<BrokerConnection*>(object)->m_takenOver = true;
    });
    mosquitto_message_callback_set(client, [](mosquitto*, void* object, const mosquitto_message* message) {
        auto* connection = static_cast<BrokerConnection*>(object);
        if (!connection->m_events.message || message->topic == nullptr)
            return;
        std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(std::max(message->payloadlen, 0)));
        // One hand-over takes everything that waits by then; the inbox outlives this connection.
        if (connection->m_inbox->put({message->topic, std::move(payload), message->retain}))
            connection->m_post([inbox = connection->m_inbox, callback = connection->m_events.message,
                                dropped = connection->m_events.dropped] {
                const MessageInbox::Batch batch = inbox->take();
                if (batch.dropped > 0 && dropped)
                    dropped(batch.dropped);
                for (const InboundMessage& waiting : batch.messages)
                    callback(waiting.topic, waiting.payload, waiting.retained);
            });
    });

    auto retry = kFirstRetry;
    bool socketOpen = false;
    std::chrono::steady_clock::time_point onlineSince;
    int shortLivedInARow = 0;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
        }
        if (!socketOpen) {
            socketOpen = connectOnce(client);
            if (!socketOpen) {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, retry, [this] { return m_stopping; });
                retry = std::min(retry * 2, kLongestRetry);
                continue;
            }
        }
        if (m_connected && !std::exchange(m_wasOnline, true)) {
            onlineSince = std::chrono::steady_clock::now();
            goOnline(client);
        }
        const int result = mosquitto_loop(client, 100, 1);
        if (result != MOSQ_ERR_SUCCESS) {
            goOffline();
            m_wasOnline = false;
            const std::string reason = result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(result);
            const std::string broker = m_settings.url.host + ":" + std::to_string(m_settings.url.port);
            // A connection that was up was lost; one that never came up (a TLS handshake that
            // failed, a broker that hung up) could not be made.
            // A connection that stayed up a while starts the waits afresh; one closed soon after it
            // was made (another client taking the same id over, a broker that drops us in its
            // own way) waits twice as long as the last time.
            const bool wasUp = m_connected;
            const bool shortLived = wasUp && std::chrono::steady_clock::now() - onlineSince < kStable;
            shortLivedInARow = shortLived ? shortLivedInARow + 1 : wasUp ? 0 : shortLivedInARow;
            if (wasUp && !shortLived)
                retry = kFirstRetry;
            const bool takenOver = std::exchange(m_takenOver, false);
            if (takenOver || shortLivedInARow >= kShortLivedToSay) {
                m_connected = false;
                if (!std::exchange(m_takeOverSaid, true))
                    sayState("the MQTT broker " + broker +
                                 (takenOver ? " gave this player's session to another client with its id, "
                                            : " keeps closing this player's connection soon after it is made; another client may "
                                              "use its id, ") +
                                 m_settings.clientId + ": give each player its own --mqtt-id; trying again less often",
                             true);
            } else if (std::exchange(m_connected, false))
                sayState("lost the MQTT broker " + broker + " (" + reason + "); trying again");
            else if (!m_refused) // the refusal said it already
                sayState("cannot reach the MQTT broker " + broker + " (" + reason + ")",
                         result == MOSQ_ERR_TLS || result == MOSQ_ERR_TLS_HANDSHAKE);
            socketOpen = false;
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, retry, [this] { return m_stopping; });
            retry = std::min(retry * 2, kLongestRetry);
        }
    }
    if (m_connected) {
        goOnline(client); // what waits, if it never went online
        for (int round = 0; round < 10 && mosquitto_want_write(client); ++round)
            mosquitto_loop(client, 50, 1);
        mosquitto_disconnect(client);
        mosquitto_loop(client, 50, 1);
    }
    {
        std::lock_guard lock(m_mutex);
        m_online = false;
        m_client = nullptr;
    }
    mosquitto_destroy(client);
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_wake.notify_all();
}
