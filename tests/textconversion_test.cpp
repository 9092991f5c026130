#include "textconversion.h"
#include "usererror.h"

#include "fakes/casename.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

struct IntegerCase {
    const char* name;
    std::string text;
    std::optional<std::int32_t> value; // nothing: the text must be refused
};

const IntegerCase kIntegerCases[] = {
    {"Zero", "0", 0},
    {"Plain", "42", 42},
    {"LeadingBlanks", "   5", 5},
    {"TrailingBlank", "5 ", std::nullopt},
    {"PlusSign", "+5", 5},
    {"MinusZero", "-0", 0},
    {"LeadingZeros", "007", 7},
    {"Smallest", "-2147483648", INT32_MIN},
    {"Largest", "2147483647", INT32_MAX},
    {"JustAboveLargest", "2147483648", std::nullopt},
    {"JustBelowSmallest", "-2147483649", std::nullopt},
    {"HugeDecimal", "99999999999999999999999", std::nullopt},
    {"Dollar", "$A", 10},
    {"SmallX", "x1f", 31},
    {"BigX", "X1F", 31},
    {"ZeroX", "0x10", 16},
    {"ZeroBigX", "0X10", 16},
    {"BlanksThenHex", "  $ff", 255},
    {"HexSignBit", "$80000000", INT32_MIN},
    {"HexAllOnes", "$FFFFFFFF", -1},
    {"HexEightDigitsWithLeadingZero", "$0000000F", 15},
    {"HexNineDigits", "$123456789", std::nullopt},
    {"HexPrefixAlone", "0x", std::nullopt},
    {"DollarAlone", "$", std::nullopt},
    {"SignedHexMinus", "-$5", std::nullopt},
    {"SignedHexPlus", "+0x5", std::nullopt},
    {"Empty", "", std::nullopt},
    {"BlanksOnly", "   ", std::nullopt},
    {"SignAlone", "-", std::nullopt},
    {"Letters", "abc", std::nullopt},
    {"DecimalPoint", "1.5", std::nullopt},
    {"TabIsNoBlank", "\t5", std::nullopt},
    {"BlankInside", "1 2", std::nullopt},
    {"HexLetterInDecimal", "12a", std::nullopt},
};

class IntegerConversion : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerConversion, ConvertsOrRefusesWithTheWholeText)
{
    const IntegerCase& c = GetParam();
    if (c.value) {
        EXPECT_EQ(StrToInt(c.text), *c.value);
        return;
    }
    try {
        StrToInt(c.text);
        FAIL() << "accepted '" << c.text << "'";
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), "'" + c.text + "' is not a valid integer value");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, IntegerConversion, testing::ValuesIn(kIntegerCases),
                         CaseName());

TEST(IntegerText, HasNoPlusNoLeadingZerosAndASignWhenNegative)
{
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(30000), "30000");
    EXPECT_EQ(IntToStr(-5), "-5");
    EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
    EXPECT_EQ(IntToStr(INT32_MAX), "2147483647");
}

struct FloatCase {
    const char* name;
    std::string text;
    std::string separator;
    std::optional<double> value;
    const char* message; // when refused: nullptr for the invalid-text message
};

const FloatCase kFloatCases[] = {
    {"Whole", "3", ".", 3.0, nullptr},
    {"Tenths", "2.5", ".", 2.5, nullptr},
    {"BlanksAround", "     0.0  ", ".", 0.0, nullptr},
    {"Negative", "-1", ".", -1.0, nullptr},
    {"Plus", "+1.5", ".", 1.5, nullptr},
    {"SeparatorOnly", ".", ".", 0.0, nullptr},
    {"LeadingSeparator", ".5", ".", 0.5, nullptr},
    {"TrailingSeparator", "5.", ".", 5.0, nullptr},
    {"Exponent", "1.5E2", ".", 150.0, nullptr},
    {"SmallExponent", "25e-1", ".", 2.5, nullptr},
    {"ExponentLetterAlone", "1e", ".", 1.0, nullptr},
    {"LargestDouble", "1E308", ".", 1e308, nullptr},
    {"Underflow", "1E-400", ".", 0.0, nullptr},
    {"CommaSeparator", "2,5", ",", 2.5, nullptr},
    {"CommaWithPointLocale", "2,5", ".", std::nullopt, nullptr},
    {"PointWithCommaLocale", "2.5", ",", std::nullopt, nullptr},
    {"Empty", "", ".", std::nullopt, nullptr},
    {"BlanksOnly", "    ", ".", std::nullopt, nullptr},
    {"Letters", "abc", ".", std::nullopt, nullptr},
    {"TwoSeparators", "1.2.3", ".", std::nullopt, nullptr},
    {"SignAlone", "-", ".", std::nullopt, nullptr},
    {"ExponentWithoutMantissa", "e5", ".", std::nullopt, nullptr},
    {"BlankInside", "1 .5", ".", std::nullopt, nullptr},
    {"HexText", "0x10", ".", std::nullopt, nullptr},
    {"BeyondDouble", "1E400", ".", std::nullopt, "Floating point overflow"},
    {"LongBeyondDouble", std::string(400, '9'), ".", std::nullopt, "Floating point overflow"},
    {"NegativeBeyondDouble", "-1E400", ".", std::nullopt, "Floating point overflow"},
};

class FloatConversion : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatConversion, ConvertsOrRefusesWithItsMessage)
{
    const FloatCase& c = GetParam();
    if (c.value) {
        EXPECT_EQ(StrToFloat(c.text, c.separator), *c.value);
        return;
    }
    try {
        StrToFloat(c.text, c.separator);
        FAIL() << "accepted '" << c.text << "'";
    } catch (const UserError& error) {
        const std::string expected = c.message ? std::string(c.message)
                                               : "'" + c.text + "' is not a valid floating point value";
        EXPECT_EQ(error.message(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, FloatConversion, testing::ValuesIn(kFloatCases),
                         CaseName());

struct SecondsCase {
    const char* name;
    std::int32_t tenths;
    std::string separator;
    std::string periodText;
};

const SecondsCase kSecondsCases[] = {
    {"Zero", 0, ".", "     0.0"},
    {"OneAndAHalf", 15, ".", "     1.5"},
    {"Longest", 30000, ".", "  3000.0"},
    {"NegativeFromFile", -5, ".", "    -0.5"},
    {"WiderThanTheField", 123456789, ".", "12345678.9"},
    {"Comma", 15, ",", "     1,5"},
    {"Smallest", INT32_MIN, ".", "-214748364.8"},
};

class SecondsText : public testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsText, IsRightAlignedWithOneDecimal)
{
    const SecondsCase& c = GetParam();
    EXPECT_EQ(periodText(c.tenths, c.separator), c.periodText);
}

INSTANTIATE_TEST_SUITE_P(Periods, SecondsText, testing::ValuesIn(kSecondsCases),
                         CaseName());

TEST(TimeLeftText, IsComputedInSinglePrecision)
{
    EXPECT_EQ(timeLeftText(49, "."), "     4.9");
    EXPECT_EQ(timeLeftText(-1, "."), "    -0.1");
    EXPECT_EQ(timeLeftText(19, ","), "     1,9");
    // 123456789 is not a float: single precision rounds it to 123456792 first.
    EXPECT_EQ(timeLeftText(123456789, "."), "12345679.0");
    EXPECT_EQ(periodText(123456789, "."), "12345678.9");
}

TEST(PeriodText, ReadsBackAsTheSamePeriodForEveryEditablePeriod)
{
    for (std::int32_t period = 0; period <= 30000; ++period) {
        const double tenths = StrToFloat(periodText(period, "."), ".") * 10.0;
        ASSERT_EQ(static_cast<std::int32_t>(tenths), period);
    }
}

} // namespace
