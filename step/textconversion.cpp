/*
 * Turns text into numbers and numbers into display text without asking the process locale: the
 * caller passes the decimal separator in. Integer text goes character by character through
 * IntegerParser, while floating point text is checked here, rewritten into one fixed form and only
 * then given to std::from_chars. Text that is refused ends in a UserError quoting what the caller
 * passed, blanks included. Both display functions use one formatter and differ in the precision of
 * their division.
 */
#include "textconversion.h"

#include "integerparser.h"
#include "usererror.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr std::size_t kSecondsFieldWidth = 8;
// Caps the exponent while its digits are read: ten times this value plus 9 still fits in 64 bits,
// so a long run of digits cannot overflow.
constexpr std::int64_t kExponentLimit = 1'000'000'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "'<text><rest>", built in one allocation.
std::string quotedMessage(std::string_view text, std::string_view rest)
{
    std::string message;
    message.reserve(text.size() + rest.size() + 1);
    message += '\'';
    message += text;
    message += rest;
    return message;
}

// Gives 0 when no digit stands at from, also when from is the end of the text.
std::size_t digitRun(std::string_view text, std::size_t from)
{
    std::size_t end = from;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return end - from;
}

[[noreturn]] void throwInvalidFloat(std::string_view text)
{
    throw UserError(quotedMessage(text, "' is not a valid floating point value"));
}

// "%8.1f" of a value that is already a whole number of tenths, with the locale's separator.
template <typename Number>
std::string formatTenths(Number value, std::string_view decimalSeparator)
{
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, 1);
    const std::string_view digits(buffer.data(), static_cast<std::size_t>((ec == std::errc{} ? end : buffer.data()) - buffer.data()));
    // std::to_chars writes a point whatever the locale, so the split is reliable. A period of 125
    // becomes "12.5", four characters, and gets four blanks in front.
    const std::size_t point = digits.find('.');
    // The separator counts as one character of the field, whatever its length in bytes.
    std::string text(digits.size() < kSecondsFieldWidth ? kSecondsFieldWidth - digits.size() : 0, ' ');
    text += digits.substr(0, point);
    text += decimalSeparator;
    text += digits.substr(point + 1);
    return text;
}

} // namespace

std::string invalidIntegerMessage(std::string_view text)
{
    return quotedMessage(text, "' is not a valid integer value");
}

std::int32_t StrToInt(std::string_view text)
{
    IntegerParser parser;
    for (const char c : text)
        parser.feed(c);
    if (const auto value = parser.result())
        return *value;
    throw UserError(invalidIntegerMessage(text));
}

std::string IntToStr(std::int32_t value)
{
    std::array<char, 16> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

double StrToFloat(std::string_view text, std::string_view decimalSeparator)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Only blanks are skipped. A tab stays in the body and makes the text invalid further down.
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;
    const std::string_view body = text.substr(begin, end - begin);

    std::size_t pos = 0;
    const bool negative = pos < body.size() && body[pos] == '-';
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-'))
        ++pos;
    const std::string_view integerDigits = body.substr(pos, digitRun(body, pos));
    pos += integerDigits.size();
    bool hasSeparator = false;
    std::string_view fractionDigits;
    // Every text starts with the empty one, so without the first test an empty separator would
    // count as found.
    if (!decimalSeparator.empty() && body.substr(pos).starts_with(decimalSeparator)) {
        hasSeparator = true;
        pos += decimalSeparator.size();
        fractionDigits = body.substr(pos, digitRun(body, pos));
        pos += fractionDigits.size();
    }
    // A separator with no digits around it passes and reads as 0, but an empty text or a bare "e5"
    // does not.
    if (integerDigits.empty() && !hasSeparator)
        throwInvalidFloat(text);
    std::int64_t exponent = 0;
    if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
        ++pos;
        const bool negativeExponent = pos < body.size() && body[pos] == '-';
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-'))
            ++pos;
        // An "e" without digits leaves the exponent at 0, so "5e" reads as 5.
        for (; pos < body.size() && isDigit(body[pos]); ++pos)
            exponent = std::min(exponent * 10 + (body[pos] - '0'), kExponentLimit);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (pos != body.size())
        throwInvalidFloat(text);

    // With "," as separator, "-,5e3" becomes "-0.5e3". A leading "+" is left out because
    // std::from_chars does not accept one.
    std::string normal;
    normal.reserve(integerDigits.size() + fractionDigits.size() + 24);
    if (negative)
        normal += '-';
    normal += integerDigits.empty() ? std::string_view("0") : integerDigits;
    normal += '.';
    normal += fractionDigits;
    normal += 'e';
    normal += std::to_string(exponent);

    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the place of the first significant digit decides.
        const std::string digits = std::string(integerDigits) + std::string(fractionDigits);
        const std::size_t firstSignificant = digits.find_first_not_of('0');
        // "12e400" gives 2 - 0 + 400 = 402, an overflow; "0.001e-400" gives 1 - 3 - 400 = -402,
        // which becomes zero with its sign kept.
        const std::int64_t magnitude = static_cast<std::int64_t>(integerDigits.size())
                                       - static_cast<std::int64_t>(firstSignificant) + exponent;
        if (firstSignificant != std::string::npos && magnitude > 0)
            throw UserError(std::string(kFloatOverflowMessage));
        return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc{} || ptr != normal.data() + normal.size())
        throwInvalidFloat(text);
    if (std::isinf(value))
        throw UserError(std::string(kFloatOverflowMessage));
    return value;
}

std::string periodText(std::int32_t period, std::string_view decimalSeparator)
{
    return formatTenths(static_cast<double>(period) / 10.0, decimalSeparator);
}

std::string timeLeftText(std::int32_t countdown, std::string_view decimalSeparator)
{
    // Single precision shows in large values: 16777217 comes out as 1677721.6 here, but as
    // 1677721.7 from periodText.
    return formatTenths(static_cast<float>(countdown) / 10.0f, decimalSeparator);
}
