/*
 * Stands in for the page's window: texts are stored in arrays that a test can read or fill, and
 * each setter also adds a line to one list of calls, so both the final state and the order can be
 * checked. Questions are recorded in a list of their own.
 */
#pragma once

#include "pageview.h"

#include <array>
#include <deque>
#include <string>
#include <vector>

// Remembers what the page shows and every call, in order, and answers input boxes from a queue.
class RecordingPageView : public PageView {
public:
    void SetPageCell(int column, int row, const std::string& text) override
    {
        cells.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = text;
        calls.push_back("cell " + std::to_string(column) + " " + std::to_string(row) + " " + text);
    }
    void SetPageFontBlack() override { calls.emplace_back("black"); }
    // Boxes count from 1, so box 20 is periods[19]. Box 0 wraps to a huge index, and at() throws.
    std::string GetPeriodText(int box) const override { return periods.at(static_cast<std::size_t>(box - 1)); }
    void SetPeriodText(int box, const std::string& text) override
    {
        periods.at(static_cast<std::size_t>(box - 1)) = text;
        calls.push_back("period " + std::to_string(box) + " " + text);
    }
    std::string AskText(const std::string& caption, const std::string& prompt,
                        const std::string& defaultText) override
    {
        asked.push_back(caption + "|" + prompt + "|" + defaultText);
        // With no answer queued, the default comes back, as if accepted unchanged.
        if (answers.empty())
            return defaultText;
        std::string answer = answers.front();
        answers.pop_front();
        return answer;
    }

    const std::string& cell(int column, int row) const
    {
        return cells.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
    }

    // The row comes first: cell(8, 20) reads cells[20][8], the last one.
    std::array<std::array<std::string, 9>, 21> cells;
    std::array<std::string, 20> periods;
    std::vector<std::string> calls;
    std::deque<std::string> answers;
    std::vector<std::string> asked;
};
