#pragma once

#include "relayrules.h"
#include "steptable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a sequence costs its relays and which rules it breaks, worked out from the table alone,
// with the player's own timing (a step lasts its period in ticks, the first one tick longer).
struct SequenceCheck {
    std::string summary;             // "a pass: 4 steps, 2.0 s; played without end"
    std::vector<std::string> relays; // "relay 3: 18000 operations an hour; 100000 rated: used up in 5.6 hours"
    std::vector<std::string> broken; // "Step 7: relays 1 and 2 are interlocked.", in step order
};

// repeatTarget as the player takes it: 0 or less plays without end.
SequenceCheck checkSequence(const StepTable& table, std::int32_t repeatTarget, const RelayRules& rules);

// The first step that asks for two relays of one interlock on: "Step 7: relays 1 and 2 are
// interlocked."; nothing when none does. Only the steps a pass plays count.
std::optional<std::string> interlockBreach(const StepTable& table, const RelayRules& rules);
