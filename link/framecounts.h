#pragma once

#include <cstdint>

// What became of the frames sent to a board, counted by its writer and shown as they are in the
// status, the API, MQTT and the live line.
struct FrameCounts {
    std::int64_t sent = 0;       // frames written
    std::int64_t dropped = 0;    // frames given up: the port took no bytes in time, or no answer came
    std::int64_t retries = 0;    // frames or changes sent once more after a wrong or missing answer
    std::int64_t mismatches = 0; // changes the board still did not follow after the retry
    friend bool operator==(const FrameCounts&, const FrameCounts&) = default;

    FrameCounts& operator+=(const FrameCounts& more)
    {
        sent += more.sent;
        dropped += more.dropped;
        retries += more.retries;
        mismatches += more.mismatches;
        return *this;
    }
};
