#pragma once

#include "relayset.h"
#include "sequenceplayer.h"
#include "steptable.h"

#include <cstdint>

// Where a show started at tick 0 with this table and repeat count stands after elapsed ticks,
// with the player's own timing (its first step one tick longer, a pass ended by a step of
// period 0): the player's state and the relays of the step in force. A show joined late puts
// exactly that on its board. Worked out by the player itself, silently, by arithmetic on the
// table's loops: a step costs the same whatever its period, and a show anchored decades ago
// costs no more than a few loops of its table.
struct ShowPosition {
    PlayerState state; // not Running once a finite show has ended
    RelaySet relays;   // what the board holds at that moment
    friend bool operator==(const ShowPosition&, const ShowPosition&) = default;
};

ShowPosition showPositionAfter(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed);
