#include "dryrun.h"

#include "boarddecoder.h"
#include "commandsink.h"
#include "headlessviews.h"
#include "progress.h"
#include "relaycommand.h"
#include "sequenceplayer.h"
#include "steppage.h"
#include "textconversion.h"

#include <cstdio>
#include <vector>

namespace {

// Keeps what the player sends during one operation, to be written once the operation has
// named its step.
struct CollectingSink : CommandSink {
    void SendCommStr(std::string_view command) override { commands.emplace_back(command); }
    std::vector<std::string> commands;
};

std::string row(std::int64_t tick, std::int32_t step, std::string_view bytes)
{
    char head[64];
    std::snprintf(head, sizeof head, "%8lld %10.1f %5s  ", static_cast<long long>(tick),
                  static_cast<double>(tick) / 10.0, stepText(step).c_str());
    return head + ('"' + escapedBytes(bytes) + "\"\n");
}

} // namespace

bool sequenceEnds(const StepPage& page, const std::string& repeatText)
{
    if (StrToInt(repeatText) <= 0)
        return false;
    for (int step = 1; step <= kStepCount; ++step)
        if (page.table()[step].Period == 0)
            return true;
    return false;
}

void writeDryRun(StepPage& page, CommandVariant variant, const std::string& repeatText,
                 std::optional<std::int64_t> tickLimit, const std::function<void(std::string_view)>& write)
{
    const bool onePassOnly = !tickLimit && !sequenceEnds(page, repeatText);
    CollectingSink sink;
    NoStatusView status;
    SequencePlayer player(page, sink, status, variant, ".");
    player.StartSequence(repeatText);
    write("    tick   time (s)  step  sent\n");
    write(row(0, 0, Greeting));
    const auto writeRows = [&](std::int64_t tick) {
        for (const std::string& command : sink.commands)
            write(row(tick, player.state().CurrentStep, command));
        sink.commands.clear();
    };
    std::int64_t tick = 0;
    writeRows(tick);
    while (player.state().Running) {
        if (tickLimit && tick >= *tickLimit) {
            player.StopSequence();
            writeRows(tick);
            break;
        }
        ++tick;
        player.Tick();
        // Step 1 begins again only when a new pass does.
        if (onePassOnly && player.state().CurrentStep == 1 && !sink.commands.empty()) {
            write("... then the same again from tick " + std::to_string(tick) +
                  ", without end (--ticks N shows N ticks)\n");
            return;
        }
        writeRows(tick);
    }
}
