#pragma once

#include "showlog.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class BackgroundWriter;

// What a user watching pellago-play wants to see. On a terminal: one live line rewritten in
// place, and events above it. Otherwise (a log, a service journal): one plain timestamped line
// per event, and per command only when verbose. With quiet, nothing but errors. Everything goes
// through writers that never wait, so stuck output never holds up the show. The show's thread
// and the control side may both call it.
class Progress : public ShowLog {
public:
    enum class Mode { LiveLine, PlainLines, Quiet };
    enum class Commands { Quiet, Logged };

    Progress(Mode mode, Commands commands, BackgroundWriter& out, BackgroundWriter& errors)
        : m_mode(mode), m_commands(commands), m_out(out), m_errors(errors)
    {
    }

    using Status = LiveStatus;

    void commandSent(std::int64_t tick, std::int32_t step, std::string_view bytes, Delivery delivery,
                     const std::string& port) override;
    void event(const std::string& text) override;
    // An event a person must act on (MQTT will never work without them): as any event, and
    // with quiet on standard error, as errors are.
    void alert(const std::string& text);
    void show(const Status& status) override;
    // Ends the live line so the shell prompt starts on a line of its own.
    void finish() override;
    // "pellago-play: " and the message, with its closing "." and control characters shown, on
    // standard error.
    void error(const std::string& message) override;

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
