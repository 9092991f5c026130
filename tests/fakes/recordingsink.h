/*
 * Formats relay and stop commands as the bytes of the chosen variant and stores them with the
 * current tick. Nothing here advances that tick: the test must set it before it moves the player
 * on, or commands carry the old number.
 */
#pragma once

#include "commandsink.h"
#include "relaycommand.h"

#include <string>
#include <vector>

// Each command with the tick it was sent on (0 for the start).
class RecordingSink : public CommandSink {
public:
    explicit RecordingSink(CommandVariant variant = CommandVariant::Decimal) : m_variant(variant) {}
    struct Sent {
        int tick;
        std::string bytes;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    void sendRelays(RelaySet relays) override { sent.push_back({tick, FormatRelayCommand(m_variant, relays.stored())}); }
    void sendStop() override { sent.push_back({tick, std::string(StopCommand(m_variant))}); }

    int tick = 0;
    std::vector<Sent> sent;

private:
    CommandVariant m_variant;
};

inline void PrintTo(const RecordingSink::Sent& sent, std::ostream* out)
{
    *out << "tick " << sent.tick << ": ";
    // Spells out the carriage return, which would otherwise garble the failure message.
    for (const char c : sent.bytes)
        *out << (c == '\r' ? std::string("\\r") : std::string(1, c));
}
