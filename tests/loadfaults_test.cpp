#include "fakes/childprocess.h"
#include "fakes/recordingfileview.h"
#include "fakes/recordingpageview.h"
#include "fakes/tempfolder.h"
#include "sequencefile.h"
#include "steppage.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

// Loads path; returns the error message or "loaded mask=<m> period=<p>" for step 7.
std::string load(const std::string& path)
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
ChildResult loadInChild(const std::string& path)
{
    return RunInChild([&] { return load(path); });
}

// The memory a child needs to load a file that is next to empty, as the yardstick for "flat".
long baselineKilobytes(const TempFolder& folder)
{
    const std::string path = folder.file("tiny.seq");
    std::ofstream(path, std::ios::binary) << "0\r\n";
    return loadInChild(path).peakKilobytes;
}

constexpr long kFlatMarginKilobytes = 16 * 1024;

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

TEST_F(LargeFiles, TenMillionLinesLoadWithFlatMemory)
{
    writeFile("lines.seq", [](std::ofstream& out) {
        out << "0\r\n";
        const std::string block = [] {
            std::string lines;
            for (int n = 1; n <= 100; ++n)
                lines += "1 " + std::to_string(n) + " " + std::to_string(n) + " 20\r\n";
            return lines;
        }();
        for (int i = 0; i < 100'000; ++i)
            out << block;
    });
    const ChildResult result = loadInChild(path);
    EXPECT_EQ(result.text, "loaded mask=7 period=20");
    EXPECT_LT(result.peakKilobytes, baselineKilobytes(folder) + kFlatMarginKilobytes);
}

TEST_F(LargeFiles, ALineOfTwoHundredMegabytesLoadsWhenValidAndIsQuotedShortWhenNot)
{
    const std::string blanks(1 << 20, ' ');
    writeFile("valid.seq", [&](std::ofstream& out) {
        out << "0\r\n1 7 9 ";
        for (int i = 0; i < 200; ++i)
            out << blanks;
        out << "20\r\n";
    });
    ChildResult result = loadInChild(path);
    EXPECT_EQ(result.text, "loaded mask=9 period=20");
    const long baseline = baselineKilobytes(folder);
    EXPECT_LT(result.peakKilobytes, baseline + kFlatMarginKilobytes);

    writeFile("invalid.seq", [&](std::ofstream& out) {
        out << "0\r\n1 7 9 ";
        for (int i = 0; i < 200; ++i)
            out << blanks << 'x';
        out << "\r\n";
    });
    result = loadInChild(path);
    EXPECT_EQ(result.text, "'" + std::string(256, ' ') + "...' is not a valid integer value");
    EXPECT_LT(result.peakKilobytes, baseline + kFlatMarginKilobytes);
}

TEST_F(LargeFiles, BinaryNoiseGivesAMessageOrALoadButNeverACrash)
{
    std::mt19937 random(20261216);
    for (int round = 0; round < 20; ++round) {
        writeFile("noise.seq", [&](std::ofstream& out) {
            if (round % 2 == 0)
                out << "0\r\n"; // past line 1, so the step lines are read too
            const std::string_view likely = "1 \r\n0123456789$x-+";
            for (int i = 0; i < 200'000; ++i) {
                const auto noise = random();
                out.put(noise % 256 < 16 ? likely[random() % likely.size()] : static_cast<char>(noise >> 8));
            }
        });
        EXPECT_FALSE(load(path).empty());
    }
}

TEST_F(LargeFiles, AFileRemovedBetweenChoosingAndOpeningIsNotFound)
{
    writeFile("gone.seq", [](std::ofstream& out) { out << "3\r\n"; });
    class RemovingFileView : public RecordingFileView {
    public:
        std::optional<std::string> AskLoadFileName() override
        {
            std::filesystem::remove(*loadName);
            return loadName;
        }
    } files;
    files.loadName = path;
    RecordingPageView view;
    StepPage page(view, 255, ".");
    std::int32_t repeat = 0;
    try {
        LoadSequence(page, files, repeat);
        FAIL();
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), "File not found");
    }
    EXPECT_EQ(repeat, 0);
}

} // namespace
