#pragma once

#include "controlstatus.h"
#include "framecounts.h"
#include "sequenceplayer.h"
#include "showgrid.h"
#include "steptable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The show as the control side sees it: how far it has got, as it last made it known.
struct ShowSnapshot {
    PlayerState player;
    RelaySet relays;          // the relays in force; none once stopped
    std::int64_t tick = 0;    // ticks since the program started
    std::string portName;
    PortState portState = PortState::Closed;
    FrameCounts frames;
    std::int64_t caughtUp = 0;
    std::vector<PortStatus> ports;
    std::vector<RelayWear> wear;
    // The anchor of the group's show this player plays or waits for; none once something else
    // plays or it stopped.
    std::optional<WallTime> groupAt;

    friend bool operator==(const ShowSnapshot&, const ShowSnapshot&) = default;
};

// Why relays cannot be switched by hand now.
inline constexpr char kRelaysOnlyWhileStopped[] = "Relays can be switched by hand only while no sequence plays.";

// The one way in to the show that keeps time: ready tables and stops in, snapshots out. The
// control side reads and checks files itself; the show only plays what it is handed.
class ShowControl {
public:
    virtual ~ShowControl() = default;

    virtual ShowSnapshot snapshot() const = 0;
    // Plays the table from step 1 with the repeat count, as Start does after File > Load, also
    // while another sequence plays; returns the state once it has begun.
    virtual ShowSnapshot play(const StepTable& table, std::int32_t repeatTarget) = 0;
    // Plays the table as a player started at the instant would: step 1 begins at it, every later
    // tick on its grid of the wall clock. An instant past already is joined where the grid says
    // the show stands at the next tick. Whatever plays meanwhile goes on until then.
    virtual ShowSnapshot playAt(const StepTable& table, std::int32_t repeatTarget, WallTime at) = 0;
    // What Stop does: the stop command goes out.
    virtual ShowSnapshot stop() = 0;
    // Sends the board the command for these relays while nothing plays; throws UserError
    // (Conflict) while a sequence plays.
    virtual ShowSnapshot switchRelays(RelaySet relays) = 0;
};
