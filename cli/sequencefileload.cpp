#include "sequencefileload.h"

#include "headlessviews.h"
#include "sequencefile.h"
#include "steppage.h"
#include "usererror.h"

#include <filesystem>
#include <string_view>

LoadedSequence loadSequenceFile(const std::string& path, RelaySet allRelays)
{
    MemoryPageView view;
    StepPage page(view, allRelays.stored(), ".");
    page.InitStepTable();
    LoadedSequence loaded;
    try {
        NamedFileView file(path);
        LoadSequence(page, file, loaded.repeatTarget);
    } catch (const UserError& error) {
        // The windows say "Invalid filename" of a file in a folder that is not there, as the
        // platform they follow does; on a command line, the file is simply not found.
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (error.message() == "Invalid filename" && !folder.empty() && !std::filesystem::exists(folder, ignored))
            throw UserError(path + ": File not found: there is no folder " + folder.string());
        // A file that is no sequence at all (a rules file given in its place) would be quoted
        // whole: a line says enough.
        constexpr std::string_view kNotANumber = "' is not a valid integer value";
        const std::string& message = error.message();
        const std::size_t end = message.rfind(kNotANumber);
        constexpr std::size_t kLongestQuote = 60;
        if (message.starts_with('\'') && end != std::string::npos && end > kLongestQuote + 1)
            throw UserError(path + ": " + message.substr(0, kLongestQuote + 1) + "..." + message.substr(end) +
                            ", so it is no sequence file");
        throw UserError(path + ": " + message);
    }
    loaded.table = page.table();
    return loaded;
}
