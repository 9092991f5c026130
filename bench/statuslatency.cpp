/*
 * Measures how long news takes to reach an MQTT subscriber through a broker on loopback. The first
 * row runs pellago-play and sets the arrival of each playing status against the arrival of its
 * step's command on the serial line. The other two send numbered messages through two publishers
 * and time each from the call to its arrival. All arrival times are taken in this process on one
 * clock, so they can be subtracted directly. In each case the subscriber is set up before anything
 * is sent.
 */
#include "statuslatency.h"

#include "benchline.h"
#include "brokerconnection.h"

#include <mosquitto.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using benchline::Clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

// One message as it came in, with the time taken on the thread that received it.
struct Heard {
    Clock::time_point at;
    std::string payload;
};

// A subscriber on the library's own thread that timestamps every message of one topic.
class Subscriber {
public:
    // Returns once the broker has confirmed the subscription, or after 10 seconds without it. The
    // callbacks get this object's address, so it has to stay where it is until the destructor has
    // stopped the thread.
    Subscriber(int port, std::string topic) : m_topic(std::move(topic))
    {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        // Subscribing from the connect callback means that a connection made anew subscribes
        // again.
        mosquitto_connect_callback_set(m_client, [](mosquitto* self, void* object, int) {
            mosquitto_subscribe(self, nullptr, static_cast<Subscriber*>(object)->m_topic.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* object, int, int, const int*) {
            auto* subscriber = static_cast<Subscriber*>(object);
            std::lock_guard lock(subscriber->m_mutex);
            subscriber->m_subscribed = true;
            subscriber->m_changed.notify_all();
        });
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* object, const mosquitto_message* message) {
            // Read before the lock and the copy, so that neither counts as latency.
            const auto now = Clock::now();
            auto* subscriber = static_cast<Subscriber*>(object);
            std::lock_guard lock(subscriber->m_mutex);
            // The payload carries no terminating zero, so its length has to be passed along.
            subscriber->m_heard.push_back(
                {now, std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen))});
        });
        mosquitto_connect(m_client, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_client);
        std::unique_lock lock(m_mutex);
        // The flag is tested before waiting, so a confirmation that came before this line is not
        // missed.
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_subscribed; });
    }
    ~Subscriber()
    {
        // The order matters: without force, stopping the loop waits for its thread to end, and the
        // disconnect is what lets it end. Only then can the client be destroyed.
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }
    std::vector<Heard> heard()
    {
        // Returns a copy, as the library's thread may still be adding messages.
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    std::string m_topic;
    mosquitto* m_client = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    std::vector<Heard> m_heard;
};

// 1.2.0's publishing, for the reference: what is queued is written only when the thread comes
// round between waits of up to 100 ms on the broker.
class WaitingPublisher {
public:
    explicit WaitingPublisher(int port)
    {
        m_client = mosquitto_new(nullptr, true, nullptr);
        mosquitto_connect(m_client, "127.0.0.1", port, 30);
        // Started last, when the client and the members the loop uses are ready. From here until
        // the join, only this thread works with the client.
        m_thread = std::thread([this] {
            while (!m_stop) {
                std::deque<std::pair<std::string, std::string>> sending;
                {
                    std::lock_guard lock(m_mutex);
                    // The whole queue is taken in one swap, so publish never waits for the
                    // network, only for the swap.
                    sending.swap(m_queue);
                }
                for (const auto& [topic, payload] : sending)
                    mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
                // Serves the socket and waits up to 100 ms for it. A message queued just after the
                // swap lies there until this returns, and that wait is what the row shows.
                mosquitto_loop(m_client, 100, 1);
            }
        });
    }
    ~WaitingPublisher()
    {
        // The thread sees the flag after its current wait, so the join can take about 100 ms.
        // Messages queued after the last swap are not sent.
        m_stop = true;
        m_thread.join();
        mosquitto_disconnect(m_client);
        mosquitto_destroy(m_client);
    }
    void publish(std::string topic, std::string payload)
    {
        std::lock_guard lock(m_mutex);
        m_queue.emplace_back(std::move(topic), std::move(payload));
    }

private:
    mosquitto* m_client = nullptr;
    std::mutex m_mutex;
    std::deque<std::pair<std::string, std::string>> m_queue;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Stays all zero when there were no samples.
struct Latency {
    std::size_t samples = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double worstMs = 0;
};

Latency figuresOf(std::vector<double> delays)
{
    Latency latency;
    if (delays.empty())
        return latency;
    std::sort(delays.begin(), delays.end());
    latency.samples = delays.size();
    // With an even count this is the upper of the two middle values: of 600, index 300.
    latency.p50Ms = delays[delays.size() / 2];
    // The smallest value that at least 99 % of the samples do not exceed: for 250 samples, 247.5
    // is rounded up to 248, which is index 247. A single sample gives index 0.
    latency.p99Ms = delays[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(delays.size()))) - 1];
    latency.worstMs = delays.back();
    return latency;
}

// The number after the last place the key stands: the status names "relays" in its board
// first, then the relays in force.
long numberAfter(const std::string& text, const char* key)
{
    const auto at = text.rfind(key);
    // The key includes its colon, so the digits follow directly and atol stops at the first
    // character after them: {"n":17} with the key "n": gives 17. A missing key gives -1.
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + std::strlen(key));
}

// pellago-play plays a step per tick (step n sets relays n); each status that says playing is
// matched with the command of its step nearest in time on the line.
Latency measurePellagoPlay(double seconds)
{
    PseudoTerminalPair line = benchline::openLine();
    const std::filesystem::path folder = benchline::portFolderWithCom4("pellago-status-latency-", line);
    const std::string sequence = benchline::writeSequence(folder / "every-tick.seq", [](int n) { return std::pair{n, 1}; });
    benchline::LoopbackBroker broker(folder, false);
    broker.waitUntilReady();
    // Listening on both sides begins before the player starts, so its first command and first
    // status are both caught.
    Subscriber subscriber(broker.port(), "pellago/timing/status");
    benchline::ArrivalRecorder recorder(line.farEnd.get());
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
    const pid_t child =
        benchline::startPellagoPlay(PELLAGO_PLAY_PATH, folder, line, {"--com", "4", "--mqtt", url, "--mqtt-id", "timing", sequence});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::kill(child, SIGINT);
    ::waitpid(child, nullptr, 0);
    const std::vector<Clock::time_point> arrivals = recorder.stop();
    const std::vector<std::string>& commands = recorder.commands();
    const std::vector<Heard> heard = subscriber.heard();
    std::vector<double> delays;
    for (const Heard& status : heard) {
        if (status.payload.find("\"state\":\"playing\"") == std::string::npos)
            continue;
        const long relays = numberAfter(status.payload, "\"relays\":");
        // The starting value marks a status whose command was never seen, and the limit below
        // throws it out.
        double nearest = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            if (std::atol(commands[i].c_str() + 7) != relays)
                continue;
            // Step numbers come round again with every pass, so the nearest command in time is the
            // right one. For a status at 10.702 s and commands at 0.500 and 10.700 s, the delays
            // are 10202 and 2 ms, and 2 is kept. The sign is kept too: a status that came before
            // its command counts as negative.
            const double delay = Milliseconds(status.at - arrivals[i]).count();
            if (std::abs(delay) < std::abs(nearest))
                nearest = delay;
        }
        // Drops statuses without a command and those whose nearest one lies a second or more back.
        if (nearest < 1000)
            delays.push_back(nearest);
    }
    line.farEnd.reset();
    line.deviceEnd.reset();
    std::filesystem::remove_all(folder);
    return figuresOf(delays);
}

// A message every 100 ms through publish, timed from the call to its arrival at a subscriber.
template <typename Publish>
Latency measurePublishing(Subscriber& subscriber, double seconds, Publish publish)
{
    // The index is the number in the payload, which is how an arrival finds its sending time.
    std::vector<Clock::time_point> sentAt;
    const auto start = Clock::now();
    // The time is tested before the sleep, so a run of 10 s normally sends 101 messages, the last
    // one at 10.0 s.
    for (int n = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++n) {
        std::this_thread::sleep_until(start + n * std::chrono::milliseconds(100));
        // Read after the sleep, so a late wake-up is not charged to the publisher.
        sentAt.push_back(Clock::now());
        publish("{\"n\":" + std::to_string(n) + "}");
    }
    // Longer than the slower publisher's wait of 100 ms, so that the last messages can still
    // arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> delays;
    for (const Heard& message : subscriber.heard()) {
        const long n = numberAfter(message.payload, "\"n\":");
        // Skips payloads without a number and numbers this run did not send, which would index
        // past the list.
        if (n >= 0 && static_cast<std::size_t>(n) < sentAt.size())
            delays.push_back(Milliseconds(message.at - sentAt[static_cast<std::size_t>(n)]).count());
    }
    return figuresOf(delays);
}

void printLatency(const char* name, const Latency& latency)
{
    std::printf("  %-44s %7zu %9.2f %9.2f %9.2f\n", name, latency.samples, latency.p50Ms, latency.p99Ms, latency.worstMs);
}

} // namespace

void playStatusLatencyRows(double seconds)
{
    std::printf("\nStatus to an MQTT subscriber on loopback (ms), each row %.0f s, one change per 100 ms:\n", seconds);
    std::printf("  %-44s %7s %9s %9s %9s\n", "", "samples", "p50", "p99", "max");
    // The measurement takes many seconds, so the heading is pushed out first.
    std::fflush(stdout);
    const Latency player = measurePellagoPlay(seconds);
    printLatency("pellago-play, step's command to its status", player);
    std::fflush(stdout);

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pellago-publish-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Latency woken;
    Latency waiting;
    {
        // Both publishers use the same broker, one after the other. The inner blocks end the first
        // pair of clients before the second begins, and the scope around them ends the broker
        // before its folder is removed.
        benchline::LoopbackBroker broker(folder, false);
        broker.waitUntilReady();
        {
            Subscriber subscriber(broker.port(), "bench/woken");
            BrokerConnection::Settings settings;
            settings.url.host = "127.0.0.1";
            settings.url.port = static_cast<std::uint16_t>(broker.port());
            settings.clientId = "bench-woken";
            settings.willTopic = "bench/will";
            // The last argument runs the work it is handed at once, on the calling thread, because
            // there is no event loop here to pass it to.
            BrokerConnection connection(settings, {}, {}, [](std::function<void()> work) { work(); });
            // Time for the connection to be made, so that connecting does not count in the first
            // samples.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            woken = measurePublishing(subscriber, seconds, [&](std::string payload) {
                connection.publish("bench/woken", std::move(payload), true);
            });
        }
        {
            // A topic of its own keeps the retained message of the first measurement from reaching
            // this subscriber.
            Subscriber subscriber(broker.port(), "bench/waiting");
            WaitingPublisher publisher(broker.port());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            waiting = measurePublishing(subscriber, seconds, [&](std::string payload) {
                publisher.publish("bench/waiting", std::move(payload));
            });
        }
    }
    std::filesystem::remove_all(folder);
    printLatency("the connection's publish, woken at once", woken);
    printLatency("1.2.0's publish, between 100 ms waits", waiting);
    // Without samples the first p99 is 0, and 0.0 is printed in place of a division by zero.
    std::printf("  p99 of 1.2.0's against today's: %.1fx\n", woken.p99Ms > 0 ? waiting.p99Ms / woken.p99Ms : 0.0);
    std::fflush(stdout);
}
