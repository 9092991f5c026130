#pragma once

#include <string>

// The player's status: the 9 x 2 status grid, the time-left box and the pass-count box.
class StatusView {
public:
    virtual ~StatusView() = default;

    // Text of status cell (column 0 ... 8, row 0 or 1).
    virtual void SetStatusCell(int column, int row, const std::string& text) = 0;
    virtual void SetStatusFontBlack() = 0;
    virtual void SetTimeLeftText(const std::string& text) = 0;
    virtual void SetPassCountText(const std::string& text) = 0;
};
