#pragma once

#include "clockhealth.h"
#include "framecounts.h"
#include "groupshowjson.h"
#include "relayset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class PortState { Open, Lost, Closed };

// The board a player plays to: its command format and relay count.
struct BoardDescription {
    std::string format = "decimal";
    int relays = 8;
    friend bool operator==(const BoardDescription&, const BoardDescription&) = default;
};

// One port of a show: its board, the first relay of the sequence it plays, and how its frames
// fare.
struct PortStatus {
    std::string name;
    PortState state = PortState::Closed;
    BoardDescription board;
    int firstRelay = 1;
    FrameCounts frames;
    double lateMs = 0; // the 99th percentile of how late a change's first byte went out after its tick
    friend bool operator==(const PortStatus&, const PortStatus&) = default;
};

// How worn a relay is: its operations so far (each switch on that went out), and its rated life.
struct RelayWear {
    int relay = 1; // in the sequence
    int port = 1;
    std::int64_t operations = 0;
    std::int64_t rated = 0;
    std::int64_t held = 0; // switches its rules held back in this run
    friend bool operator==(const RelayWear&, const RelayWear&) = default;
};

// The schedule's next start: its sequence, its time as ISO 8601 local time with the offset
// ("2026-12-17T17:00:00+01:00"), and its line in the schedule.
struct NextStart {
    std::string sequence;
    std::string at;
    int line = 0;
    friend bool operator==(const NextStart&, const NextStart&) = default;
};

// A member of a group as its own message says: what it does with the group's show ("waiting",
// "playing", "ended", "left" for a show of its own or a stop by hand, "stopped", "error").
struct GroupMemberStatus {
    std::string id;
    std::string state;
    std::optional<std::string> sequence;
    std::optional<std::int32_t> step;
    std::optional<ClockHealth> clock;
    std::optional<std::string> error;
    friend bool operator==(const GroupMemberStatus&, const GroupMemberStatus&) = default;
};

// A group this player is a member of: its show while it plays, and its members in the order of
// their ids.
struct GroupStatus {
    std::string name;
    std::optional<GroupShow> show;
    std::vector<GroupMemberStatus> members;
    friend bool operator==(const GroupStatus&, const GroupStatus&) = default;
};

// What a remote caller sees of a running player: one snapshot, the same for every transport.
struct ControlStatus {
    bool playing = false;
    std::optional<std::string> sequence; // the name of what was played last
    std::int32_t repeat = 0;             // passes to play; 0 or less: without end
    std::int64_t pass = 0;               // while playing, the pass being played (from 1); else the passes played
    std::optional<std::int32_t> step;    // while playing
    RelaySet relays;                     // the relays in force; none when stopped
    double timeLeft = 0;                 // seconds left in the step, as the time-left box shows it
    std::int64_t tick = 0;               // ticks since the program started
    std::string portName;                // "COM3", or the device path
    PortState portState = PortState::Closed;
    FrameCounts frames;
    std::int64_t caughtUp = 0;
    BoardDescription board;              // the first port's
    std::vector<PortStatus> ports;       // every port, in order; the fields above are the first's, and the frames of all
    std::vector<RelayWear> wear;         // every relay of every port whose count is kept
    std::optional<NextStart> next;       // the schedule's next start
    ClockHealth clock;                   // the wall clock as the kernel keeps it
    std::vector<GroupStatus> groups;     // the groups it is a member of
    std::optional<WallTime> groupAt;     // the anchor of the group's show it follows (not shown)
    std::string version;

    friend bool operator==(const ControlStatus&, const ControlStatus&) = default;
};

// Whether a listener would show the two alike: all but the counters that move on every tick.
bool showsAlike(const ControlStatus& a, const ControlStatus& b);
