#pragma once

#include "showcontrol.h"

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
    ShowSnapshot stop() override;
    ShowSnapshot switchRelays(RelaySet relays) override;

private:
    Session& m_session;
    const PlayEnvironment& m_environment;
};
