#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct InboundMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    friend bool operator==(const InboundMessage&, const InboundMessage&) = default;
};

// What the broker sent, waiting for the caller's thread, bounded so that a flood costs neither
// time nor memory. A message replaces one still waiting on its topic and goes to the back, so
// the newest command of each topic is the one obeyed, in the order of the newest. Topics are
// sorted into rooms, each with a bound of its own, so that a flood in one room never pushes a
// message out of another: beyond its room's bound the oldest waiting in that room is dropped,
// never the newest, and counted. A room of a few fixed topics (a group's show) needs no bound:
// the newest of each topic is all it holds.
class MessageInbox {
public:
    static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

    // mostPerRoom[r] bounds room r; roomOf sorts a topic into one (0 when not given).
    MessageInbox(std::vector<std::size_t> mostPerRoom, std::function<std::size_t(const std::string& topic)> roomOf);

    // Returns true when nothing was waiting: the caller then has the inbox taken on its thread.
    bool put(InboundMessage message);

    struct Batch {
        std::vector<InboundMessage> messages; // oldest first
        std::size_t dropped = 0;              // since the last batch
    };
    Batch take();

private:
    struct Waiting {
        std::uint64_t order; // of arrival, across the rooms
        InboundMessage message;
    };
    using Room = std::list<Waiting>;
    struct Place {
        std::size_t room;
        Room::iterator waiting;
    };

    void erase(std::size_t room, Room::iterator waiting);

    const std::vector<std::size_t> m_mostPerRoom;
    const std::function<std::size_t(const std::string&)> m_roomOf;

    std::mutex m_mutex;
    std::vector<Room> m_rooms; // each oldest first
    std::unordered_map<std::string, Place> m_byTopic;
    std::uint64_t m_arrivals = 0;
    std::size_t m_dropped = 0;
    bool m_takeDue = false;
};
