#include "relaylamps.h"

std::string relayLamps(std::int64_t relays, int count, LampColour colour)
{
    std::string row;
    for (int relay = 1; relay <= count; ++relay) {
        const bool on = ((relays >> (relay - 1)) & 1) != 0;
        if (colour == LampColour::Terminal)
            row += on ? "\033[1;31m●\033[0m" : "\033[32m○\033[0m";
        else
            row += on ? "●" : "○";
        row += ' ';
    }
    return row;
}
