#pragma once

#include "relayset.h"

#include <cstdint>
#include <string>

enum class LampColour { None, Terminal };

// Relays 1 ... count as a row of lamps, "●" on and "○" off, each followed by a blank; with
// Terminal colours, lit lamps are bold red and dark ones green.
std::string relayLamps(RelaySet relays, int count = 8, LampColour colour = LampColour::None);

// "1, 3, 8": the relays of a set, as far as relay count.
std::string relayNumbers(RelaySet relays, int count = RelaySet::kMost);
