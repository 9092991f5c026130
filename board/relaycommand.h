#pragma once

#include "commandvariant.h"

#include <cstdint>
#include <string>
#include <string_view>

// "@00 WR <signed decimal>\r" or "@01 WR <uppercase hex, at least two digits>\r"; every
// 32-bit value is written in full.
std::string FormatRelayCommand(CommandVariant variant, std::int32_t relayMask);

// "@00 WR 00\r" or "@01 WR 00\r".
std::string_view StopCommand(CommandVariant variant);

// Sent once each time the port is opened, with no terminator.
inline constexpr std::string_view Greeting = "Open Port";
