#pragma once

#include "commandsink.h"

#include <string>
#include <vector>

// Each command with the tick it was sent on (0 for the start).
class RecordingSink : public CommandSink {
public:
    struct Sent {
        int tick;
        std::string bytes;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    void SendCommStr(std::string_view command) override { sent.push_back({tick, std::string(command)}); }

    int tick = 0;
    std::vector<Sent> sent;
};

inline void PrintTo(const RecordingSink::Sent& sent, std::ostream* out)
{
    *out << "tick " << sent.tick << ": ";
    for (const char c : sent.bytes)
        *out << (c == '\r' ? std::string("\\r") : std::string(1, c));
}
