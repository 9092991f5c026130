/*
 * Keeps the latest status texts for a test to read, and logs the setter calls in one list, so the
 * order of changes to cells, time left and pass count can be checked together.
 */
#pragma once

#include "statusview.h"

#include <array>
#include <string>
#include <vector>

class RecordingStatusView : public StatusView {
public:
    void SetStatusCell(int column, int row, const std::string& text) override
    {
        cells.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = text;
        calls.push_back("cell " + std::to_string(column) + " " + std::to_string(row) + " " + text);
    }
    void SetStatusFontBlack() override { calls.emplace_back("black"); }
    void SetTimeLeftText(const std::string& text) override
    {
        timeLeft = text;
        calls.push_back("time " + text);
    }
    void SetPassCountText(const std::string& text) override
    {
        passCount = text;
        calls.push_back("passes " + text);
    }

    const std::string& cell(int column, int row) const
    {
        return cells.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
    }

    /* Two rows of nine columns, row first; at() throws for a cell outside them. */
    std::array<std::array<std::string, 9>, 2> cells;
    std::string timeLeft;
    std::string passCount;
    std::vector<std::string> calls;
};
