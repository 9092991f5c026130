/*
 * Checks the way from a sequence file to JSON and back, and the HTTP header rules that guard a
 * write. The two table tests run in opposite directions: sequenceTableJson turns file bytes into
 * JSON, and sequenceFileFromTableJson turns a JSON body and the board's relays into file bytes. In
 * both, a refusal arrives as a UserError whose message is compared with the same field that
 * otherwise holds the result. The later tests follow a conditional request: a tag is made from the
 * bytes, the headers are read into an ExpectedVersion, and that is held against the tag of the
 * file there now.
 */
#include "fakes/casename.h"
#include "fakes/sequencefiletext.h"
#include "preconditions.h"
#include "sequencetablejson.h"
#include "sequencetext.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Gives each of the hundred steps mask 1 and the same period. With a period other than 0 no step
// ends the pass, so the table has no natural place to cut the list.
std::string allPeriods(int period)
{
    StepTable table;
    for (int number = 1; number <= kStepCount; ++number)
        table[number] = {1, period};
    return sequenceText(table, 0);
}

struct ToJson {
    const char* name;
    std::string fileBytes;
    std::string json; // or the refusal
};

class TableAsJson : public testing::TestWithParam<ToJson> {};

// The JSON is compared as text, so the order of the keys and the absence of blanks count as well.
// A case that expects a refusal also fails when the call returns, because the JSON then differs
// from the message.
TEST_P(TableAsJson, SendsTheStepsAFileHolds)
{
    const ToJson& c = GetParam();
    try {
        EXPECT_EQ(sequenceTableJson(c.fileBytes).toStdString(), c.json);
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), c.json);
    }
}

// The expected text for a table without an end step: all hundred steps are listed and no closing
// step of period 0 is added.
const std::string kHundredSteps = [] {
    std::string steps;
    for (int number = 1; number <= kStepCount; ++number)
        steps += std::string(number > 1 ? "," : "") + R"({"period":7,"relays":1})";
    return R"({"repeat":"0","steps":[)" + steps + "]}";
}();

// The list runs to the first step of period 0, that step included, or further if a later step
// still holds something. With steps 1 and 4 set and 2 and 3 empty, four steps are sent, so that
// step 4 isn't lost. Masks are sent unsigned: the bits 0x80000001 are negative as a stored 32-bit
// value but appear as 2147483649.
INSTANTIATE_TEST_SUITE_P(
    Files, TableAsJson,
    testing::Values(
        ToJson{"UpToTheFirstPeriodZero", sequenceFileText({{1, {1, 5}}, {2, {2, 15}}, {3, {0, 0}}}, 2),
               R"({"repeat":"2","steps":[{"period":5,"relays":1},{"period":15,"relays":2},{"period":0,"relays":0}]})"},
        ToJson{"AnEndStepThatSwitchesRelays", sequenceFileText({{1, {1, 5}}, {2, {3, 0}}}, -1),
               R"({"repeat":"-1","steps":[{"period":5,"relays":1},{"period":0,"relays":3}]})"},
        ToJson{"OnToTheLastStepThatHoldsAnything", sequenceFileText({{1, {1, 5}}, {2, {0, 0}}, {4, {8, 0}}}, 1),
               R"({"repeat":"1","steps":[{"period":5,"relays":1},{"period":0,"relays":0},{"period":0,"relays":0},{"period":0,"relays":8}]})"},
        ToJson{"EveryBitOfAMask", sequenceFileText({{1, {static_cast<std::int32_t>(0x80000001u), 5}}}, 0),
               R"({"repeat":"0","steps":[{"period":5,"relays":2147483649},{"period":0,"relays":0}]})"},
        ToJson{"AllHundredWithoutAnEnd", allPeriods(7), kHundredSteps},
        ToJson{"AFileLoadRefuses", "0\r\n1 1 y 1\r\n", "'y' is not a valid integer value"},
        ToJson{"AnEmptyFileLoadRefuses", "", "'' is not a valid integer value"}),
    CaseName());

// A request body, the relays of the board it is meant for, and what must come out.
struct FromJson {
    const char* name;
    std::string body;
    // The mask with every relay of the board set, which is also the largest relays value accepted:
    // 255 for eight relays, 65535 for sixteen.
    std::uint32_t allRelays;
    std::string fileBytes; // or the refusal
};

class TableFromJson : public testing::TestWithParam<FromJson> {};

// The expected bytes come from sequenceFileText, so the body must give exactly the file that the
// same steps and repeat count give there.
TEST_P(TableFromJson, WritesWhatSaveWritesOrRefusesAsTheWindowsDo)
{
    const FromJson& c = GetParam();
    try {
        EXPECT_EQ(sequenceFileFromTableJson(QByteArray::fromStdString(c.body), RelaySet(c.allRelays)), c.fileBytes);
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), c.fileBytes);
    }
}

// One message serves for every wrong shape. Inside a step it follows a "Step n: " prefix; when the
// body as a whole is wrong, it stands alone.
const std::string kShape = "The sequence must be a JSON object with a \"repeat\" text and \"steps\", a list of objects each "
                           "with \"relays\" and either \"period\" or \"seconds\".";

// One step more than the table holds. Each step is valid in itself, so only their number can be
// the reason for the refusal.
std::string hundredAndOneSteps()
{
    std::string steps;
    for (int number = 1; number <= kStepCount + 1; ++number)
        steps += std::string(number > 1 ? "," : "") + R"({"relays":0,"period":1})";
    return R"({"repeat":"0","steps":[)" + steps + "]}";
}

// A period is given either as whole tenths or as the text of the seconds box, where " 2.3 "
// becomes 23. Both ways end at the same limit, 30000 tenths or 3000 seconds. 1E400 is already too
// large for a double, while 1E308 fits and overflows only when multiplied by ten; both give the
// same message. The repeat text may be hexadecimal, so $10 is stored as 16. A key given twice is
// refused for the whole body, without a step number.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TableFromJson,
    testing::Values(
        FromJson{"PeriodsAsTenthsOrAsTheBoxText", R"({"repeat":"3","steps":[{"relays":1,"period":5},{"relays":255,"seconds":" 2.3 "}]})",
                 255, sequenceFileText({{1, {1, 5}}, {2, {255, 23}}}, 3)},
        FromJson{"SixteenRelaysOnAHexBoard", R"({"repeat":"$10","steps":[{"relays":65535,"period":30000}]})", 65535,
                 sequenceFileText({{1, {65535, 30000}}}, 16)},
        FromJson{"NoStepsClearsTheTable", R"({"repeat":"0","steps":[]})", 255, sequenceFileText({}, 0)},
        FromJson{"NotJson", "repeat=1", 255, kShape},
        FromJson{"AKeyTwice", R"({"repeat":"1","steps":[{"relays":1,"period":1,"period":2}]})", 255, kShape},
        FromJson{"RepeatAsNumber", R"({"repeat":1,"steps":[]})", 255, kShape},
        FromJson{"MoreThanAHundredSteps", hundredAndOneSteps(), 255, "A sequence has at most 100 steps."},
        FromJson{"RelaysBeyondTheBoard", R"({"repeat":"1","steps":[{"relays":1,"period":1},{"relays":256,"period":1}]})", 255,
                 "Step 2: the relays must be a whole number from 0 to 255."},
        FromJson{"RelaysNotWhole", R"({"repeat":"1","steps":[{"relays":1.5,"period":1}]})", 255,
                 "Step 1: the relays must be a whole number from 0 to 255."},
        FromJson{"PeriodBeyondTheBox", R"({"repeat":"1","steps":[{"relays":1,"period":30001}]})", 255,
                 "Step 1: the period must be a whole number of tenths from 0 to 30000."},
        FromJson{"BoxTextNoNumber", R"({"repeat":"1","steps":[{"relays":1,"period":1},{"relays":1,"seconds":"abc"}]})", 255,
                 "Step 2: 'abc' is not a valid floating point value"},
        FromJson{"BoxTextWithAComma", R"({"repeat":"1","steps":[{"relays":1,"seconds":"0,5"}]})", 255,
                 "Step 1: '0,5' is not a valid floating point value"},
        FromJson{"BoxTextBeyondADouble", R"({"repeat":"1","steps":[{"relays":1,"seconds":"1E400"}]})", 255,
                 "Step 1: Floating point overflow"},
        FromJson{"BoxTextWhoseTenfoldIsBeyond", R"({"repeat":"1","steps":[{"relays":1,"seconds":"1E308"}]})", 255,
                 "Step 1: Floating point overflow"},
        FromJson{"BoxTextNegative", R"({"repeat":"1","steps":[{"relays":1,"seconds":"-1"}]})", 255,
                 "Step 1: '-1' is not a period from 0 to 3000 seconds."},
        FromJson{"BoxTextTooLong", R"({"repeat":"1","steps":[{"relays":1,"seconds":"3000.1"}]})", 255,
                 "Step 1: '3000.1' is not a period from 0 to 3000 seconds."},
        FromJson{"BothPeriods", R"({"repeat":"1","steps":[{"relays":1,"period":1,"seconds":"1"}]})", 255, "Step 1: " + kShape},
        FromJson{"SecondsAsNumber", R"({"repeat":"1","steps":[{"relays":1,"seconds":1}]})", 255, "Step 1: " + kShape},
        FromJson{"NoRelays", R"({"repeat":"1","steps":[{"period":1}]})", 255, "Step 1: " + kShape},
        FromJson{"AnotherKey", R"({"repeat":"1","steps":[{"relays":1,"period":1,"name":"x"}]})", 255, "Step 1: " + kShape},
        FromJson{"RepeatTheBoxRefuses", R"({"repeat":"twice","steps":[]})", 255, "'twice' is not a valid integer value"}),
    CaseName());

TEST(EntityTags, FollowTheBytes)
{
    // The quotes belong to the tag, as HTTP writes it: 32 characters between two quotes make 34.
    const std::string tag = entityTagOf("0\r\n");
    EXPECT_EQ(tag.size(), 34u);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    // Equal bytes must give an equal tag on every call, or a client's If-Match would fail on an
    // unchanged file.
    EXPECT_EQ(entityTagOf("0\r\n"), tag);
    EXPECT_NE(entityTagOf("1\r\n"), tag);
}

// The values of If-Match and If-None-Match, where an empty value stands for a header that wasn't
// sent.
struct Headers {
    const char* name;
    QByteArray ifMatch;
    QByteArray ifNoneMatch;
    std::optional<ExpectedVersion> expected; // none: refused
};

class Preconditions : public testing::TestWithParam<Headers> {};

TEST_P(Preconditions, AreReadFromTheHeaders)
{
    const Headers& c = GetParam();
    // Refused headers have no version to compare, so this branch must return before expected is
    // used below.
    if (!c.expected) {
        EXPECT_THROW(expectedVersionOf(c.ifMatch, c.ifNoneMatch), UserError);
        return;
    }
    const ExpectedVersion version = expectedVersionOf(c.ifMatch, c.ifNoneMatch);
    EXPECT_EQ(version.kind, c.expected->kind);
    EXPECT_EQ(version.tags, c.expected->tags);
}

using Kind = ExpectedVersion::Kind;
// A star means any existing file in If-Match and no existing file in If-None-Match. If-Match
// compares strongly, so a weak tag can never match and is left out of the list; If-None-Match
// compares weakly, so the W/ is dropped and the tag kept. Both headers together are refused, even
// though each is valid alone.
INSTANTIATE_TEST_SUITE_P(
    Headers, Preconditions,
    testing::Values(Headers{"None", "", "", ExpectedVersion{}},
                    Headers{"AnyExisting", "*", "", ExpectedVersion{Kind::Present, {}}},
                    Headers{"OnlyNew", "", " * ", ExpectedVersion{Kind::Absent, {}}},
                    Headers{"OneTag", "\"ab\"", "", ExpectedVersion{Kind::OneOf, {"\"ab\""}}},
                    Headers{"AList", "\"ab\" , \"cd\"", "", ExpectedVersion{Kind::OneOf, {"\"ab\"", "\"cd\""}}},
                    Headers{"WeakTagsNeverMatchStrongly", "W/\"ab\", \"cd\"", "", ExpectedVersion{Kind::OneOf, {"\"cd\""}}},
                    Headers{"WeakTagsMatchWeakly", "", "W/\"ab\"", ExpectedVersion{Kind::NoneOf, {"\"ab\""}}},
                    Headers{"Unquoted", "ab", "", std::nullopt}, Headers{"Unclosed", "\"ab", "", std::nullopt},
                    Headers{"TrailingText", "\"ab\" x", "", std::nullopt},
                    Headers{"Both", "\"ab\"", "*", std::nullopt}),
    CaseName());

TEST(ExpectedVersions, HoldForTheFileThereNow)
{
    // No tag stands for no file.
    const std::optional<std::string> none;
    const std::optional<std::string> ab = "\"ab\"";
    struct Case {
        ExpectedVersion expected;
        bool forNone;
        bool forAb;
    };
    // Without a file, OneOf fails because there is nothing to match, while NoneOf holds for the
    // same reason. In a list of tags one match is enough, wherever it stands.
    const Case cases[] = {
        {{Kind::Anything, {}}, true, true},
        {{Kind::Absent, {}}, true, false},
        {{Kind::Present, {}}, false, true},
        {{Kind::OneOf, {"\"cd\"", "\"ab\""}}, false, true},
        {{Kind::OneOf, {"\"cd\""}}, false, false},
        {{Kind::NoneOf, {"\"ab\""}}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected.holdsFor(none), c.forNone) << static_cast<int>(c.expected.kind);
        EXPECT_EQ(c.expected.holdsFor(ab), c.forAb) << static_cast<int>(c.expected.kind);
    }
}

// Type names are compared without regard to case, parameters after the semicolon are ignored, and
// one match in a comma-separated list is enough. The name must match in full, so
// application/json-seq doesn't count as application/json.
TEST(MediaTypes, AreNamedWithOrWithoutParameters)
{
    EXPECT_TRUE(namesMediaType("application/json", "application/json"));
    EXPECT_TRUE(namesMediaType("Application/JSON; charset=utf-8", "application/json"));
    EXPECT_TRUE(namesMediaType("text/html, application/json;q=0.9", "application/json"));
    EXPECT_FALSE(namesMediaType("text/plain", "application/json"));
    EXPECT_FALSE(namesMediaType("", "application/json"));
    EXPECT_FALSE(namesMediaType("application/json-seq", "application/json"));
}

} // namespace
