#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text to integer with the program's one integer rule (see IntegerParser).
// Throws UserError "'<text>' is not a valid integer value" with the text unaltered.
std::int32_t StrToInt(std::string_view text);

// The message for a text that is not an integer.
std::string invalidIntegerMessage(std::string_view text);

// Base 10, no leading zeros, "-" before a negative value, never "+".
std::string IntToStr(std::int32_t value);

// A period text (decimal number, optional exponent) with blanks before and after, using the
// given decimal separator. Throws UserError "'<text>' is not a valid floating point value",
// or "Floating point overflow" beyond the range of a double.
double StrToFloat(std::string_view text, std::string_view decimalSeparator);

// A period of tenths of a second as seconds, "%8.1f" of period / 10 in double precision.
std::string periodText(std::int32_t period, std::string_view decimalSeparator);

// The time left of the player: "%8.1f" of countdown / 10 in single precision.
std::string timeLeftText(std::int32_t countdown, std::string_view decimalSeparator);

inline constexpr std::string_view kFloatOverflowMessage = "Floating point overflow";
