#include "sequencecheck.h"
#include "fakes/casename.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct CheckCase {
    const char* name;
    std::vector<std::pair<int, Step>> steps; // the rest of the table is empty
    std::int32_t repeat;
    const char* rules;
    std::vector<std::string> lines; // the summary, the relays, then what is broken
};

constexpr std::int32_t kWithoutEnd = 0;

const CheckCase kChecks[] = {
    // One relay on every other tick: 18000 operations an hour.
    {"BlinkWithoutEnd", {{1, {1, 1}}, {2, {0, 1}}}, kWithoutEnd, "",
     {"a pass: 2 steps, 0.2 s; played without end", "relay 1: 1 operation a pass, 18000 an hour; 100000 rated: used up in 5.6 hours"}},
    {"BlinkThreePasses", {{1, {1, 1}}, {2, {0, 1}}}, 3, "relay 1 rated 1000",
     {"a pass: 2 steps, 0.2 s; played 3 times", "relay 1: 3 operations in 3 passes; 1000 rated: 0.3 % of its life", "no rule broken"}},
    {"RatedLifeInDaysAndMinutes", {{1, {0b11, 10}}, {2, {0b01, 10}}}, kWithoutEnd, "relay 1 rated 100\nrelay 2 rated 10000000",
     {"a pass: 2 steps, 2 s; played without end", "relay 1: 0 operations a pass, 0 an hour; 100 rated (switched on once, at the start)",
      "relay 2: 1 operation a pass, 1800 an hour; 10000000 rated: used up in 231.5 days", "no rule broken"}},
    {"UsedUpWithinAnHour", {{1, {1, 1}}, {2, {0, 1}}}, kWithoutEnd, "relay 1 rated 9000",
     {"a pass: 2 steps, 0.2 s; played without end", "relay 1: 1 operation a pass, 18000 an hour; 9000 rated: used up in 30 minutes", "no rule broken"}},
    {"ARelayTheRulesNameButNoStepUses", {{1, {1, 5}}}, 1, "relay 5 rated 200",
     {"a pass: 1 step, 0.5 s; played 1 time", "relay 1: 1 operation in 1 pass; 100000 rated: 0.001 % of its life",
      "relay 5: never switched on; 200 rated", "no rule broken"}},
    {"ATableWithoutAnEnd", {{1, {1, 1}}, {2, {0, 1}}, {3, {0, 1}}, {4, {0, 1}}, {5, {0, 1}}, {6, {0, 1}}, {7, {0, 1}}, {8, {0, 1}},
                            {9, {0, 1}}, {10, {0, 1}}, {11, {0, 1}}, {12, {0, 1}}, {13, {0, 1}}, {14, {0, 1}}, {15, {0, 1}}, {16, {0, 1}},
                            {17, {0, 1}}, {18, {0, 1}}, {19, {0, 1}}, {20, {0, 1}}, {21, {0, 1}}, {22, {0, 1}}, {23, {0, 1}}, {24, {0, 1}},
                            {25, {0, 1}}, {26, {0, 1}}, {27, {0, 1}}, {28, {0, 1}}, {29, {0, 1}}, {30, {0, 1}}, {31, {0, 1}}, {32, {0, 1}},
                            {33, {0, 1}}, {34, {0, 1}}, {35, {0, 1}}, {36, {0, 1}}, {37, {0, 1}}, {38, {0, 1}}, {39, {0, 1}}, {40, {0, 1}},
                            {41, {0, 1}}, {42, {0, 1}}, {43, {0, 1}}, {44, {0, 1}}, {45, {0, 1}}, {46, {0, 1}}, {47, {0, 1}}, {48, {0, 1}},
                            {49, {0, 1}}, {50, {0, 1}}, {51, {0, 1}}, {52, {0, 1}}, {53, {0, 1}}, {54, {0, 1}}, {55, {0, 1}}, {56, {0, 1}},
                            {57, {0, 1}}, {58, {0, 1}}, {59, {0, 1}}, {60, {0, 1}}, {61, {0, 1}}, {62, {0, 1}}, {63, {0, 1}}, {64, {0, 1}},
                            {65, {0, 1}}, {66, {0, 1}}, {67, {0, 1}}, {68, {0, 1}}, {69, {0, 1}}, {70, {0, 1}}, {71, {0, 1}}, {72, {0, 1}},
                            {73, {0, 1}}, {74, {0, 1}}, {75, {0, 1}}, {76, {0, 1}}, {77, {0, 1}}, {78, {0, 1}}, {79, {0, 1}}, {80, {0, 1}},
                            {81, {0, 1}}, {82, {0, 1}}, {83, {0, 1}}, {84, {0, 1}}, {85, {0, 1}}, {86, {0, 1}}, {87, {0, 1}}, {88, {0, 1}},
                            {89, {0, 1}}, {90, {0, 1}}, {91, {0, 1}}, {92, {0, 1}}, {93, {0, 1}}, {94, {0, 1}}, {95, {0, 1}}, {96, {0, 1}},
                            {97, {0, 1}}, {98, {0, 1}}, {99, {0, 1}}, {100, {0, 1}}},
     3, "",
     {"a pass: 100 steps, 10 s; no step of period 0 ends it, so it plays without end",
      "relay 1: 1 operation a pass, 360 an hour; 100000 rated: used up in 11.6 days"}},
    // Relay 32 is an ordinary relay, not a sign.
    {"RelayThirtyTwo", {{1, {-2147483647 - 1, 1}}, {2, {0, 1}}}, kWithoutEnd, "",
     {"a pass: 2 steps, 0.2 s; played without end", "relay 32: 1 operation a pass, 18000 an hour; 100000 rated: used up in 5.6 hours"}},

    // Rules broken, each said once with its step and the worst figure of every pass.
    {"Interlocked", {{1, {0b001, 5}}, {2, {0b111, 5}}, {3, {0b110, 5}}}, kWithoutEnd, "interlock 1 2 3 gap 0.05\ninterlock 2 3",
     {"a pass: 3 steps, 1.5 s; played without end", "relay 1: 1 operation a pass, 2400 an hour; 100000 rated: used up in 41.7 hours",
      "relay 2: 1 operation a pass, 2400 an hour; 100000 rated: used up in 41.7 hours",
      "relay 3: 1 operation a pass, 2400 an hour; 100000 rated: used up in 41.7 hours", "Step 2: relays 1, 2 and 3 are interlocked.",
      "Step 2: relays 2 and 3 are interlocked.", "Step 3: relays 2 and 3 are interlocked."}},
    // A step after the end of a pass is never played.
    {"InterlockedOnlyAfterThePass", {{1, {1, 5}}, {3, {0b11, 5}}}, 1, "interlock 1 2",
     {"a pass: 1 step, 0.5 s; played 1 time", "relay 1: 1 operation in 1 pass; 100000 rated: 0.001 % of its life", "no rule broken"}},
    {"MinOffOfABlink", {{1, {1, 1}}, {2, {0, 1}}}, kWithoutEnd, "relay 1 min-off 0.3",
     {"a pass: 2 steps, 0.2 s; played without end", "relay 1: 1 operation a pass, 18000 an hour; 100000 rated: used up in 5.6 hours",
      "Step 1: relay 1 is off for 0.1 s, less than its min-off 0.3 s."}},
    // The first step lasts a tick longer in the first pass only: the shortest time is said.
    {"MinOnOfABlink", {{1, {1, 1}}, {2, {0, 1}}}, kWithoutEnd, "relay 1 min-on 0.3",
     {"a pass: 2 steps, 0.2 s; played without end", "relay 1: 1 operation a pass, 18000 an hour; 100000 rated: used up in 5.6 hours",
      "Step 1: relay 1 is on for 0.1 s, less than its min-on 0.3 s."}},
    // Switched off by the show's end, a relay breaks no minimum.
    {"TheEndBreaksNoMinOn", {{1, {1, 2}}}, 1, "relay 1 min-on 5",
     {"a pass: 1 step, 0.2 s; played 1 time", "relay 1: 1 operation in 1 pass; 100000 rated: 0.001 % of its life", "no rule broken"}},
    // On across the end of a pass: one run of three steps.
    {"MaxOnAcrossPasses", {{1, {1, 10}}, {2, {0, 10}}, {3, {1, 20}}}, kWithoutEnd, "relay 1 max-on 2.5",
     {"a pass: 3 steps, 4 s; played without end", "relay 1: 1 operation a pass, 900 an hour; 100000 rated: used up in 4.6 days",
      "Step 3: relay 1 is on for 3 s, longer than its max-on 2.5 s."}},
    {"OnWithoutEnd", {{1, {1, 10}}, {2, {1, 10}}}, kWithoutEnd, "relay 1 max-on 60",
     {"a pass: 2 steps, 2 s; played without end", "relay 1: 0 operations a pass, 0 an hour; 100000 rated (switched on once, at the start)",
      "Step 1: relay 1 stays on without end, longer than its max-on 60 s."}},
};

class SequenceChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(SequenceChecks, SayWhatTheSequenceCostsAndWhatItBreaks)
{
    const CheckCase& c = GetParam();
    StepTable table;
    for (const auto& [number, step] : c.steps)
        table[number] = step;
    const RelayRules rules = parseRelayRules(c.rules);
    const SequenceCheck check = checkSequence(table, c.repeat, rules);
    std::vector<std::string> lines{check.summary};
    lines.insert(lines.end(), check.relays.begin(), check.relays.end());
    lines.insert(lines.end(), check.broken.begin(), check.broken.end());
    if (!rules.empty() && check.broken.empty())
        lines.push_back("no rule broken");
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(interlockBreach(table, rules).has_value(),
              std::any_of(check.broken.begin(), check.broken.end(), [](const std::string& line) { return line.ends_with("interlocked."); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceChecks, testing::ValuesIn(kChecks), CaseName());

TEST(SequenceCheck, TheFirstInterlockBreachIsTheRefusal)
{
    StepTable table;
    for (int number = 1; number <= 7; ++number)
        table[number] = {0b0101, 5};
    table[7] = {0b0011, 5};
    table[9] = {0b0011, 5}; // after the end of the pass: never played
    RelayRules rules = parseRelayRules("interlock 1 2");
    EXPECT_EQ(interlockBreach(table, rules), "Step 7: relays 1 and 2 are interlocked.");
    EXPECT_EQ(interlockBreach(table, RelayRules{}), std::nullopt);
}

} // namespace
