#pragma once

#include "relayset.h"

// Where the player's commands go. The player says which relays are on; what the board hears
// for that is the board format's business, below this. A port with a writer of its own is one
// too: it is handed the newest state and never waits.
class CommandSink {
public:
    virtual ~CommandSink() = default;
    // The relays of a step that begins (or the all-off value after the last pass).
    virtual void sendRelays(RelaySet relays) = 0;
    // What Stop sends.
    virtual void sendStop() = 0;
};
