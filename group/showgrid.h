#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A group's show is anchored at an instant of the wall clock: step 1 begins at it, and every later
// tick a whole number of 100 ms after it. Every deadline is worked out from the anchor, never
// counted, so members whose clocks a daemon keeps in step tick together.
using WallTime = std::chrono::sys_time<std::chrono::milliseconds>;

class ShowGrid {
public:
    static constexpr std::chrono::milliseconds kTick{100};

    explicit ShowGrid(WallTime anchor) : m_anchor(anchor) {}
    WallTime anchor() const { return m_anchor; }

    // The tick of the grid at or before the instant (negative before the anchor).
    std::int64_t tickAt(WallTime now) const;
    // When the tick begins.
    WallTime timeOf(std::int64_t tick) const { return m_anchor + tick * kTick; }
    // The first tick that begins at or after the instant: where a member that joins then starts.
    std::int64_t nextTickFrom(WallTime now) const;

private:
    WallTime m_anchor;
};

// "2026-12-17T18:00:00.000Z": the instant in UTC to the millisecond, as the group's message
// writes it.
std::string isoUtcText(WallTime instant);
// Reads an instant in ISO 8601: a date, "T", a time with optional fraction, and "Z" or an offset
// ("+01:00"); none when it is no such time.
std::optional<WallTime> parseIsoTime(std::string_view text);
