#pragma once

#include "commandvariant.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

class StepPage;

// Whether playing this page's table with this repeat text ever ends by itself: it needs a
// repeat count above 0 and a step of period 0 to end each pass.
bool sequenceEnds(const StepPage& page, const std::string& repeatText);

// Plays the loaded page without a port or a clock and writes the timeline of what would be
// sent: one row per command with its tick, time in seconds, step and exact bytes. Ends with
// the player, or after tickLimit ticks with the stop command, as --ticks does. Throws
// UserError as Start does.
void writeDryRun(StepPage& page, CommandVariant variant, const std::string& repeatText,
                 std::optional<std::int64_t> tickLimit, std::ostream& out);
