/*
 * Loads files that are damaged or vanish, and checks that the outcome is a load or a known
 * message, with the caller's values left alone on failure.
 */
#include "fakes/fileloading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

TEST_F(LargeFiles, BinaryNoiseGivesAMessageOrALoadButNeverACrash)
{
    // A fixed seed gives the same files on every run, so a failing round can be repeated.
    std::mt19937 random(20261216);
    for (int round = 0; round < 20; ++round) {
        writeFile("noise.seq", [&](std::ofstream& out) {
            if (round % 2 == 0)
                out << "0\r\n"; // past line 1, so the step lines are read too
            const std::string_view likely = "1 \r\n0123456789$x-+";
            for (int i = 0; i < 200'000; ++i) {
                const auto noise = random();
                // The low byte picks one byte in sixteen from the characters that numbers and
                // lines are made of; otherwise the next byte up is written as it is.
                out.put(noise % 256 < 16 ? likely[random() % likely.size()] : static_cast<char>(noise >> 8));
            }
        });
        // A regular file gives a load or the reader's one message, whatever its bytes.
        const std::string result = load(path);
        EXPECT_TRUE(result.starts_with("loaded mask=") || result.ends_with("' is not a valid integer value")) << result;
    }
}

TEST_F(LargeFiles, AFileRemovedBetweenChoosingAndOpeningIsNotFound)
{
    writeFile("gone.seq", [](std::ofstream& out) { out << "3\r\n"; });
    class RemovingFileView : public RecordingFileView {
    public:
        std::optional<std::string> AskLoadFileName() override
        {
            // Removes the file while answering the question for its name, so the name is good but
            // the open that follows fails.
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
    // The file held 3, so the 0 shows that nothing was read into the caller's repeat.
    EXPECT_EQ(repeat, 0);
}

} // namespace
