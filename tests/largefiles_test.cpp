/*
 * Loads generated sequence files in a child process and compares its peak memory with a baseline,
 * to show that memory grows neither with the number of lines nor with their length.
 */
#include "fakes/fileloading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

// Files of hundreds of megabytes: run once, in the plain build, not again under the sanitizers.
namespace {

TEST_F(LargeFiles, TenMillionLinesLoadWithFlatMemory)
{
    writeFile("lines.seq", [](std::ofstream& out) {
        out << "0\r\n";
        // The same hundred steps repeated 100,000 times make ten million lines. The result doesn't
        // depend on the count: step 7 is written as "1 7 7 20" each time, hence mask 7 and period
        // 20.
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
        // The x after each mebibyte of blanks spoils the period. The message quotes the first 256
        // characters, which are all blanks, then cuts off.
        for (int i = 0; i < 200; ++i)
            out << blanks << 'x';
        out << "\r\n";
    });
    result = loadInChild(path);
    EXPECT_EQ(result.text, "'" + std::string(256, ' ') + "...' is not a valid integer value");
    EXPECT_LT(result.peakKilobytes, baseline + kFlatMarginKilobytes);
}

} // namespace
