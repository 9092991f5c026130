#pragma once

#include "framecounts.h"
#include "relayset.h"
#include "seriallink.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A step as the timeline and the log show it: its number, or "-" for step 0, the stopped
// player's, as the stop command belongs to no step.
std::string stepText(std::int32_t step);
// "pass 2 of 3", "pass 4 of endless": the pass being played, from 1, of the passes to play.
std::string passText(std::int64_t pass, std::int32_t passes);

// What the live line shows of a show.
struct LiveStatus {
    bool playing = true;          // false: stopped, waiting for a command
    std::int64_t pass = 0;        // the pass being played, from 1
    std::int32_t passes = 0;      // 0 or less: without end
    std::int32_t step = 0;
    RelaySet relays;
    std::int32_t countdown = 0;   // tenths of a second left in the step
    FrameCounts frames;           // of every port
    std::int64_t caughtUp = 0;
    std::string port;             // "COM3 open", "COM3 lost, retrying"; of every port, "; " between
    std::string board;            // "lcus, 8 relays"; empty for the windows' own boards
    int relayCount = 8;
};

// Where a show says what happens: events for the log, each frame, the live line. Any thread
// may call it, and it never waits for its output.
class ShowLog {
public:
    virtual ~ShowLog() = default;
    // Each frame; port names the port when the show has several.
    virtual void commandSent(std::int64_t tick, std::int32_t step, std::string_view bytes, Delivery delivery, const std::string& port) = 0;
    virtual void event(const std::string& text) = 0;
    virtual void show(const LiveStatus& status) = 0;
    // Ends the live line, the show being over.
    virtual void finish() = 0;
    // A failure the show ends with.
    virtual void error(const std::string& message) = 0;
};
