#pragma once

#include <optional>
#include <string>

// The file dialogs and the repeat box, as the sequence file commands see them.
class FileView {
public:
    virtual ~FileView() = default;

    // The full path chosen in the open dialog, or nothing when the user cancels.
    virtual std::optional<std::string> AskLoadFileName() = 0;
    // The full path chosen in the save dialog, or nothing when the user cancels.
    virtual std::optional<std::string> AskSaveFileName() = 0;
    virtual std::string RepeatText() const = 0;
    virtual void ShowRepeatValue(const std::string& text) = 0;
};
