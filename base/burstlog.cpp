#include "burstlog.h"

#include <algorithm>

void BurstLog::line(const std::string& key, const std::string& text, Clock::time_point now)
{
    flush(now);
    const auto open = std::find_if(m_bursts.begin(), m_bursts.end(), [&](const Burst& burst) { return burst.key == key; });
    if (open != m_bursts.end() && now - open->firstAt >= kLongest) {
        close(*open);
        m_bursts.erase(open);
    } else if (open != m_bursts.end()) {
        if (open->said < kSaidInFull && open->more == 0) {
            ++open->said;
            m_say(text);
        } else {
            ++open->more;
        }
        open->lastText = text;
        open->lastAt = now;
        return;
    }
    if (m_bursts.size() >= kMostBursts) {
        close(m_bursts.front());
        m_bursts.pop_front();
    }
    m_say(text);
    m_bursts.push_back({key, text, 1, 0, now, now});
}

bool BurstLog::flush(Clock::time_point now)
{
    for (auto burst = m_bursts.begin(); burst != m_bursts.end();) {
        if (now - burst->lastAt < kQuiet) {
            ++burst;
            continue;
        }
        close(*burst);
        burst = m_bursts.erase(burst);
    }
    return !m_bursts.empty();
}

void BurstLog::closeAll()
{
    for (const Burst& burst : m_bursts)
        close(burst);
    m_bursts.clear();
}

void BurstLog::closeKind(const std::string& key)
{
    const auto open = std::find_if(m_bursts.begin(), m_bursts.end(), [&](const Burst& burst) { return burst.key == key; });
    if (open == m_bursts.end())
        return;
    close(*open);
    m_bursts.erase(open);
}

void BurstLog::close(const Burst& burst)
{
    if (burst.more > 0)
        m_say(burst.lastText + " (the last of " + std::to_string(burst.more) + " more like it in a burst)");
}
