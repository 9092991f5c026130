/*
 * Checks StepPage, which shows 20 of the 100 steps at a time and edits them, through a view that
 * records each write. Typed periods live in the view until ReadDisplay or a page change commits
 * them to the table; edits that redraw write the table's values over them. Most tests therefore
 * look at both sides, the table for what was stored and the view's calls for what was redrawn.
 * InitStepTable has to run first, and the fixture then clears the recorded calls so that a test
 * sees only its own.
 */
#include "fakes/recordingpageview.h"
#include "steppage.h"
#include "usererror.h"

#include "fakes/casename.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class StepPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        page.InitStepTable();
        view.calls.clear();
    }

    // Steps 1 ... 100 numbered so that a move shows: mask n, period 10 n.
    void numberSteps()
    {
        for (int n = 1; n <= kStepCount; ++n)
            page.table()[n] = Step{n, 10 * n};
    }

    // Requires a UserError with exactly this message. FAIL leaves only this helper, so the checks
    // after the call still run in the test.
    void expectError(const std::function<void()>& operation, const std::string& message)
    {
        try {
            operation();
            FAIL() << "no error";
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }

    // The page refers to the view, so the view is declared first and destroyed last.
    RecordingPageView view;
    StepPage page{view, 255, "."};
};

TEST_F(StepPageTest, StartsEmptyOnTheFirstPage)
{
    EXPECT_EQ(page.topStep(), 1);
    for (int n = 1; n <= kStepCount; ++n)
        EXPECT_EQ(page.table()[n], Step{});
    EXPECT_EQ(view.cell(0, 0), "STEP");
    for (int row = 1; row <= 20; ++row) {
        EXPECT_EQ(view.cell(0, row), std::to_string(row));
        // Periods are right-aligned to eight characters, here five blanks and 0.0.
        EXPECT_EQ(view.GetPeriodText(row), "     0.0");
        for (int column = 1; column <= 8; ++column)
            EXPECT_EQ(view.cell(column, row), "OFF");
    }
    for (int column = 1; column <= 8; ++column)
        EXPECT_EQ(view.cell(column, 0), std::to_string(column));
}

TEST_F(StepPageTest, RedrawWritesTheWholePageInItsFixedOrder)
{
    // Bits 0 and 2 are relays 1 and 3, and a period of 15 tenths shows as 1.5. Each change sits in
    // a different row, so a mix-up of rows would show.
    page.table()[2].RelayMask = 0b101;
    page.table()[3].Period = 15;
    page.DisplayRelays();

    std::vector<std::string> expected{"cell 0 0 STEP"};
    for (int row = 1; row <= 20; ++row)
        expected.push_back("cell 0 " + std::to_string(row) + " " + std::to_string(row));
    for (int column = 1; column <= 8; ++column)
        expected.push_back("cell " + std::to_string(column) + " 0 " + std::to_string(column));
    for (int row = 1; row <= 20; ++row) {
        for (int column = 1; column <= 8; ++column) {
            // The font is set before each relay cell, not once for the page, so the 160 cells make
            // 320 calls.
            expected.emplace_back("black");
            const bool on = row == 2 && (column == 1 || column == 3);
            expected.push_back("cell " + std::to_string(column) + " " + std::to_string(row) + (on ? " ON" : " OFF"));
        }
    }
    for (int box = 1; box <= 20; ++box)
        expected.push_back("period " + std::to_string(box) + (box == 3 ? "      1.5" : "      0.0"));
    EXPECT_EQ(view.calls, expected);
}

TEST_F(StepPageTest, PagingStopsAtBothEndsButStillCommitsAndRedraws)
{
    // A page shows 20 steps but moves by 10, so neighbouring pages share half their rows. The last
    // top is 81, which puts step 100 in row 20; the repeated 81 is a further call that can't move.
    const int expectedTops[] = {11, 21, 31, 41, 51, 61, 71, 81, 81};
    for (const int top : expectedTops) {
        view.calls.clear();
        page.NextPage();
        EXPECT_EQ(page.topStep(), top);
        EXPECT_EQ(view.cell(0, 1), std::to_string(top));
        EXPECT_EQ(view.cell(0, 20), std::to_string(top + 19));
        // 1 corner, 20 step numbers, 8 relay numbers and 160 cells make 189; then come 160 font
        // calls and 20 periods. The full count at the last page proves that it is redrawn even
        // when the top stays.
        EXPECT_EQ(view.calls.size(), 189u + 160u + 20u);
    }
    const int expectedBack[] = {71, 61, 51, 41, 31, 21, 11, 1, 1};
    for (const int top : expectedBack) {
        view.calls.clear();
        page.PrevPage();
        EXPECT_EQ(page.topStep(), top);
        EXPECT_EQ(view.calls.size(), 189u + 160u + 20u);
    }
}

TEST_F(StepPageTest, NextCommitsTypedPeriodsOfThePageItLeaves)
{
    // periods counts from 0 and the boxes from 1, so this is box 3, which belongs to step 3 on the
    // first page.
    view.periods[2] = "2.5";
    page.NextPage();
    EXPECT_EQ(page.table()[3].Period, 25);
    page.PrevPage();
    EXPECT_EQ(view.GetPeriodText(3), "     2.5");
}

struct CommitCase {
    const char* name;
    std::string text;
    std::int32_t stored; // the step started with period 77
};

// The text is multiplied by ten and cut, not rounded: 2.59 gives 25.9 and is stored as 25. The
// range is checked before the cut, since 3000.01 gives 30000.1 and is refused although the cut
// value would be 30000. A value out of range raises no error and leaves the 77 in place. Minus
// zero counts as zero, and a lone separator reads as 0.
const CommitCase kCommitCases[] = {
    {"SevenTenths", "0.7", 7},       {"ThreeTenths", "0.3", 3},  {"TwoFiftyFive", "2.55", 25},
    {"FiveHundredths", "0.05", 0},   {"Longest", "3000", 30000}, {"JustTooLong", "3000.01", 77},
    {"Negative", "-1", 77},          {"TwoFiftyNine", "2.59", 25}, {"SeparatorOnly", ".", 0},
    {"NegativeZero", "-0", 0},
};

// The fixture already is a testing::Test, so the parameter comes in through WithParamInterface
// instead of a second Test base.
class ReadDisplayCommit : public StepPageTest, public testing::WithParamInterface<CommitCase> {};

TEST_P(ReadDisplayCommit, StoresWholeTenthsInRangeAndKeepsThePeriodOtherwise)
{
    page.table()[4].Period = 77;
    view.periods[3] = GetParam().text;
    page.ReadDisplay();
    EXPECT_EQ(page.table()[4].Period, GetParam().stored);
    EXPECT_TRUE(view.calls.empty()) << "ReadDisplay never redraws";
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadDisplayCommit, testing::ValuesIn(kCommitCases),
                         CaseName());

// All boxes are converted before the first one is stored. Rows 1 and 6 are valid, but the bad row
// 7 keeps them out of the table too, and the page doesn't turn.
TEST_F(StepPageTest, ABadTextCommitsNothingAndKeepsThePage)
{
    view.periods[0] = "1";
    view.periods[5] = "2";
    view.periods[6] = "abc";
    expectError([&] { page.NextPage(); }, "'abc' is not a valid floating point value");
    EXPECT_EQ(page.table()[1].Period, 0);
    EXPECT_EQ(page.table()[6].Period, 0);
    EXPECT_EQ(page.topStep(), 1);
    EXPECT_EQ(view.GetPeriodText(7), "abc");
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(StepPageTest, AnOverflowingTextCommitsNothing)
{
    view.periods[0] = "1";
    view.periods[9] = "1E400";
    expectError([&] { page.ReadDisplay(); }, "Floating point overflow");
    EXPECT_EQ(page.table()[1].Period, 0);
}

// 1E308 is a valid double, so it passes the conversion that stops 1E400, and fails only when it is
// multiplied by ten while storing. By then row 1 is stored as 10, and row 11 is never reached.
TEST_F(StepPageTest, AnOverflowingTenfoldStopsAfterEarlierRowsWereStored)
{
    view.periods[0] = "1";
    view.periods[9] = "1E308";
    view.periods[10] = "2";
    expectError([&] { page.ReadDisplay(); }, "Floating point overflow");
    EXPECT_EQ(page.table()[1].Period, 10);
    EXPECT_EQ(page.table()[11].Period, 0);
}

TEST_F(StepPageTest, ToggleSwitchesTheRelayOfTheStepOnThatRow)
{
    // The top step is now 11, so row 5 is step 15. Relay 3 is bit 2, which has the value 4.
    page.NextPage();
    page.ToggleRelay(3, 5);
    EXPECT_EQ(page.table()[15].RelayMask, 4);
    EXPECT_EQ(view.cell(3, 5), "ON");
    page.ToggleRelay(3, 5);
    EXPECT_EQ(page.table()[15].RelayMask, 0);
    EXPECT_EQ(view.cell(3, 5), "OFF");
}

TEST_F(StepPageTest, ToggleOffClearsHighBitsButKeepsBitsEightToFifteen)
{
    // Bits 0, 8 and 16 are set. Switching relay 1 off clears bit 0 and also bit 16, and leaves
    // 256. Bit 8 belongs to no column on this page, so it must survive the edit.
    page.table()[1].RelayMask = 1 | (1 << 8) | (1 << 16);
    page.DisplayRelays();
    EXPECT_EQ(view.cell(1, 1), "ON");
    EXPECT_EQ(view.cell(2, 1), "OFF");
    page.ToggleRelay(1, 1);
    EXPECT_EQ(page.table()[1].RelayMask, 256);

    page.table()[2].RelayMask = INT32_MIN; // sign bit only
    page.ToggleRelay(1, 2);
    EXPECT_EQ(page.table()[2].RelayMask, INT32_MIN | 1) << "switching on keeps every other bit";
}

TEST_F(StepPageTest, TypedTextIsDiscardedByEditsThatRedraw)
{
    // This text is never committed: the edit redraws from the table, where the period is still 0.
    view.periods[0] = "9.9";
    page.SetStepAll(1);
    EXPECT_EQ(view.GetPeriodText(1), "     0.0");
    EXPECT_EQ(page.table()[1].Period, 0);
}

TEST(StepPageVariants, AllStoresTheVariantsMaskAndNoneClears)
{
    // The masks of a board with 8 relays and of one with 16. The page shows eight columns for
    // both, so the upper relays can be checked only in the table.
    for (const std::int32_t allMask : {255, 65535}) {
        SCOPED_TRACE(allMask);
        RecordingPageView view;
        StepPage page(view, allMask, ".");
        page.InitStepTable();
        // Eight moves of ten lead from top step 1 to 81, so row 20 below is step 100, the last in
        // the table.
        for (int i = 0; i < 8; ++i)
            page.NextPage();
        page.SetStepAll(20);
        EXPECT_EQ(page.table()[100].RelayMask, allMask);
        EXPECT_EQ(view.cell(8, 20), "ON");
        page.SetStepNone(20);
        EXPECT_EQ(page.table()[100].RelayMask, 0);
    }
}

// An answer typed into the question and the order of the steps it must lead to, for inserting and
// for deleting.
struct MoveCase {
    const char* name;
    std::string answer;
    std::vector<int> insertOrder; // the old step numbers now at 1 ... 100, 0 for an empty step
    std::vector<int> deleteOrder;
};

// The numbers from one to the other, both included.
std::vector<int> numbers(int from, int to)
{
    std::vector<int> result;
    for (int n = from; n <= to; ++n)
        result.push_back(n);
    return result;
}

std::vector<int> join(std::vector<std::vector<int>> parts)
{
    std::vector<int> result;
    for (const auto& part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

const std::vector<int> kUnchanged = numbers(1, 100);

// Inserting at 5 pushes the old steps 5 to 99 back by one and drops step 100; deleting 5 pulls 6
// to 100 forward and leaves step 100 empty. At 99 only the last two places change. From 100 on,
// and for 0, negative or empty answers, nothing moves and no error is raised. $FFFFFFFF is read as
// -1, so it counts as negative.
const MoveCase kMoveCases[] = {
    {"First", "1", join({{0}, numbers(1, 99)}), join({numbers(2, 100), {0}})},
    {"Fifth", "5", join({numbers(1, 4), {0}, numbers(5, 99)}), join({numbers(1, 4), numbers(6, 100), {0}})},
    {"NinetyNinth", "99", join({numbers(1, 98), {0, 99}}), join({numbers(1, 98), {100, 0}})},
    {"Hundredth", "100", kUnchanged, kUnchanged},
    {"TwoHundredFifty", "250", kUnchanged, kUnchanged},
    {"Empty", "", kUnchanged, kUnchanged},
    {"Zero", "0", kUnchanged, kUnchanged},
    {"Negative", "-3", kUnchanged, kUnchanged},
    {"HexNegative", "$FFFFFFFF", kUnchanged, kUnchanged},
    {"HexFive", "$5", join({numbers(1, 4), {0}, numbers(5, 99)}), join({numbers(1, 4), numbers(6, 100), {0}})},
};

class InsertDelete : public StepPageTest, public testing::WithParamInterface<MoveCase> {
protected:
    void expectOrder(const std::vector<int>& order)
    {
        for (int n = 1; n <= kStepCount; ++n) {
            // The order counts from 0 and the steps from 1. An old number of 0 gives mask 0 and
            // period 0, which is an empty step, so gaps need no case of their own.
            const int old = order.at(static_cast<std::size_t>(n - 1));
            EXPECT_EQ(page.table()[n], (Step{old, 10 * old})) << "step " << n;
        }
    }
};

TEST_P(InsertDelete, MovesStepsOnlyForAnswersOneToNinetyNine)
{
    numberSteps();
    view.answers = {GetParam().answer};
    page.InsertStep();
    expectOrder(GetParam().insertOrder);
    EXPECT_EQ(view.asked, std::vector<std::string>{"Insert Step|Insert before step |"});
    // The calls were cleared in SetUp and numberSteps writes only to the table, so a recorded call
    // means that the insertion redrew the page.
    const bool redrawn = !view.calls.empty();
    EXPECT_EQ(redrawn, GetParam().insertOrder != kUnchanged);

    // The insertion moved the steps and may have redrawn, so both are reset before the deletion is
    // tried.
    numberSteps();
    view.calls.clear();
    view.answers = {GetParam().answer};
    page.DeleteStep();
    expectOrder(GetParam().deleteOrder);
    EXPECT_EQ(view.asked.back(), "Delete Step|Delete step number |");
    EXPECT_EQ(!view.calls.empty(), GetParam().deleteOrder != kUnchanged);
    EXPECT_EQ(page.topStep(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, InsertDelete, testing::ValuesIn(kMoveCases),
                         CaseName());

TEST_F(StepPageTest, ALetterAnswerIsReportedAndChangesNothing)
{
    numberSteps();
    const StepTable before = page.table();
    view.answers = {"x"};
    expectError([&] { page.InsertStep(); }, "'x' is not a valid integer value");
    // A blank after the number is refused as well, unlike an empty answer, which is taken as no
    // choice.
    view.answers = {"5 "};
    expectError([&] { page.DeleteStep(); }, "'5 ' is not a valid integer value");
    EXPECT_EQ(page.table(), before);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(StepPageTest, ClearEmptiesEveryStepAndKeepsThePage)
{
    numberSteps();
    for (int i = 0; i < 4; ++i)
        page.NextPage();
    // Typed but not committed, so clearing must replace it with 0.0 rather than store it in step
    // 41.
    view.periods[0] = "7";
    page.ClearSteps();
    EXPECT_EQ(page.topStep(), 41);
    EXPECT_EQ(view.cell(0, 1), "41");
    for (int n = 1; n <= kStepCount; ++n)
        EXPECT_EQ(page.table()[n], Step{});
    EXPECT_EQ(view.GetPeriodText(1), "     0.0");
}

TEST(StepPageSeparator, PeriodsUseTheSeparatorHandedIn)
{
    RecordingPageView view;
    StepPage page(view, 255, ",");
    page.InitStepTable();
    EXPECT_EQ(view.GetPeriodText(1), "     0,0");
    view.periods[0] = "1,5";
    page.ReadDisplay();
    EXPECT_EQ(page.table()[1].Period, 15);
    // With a comma as separator the point is no longer accepted, so the separator handed in
    // replaces the point rather than adding to it.
    view.periods[0] = "1.5";
    EXPECT_THROW(page.ReadDisplay(), UserError);
}

} // namespace
