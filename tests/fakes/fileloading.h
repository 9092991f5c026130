#pragma once

#include "childprocess.h"
#include "recordingfileview.h"
#include "recordingpageview.h"
#include "sequencefile.h"
#include "steppage.h"
#include "tempfolder.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

// Loads path; returns the error message or "loaded mask=<m> period=<p>" for step 7.
inline std::string load(const std::string& path)
{
    RecordingPageView view;
    RecordingFileView files;
    StepPage page(view, 255, ".");
    std::int32_t repeat = 0;
    files.loadName = path;
    try {
        LoadSequence(page, files, repeat);
    } catch (const UserError& error) {
        return error.message();
    }
    return "loaded mask=" + std::to_string(page.table()[7].RelayMask) +
           " period=" + std::to_string(page.table()[7].Period);
}

// The same in a child process, with the child's peak memory.
inline ChildResult loadInChild(const std::string& path)
{
    return RunInChild([&] { return load(path); });
}

// The memory a child needs to load a file that is next to empty, as the yardstick for "flat".
inline long baselineKilobytes(const TempFolder& folder)
{
    const std::string path = folder.file("tiny.seq");
    std::ofstream(path, std::ios::binary) << "0\r\n";
    return loadInChild(path).peakKilobytes;
}

inline constexpr long kFlatMarginKilobytes = 16 * 1024;

class LargeFiles : public testing::Test {
protected:
    void writeFile(const std::string& name, const std::function<void(std::ofstream&)>& write)
    {
        path = folder.file(name);
        std::ofstream out(path, std::ios::binary);
        write(out);
    }

    TempFolder folder;
    std::string path;
};

