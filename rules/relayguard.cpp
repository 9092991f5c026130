#include "relayguard.h"

#include <utility>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTick{100};

// The ticks a time takes, a whole tick at least: the first tick at or after it.
std::int64_t ticksOf(milliseconds time)
{
    return std::max<std::int64_t>(1, (time.count() + kTick.count() - 1) / kTick.count());
}

} // namespace

RelayGuard::RelayGuard(RelayRules rules) : m_rules(std::move(rules)), m_groupOffAt(m_rules.interlocks.size())
{
    for (int relay = 1; relay <= RelaySet::kMost; ++relay)
        m_ruleOf[static_cast<std::size_t>(relay - 1)] = m_rules.ruleOf(relay);
}

bool RelayGuard::allowed(int relay, bool on, std::int64_t tick) const
{
    const Relay& state = m_relays[static_cast<std::size_t>(relay - 1)];
    if (!state.since)
        return true;
    const RelayRule& rule = ruleOf(relay);
    const std::optional<milliseconds> least = on ? rule.minOff : rule.minOn;
    return !least || (tick - *state.since) * kTick >= *least;
}

void RelayGuard::hold(int relay, bool on)
{
    Relay& state = m_relays[static_cast<std::size_t>(relay - 1)];
    if (state.holding == on)
        return; // the same switch, held since an earlier tick
    state.holding = on;
    ++m_held[static_cast<std::size_t>(relay - 1)];
    if (state.heldSaid)
        return;
    state.heldSaid = true;
    const RelayRule& rule = ruleOf(relay);
    m_events.push_back("relay " + std::to_string(relay) + (on ? " kept off for its min-off " + secondsText(*rule.minOff)
                                                               : " kept on for its min-on " + secondsText(*rule.minOn)) +
                       " s (said once a pass)");
}

RelaySet RelayGuard::next(RelaySet wanted, std::int64_t tick)
{
    RelaySet next;
    for (int relay = 1; relay <= RelaySet::kMost; ++relay)
        if (m_relays[static_cast<std::size_t>(relay - 1)].on)
            next = next.with(relay, true);
    for (int relay = 1; relay <= RelaySet::kMost; ++relay) {
        Relay& state = m_relays[static_cast<std::size_t>(relay - 1)];
        const bool asked = wanted.has(relay);
        if (!asked)
            state.cut = false;
        const RelayRule& rule = ruleOf(relay);
        if (state.on && asked && rule.maxOn && state.since && (tick - *state.since) * kTick >= *rule.maxOn) {
            state.cut = true;
            state.holding.reset();
            next = next.with(relay, false);
            m_events.push_back("relay " + std::to_string(relay) + " switched off after its max-on " + secondsText(*rule.maxOn) +
                               " s; it stays off until the sequence switches it off and on again");
            continue;
        }
        const bool desired = asked && !state.cut;
        if (desired == state.on) {
            state.holding.reset();
            continue;
        }
        if (allowed(relay, desired, tick)) {
            state.holding.reset();
            next = next.with(relay, desired);
        } else {
            hold(relay, desired);
        }
    }
    keepInterlocks(next, tick);
    for (int relay = 1; relay <= RelaySet::kMost; ++relay) {
        Relay& state = m_relays[static_cast<std::size_t>(relay - 1)];
        if (next.has(relay) == state.on)
            continue;
        state.on = next.has(relay);
        state.since = tick;
        if (!state.on)
            for (std::size_t group = 0; group < m_rules.interlocks.size(); ++group)
                if (m_rules.interlocks[group].relays.has(relay))
                    m_groupOffAt[group] = tick;
    }
    return next;
}

void RelayGuard::keepInterlocks(RelaySet& next, std::int64_t tick)
{
    RelaySet now;
    for (int relay = 1; relay <= RelaySet::kMost; ++relay)
        if (m_relays[static_cast<std::size_t>(relay - 1)].on)
            now = now.with(relay, true);
    for (std::size_t group = 0; group < m_rules.interlocks.size(); ++group) {
        const Interlock& interlock = m_rules.interlocks[group];
        const RelaySet staying = next & now & interlock.relays;
        const RelaySet coming = (next & interlock.relays) - now;
        if (coming.empty())
            continue;
        // One goes off before the next goes on, the gap apart and a tick at least: the off state
        // has gone out on its own first.
        const bool goingOff = !((now & interlock.relays) - next).empty();
        const std::optional<std::int64_t> offAt = goingOff ? std::optional<std::int64_t>(tick) : m_groupOffAt[group];
        const bool wait = !staying.empty() || (offAt && tick < *offAt + ticksOf(interlock.gap));
        // Of several asked at once (a sequence that does so is refused before it plays) the
        // lowest goes on.
        const RelaySet first = RelaySet(coming.bits() & (~coming.bits() + 1));
        next = next - (wait ? coming : coming - first);
    }
}

void RelayGuard::stop(std::int64_t tick)
{
    for (std::size_t index = 0; index < m_relays.size(); ++index) {
        Relay& state = m_relays[index];
        if (state.on) {
            state.since = tick;
            for (std::size_t group = 0; group < m_rules.interlocks.size(); ++group)
                if (m_rules.interlocks[group].relays.has(static_cast<int>(index) + 1))
                    m_groupOffAt[group] = tick;
        }
        state.on = false;
        state.cut = false;
        state.holding.reset();
    }
}

void RelayGuard::newPass()
{
    for (Relay& state : m_relays)
        state.heldSaid = false;
}

std::vector<std::string> RelayGuard::takeEvents()
{
    return std::exchange(m_events, {});
}
