#pragma once

#include "boarddecoder.h"
#include "escapedbytes.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the board's end of a line received, each greeting and command with its arrival time.
struct TimedArrival {
    std::chrono::steady_clock::time_point when;
    std::string bytes;
};

// One greeting or command with the tick it arrived on: 0 for the first command and whatever
// came with it, then the number of 100 ms ticks since.
struct Arrival {
    long tick;
    std::string bytes;
    friend bool operator==(const Arrival&, const Arrival&) = default;
};

inline void PrintTo(const Arrival& arrival, std::ostream* out)
{
    *out << "tick " << arrival.tick << ": \"" << escapedBytes(arrival.bytes) << '"';
}

// Reads the far end of a pseudo-terminal until done() says so, the far end closes or the time
// is up, splitting what arrives into greetings and commands as a board does.
inline std::vector<TimedArrival> RecordFarEnd(int farEnd, std::chrono::milliseconds limit,
                                              const std::function<bool(const std::vector<TimedArrival>&)>& done)
{
    std::vector<TimedArrival> arrivals;
    BoardDecoder decoder;
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd wanted{farEnd, POLLIN, 0};
    while (!done(arrivals) && std::chrono::steady_clock::now() < end) {
        if (::poll(&wanted, 1, 10) <= 0)
            continue;
        char buffer[512];
        const ssize_t count = ::read(farEnd, buffer, sizeof buffer);
        const auto now = std::chrono::steady_clock::now();
        if (count <= 0)
            break;
        for (BoardEvent& event : decoder.feed(std::string_view(buffer, static_cast<std::size_t>(count))))
            arrivals.push_back({now, std::move(event.bytes)});
    }
    return arrivals;
}

// The arrivals as ticks counted from start.
inline std::vector<Arrival> OnTicks(const std::vector<TimedArrival>& arrivals, std::chrono::steady_clock::time_point start)
{
    std::vector<Arrival> ticks;
    for (const TimedArrival& arrival : arrivals) {
        const double milliseconds = std::chrono::duration<double, std::milli>(arrival.when - start).count();
        ticks.push_back({std::lround(milliseconds / 100.0), arrival.bytes});
    }
    return ticks;
}
