#pragma once

#include <cstdint>

// The board's fixed line: 9600 baud, 8 data bits, no parity, 1 stop bit, 1 KiB buffers.
inline constexpr std::int32_t kLineBufferSize = 1024;
inline constexpr std::int32_t kLineBaud = 9600;
inline constexpr std::int32_t kLineDataBits = 8;
inline constexpr std::int32_t kLineParityNone = 0;
inline constexpr std::int32_t kLineStopBits = 1;
