#include "sequencefileload.h"

#include "headlessviews.h"
#include "sequencefile.h"
#include "steppage.h"
#include "usererror.h"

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
        throw UserError(path + ": " + error.message());
    }
    loaded.table = page.table();
    return loaded;
}
