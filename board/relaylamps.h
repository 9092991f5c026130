#pragma once

#include <cstdint>
#include <string>

enum class LampColour { None, Terminal };

// Relays 1 ... count as a row of lamps, "●" on and "○" off, each followed by a blank; with
// Terminal colours, lit lamps are bold red and dark ones green.
std::string relayLamps(std::int64_t relays, int count = 8, LampColour colour = LampColour::None);

// "1, 3, 8": the relays of a mask, from 1, as far as relay count.
std::string relayNumbers(std::int32_t relayMask, int count = 32);
