#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

struct InboundMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    friend bool operator==(const InboundMessage&, const InboundMessage&) = default;
};

// What the broker sent, waiting for the caller's thread, bounded so that a flood costs neither
// time nor memory. A message replaces one still waiting on its topic and goes to the back, so
// the newest command of each topic is the one obeyed, in the order of the newest. Beyond the
// bound the oldest waiting is dropped, never the newest, and counted. Messages that must never be
// lost to a flood of others (a migration's topics) have a room of their own.
class MessageInbox {
public:
    MessageInbox(std::size_t mostWaiting, std::size_t mostKept, std::function<bool(const std::string& topic)> keptApart);

    // Returns true when nothing was waiting: the caller then has the inbox taken on its thread.
    bool put(InboundMessage message);

    struct Batch {
        std::vector<InboundMessage> messages; // oldest first
        std::size_t dropped = 0;              // since the last batch
    };
    Batch take();

private:
    const std::size_t m_mostWaiting;
    const std::size_t m_mostKept;
    const std::function<bool(const std::string&)> m_keptApart;

    std::mutex m_mutex;
    std::list<std::pair<bool, InboundMessage>> m_waiting; // kept apart, and the message
    std::size_t m_kept = 0;
    std::size_t m_dropped = 0;
    bool m_takeDue = false;
};
