#pragma once

#include <cstdint>
#include <string>

enum class LampColour { None, Terminal };

// Relays 1 ... count as a row of lamps, "●" on and "○" off, each followed by a blank; with
// Terminal colours, lit lamps are bold red and dark ones green.
std::string relayLamps(std::int64_t relays, int count = 8, LampColour colour = LampColour::None);
