#pragma once

#include <string>

// The visible page: a 9 x 21 grid with a header row and column, twenty period boxes and a
// modal input box. Implemented by the main window, and by recording fakes in the tests.
class PageView {
public:
    virtual ~PageView() = default;

    // Text of grid cell (column 0 ... 8, row 0 ... 20).
    virtual void SetPageCell(int column, int row, const std::string& text) = 0;
    virtual void SetPageFontBlack() = 0;
    // Current text of period box 1 ... 20, unaltered.
    virtual std::string GetPeriodText(int box) const = 0;
    virtual void SetPeriodText(int box, const std::string& text) = 0;
    // Modal input box; the edited text after OK, the default text after Cancel.
    virtual std::string AskText(const std::string& caption, const std::string& prompt,
                                const std::string& defaultText) = 0;
};
