#include "relayrules.h"
#include "fakes/casename.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;

TEST(RelayRules, ReadsRelaysAndInterlocksWithCommentsAndBlankLines)
{
    const RelayRules rules = parseRelayRules("# the pump and the motor\r\n"
                                             "relay 3 min-off 0.5 max-on 60 rated 100000\n"
                                             "\n"
                                             "  relay 32\tmin-on .25   # the last relay\n"
                                             "interlock 1 2 gap 0.05\n"
                                             "interlock 4 5 6\n");
    RelayRules expected;
    expected.relays[3] = RelayRule{std::nullopt, milliseconds(500), milliseconds(60000), 100000};
    expected.relays[32] = RelayRule{milliseconds(250), std::nullopt, std::nullopt, RelayRule::kDefaultRated};
    expected.interlocks = {Interlock{RelaySet(0b11), milliseconds(50)}, Interlock{RelaySet(0b111000), milliseconds(0)}};
    EXPECT_EQ(rules, expected);
    EXPECT_EQ(rules.ruleOf(7), RelayRule{});
    EXPECT_TRUE(parseRelayRules("# nothing but a comment\n\n").empty());
}

struct Refusal {
    const char* name;
    const char* text;
    const char* message;
};

const Refusal kRefusals[] = {
    {"UnknownRule", "relay 1 rated 5\nrelays 2 min-on 1\n", "line 2: 'relays' is not a rule: a line starts with relay or interlock"},
    {"UnknownSetting", "relay 1 min-of 0.5", "line 1: 'min-of' is not a setting of a relay: min-on, min-off, max-on or rated"},
    {"NoSettings", "relay 4", "line 1: relay 4 has no settings: give min-on, min-off, max-on or rated"},
    {"NoRelay", "relay", "line 1: relay needs a relay number"},
    {"RelayBeyond32", "relay 33 rated 5", "line 1: relay takes a relay from 1 to 32, not '33'"},
    {"RelayZero", "relay 0 rated 5", "line 1: relay takes a relay from 1 to 32, not '0'"},
    {"SettingWithoutValue", "relay 1 min-on", "line 1: min-on needs seconds"},
    {"RatedWithoutValue", "relay 1 rated", "line 1: rated needs a number of operations"},
    {"NegativeSeconds", "relay 1 min-off -1", "line 1: min-off takes seconds from 0 to 86400, to a thousandth, not '-1'"},
    {"SecondsWithAnExponent", "relay 1 min-off 1e3", "line 1: min-off takes seconds from 0 to 86400, to a thousandth, not '1e3'"},
    {"SecondsBeyondAThousandth", "relay 1 min-on 0.0001", "line 1: min-on takes seconds from 0 to 86400, to a thousandth, not '0.0001'"},
    {"SecondsBeyondADay", "relay 1 min-on 86400.001", "line 1: min-on takes seconds from 0 to 86400, to a thousandth, not '86400.001'"},
    {"MaxOnZero", "relay 1 max-on 0", "line 1: max-on takes seconds above 0 to 86400, to a thousandth, not '0'"},
    {"RatedZero", "relay 1 rated 0", "line 1: rated takes a whole number of operations from 1 to 1000000000000, not '0'"},
    {"RatedNotWhole", "relay 1 rated 1.5", "line 1: rated takes a whole number of operations from 1 to 1000000000000, not '1.5'"},
    {"SettingTwice", "relay 1 min-on 1 min-on 2", "line 1: min-on is given twice"},
    {"RelayOnTwoLines", "relay 2 rated 5\n# again\nrelay 2 min-on 1", "line 3: relay 2 has its line already, line 1"},
    {"MinOnBeyondMaxOn", "relay 1 min-on 2 max-on 1.5",
     "line 1: min-on 2 is longer than max-on 1.5: the relay could not be switched off in time"},
    {"InterlockOfOne", "interlock 1 gap 0.1", "line 1: an interlock names two relays or more"},
    {"InterlockRelayTwice", "interlock 1 2 1", "line 1: relay 1 is named twice in the interlock"},
    {"InterlockBadRelay", "interlock 1 x", "line 1: an interlock names relays from 1 to 32, not 'x'"},
    {"GapWithoutSeconds", "interlock 1 2 gap", "line 1: gap needs seconds"},
    {"GapBeyondAMinute", "interlock 1 2 gap 61", "line 1: gap takes seconds from 0 to 60, to a thousandth, not '61'"},
    {"WordsAfterTheGap", "interlock 1 2 gap 0.1 3", "line 1: '3' after the gap is not part of an interlock"},
};

class RelayRulesRefused : public testing::TestWithParam<Refusal> {};

TEST_P(RelayRulesRefused, NamesTheLineAndTheReason)
{
    try {
        parseRelayRules(GetParam().text);
        FAIL() << "taken";
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayRulesRefused, testing::ValuesIn(kRefusals), CaseName());

TEST(RelayRules, ListsRelaysAsAPersonWrites)
{
    EXPECT_EQ(relayList(RelaySet(0b11)), "1 and 2");
    EXPECT_EQ(relayList(RelaySet(0b111) | RelaySet::only(32)), "1, 2, 3 and 32");
    EXPECT_EQ(relayList(RelaySet::only(5)), "5");
}

} // namespace
