#include "dryrun.h"

#include "boarddecoder.h"
#include "commandsink.h"
#include "headlessviews.h"
#include "progress.h"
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

void writeRows(CollectingSink& sink, std::int64_t tick, std::int32_t step, std::ostream& out)
{
    for (const std::string& command : sink.commands) {
        char head[64];
        std::snprintf(head, sizeof head, "%8lld %10.1f %5s  ", static_cast<long long>(tick),
                      static_cast<double>(tick) / 10.0, stepText(step).c_str());
        out << head << '"' << escapedBytes(command) << "\"\n";
    }
    sink.commands.clear();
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
                 std::optional<std::int64_t> tickLimit, std::ostream& out)
{
    CollectingSink sink;
    NoStatusView status;
    SequencePlayer player(page, sink, status, variant, ".");
    player.StartSequence(repeatText);
    out << "    tick   time (s)  step  sent\n";
    std::int64_t tick = 0;
    writeRows(sink, tick, player.state().CurrentStep, out);
    while (player.state().Running) {
        if (tickLimit && tick >= *tickLimit) {
            player.StopSequence();
            writeRows(sink, tick, player.state().CurrentStep, out);
            break;
        }
        ++tick;
        player.Tick();
        writeRows(sink, tick, player.state().CurrentStep, out);
    }
}
