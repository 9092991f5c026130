#include "brokerconnection.h"

#include <mosquitto.h>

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
      m_post(std::move(post))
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
    {
        std::lock_guard lock(m_mutex);
        // A later retained message on the same topic supersedes a waiting one.
        if (retain)
            std::erase_if(m_queue, [&](const Message& waiting) { return waiting.retain && waiting.topic == topic; });
        if (m_queue.size() >= kMostQueued)
            m_queue.pop_front();
        m_queue.push_back({std::move(topic), std::move(payload), retain});
    }
    m_wake.notify_all();
}

void BrokerConnection::sayState(const std::string& state)
{
    if (state == m_lastState)
        return;
    m_lastState = state;
    if (m_events.stateChanged)
        m_post([callback = m_events.stateChanged, state] { callback(state); });
}

bool BrokerConnection::connectOnce(mosquitto* client)
{
    const MqttUrl& url = m_settings.url;
    const int result = mosquitto_connect(client, url.host.c_str(), url.port, kKeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS) {
        const std::string reason = result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(result);
        sayState("cannot reach the MQTT broker " + url.host + ":" + std::to_string(url.port) + " (" + reason + ")");
        return false;
    }
    return true;
}

void BrokerConnection::drainQueue(mosquitto* client)
{
    std::deque<Message> sending;
    {
        std::lock_guard lock(m_mutex);
        sending.swap(m_queue);
    }
    for (const Message& message : sending)
        mosquitto_publish(client, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                          message.payload.data(), 1, message.retain);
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
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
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
            connection->sayState(std::string("the MQTT broker refused the connection (") + mosquitto_connack_string(code) + ")");
            connection->m_refused = true;
            mosquitto_disconnect(self);
            return;
        }
        connection->m_refused = false;
        connection->m_connected = true;
        for (const std::string& topic : connection->m_subscriptions)
            mosquitto_subscribe(self, nullptr, topic.c_str(), 1);
        connection->sayState("connected to the MQTT broker " + connection->m_settings.url.host + ":" +
                             std::to_string(connection->m_settings.url.port));
        if (connection->m_events.connected)
            connection->m_post(connection->m_events.connected);
    });
    mosquitto_message_callback_set(client, [](mosquitto*, void* object, const mosquitto_message* message) {
        auto* connection = static_cast<BrokerConnection*>(object);
        if (!connection->m_events.message || message->topic == nullptr)
            return;
        auto pending = connection->m_pendingMessages;
        if (pending->load() >= kMostPendingMessages)
            return;
        ++*pending;
        std::string topic(message->topic);
        std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(std::max(message->payloadlen, 0)));
        connection->m_post([callback = connection->m_events.message, pending, topic = std::move(topic),
                            payload = std::move(payload)] {
            --*pending;
            callback(topic, payload);
        });
    });

    auto retry = kFirstRetry;
    bool socketOpen = false;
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
        if (m_connected) {
            retry = kFirstRetry;
            drainQueue(client);
        }
        const int result = mosquitto_loop(client, 100, 1);
        if (result != MOSQ_ERR_SUCCESS) {
            const std::string reason = result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(result);
            const std::string broker = m_settings.url.host + ":" + std::to_string(m_settings.url.port);
            // A connection that was up was lost; one that never came up (a TLS handshake that
            // failed, a broker that hung up) could not be made.
            if (std::exchange(m_connected, false))
                sayState("lost the MQTT broker " + broker + " (" + reason + "); trying again");
            else if (!m_refused) // the refusal said it already
                sayState("cannot reach the MQTT broker " + broker + " (" + reason + ")");
            socketOpen = false;
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, retry, [this] { return m_stopping; });
            retry = std::min(retry * 2, kLongestRetry);
        }
    }
    if (m_connected) {
        drainQueue(client);
        for (int round = 0; round < 10 && mosquitto_want_write(client); ++round)
            mosquitto_loop(client, 50, 1);
        mosquitto_disconnect(client);
        mosquitto_loop(client, 50, 1);
    }
    mosquitto_destroy(client);
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_wake.notify_all();
}
