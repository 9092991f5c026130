#pragma once

#include "relayset.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class CommandSink;
class StatusView;
class StepPage;

inline constexpr std::chrono::milliseconds kTickInterval{100};

struct PlayerState {
    bool Running = false;
    std::int32_t CurrentStep = 0;
    std::int32_t Countdown = 0;   // ticks left in the current step after the present one
    std::int32_t RepeatCount = 0; // passes completed since the last start
    std::int32_t RepeatTarget = 0; // 0 or less plays without end, N plays N passes
    std::int32_t RepeatsLeft = 0;

    friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

// Plays the step table on a tick: one command when a step begins, a pass ends on a step of
// period 0, the all-off value after the last pass. Reads the table live, never copies it.
class SequencePlayer {
public:
    SequencePlayer(StepPage& page, CommandSink& sink, StatusView& status, std::string decimalSeparator);

    // Converts the repeat text, commits the page and plays from step 1. Throws UserError for a
    // bad repeat text (nothing changed) or a bad period text (only the new repeat values kept).
    void StartSequence(std::string_view repeatText);
    // Plays the table as it stands from step 1, as Start does once the page is committed: for
    // a table handed over whole, never through the period boxes.
    void startTable(std::int32_t repeatTarget);
    // Stops and always sends the stop command.
    void StopSequence();
    // One timer event; does nothing while stopped.
    void Tick();
    // Takes up a state worked out elsewhere (a show joined late), sending nothing: the caller
    // hands the board the relays of that moment.
    void resumeAt(const PlayerState& state) { m_state = state; }

    const PlayerState& state() const { return m_state; }
    // Also written by saving and loading a sequence file.
    std::int32_t& RepeatTarget() { return m_state.RepeatTarget; }

private:
    void setRepeatTarget(std::int32_t repeatTarget);
    void playFromStepOne();
    void showStatus(RelaySet shown);

    StepPage& m_page;
    CommandSink& m_sink;
    StatusView& m_status;
    std::string m_decimalSeparator;
    PlayerState m_state;
};
