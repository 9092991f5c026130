#include "dryrun.h"

#include "commandsink.h"
#include "escapedbytes.h"
#include "headlessviews.h"
#include "progress.h"
#include "sequenceplayer.h"
#include "steppage.h"
#include "textconversion.h"

#include <cstdio>
#include <vector>

namespace {

// Keeps the frames of what the player sends during one operation, to be written once the
// operation has named its step; it holds what the board would hold, so a format that takes a
// frame per relay gets only the relays that changed.
struct CollectingSink : CommandSink {
    explicit CollectingSink(const DryRunBoard& dryRunBoard) : board(dryRunBoard) {}
    void sendRelays(std::int32_t relayMask) override
    {
        for (std::string& frame : board.format.frames(holds, relayMask, board.board))
            commands.push_back(std::move(frame));
        holds = relayMask;
    }
    void sendStop() override
    {
        for (std::string& frame : board.format.stopFrames(holds, board.board))
            commands.push_back(std::move(frame));
        holds = 0;
    }
    const DryRunBoard& board;
    std::optional<std::int32_t> holds;
    std::vector<std::string> commands;
};

double lineSeconds(const DryRunBoard& board, std::size_t bytes)
{
    return board.format.lineTime(bytes).count();
}

std::string row(const DryRunBoard& board, std::int64_t tick, double offset, std::int32_t step, std::string_view bytes)
{
    char head[64];
    if (offset > 0)
        std::snprintf(head, sizeof head, "%8s %10.3f %5s  ", "", static_cast<double>(tick) / 10.0 + offset, stepText(step).c_str());
    else
        std::snprintf(head, sizeof head, "%8lld %10.1f %5s  ", static_cast<long long>(tick), static_cast<double>(tick) / 10.0,
                      stepText(step).c_str());
    if (board.format.binary())
        return head + hexBytes(bytes) + "\n";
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

void writeDryRun(StepPage& page, const DryRunBoard& board, const std::string& repeatText,
                 std::optional<std::int64_t> tickLimit, const std::function<void(std::string_view)>& write)
{
    const bool onePassOnly = !tickLimit && !sequenceEnds(page, repeatText);
    CollectingSink sink(board);
    NoStatusView status;
    SequencePlayer player(page, sink, status, ".");
    player.StartSequence(repeatText);
    write("    tick   time (s)  step  sent\n");
    const std::string greeting = board.format.greeting(board.board);
    if (!greeting.empty())
        write(row(board, 0, 0, 0, greeting));
    const auto writeRows = [&](std::int64_t tick) {
        double offset = 0;
        for (const std::string& command : sink.commands) {
            write(row(board, tick, offset, player.state().CurrentStep, command));
            offset += lineSeconds(board, command.size()) + std::chrono::duration<double>(board.gap).count();
        }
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
