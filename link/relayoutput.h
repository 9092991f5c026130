#pragma once

#include <cstdint>

// Where the relays go when a port has a writer of its own: it is handed the newest state and
// never waits.
class RelayOutput {
public:
    virtual ~RelayOutput() = default;
    virtual void relays(std::int32_t relayMask) = 0;
    virtual void stop() = 0;
};
