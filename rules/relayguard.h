#pragma once

#include "relayrules.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Stands between what the sequence asks for and what the boards are sent, tick by tick (a tick
// is 100 ms). A switch a minimum time forbids waits for the first tick on which it is allowed,
// the other relays changing as asked; a relay on for its max-on is switched off and stays off
// until the sequence switches it off and on again; of an interlock at most one relay is on,
// and the next goes on no sooner than the gap after the one before went off, a tick at least,
// so that the off state is on the wire before the on state.
class RelayGuard {
public:
    explicit RelayGuard(RelayRules rules);

    // What may be in force on this tick for what the sequence asks. Asking again on the same
    // tick changes nothing.
    RelaySet next(RelaySet wanted, std::int64_t tick);
    // Stop: every relay off at once, whatever the rules; their off times start now.
    void stop(std::int64_t tick);

    // What happened since the last call, for the log: a relay held (once a relay until the
    // next pass), a relay switched off by its max-on.
    std::vector<std::string> takeEvents();
    // A new pass begins: a relay held again is said again.
    void newPass();
    // Switches held back so far, per relay (index 0 is relay 1).
    const std::array<std::int64_t, RelaySet::kMost>& held() const { return m_held; }

private:
    struct Relay {
        bool on = false;
        std::optional<std::int64_t> since; // the tick of its last switch; none before the first
        bool cut = false;                  // switched off by max-on
        std::optional<bool> holding;       // a switch held back, to on or to off
        bool heldSaid = false;
    };
    bool allowed(int relay, bool on, std::int64_t tick) const;
    void hold(int relay, bool on);
    void keepInterlocks(RelaySet& next, std::int64_t tick);

    const RelayRule& ruleOf(int relay) const { return m_ruleOf[static_cast<std::size_t>(relay - 1)]; }

    RelayRules m_rules;
    std::array<RelayRule, RelaySet::kMost> m_ruleOf{}; // looked up every tick: no map search there
    std::array<Relay, RelaySet::kMost> m_relays{};
    std::array<std::int64_t, RelaySet::kMost> m_held{};
    std::vector<std::optional<std::int64_t>> m_groupOffAt; // per interlock: when its last relay went off
    std::vector<std::string> m_events;
};
