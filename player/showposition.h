#pragma once

#include "relayset.h"
#include "sequenceplayer.h"
#include "steptable.h"

#include <cstdint>

// Where a show started at tick 0 with this table and repeat count stands after elapsed ticks,
// with the player's own timing (its first step one tick longer, a pass ended by a step of
// period 0): the player's state and the relays of the step in force. A show joined late puts
// exactly that on its board. Worked out by the player itself, silently: the first pass and one
// more are played, whole passes after them skipped, and the rest played, so a show of days costs
// no more than three of its passes.
struct ShowPosition {
    PlayerState state; // not Running once a finite show has ended
    RelaySet relays;   // what the board holds at that moment
    friend bool operator==(const ShowPosition&, const ShowPosition&) = default;
};

ShowPosition showPositionAfter(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed);
