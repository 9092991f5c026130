#include "fakes/casename.h"
#include "fakes/recordingfileview.h"
#include "fakes/recordingpageview.h"
#include "fakes/tempfolder.h"
#include "sequencefile.h"
#include "sequencetext.h"
#include "steppage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The example sequences installed with the programs: each loads through File > Load, plays what
// its name says, and is byte for byte what File > Save writes for it.
struct Example {
    const char* name;
    std::string file;
    std::int32_t repeat;
    std::vector<Step> steps; // up to the first step of period 0
};

std::vector<Step> chase()
{
    std::vector<Step> steps;
    for (int relay = 0; relay < 8; ++relay)
        steps.push_back({1 << relay, 3});
    for (int relay = 6; relay >= 1; --relay)
        steps.push_back({1 << relay, 3});
    return steps;
}

const Example kExamples[] = {
    {"Chase", "chase.seq", 0, chase()},
    {"Blink", "blink.seq", 10, {{255, 5}, {0, 5}}},
};

class Examples : public testing::TestWithParam<Example> {};

TEST_P(Examples, LoadAndComeBackByteForByte)
{
    const Example& example = GetParam();
    const std::string path = std::string(PELLAGO_EXAMPLES_DIR) + "/" + example.file;
    RecordingPageView view;
    RecordingFileView files;
    StepPage page(view, 255, ".");
    page.InitStepTable();
    std::int32_t repeat = -1;
    files.loadName = path;
    LoadSequence(page, files, repeat);

    EXPECT_EQ(repeat, example.repeat);
    for (std::size_t i = 0; i < example.steps.size(); ++i)
        EXPECT_EQ(page.table()[static_cast<int>(i) + 1], example.steps[i]) << "step " << i + 1;
    EXPECT_EQ(page.table()[static_cast<int>(example.steps.size()) + 1].Period, 0) << "a pass ends here";
    EXPECT_EQ(sequenceText(page.table(), repeat), ReadBytes(path));
}

INSTANTIATE_TEST_SUITE_P(Installed, Examples, testing::ValuesIn(kExamples), CaseName());

} // namespace
