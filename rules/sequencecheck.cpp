#include "sequencecheck.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <tuple>

namespace {

using Tenths = std::int64_t; // ticks of 100 ms
constexpr Tenths kEndless = std::numeric_limits<Tenths>::max() / 4;

// The steps one pass plays: step 1 up to the step before the first later one of period 0; all
// hundred, and no pass ever ends, when there is none.
struct Pass {
    int steps = kStepCount;
    bool ends = false;
};

Pass passOf(const StepTable& table)
{
    for (int number = 2; number <= kStepCount; ++number)
        if (table[number].Period == 0)
            return {number - 1, true};
    return {};
}

// How long a step lasts once it has begun: its period in ticks, and a tick for a period the
// player counts down at once.
Tenths ticksOf(const Step& step)
{
    return std::max<Tenths>(step.Period, 1);
}

RelaySet relaysOf(const Step& step)
{
    return RelaySet::fromStored(step.RelayMask);
}

std::string tenthsText(Tenths ticks)
{
    std::string text = std::to_string(ticks / 10);
    if (ticks % 10 != 0)
        text += "." + std::to_string(ticks % 10);
    return text + " s";
}

std::string secondsText(std::chrono::milliseconds time, std::string_view unit)
{
    return ::secondsText(time) + std::string(unit);
}

// "5.6 hours", "42 minutes", "3.5 days", "2.1 years".
std::string durationText(double hours)
{
    char text[64];
    if (hours < 1)
        std::snprintf(text, sizeof text, "%.0f minutes", hours * 60);
    else if (hours < 48)
        std::snprintf(text, sizeof text, "%.1f hours", hours);
    else if (hours < 2 * 365 * 24)
        std::snprintf(text, sizeof text, "%.1f days", hours / 24);
    else
        std::snprintf(text, sizeof text, "%.1f years", hours / (365.25 * 24));
    return text;
}

// One stretch of the timeline: the relays of a step and how long they are in force.
struct Stretch {
    RelaySet relays;
    Tenths ticks = 0;
    int step = 0; // 0: after the show's end, all off
};

// The passes worth looking at: the first (its first step a tick longer, from every relay off),
// one that repeats, and the last, which ends with every relay off; a sequence without end goes
// on as it repeats.
std::vector<Stretch> timeline(const StepTable& table, const Pass& pass, std::int64_t passes)
{
    std::vector<Stretch> stretches;
    const std::int64_t shown = passes <= 0 ? 3 : std::min<std::int64_t>(passes, 3);
    for (std::int64_t round = 0; round < shown; ++round)
        for (int number = 1; number <= pass.steps; ++number)
            stretches.push_back({relaysOf(table[number]), ticksOf(table[number]) + (round == 0 && number == 1 ? 1 : 0), number});
    if (passes > 0)
        stretches.push_back({RelaySet(), kEndless, 0});
    return stretches;
}

// The switches on of each relay in one pass that repeats (from the pass before it), and in the
// first (from every relay off).
std::map<int, std::int64_t> switchesOn(const StepTable& table, const Pass& pass, bool first)
{
    std::map<int, std::int64_t> counts;
    RelaySet before = first ? RelaySet() : relaysOf(table[pass.steps]);
    for (int number = 1; number <= pass.steps; ++number) {
        const RelaySet now = relaysOf(table[number]);
        for (int relay = 1; relay <= RelaySet::kMost; ++relay)
            if (now.has(relay) && !before.has(relay))
                ++counts[relay];
        before = now;
    }
    return counts;
}

// A rule a step breaks. The same rule broken by the same step in several passes is said once,
// with the worst figure: the shortest time for a minimum, the longest for max-on.
struct Finding {
    enum class Kind { Interlock, MinOn, MaxOn, MinOff, OnWithoutEnd };
    int step = 0;
    int relay = 0;      // for an interlock, its place among them
    Kind kind = Kind::Interlock;
    Tenths rank = 0; // the lower, the worse
    std::string text;
};

void keepWorst(std::vector<Finding>& found)
{
    const auto key = [](const Finding& f) { return std::tuple(f.step, f.relay, f.kind); };
    std::stable_sort(found.begin(), found.end(),
                     [&](const Finding& a, const Finding& b) { return std::tuple(key(a), a.rank) < std::tuple(key(b), b.rank); });
    found.erase(std::unique(found.begin(), found.end(), [&](const Finding& a, const Finding& b) { return key(a) == key(b); }),
                found.end());
}

// Each relay's on and off times against its rules. Going off at the show's end is the stop's,
// never a rule's; without end, a relay on since the first pass never goes off.
void timeRules(const std::vector<Stretch>& stretches, const Pass& pass, const RelayRules& rules, bool endless,
               std::vector<Finding>& found)
{
    for (const auto& [relay, rule] : rules.relays) {
        if (!rule.minOn && !rule.minOff && !rule.maxOn)
            continue;
        const auto ms = [](Tenths ticks) { return std::chrono::milliseconds(ticks * 100); };
        const auto say = [&, relay = relay](int step, Finding::Kind kind, Tenths rank, const std::string& what) {
            found.push_back({step, relay, kind, rank, "Step " + std::to_string(step) + ": relay " + std::to_string(relay) + " " + what + "."});
        };
        bool on = false;
        Tenths at = 0;
        Tenths since = 0;
        int sinceStep = 0;
        std::size_t sinceIndex = 0;
        bool offFromStart = true;
        for (std::size_t index = 0; index < stretches.size(); ++index) {
            const Stretch& stretch = stretches[index];
            const bool nowOn = stretch.relays.has(relay);
            if (nowOn != on) {
                const Tenths lasted = at - since;
                if (on) {
                    if (rule.minOn && stretch.step != 0 && ms(lasted) < *rule.minOn)
                        say(sinceStep, Finding::Kind::MinOn, lasted,
                            "is on for " + tenthsText(lasted) + ", less than its min-on " + secondsText(*rule.minOn, " s"));
                    if (rule.maxOn && ms(lasted) > *rule.maxOn)
                        say(sinceStep, Finding::Kind::MaxOn, -lasted,
                            "is on for " + tenthsText(lasted) + ", longer than its max-on " + secondsText(*rule.maxOn, " s"));
                    offFromStart = false;
                } else if (!offFromStart && rule.minOff && ms(lasted) < *rule.minOff) {
                    say(stretch.step, Finding::Kind::MinOff, lasted,
                        "is off for " + tenthsText(lasted) + ", less than its min-off " + secondsText(*rule.minOff, " s"));
                }
                on = nowOn;
                since = at;
                sinceStep = stretch.step;
                sinceIndex = index;
            }
            at += stretch.ticks;
        }
        if (endless && on && rule.maxOn && sinceIndex < static_cast<std::size_t>(pass.steps))
            say(sinceStep, Finding::Kind::OnWithoutEnd, 0, "stays on without end, longer than its max-on " + secondsText(*rule.maxOn, " s"));
    }
}

// Each step a pass plays that asks for two relays of one interlock on.
std::vector<Finding> interlockFindings(const StepTable& table, const Pass& pass, const RelayRules& rules)
{
    std::vector<Finding> found;
    for (int number = 1; number <= pass.steps; ++number)
        for (std::size_t group = 0; group < rules.interlocks.size(); ++group) {
            const RelaySet both = relaysOf(table[number]) & rules.interlocks[group].relays;
            const std::string text = "Step " + std::to_string(number) + ": " + interlockedText(both);
            // Two groups may hold the same relays of a step: said once.
            const bool said = std::any_of(found.begin(), found.end(), [&](const Finding& before) { return before.text == text; });
            if (std::popcount(both.bits()) > 1 && !said)
                found.push_back({number, static_cast<int>(group), Finding::Kind::Interlock, 0, text});
        }
    return found;
}

} // namespace

std::optional<std::string> interlockBreach(const StepTable& table, const RelayRules& rules)
{
    const std::vector<Finding> found = interlockFindings(table, passOf(table), rules);
    if (found.empty())
        return std::nullopt;
    return found.front().text;
}

SequenceCheck checkSequence(const StepTable& table, std::int32_t repeatTarget, const RelayRules& rules)
{
    const Pass pass = passOf(table);
    const bool endless = repeatTarget <= 0 || !pass.ends;
    const std::int64_t passes = endless ? 0 : repeatTarget;
    SequenceCheck check;

    std::vector<Finding> found = interlockFindings(table, pass, rules);
    timeRules(timeline(table, pass, passes), pass, rules, endless, found);
    keepWorst(found);
    for (const Finding& finding : found)
        check.broken.push_back(finding.text);

    Tenths passTicks = 0;
    for (int number = 1; number <= pass.steps; ++number)
        passTicks += ticksOf(table[number]);
    check.summary = "a pass: " + std::to_string(pass.steps) + " step" + (pass.steps == 1 ? "" : "s") + ", " + tenthsText(passTicks) +
                    (!pass.ends ? "; no step of period 0 ends it, so it plays without end"
                     : endless  ? "; played without end"
                                : "; played " + std::to_string(passes) + " time" + (passes == 1 ? "" : "s"));
    const std::map<int, std::int64_t> first = switchesOn(table, pass, true);
    const std::map<int, std::int64_t> repeating = switchesOn(table, pass, false);
    for (int relay = 1; relay <= RelaySet::kMost; ++relay) {
        const bool named = rules.relays.contains(relay);
        const auto onceIt = first.find(relay);
        const std::int64_t once = onceIt == first.end() ? 0 : onceIt->second;
        const auto againIt = repeating.find(relay);
        const std::int64_t again = againIt == repeating.end() ? 0 : againIt->second;
        if (once == 0 && again == 0 && !named)
            continue;
        const std::int64_t rated = rules.ruleOf(relay).rated;
        const std::string head = "relay " + std::to_string(relay) + ": ";
        if (once == 0 && again == 0) {
            check.relays.push_back(head + "never switched on; " + std::to_string(rated) + " rated");
        } else if (endless) {
            const double perHour = static_cast<double>(again) * 36000.0 / static_cast<double>(passTicks);
            std::string line = head + std::to_string(again) + " operation" + (again == 1 ? "" : "s") + " a pass, " +
                               std::to_string(std::llround(perHour)) + " an hour; " + std::to_string(rated) + " rated";
            if (again > 0)
                line += ": used up in " + durationText(static_cast<double>(rated) / perHour);
            else
                line += " (switched on once, at the start)";
            check.relays.push_back(line);
        } else {
            const std::int64_t total = once + (passes - 1) * again;
            const double percent = static_cast<double>(total) * 100.0 / static_cast<double>(rated);
            char share[32];
            std::snprintf(share, sizeof share, percent >= 10 ? "%.0f" : "%.2g", percent);
            check.relays.push_back(head + std::to_string(total) + " operation" + (total == 1 ? "" : "s") + " in " +
                                   std::to_string(passes) + " pass" + (passes == 1 ? "" : "es") + "; " + std::to_string(rated) +
                                   " rated: " + share + " % of its life");
        }
    }
    return check;
}
