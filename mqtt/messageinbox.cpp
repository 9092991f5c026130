/*
 * Holds messages between the thread that puts them and the one that takes them. Lists, topic
 * index, counters and the due flag share one mutex, and the index keeps iterators into the lists,
 * so both must change together. After put returns true, later puts return false until take runs,
 * so that caller must see to a take.
 */
#include "messageinbox.h"

#include <algorithm>
#include <utility>

MessageInbox::MessageInbox(std::vector<std::size_t> mostPerRoom, std::function<std::size_t(const std::string&)> roomOf)
    : m_mostPerRoom(std::move(mostPerRoom)), m_roomOf(std::move(roomOf)), m_rooms(m_mostPerRoom.size())
{
}

void MessageInbox::erase(std::size_t room, Room::iterator waiting)
{
    // The index goes first, as its key is read from the node the next line destroys. Callers hold
    // the mutex.
    m_byTopic.erase(waiting->message.topic);
    m_rooms[room].erase(waiting);
}

bool MessageInbox::put(InboundMessage message)
{
    std::size_t room = m_roomOf ? m_roomOf(message.topic) : 0;
    if (room >= m_rooms.size())
        room = 0;
    const std::lock_guard lock(m_mutex);
    // Done before the bound is checked, so replacing a topic in a full room drops nothing.
    if (const auto same = m_byTopic.find(message.topic); same != m_byTopic.end())
        erase(same->second.room, same->second.waiting);
    if (m_rooms[room].size() >= m_mostPerRoom[room] && !m_rooms[room].empty()) {
        erase(room, m_rooms[room].begin());
        ++m_dropped;
    }
    std::string topic = message.topic;
    m_rooms[room].push_back(Waiting{m_arrivals++, std::move(message)});
    m_byTopic.emplace(std::move(topic), Place{room, std::prev(m_rooms[room].end())});
    return !std::exchange(m_takeDue, true);
}

MessageInbox::Batch MessageInbox::take()
{
    std::vector<Waiting> waiting;
    Batch batch;
    {
        const std::lock_guard lock(m_mutex);
        for (Room& room : m_rooms) {
            std::move(room.begin(), room.end(), std::back_inserter(waiting));
            room.clear();
        }
        m_byTopic.clear();
        batch.dropped = std::exchange(m_dropped, 0);
        m_takeDue = false;
    }
    // Restores arrival order across rooms, outside the lock.
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.order < b.order; });
    batch.messages.reserve(waiting.size());
    for (Waiting& each : waiting)
        batch.messages.push_back(std::move(each.message));
    return batch;
}
