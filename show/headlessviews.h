#pragma once

#include "fileview.h"
#include "pageview.h"
#include "statusview.h"

#include <array>
#include <string>

// The page as a window would hold it, with nothing on screen: the period boxes keep the texts
// written to them, so Start commits exactly what the windows would commit after Load.
class MemoryPageView : public PageView {
public:
    void SetPageCell(int, int, const std::string&) override {}
    void SetPageFontBlack() override {}
    std::string GetPeriodText(int box) const override { return m_periods.at(static_cast<std::size_t>(box - 1)); }
    void SetPeriodText(int box, const std::string& text) override { m_periods.at(static_cast<std::size_t>(box - 1)) = text; }
    std::string AskText(const std::string&, const std::string&, const std::string& defaultText) override
    {
        return defaultText;
    }

private:
    std::array<std::string, 20> m_periods{};
};

// The player's status goes nowhere; the progress output reads the player's state instead.
class NoStatusView : public StatusView {
public:
    void SetStatusCell(int, int, const std::string&) override {}
    void SetStatusFontBlack() override {}
    void SetTimeLeftText(const std::string&) override {}
    void SetPassCountText(const std::string&) override {}
};

// File > Load of one named file, as if it had been chosen in the dialog.
class NamedFileView : public FileView {
public:
    explicit NamedFileView(std::string path) : m_path(std::move(path)) {}
    std::optional<std::string> AskLoadFileName() override { return m_path; }
    std::optional<std::string> AskSaveFileName() override { return std::nullopt; }
    std::string RepeatText() const override { return m_repeatText; }
    void ShowRepeatValue(const std::string& text) override { m_repeatText = text; }

private:
    std::string m_path;
    std::string m_repeatText = "0";
};
