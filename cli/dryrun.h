#pragma once

#include "boardformat.h"
#include "relayrules.h"

#include <chrono>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class StepPage;

// The board a dry run shows the bytes of.
struct DryRunBoard {
    const BoardFormat& format;
    BoardSettings board;
    std::chrono::milliseconds gap;
    int firstRelay = 1; // the sequence's relay that is this board's relay 1
};

// Whether playing this page's table with this repeat text ever ends by itself: it needs a
// repeat count above 0 and a step of period 0 to end each pass.
bool sequenceEnds(const StepPage& page, const std::string& repeatText);

// Plays the loaded page without a port or a clock and hands write the timeline of what would be
// sent, a piece at a time: one row per frame with its tick, time in seconds, step and exact
// bytes (quoted text, or hexadecimal for a binary format), the greeting first (a board receives
// it glued to the first command). A format that takes a frame per relay gets every relay at the
// start and then only those that change; a frame after the first of its tick shows the time at
// which it would go out, after the gap kept and the bytes before it on the line. Ends with the
// player; after tickLimit ticks with the stop command, as --ticks does; or, for a sequence
// without end and no limit, after its first pass with a line saying that it repeats. Throws
// UserError as Start does, and whatever write throws. With several boards, each row says which
// port it goes to, and each tick's rows go port by port. With rules, the rows are what the rules
// let through, as the player sends it.
void writeDryRun(StepPage& page, const std::vector<DryRunBoard>& boards, const RelayRules& rules, const std::string& repeatText,
                 std::optional<std::int64_t> tickLimit, const std::function<void(std::string_view)>& write);
