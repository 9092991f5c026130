#pragma once

#include "showcontrol.h"

#include <functional>

class Session;

// What the running program knows beyond the session: its ticks and its port.
class PlayEnvironment {
public:
    virtual ~PlayEnvironment() = default;
    virtual std::int64_t ticksDone() const = 0;
    virtual std::string portName() const = 0;
    virtual PortState portState() const = 0;
};

// The show over a session on the caller's own thread: what the show's thread runs, and what
// the tests drive directly.
class SessionShow : public ShowControl {
public:
    SessionShow(Session& session, const PlayEnvironment& environment) : m_session(session), m_environment(environment) {}

    ShowSnapshot snapshot() const override;
    ShowSnapshot play(const StepTable& table, std::int32_t repeatTarget) override;
    // At once, where the grid says the show stands now (a session has no ticks of the wall
    // clock of its own; the show's thread waits for the instant instead).
    ShowSnapshot playAt(const StepTable& table, std::int32_t repeatTarget, WallTime at) override;
    // Where a show started elapsed ticks ago stands: step 1 as a start when none have passed,
    // else that step's state and relays sent now; a finite show that has ended is stopped.
    ShowSnapshot playFrom(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed);
    // The wall clock that playAt reads (a test gives its own).
    void setWallClock(std::function<WallTime()> now) { m_now = std::move(now); }
    ShowSnapshot stop() override;
    ShowSnapshot switchRelays(RelaySet relays) override;

private:
    Session& m_session;
    const PlayEnvironment& m_environment;
    std::optional<WallTime> m_groupAt;
    std::function<WallTime()> m_now = [] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    };
};
