/*
 * Pins down the exact text of relay commands in the decimal and hex variants by running one table
 * of values through both. Separate checks cover the fixed stop command, the greeting and the mask
 * that selects all relays.
 */
#include "relaycommand.h"

#include "fakes/casename.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct CommandCase {
    const char* name;
    std::int32_t value;
    std::string decimalText;
    std::string hexText;
};

// Hex is padded to two digits but never cut: 5 gives 05 and 256 gives 100. Negative values appear
// as their 32-bit two's complement, so -1 gives FFFFFFFF, while decimal keeps the sign.
const CommandCase kCommandCases[] = {
    {"Zero", 0, "0", "00"},
    {"One", 1, "1", "01"},
    {"Five", 5, "5", "05"},
    {"Ten", 10, "10", "0A"},
    {"RelaysOneAndEight", 129, "129", "81"},
    {"AllOn", 255, "255", "FF"},
    {"TwoFiftySix", 256, "256", "100"},
    {"ThreeHexDigits", 4095, "4095", "FFF"},
    {"AllInHex", 65535, "65535", "FFFF"},
    {"AllThenRelayOneOff", 65534, "65534", "FFFE"},
    {"MinusOne", -1, "-1", "FFFFFFFF"},
    {"Largest", 2147483647, "2147483647", "7FFFFFFF"},
    {"Smallest", INT32_MIN, "-2147483648", "80000000"},
};

class RelayCommandBytes : public testing::TestWithParam<CommandCase> {};

TEST_P(RelayCommandBytes, AreThePrefixTheValueAndACarriageReturn)
{
    const CommandCase& c = GetParam();
    EXPECT_EQ(FormatRelayCommand(CommandVariant::Decimal, c.value), "@00 WR " + c.decimalText + "\r");
    EXPECT_EQ(FormatRelayCommand(CommandVariant::Hex, c.value), "@01 WR " + c.hexText + "\r");
}

INSTANTIATE_TEST_SUITE_P(Values, RelayCommandBytes, testing::ValuesIn(kCommandCases), CaseName());

TEST(FixedTexts, StopAndAllOffDifferOnlyInTheDecimalVariant)
{
    EXPECT_EQ(StopCommand(CommandVariant::Decimal), "@00 WR 00\r");
    EXPECT_EQ(StopCommand(CommandVariant::Hex), "@01 WR 00\r");
    // Value 0 is formatted as "@00 WR 0\r", 9 bytes, one fewer than the decimal stop command with
    // its two zeros.
    EXPECT_EQ(FormatRelayCommand(CommandVariant::Decimal, 0).size(), 9u);
    EXPECT_EQ(FormatRelayCommand(CommandVariant::Hex, 0), StopCommand(CommandVariant::Hex));
    EXPECT_EQ(Greeting, "Open Port");
    EXPECT_EQ(allRelaysMask(CommandVariant::Decimal), 255);
    EXPECT_EQ(allRelaysMask(CommandVariant::Hex), 65535);
}

} // namespace
