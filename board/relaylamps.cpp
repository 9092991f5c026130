/*
 * Renders a relay set as text, walking the relays from 1 to count; a count below 1 gives an empty
 * string.
 */
#include "relaylamps.h"

std::string relayLamps(RelaySet relays, int count, LampColour colour)
{
    std::string row;
    for (int relay = 1; relay <= count; ++relay) {
        const bool on = relays.has(relay);
        // Each lamp resets its own colour, so the text after it stays uncoloured.
        if (colour == LampColour::Terminal)
            row += on ? "\033[1;31m●\033[0m" : "\033[32m○\033[0m";
        else
            row += on ? "●" : "○";
        row += ' ';
    }
    return row;
}

std::string relayNumbers(RelaySet relays, int count)
{
    std::string numbers;
    for (int relay = 1; relay <= count; ++relay)
        if (relays.has(relay))
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(relay);
    return numbers;
}
