#pragma once

#include "relayset.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A relay's own limits, by its number in the sequence.
struct RelayRule {
    static constexpr std::int64_t kDefaultRated = 100000;
    std::optional<std::chrono::milliseconds> minOn;  // not switched off before it has been on so long
    std::optional<std::chrono::milliseconds> minOff; // not switched on before it has been off so long
    std::optional<std::chrono::milliseconds> maxOn;  // switched off once it has been on so long
    std::int64_t rated = kDefaultRated;              // operations in its rated life
    friend bool operator==(const RelayRule&, const RelayRule&) = default;
};

// At most one relay of the group is on at a time; going from one to another, the one on goes
// off at least gap before the next goes on.
struct Interlock {
    RelaySet relays;
    std::chrono::milliseconds gap{0};
    friend bool operator==(const Interlock&, const Interlock&) = default;
};

struct RelayRules {
    std::map<int, RelayRule> relays; // the relays a line names
    std::vector<Interlock> interlocks;

    bool empty() const { return relays.empty() && interlocks.empty(); }
    // The relay's rule, or the defaults for one no line names.
    RelayRule ruleOf(int relay) const;
    // The relays of the first interlock that relays has more than one of; empty when none.
    RelaySet interlockedIn(RelaySet relays) const;
    friend bool operator==(const RelayRules&, const RelayRules&) = default;
};

// Reads a rules file's text: one rule a line, "#" to the end of a line a comment, blank lines
// ignored. A line it cannot take is refused with a UserError, "line 3: ...", and nothing of
// the file is taken.
RelayRules parseRelayRules(std::string_view text);

// "0.05", "60": seconds as a rules file writes them.
std::string secondsText(std::chrono::milliseconds time);

// "1 and 2", "1, 2 and 3".
std::string relayList(RelaySet relays);

// "relays 1 and 2 are interlocked.", for a refusal of relays on together.
std::string interlockedText(RelaySet together);
