#include "relayrules.h"

#include "boundedfile.h"
#include "usererror.h"

#include <bit>
#include <charconv>

namespace {

constexpr std::int64_t kMostSeconds = 86400;   // a day: longer than any step of a sequence
constexpr std::int64_t kMostGapSeconds = 60;

std::vector<std::string_view> wordsOf(std::string_view line)
{
    if (const std::size_t comment = line.find('#'); comment != std::string_view::npos)
        line = line.substr(0, comment);
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "0.05", "2", "1.5": seconds to a thousandth, as milliseconds; no sign, no exponent.
std::optional<std::chrono::milliseconds> seconds(std::string_view text, std::int64_t most)
{
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || fraction.size() > 3 || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    for (const std::string_view part : {whole, fraction})
        for (const char c : part)
            if (c < '0' || c > '9')
                return std::nullopt;
    if (whole.size() > 6)
        return std::nullopt;
    std::int64_t milliseconds = whole.empty() ? 0 : *wholeNumber(whole) * 1000;
    std::int64_t scale = 100;
    for (const char c : fraction) {
        milliseconds += (c - '0') * scale;
        scale /= 10;
    }
    if (milliseconds > most * 1000)
        return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

std::optional<int> relayNumber(std::string_view text)
{
    const std::optional<std::int64_t> number = wholeNumber(text);
    if (!number || *number < 1 || *number > RelaySet::kMost)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

RelayRule relayRule(const std::vector<std::string_view>& words)
{
    RelayRule rule;
    if (words.size() < 3)
        throw UserError("relay " + std::string(words[1]) + " has no settings: give min-on, min-off, max-on or rated");
    for (std::size_t at = 2; at < words.size(); at += 2) {
        const std::string_view name = words[at];
        std::optional<std::chrono::milliseconds>* time = name == "min-on"    ? &rule.minOn
                                                         : name == "min-off" ? &rule.minOff
                                                         : name == "max-on"  ? &rule.maxOn
                                                                             : nullptr;
        if (time == nullptr && name != "rated")
            throw UserError(quoted(name) + " is not a setting of a relay: min-on, min-off, max-on or rated");
        if (at + 1 >= words.size())
            throw UserError(std::string(name) + (time != nullptr ? " needs seconds" : " needs a number of operations"));
        const std::string_view value = words[at + 1];
        for (std::size_t before = 2; before < at; before += 2)
            if (words[before] == name)
                throw UserError(std::string(name) + " is given twice");
        if (time == nullptr) {
            const std::optional<std::int64_t> rated = wholeNumber(value);
            if (!rated || *rated < 1 || *rated > 1'000'000'000'000)
                throw UserError("rated takes a whole number of operations from 1 to 1000000000000, not " + quoted(value));
            rule.rated = *rated;
            continue;
        }
        const std::optional<std::chrono::milliseconds> given = seconds(value, kMostSeconds);
        if (!given || (name == "max-on" && given->count() == 0))
            throw UserError(std::string(name) + " takes seconds " + (name == "max-on" ? "above 0" : "from 0") + " to " +
                            std::to_string(kMostSeconds) + ", to a thousandth, not " + quoted(value));
        *time = *given;
    }
    if (rule.minOn && rule.maxOn && *rule.minOn > *rule.maxOn)
        throw UserError("min-on " + secondsText(*rule.minOn) + " is longer than max-on " + secondsText(*rule.maxOn) +
                        ": the relay could not be switched off in time");
    return rule;
}

Interlock interlock(const std::vector<std::string_view>& words)
{
    Interlock group;
    std::size_t at = 1;
    int count = 0;
    for (; at < words.size() && words[at] != "gap"; ++at) {
        const std::optional<int> relay = relayNumber(words[at]);
        if (!relay)
            throw UserError("an interlock names relays from 1 to " + std::to_string(RelaySet::kMost) + ", not " + quoted(words[at]));
        if (group.relays.has(*relay))
            throw UserError("relay " + std::to_string(*relay) + " is named twice in the interlock");
        group.relays = group.relays.with(*relay, true);
        ++count;
    }
    if (count < 2)
        throw UserError("an interlock names two relays or more");
    if (at < words.size()) {
        if (at + 1 >= words.size())
            throw UserError("gap needs seconds");
        const std::optional<std::chrono::milliseconds> gap = seconds(words[at + 1], kMostGapSeconds);
        if (!gap)
            throw UserError("gap takes seconds from 0 to " + std::to_string(kMostGapSeconds) + ", to a thousandth, not " +
                            quoted(words[at + 1]));
        if (at + 2 < words.size())
            throw UserError(quoted(words[at + 2]) + " after the gap is not part of an interlock");
        group.gap = *gap;
    }
    return group;
}

} // namespace

RelayRule RelayRules::ruleOf(int relay) const
{
    const auto found = relays.find(relay);
    return found != relays.end() ? found->second : RelayRule{};
}

RelaySet RelayRules::interlockedIn(RelaySet asked) const
{
    for (const Interlock& group : interlocks)
        if (const RelaySet together = asked & group.relays; std::popcount(together.bits()) > 1)
            return together;
    return {};
}

RelayRules parseRelayRules(std::string_view text)
{
    text = withoutByteOrderMark(text);
    RelayRules rules;
    std::map<int, int> lineOf;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.empty())
            continue;
        try {
            if (words[0] == "relay") {
                if (words.size() < 2)
                    throw UserError("relay needs a relay number");
                const std::optional<int> relay = relayNumber(words[1]);
                if (!relay)
                    throw UserError("relay takes a relay from 1 to " + std::to_string(RelaySet::kMost) + ", not " + quoted(words[1]));
                if (const auto before = lineOf.find(*relay); before != lineOf.end())
                    throw UserError("relay " + std::to_string(*relay) + " has its line already, line " + std::to_string(before->second));
                rules.relays[*relay] = relayRule(words);
                lineOf[*relay] = number;
            } else if (words[0] == "interlock") {
                rules.interlocks.push_back(interlock(words));
            } else {
                throw UserError(quoted(words[0]) + " is not a rule: a line starts with relay or interlock");
            }
        } catch (const UserError& error) {
            throw UserError("line " + std::to_string(number) + ": " + error.message());
        }
    }
    return rules;
}

std::string secondsText(std::chrono::milliseconds time)
{
    std::string text = std::to_string(time.count() / 1000);
    if (const auto rest = time.count() % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

std::string relayList(RelaySet relays)
{
    std::vector<int> numbers;
    for (int relay = 1; relay <= RelaySet::kMost; ++relay)
        if (relays.has(relay))
            numbers.push_back(relay);
    std::string text;
    for (std::size_t index = 0; index < numbers.size(); ++index)
        text += (index == 0 ? "" : index + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[index]);
    return text;
}

std::string interlockedText(RelaySet together)
{
    return "relays " + relayList(together) + " are interlocked.";
}
