#include "messageinbox.h"

#include <algorithm>
#include <utility>

MessageInbox::MessageInbox(std::size_t mostWaiting, std::size_t mostKept, std::function<bool(const std::string&)> keptApart)
    : m_mostWaiting(mostWaiting), m_mostKept(mostKept), m_keptApart(std::move(keptApart))
{
}

bool MessageInbox::put(InboundMessage message)
{
    const bool apart = m_keptApart && m_keptApart(message.topic);
    const std::lock_guard lock(m_mutex);
    const auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [&](const auto& waiting) { return waiting.second.topic == message.topic; });
    if (same != m_waiting.end()) {
        m_kept -= same->first ? 1u : 0u;
        m_waiting.erase(same);
    }
    const std::size_t most = apart ? m_mostKept : m_mostWaiting;
    const std::size_t inRoom = apart ? m_kept : m_waiting.size() - m_kept;
    if (inRoom >= most) {
        const auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& waiting) { return waiting.first == apart; });
        if (oldest != m_waiting.end()) {
            m_kept -= apart ? 1u : 0u;
            m_waiting.erase(oldest);
            ++m_dropped;
        }
    }
    m_waiting.emplace_back(apart, std::move(message));
    m_kept += apart ? 1u : 0u;
    return !std::exchange(m_takeDue, true);
}

MessageInbox::Batch MessageInbox::take()
{
    Batch batch;
    const std::lock_guard lock(m_mutex);
    batch.messages.reserve(m_waiting.size());
    for (auto& waiting : m_waiting)
        batch.messages.push_back(std::move(waiting.second));
    m_waiting.clear();
    m_kept = 0;
    batch.dropped = std::exchange(m_dropped, 0);
    m_takeDue = false;
    return batch;
}
