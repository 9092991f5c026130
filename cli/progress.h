#pragma once

#include "framecounts.h"
#include "seriallink.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class BackgroundWriter;

// A step as the timeline and the log show it: its number, or "-" for step 0, the stopped
// player's, as the stop command belongs to no step.
std::string stepText(std::int32_t step);
// "pass 2 of 3", "pass 4 of endless": the pass being played, from 1, of the passes to play.
std::string passText(std::int64_t pass, std::int32_t passes);

// What a user watching pellago-play wants to see. On a terminal: one live line rewritten in
// place, and events above it. Otherwise (a log, a service journal): one plain timestamped line
// per event, and per command only when verbose. With quiet, nothing but errors. Everything goes
// through writers that never wait, so stuck output never holds up the show. The show's thread
// and the control side may both call it.
class Progress {
public:
    enum class Mode { LiveLine, PlainLines, Quiet };
    enum class Commands { Quiet, Logged };

    Progress(Mode mode, Commands commands, BackgroundWriter& out, BackgroundWriter& errors)
        : m_mode(mode), m_commands(commands), m_out(out), m_errors(errors)
    {
    }

    struct Status {
        bool playing = true;          // false: stopped, waiting for a command
        std::int64_t pass = 0;        // the pass being played, from 1
        std::int32_t passes = 0;      // 0 or less: without end
        std::int32_t step = 0;
        std::int32_t relays = 0;
        std::int32_t countdown = 0;   // tenths of a second left in the step
        FrameCounts frames;
        std::int64_t caughtUp = 0;
        std::string port;             // "COM3 open", "COM3 lost, retrying"
        std::string board;            // "lcus, 8 relays"; empty for the windows' own boards
        int relayCount = 8;
    };

    void commandSent(std::int64_t tick, std::int32_t step, std::string_view bytes, Delivery delivery);
    void event(const std::string& text);
    // An event a person must act on (MQTT will never work without them): as any event, and
    // with quiet on standard error, as errors are.
    void alert(const std::string& text);
    void show(const Status& status);
    // Ends the live line so the shell prompt starts on a line of its own.
    void finish();
    // "pellago-play: " and the message, with its closing "." and control characters shown, on
    // standard error.
    void error(const std::string& message);

    static std::string liveLine(const Status& status);
    Mode mode() const { return m_mode; }
    // What the log says in place of lines dropped while output was stuck.
    static std::string droppedNote(Mode mode, std::int64_t dropped);

private:
    void clearLine();

    Mode m_mode;
    Commands m_commands;
    BackgroundWriter& m_out;
    BackgroundWriter& m_errors;
    std::mutex m_lock; // over the live line's state, for the order of what is written
    bool m_lineShown = false;
};
