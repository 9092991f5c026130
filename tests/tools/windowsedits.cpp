// What the windows program saves after a user's edits, for tests that compare another editor's
// file with it: loads a sequence file, makes the edits through the page the windows edit (a
// relay cell clicked, a period box typed in, the page turned with Next to reach a step), and
// saves with File > Save.
//   windows-edits IN OUT [cell STEP RELAY | period STEP TEXT | repeat TEXT]...
#include "fakes/recordingfileview.h"
#include "fakes/recordingpageview.h"
#include "sequencefile.h"
#include "steppage.h"
#include "usererror.h"

#include <cstdio>
#include <string>

namespace {

// Turns the page with Next until the step is on it; returns its row.
int rowOf(StepPage& page, int step)
{
    while (step >= page.topStep() + kPageRows)
        page.NextPage();
    return step - page.topStep() + 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: windows-edits IN OUT [cell STEP RELAY | period STEP TEXT | repeat TEXT]...\n");
        return 64;
    }
    RecordingPageView view;
    RecordingFileView files;
    StepPage page(view, 255, ".");
    std::int32_t repeatTarget = 0;
    try {
        page.InitStepTable();
        files.loadName = argv[1];
        LoadSequence(page, files, repeatTarget);
        for (int at = 3; at < argc;) {
            const std::string edit = argv[at];
            if (edit == "cell" && at + 2 < argc) {
                page.ToggleRelay(std::stoi(argv[at + 2]), rowOf(page, std::stoi(argv[at + 1])));
                at += 3;
            } else if (edit == "period" && at + 2 < argc) {
                view.SetPeriodText(rowOf(page, std::stoi(argv[at + 1])), argv[at + 2]);
                at += 3;
            } else if (edit == "repeat" && at + 1 < argc) {
                files.repeatText = argv[at + 1];
                at += 2;
            } else {
                std::fprintf(stderr, "windows-edits: cannot read the edit '%s'\n", edit.c_str());
                return 64;
            }
        }
        files.saveName = argv[2];
        SaveSequence(page, files, repeatTarget);
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
    return 0;
}
