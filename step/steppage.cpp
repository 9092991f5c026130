#include "steppage.h"

#include "pageview.h"
#include "textconversion.h"
#include "usererror.h"

#include <array>
#include <cmath>

namespace {

constexpr std::int32_t kPageStride = 10;
// Next moves on only while the new top step stays at or below this, so the last page starts at
// step 81; the 10-step stride is what keeps every page inside the table.
constexpr std::int32_t kHighestTopStep = 90;

} // namespace

std::optional<std::int32_t> periodFromSeconds(double seconds)
{
    const double tenths = seconds * 10.0;
    if (std::isinf(tenths))
        throw UserError(std::string(kFloatOverflowMessage));
    if (tenths >= 0.0 && tenths <= kLongestPeriod)
        return static_cast<std::int32_t>(tenths);
    return std::nullopt;
}

StepPage::StepPage(PageView& view, std::int32_t allMask, std::string decimalSeparator)
    : m_view(view), m_allMask(allMask), m_decimalSeparator(std::move(decimalSeparator))
{
}

void StepPage::InitStepTable()
{
    m_topStep = 1;
    m_table.clear();
    DisplayRelays();
}

void StepPage::ToggleRelay(int column, int row)
{
    Step& step = stepOnRow(row);
    const std::int32_t bit = std::int32_t{1} << (column - 1);
    if ((step.RelayMask & bit) == 0)
        step.RelayMask |= bit;
    else
        step.RelayMask &= bit ^ 0xFFFF;
    DisplayRelays();
}

void StepPage::SetStepAll(int row)
{
    stepOnRow(row).RelayMask = m_allMask;
    DisplayRelays();
}

void StepPage::SetStepNone(int row)
{
    stepOnRow(row).RelayMask = 0;
    DisplayRelays();
}

void StepPage::NextPage()
{
    ReadDisplay();
    if (m_topStep + kPageStride <= kHighestTopStep)
        m_topStep += kPageStride;
    DisplayRelays();
}

void StepPage::PrevPage()
{
    ReadDisplay();
    m_topStep -= kPageStride;
    if (m_topStep < 0)
        m_topStep = 1;
    DisplayRelays();
}

int StepPage::askStepNumber(const std::string& caption, const std::string& prompt)
{
    const std::string answer = m_view.AskText(caption, prompt, std::string());
    if (answer.empty())
        return 0;
    const std::int32_t number = StrToInt(answer);
    // 100 and above do nothing; so do 0 and negative numbers, which name no step either.
    if (number < 1 || number >= kStepCount)
        return 0;
    return number;
}

void StepPage::InsertStep()
{
    const int number = askStepNumber("Insert Step", "Insert before step ");
    if (number == 0)
        return;
    for (int k = kStepCount - 1; k >= number; --k)
        m_table[k + 1] = m_table[k];
    m_table[number] = Step{};
    DisplayRelays();
}

void StepPage::DeleteStep()
{
    const int number = askStepNumber("Delete Step", "Delete step number ");
    if (number == 0)
        return;
    for (int k = number; k < kStepCount; ++k)
        m_table[k] = m_table[k + 1];
    m_table[kStepCount] = Step{};
    DisplayRelays();
}

void StepPage::ClearSteps()
{
    m_table.clear();
    DisplayRelays();
}

void StepPage::ReadDisplay()
{
    std::array<double, kPageRows> values{};
    for (int box = 1; box <= kPageRows; ++box)
        values[static_cast<std::size_t>(box - 1)] = StrToFloat(m_view.GetPeriodText(box), m_decimalSeparator);
    for (int box = 1; box <= kPageRows; ++box)
        if (const std::optional<std::int32_t> period = periodFromSeconds(values[static_cast<std::size_t>(box - 1)]))
            stepOnRow(box).Period = *period;
}

void StepPage::DisplayRelays()
{
    m_view.SetPageCell(0, 0, "STEP");
    for (int row = 1; row <= kPageRows; ++row)
        m_view.SetPageCell(0, row, IntToStr(m_topStep + row - 1));
    for (int column = 1; column <= kRelayCount; ++column)
        m_view.SetPageCell(column, 0, IntToStr(column));
    for (int row = 1; row <= kPageRows; ++row) {
        const std::int32_t mask = stepOnRow(row).RelayMask;
        for (int column = 1; column <= kRelayCount; ++column) {
            m_view.SetPageFontBlack();
            const bool on = (mask & (std::int32_t{1} << (column - 1))) != 0;
            m_view.SetPageCell(column, row, on ? "ON" : "OFF");
        }
    }
    for (int box = 1; box <= kPageRows; ++box)
        m_view.SetPeriodText(box, periodText(stepOnRow(box).Period, m_decimalSeparator));
}
