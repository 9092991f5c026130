#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// A step as the timeline and the log show it: its number, or "-" for step 0, the stopped
// player's, as the stop command belongs to no step.
std::string stepText(std::int32_t step);

// What a user watching pellago-play wants to see. On a terminal: one live line rewritten in
// place. Otherwise (a log, a service journal): one plain timestamped line per command sent and
// per event. With quiet, nothing.
class Progress {
public:
    enum class Mode { LiveLine, PlainLines, Quiet };

    Progress(Mode mode, std::FILE* out) : m_mode(mode), m_out(out) {}

    struct Status {
        std::int64_t pass = 0;        // the pass being played, from 1
        std::int32_t passes = 0;      // 0 or less: without end
        std::int32_t step = 0;
        std::int32_t relays = 0;
        std::int32_t countdown = 0;   // tenths of a second left in the step
        std::int64_t sent = 0;
        std::int64_t dropped = 0;
        std::int64_t caughtUp = 0;
        std::string port;             // "COM3 open", "COM3 lost, retrying"
    };

    void commandSent(std::int64_t tick, std::int32_t step, std::string_view bytes, bool delivered);
    void event(const std::string& text);
    void show(const Status& status);
    // Ends the live line so the shell prompt starts on a line of its own.
    void finish();

    static std::string liveLine(const Status& status);

private:
    void clearLine();

    Mode m_mode;
    std::FILE* m_out;
    bool m_lineShown = false;
};
