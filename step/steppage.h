#pragma once

#include "steptable.h"

#include <cstdint>
#include <optional>
#include <string>

class PageView;

// The longest period a step may have, in tenths of a second.
inline constexpr std::int32_t kLongestPeriod = 30000;

// What a period box's number stores: its tenfold in tenths of a second, truncated toward zero,
// or nothing for a number outside 0 ... 3000 seconds (the box then leaves its step as it was).
// Throws UserError "Floating point overflow" when the tenfold is beyond a double.
std::optional<std::int32_t> periodFromSeconds(double seconds);

// The step table and the page of 20 steps shown from TopStep, with every editing operation.
// Errors are UserError with the exact message; what an operation stored before it failed stays.
class StepPage {
public:
    // allMask is what "All" stores (255 or 65535); the separator is the user's decimal separator.
    StepPage(PageView& view, std::int32_t allMask, std::string decimalSeparator);

    void InitStepTable();
    // Relay cell (column 1 ... 8, row 1 ... 20) toggled; switching off also clears bits 16 to 31.
    void ToggleRelay(int column, int row);
    void SetStepAll(int row);
    void SetStepNone(int row);
    void NextPage();
    void PrevPage();
    void InsertStep();
    void DeleteStep();
    void ClearSteps();
    // Commits the twenty period boxes: all converted first, then range-checked stores.
    void ReadDisplay();
    // Rewrites the whole page from the table: 189 cells, 160 colour settings, 20 boxes.
    void DisplayRelays();

    StepTable& table() { return m_table; }
    const StepTable& table() const { return m_table; }
    std::int32_t topStep() const { return m_topStep; }

private:
    // The step number an Insert or Delete answer names, or 0 when the answer does nothing.
    int askStepNumber(const std::string& caption, const std::string& prompt);
    Step& stepOnRow(int row) { return m_table[m_topStep + row - 1]; }

    PageView& m_view;
    std::int32_t m_allMask;
    std::string m_decimalSeparator;
    StepTable m_table;
    std::int32_t m_topStep = 1;
};
