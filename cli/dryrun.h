#pragma once

#include "commandvariant.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class StepPage;

// Whether playing this page's table with this repeat text ever ends by itself: it needs a
// repeat count above 0 and a step of period 0 to end each pass.
bool sequenceEnds(const StepPage& page, const std::string& repeatText);

// Plays the loaded page without a port or a clock and hands write the timeline of what would be
// sent, a piece at a time: one row per command with its tick, time in seconds, step and exact
// bytes, the greeting first (a board receives it glued to the first command). Ends with the
// player; after tickLimit ticks with the stop command, as --ticks does; or, for a sequence
// without end and no limit, after its first pass with a line saying that it repeats. Throws
// UserError as Start does, and whatever write throws.
void writeDryRun(StepPage& page, CommandVariant variant, const std::string& repeatText,
                 std::optional<std::int64_t> tickLimit, const std::function<void(std::string_view)>& write);
