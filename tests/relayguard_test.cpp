#include "relayguard.h"
#include "fakes/casename.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct GuardCase {
    const char* name;
    const char* rules;
    std::vector<std::uint32_t> asked; // what the sequence asks for on ticks 0, 1, 2 ...
    std::vector<std::uint32_t> sent;  // what the guard lets through on each
};

const GuardCase kGuards[] = {
    {"NoRulesChangeNothing", "", {1, 2, 3, 0, 0x80000000u}, {1, 2, 3, 0, 0x80000000u}},
    // Relay 1 asked to blink every tick is never off for less than 0.3 s; relay 2 keeps every change.
    {"MinOffHoldsTheSwitchOnAndTheRestGoOn", "relay 1 min-off 0.3",
     {0b01, 0b10, 0b01, 0b10, 0b01, 0b10, 0b01, 0b10, 0b01}, {0b01, 0b10, 0b00, 0b10, 0b01, 0b10, 0b00, 0b10, 0b01}},
    {"MinOnHoldsTheSwitchOff", "relay 1 min-on 0.3", {1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}},
    {"AMinimumOfLessThanATickWaitsATick", "relay 1 min-on 0.05", {1, 0, 1}, {1, 0, 1}},
    {"MaxOnSwitchesOffUntilAskedOffAndOnAgain", "relay 1 max-on 0.5",
     {1, 1, 1, 1, 1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 1, 0, 0, 0, 1, 1}},
    // Break before make: the one on goes off first, the next a tick later at least.
    {"InterlockOffFirstThenOn", "interlock 1 2 gap 0.05", {0b01, 0b10, 0b10, 0b01}, {0b01, 0b00, 0b10, 0b00}},
    {"InterlockGapOfSeveralTicks", "interlock 1 2 gap 0.25", {0b01, 0b10, 0b10, 0b10, 0b10}, {0b01, 0b00, 0b00, 0b00, 0b10}},
    {"InterlockWaitsForTheOneKeptOn", "relay 1 min-on 0.3\ninterlock 1 2", {0b01, 0b10, 0b10, 0b10, 0b10}, {0b01, 0b01, 0b01, 0b00, 0b10}},
    {"InterlockLetsOthersThrough", "interlock 1 2", {0b101, 0b110, 0b010}, {0b101, 0b100, 0b010}},
    {"OfTwoAskedAtOnceTheLowestGoesOn", "interlock 2 3", {0b110, 0b110}, {0b010, 0b010}},
};

class RelayGuards : public testing::TestWithParam<GuardCase> {};

TEST_P(RelayGuards, LetThroughOnlyWhatTheRulesAllow)
{
    RelayGuard guard(parseRelayRules(GetParam().rules));
    std::vector<std::uint32_t> sent;
    for (std::size_t tick = 0; tick < GetParam().asked.size(); ++tick) {
        const RelaySet asked(GetParam().asked[tick]);
        const RelaySet once = guard.next(asked, static_cast<std::int64_t>(tick));
        // The sequence and the show may both ask on one tick: the second changes nothing.
        EXPECT_EQ(guard.next(asked, static_cast<std::int64_t>(tick)), once) << "tick " << tick;
        sent.push_back(once.bits());
    }
    EXPECT_EQ(sent, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayGuards, testing::ValuesIn(kGuards), CaseName());

TEST(RelayGuard, CountsEachHeldSwitchAndSaysItOnceAPass)
{
    RelayGuard guard(parseRelayRules("relay 1 min-off 0.3\nrelay 2 max-on 0.2"));
    const std::uint32_t asked[] = {0b11, 0b10, 0b11, 0b10, 0b11, 0b10, 0b11};
    std::vector<std::string> events;
    for (std::int64_t tick = 0; tick < 7; ++tick) {
        if (tick == 4)
            guard.newPass();
        guard.next(RelaySet(asked[tick]), tick);
        for (std::string& event : guard.takeEvents())
            events.push_back(std::move(event));
    }
    EXPECT_EQ(guard.held()[0], 2); // on ticks 2 and 6
    EXPECT_EQ(guard.held()[1], 0);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "relay 1 kept off for its min-off 0.3 s (said once a pass)",
                          "relay 2 switched off after its max-on 0.2 s; it stays off until the sequence switches it off and on again",
                          "relay 1 kept off for its min-off 0.3 s (said once a pass)",
                      }));
}

TEST(RelayGuard, StopSwitchesEverythingOffAtOnceAndStartsTheOffTimes)
{
    RelayGuard guard(parseRelayRules("relay 1 min-on 5 min-off 0.3"));
    EXPECT_EQ(guard.next(RelaySet(1), 0), RelaySet(1));
    guard.stop(1);
    EXPECT_EQ(guard.next(RelaySet(1), 2), RelaySet());
    EXPECT_EQ(guard.next(RelaySet(1), 4), RelaySet(1));
}

} // namespace
