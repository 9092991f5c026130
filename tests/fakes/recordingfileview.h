/*
 * Answers requests for file names with whatever the test has set, or with no name until then. A
 * shown repeat value becomes the text that RepeatText returns next, and is also added to a
 * history.
 */
#pragma once

#include "fileview.h"

#include <optional>
#include <string>
#include <vector>

class RecordingFileView : public FileView {
public:
    std::optional<std::string> AskLoadFileName() override { return loadName; }
    std::optional<std::string> AskSaveFileName() override { return saveName; }
    std::string RepeatText() const override { return repeatText; }
    void ShowRepeatValue(const std::string& text) override
    {
        repeatText = text;
        shown.push_back(text);
    }

    std::optional<std::string> loadName;
    std::optional<std::string> saveName;
    std::string repeatText = "0";
    std::vector<std::string> shown;
};
