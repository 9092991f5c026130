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

std::string relayNumbers(std::int32_t relayMask, int count)
{
    std::string relays;
    for (int relay = 1; relay <= count; ++relay)
        if ((static_cast<std::uint32_t>(relayMask) >> (relay - 1) & 1) != 0)
            relays += (relays.empty() ? "" : ", ") + std::to_string(relay);
    return relays;
}
