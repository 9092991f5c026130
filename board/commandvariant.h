#pragma once

#include <cstdint>

// Fixed when each program is built: Pellago sends decimal values, PellagoHex hexadecimal ones.
enum class CommandVariant { Decimal, Hex };

// What the "All" buttons store: relays 1 ... 8 in Decimal, bits 0 ... 15 in Hex.
constexpr std::int32_t allRelaysMask(CommandVariant variant)
{
    return variant == CommandVariant::Hex ? 65535 : 255;
}
