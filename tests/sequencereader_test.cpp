/*
 * Feeds sequence files to SequenceReader as raw bytes and checks what reached the step table, the
 * repeat callback and the error text. One parameterised test runs the case table from a marked
 * start table, so a step left alone differs from one written. It feeds the same bytes in several
 * chunk sizes, since the result must not depend on where a chunk ends. finish has to follow the
 * last feed, because only then is a final line without a line end known to be complete. A separate
 * test covers very long fields.
 */
#include "fakes/casename.h"
#include "sequencereader.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

// One file and what loading it must leave behind. repeat and steps count after an error too,
// because what was stored before the bad field stays.
struct ReaderCase {
    const char* name;
    std::string bytes;
    std::optional<std::int32_t> repeat;  // nothing: line 1 was never stored
    std::map<int, Step> steps;           // the steps that changed from the marked start table
    std::string error;                   // empty: the load succeeds
};

// Every step starts as mask 1000 + n, period 2000 + n, so a change shows.
StepTable markedTable()
{
    StepTable table;
    for (int n = 1; n <= kStepCount; ++n)
        table[n] = Step{1000 + n, 2000 + n};
    return table;
}

// Fields are stored as the line is worked through. For 1 7 9 20 5 the mask 9 goes into step 7,
// then the fourth field, which is the whole rest "20 5", fails, so the period keeps its mark 2007.
// When the third field is bad, the mask keeps its mark too and the case lists no step.
const ReaderCase kReaderCases[] = {
    {"RepeatOnly", "3", 3, {}, ""},
    {"RepeatWithBlanksAndZeros", " 007\r\n", 7, {}, ""},
    {"EmptyFile", "", std::nullopt, {}, "'' is not a valid integer value"},
    {"OneStepLine", "0\r\n1 7 9 20\r\n", 0, {{7, {9, 20}}}, ""},
    {"LastLineWithoutCarriageReturn", "0\r\n1 7 9 20", 0, {{7, {9, 20}}}, ""},
    {"CarriageReturnsOnly", "0\r1 7 9 20\r1 8 1 1\r", 0, {{7, {9, 20}}, {8, {1, 1}}}, ""},
    {"LoneLineFeedsMakeOneLine", "0\n1 7 9 20\n", std::nullopt, {}, "'0\n1 7 9 20\n' is not a valid integer value"},
    {"LineFeedInsideAStepLine", "0\r\n1 7 9 2\n0\r\n", 0, {{7, {9, 2007}}}, "'2\n0' is not a valid integer value"},
    {"EndOfTextByteStopsReading", "0\r\n1 7 9 20\r\n\x1a" "1 8 x x\r\n", 0, {{7, {9, 20}}}, ""},
    {"EndOfTextByteInsideALine", "0\r\n1 7 9 2\x1a" "5\r\n", 0, {{7, {9, 2}}}, ""},
    {"MissingFourthField", "0\r\n1 7 9\r\n", 0, {}, "'' is not a valid integer value"},
    {"MissingThirdField", "0\r\n1 7\r\n", 0, {}, "'' is not a valid integer value"},
    {"FirstSpaceLast", "0\r\n1 \r\n", 0, {}, "'' is not a valid integer value"},
    {"FifthField", "0\r\n1 7 9 20 5\r\n", 0, {{7, {9, 2007}}}, "'20 5' is not a valid integer value"},
    {"LetterFirst", "0\r\na 7 9 20\r\n", 0, {}, "'a' is not a valid integer value"},
    {"BlanksBeforeFourthField", "0\r\n1 7 9    20\r\n", 0, {{7, {9, 20}}}, ""},
    {"TwoSpacesBeforeThirdField", "0\r\n1 7  9 20\r\n", 0, {}, "'' is not a valid integer value"},
    {"SpaceAfterFourthField", "0\r\n1 7 9 20 \r\n", 0, {{7, {9, 2007}}}, "'20 ' is not a valid integer value"},
    {"NonStepLinesSkipped", "0\r\n\r\n#comment\r\n10 5 3 2\r\n 1 5 3 2\r\nx\r\n1 6 1 1\r\n", 0, {{6, {1, 1}}}, ""},
    {"AnyOrderLastWins", "0\r\n1 9 1 1\r\n1 3 2 2\r\n1 9 5 5\r\n", 0, {{3, {2, 2}}, {9, {5, 5}}}, ""},
    {"FirstFieldAnyDigit", "0\r\n7 4 1 1\r\n", 0, {{4, {1, 1}}}, ""},
    {"ExtremeValues", "-2147483648\r\n1 1 -2147483648 2147483647\r\n1 2 $FFFFFFFF -5\r\n", INT32_MIN,
     {{1, {INT32_MIN, INT32_MAX}}, {2, {-1, -5}}}, ""},
    // A set with relay 32 written unsigned, as other tools write it, is the set its signed form is;
    // only the relays take that form, and nothing beyond 32 bits.
    {"RelaySetsWrittenUnsigned", "0\r\n1 1 4294967295 2\r\n1 2 2147483648 3\r\n", 0, {{1, {-1, 2}}, {2, {INT32_MIN, 3}}}, ""},
    {"RelaySetBeyond32Bits", "0\r\n1 1 4294967296 2\r\n", 0, {}, "'4294967296' is not a valid integer value"},
    {"PeriodNotUnsigned", "0\r\n1 1 1 4294967295\r\n", 0, {{1, {1, 2001}}}, "'4294967295' is not a valid integer value"},
    {"StepNumberOutsideTheTableIsSkipped", "0\r\n1 0 9 9\r\n1 101 9 9\r\n1 -3 9 9\r\n1 50 1 1\r\n", 0,
     {{50, {1, 1}}}, ""},
    {"BadStepNumber", "0\r\n1 1 1 1\r\n1 x 9 9\r\n", 0, {{1, {1, 1}}}, "'x' is not a valid integer value"},
    {"BadRepeatLine", "5 \r\n1 1 1 1\r\n", std::nullopt, {}, "'5 ' is not a valid integer value"},
    {"HexFields", "$A\r\n1 $A x10 0x20\r\n", 10, {{10, {16, 32}}}, ""},
    {"NulBytesAreCharacters", std::string("0\r\n1 3 \0 1\r\n", 12), 0, {}, std::string("'\0' is not a valid integer value", 32)},
};

class ReaderRules : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderRules, StoreWhatTheLinesSayAndStopAtTheFirstBadField)
{
    const ReaderCase& c = GetParam();
    // One more than the size hands the file over in a single piece and is never zero. Chunks of 1,
    // 2 and 3 bytes split line ends and fields at different places.
    for (const std::size_t chunk : {c.bytes.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        StepTable table = markedTable();
        std::optional<std::int32_t> repeat;
        SequenceReader reader(table, [&](std::int32_t value) { repeat = value; });
        std::string error;
        try {
            // An empty file makes no feed call, so its error must come from finish. A false from
            // feed ends the feeding, but finish still runs.
            for (std::size_t at = 0; at < c.bytes.size(); at += chunk)
                if (!reader.feed(std::string_view(c.bytes).substr(at, chunk)))
                    break;
            reader.finish();
        } catch (const UserError& e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(repeat, c.repeat);
        StepTable expected = markedTable();
        for (const auto& [n, step] : c.steps)
            expected[n] = step;
        // Comparing the whole table, not just the listed steps, catches a write to the wrong step.
        for (int n = 1; n <= kStepCount; ++n)
            EXPECT_EQ(table[n], expected[n]) << "step " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderRules, testing::ValuesIn(kReaderCases), CaseName());

TEST(ReaderLongFields, AValidHugeLineLoadsAndAFailingOneIsQuotedByItsBeginning)
{
    StepTable table;
    SequenceReader reader(table, [](std::int32_t) {});
    reader.feed("0\r\n1 7 9 ");
    // Twenty of these put twenty million blanks before the number. Neither they nor the leading
    // zeros of 0000000020 may change the value 20.
    const std::string blanks(1'000'000, ' ');
    for (int i = 0; i < 20; ++i)
        reader.feed(blanks);
    reader.feed("0000000020\r\n");
    reader.finish();
    EXPECT_EQ(table[7], (Step{9, 20}));

    // This reader gets no finish: the line end after the letters completes the line, so feed
    // itself must throw.
    SequenceReader failing(table, [](std::int32_t) {});
    const std::string letters(5000, 'a');
    try {
        failing.feed("0\r\n1 7 9 " + letters + "\r\n");
        FAIL();
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), "'" + std::string(SequenceReader::kLongestQuotedField, 'a') +
                                             "...' is not a valid integer value");
    }
}

} // namespace
