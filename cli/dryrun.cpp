#include "dryrun.h"

#include "commandsink.h"
#include "escapedbytes.h"
#include "headlessviews.h"
#include "progress.h"
#include "relayguard.h"
#include "sequenceplayer.h"
#include "steppage.h"
#include "textconversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Keeps the frames of what the player sends during one operation, to be written once the
// operation has named its step; it holds what the board would hold, so a format that takes a
// frame per relay gets only the relays that changed.
struct CollectingSink : CommandSink {
    CollectingSink(const DryRunBoard& dryRunBoard, bool oneOfSeveral) : board(dryRunBoard), shared(oneOfSeveral) {}
    void sendRelays(RelaySet relays) override
    {
        if (shared) // its own part, as its own relays
            relays = relays.partFrom(board.firstRelay, board.board.relays);
        for (std::string& frame : board.format.frames(holds, relays, board.board))
            commands.push_back(std::move(frame));
        holds = relays;
    }
    void sendStop() override
    {
        for (std::string& frame : board.format.stopFrames(holds, board.board))
            commands.push_back(std::move(frame));
        holds = RelaySet();
    }
    const DryRunBoard& board;
    bool shared;
    std::optional<RelaySet> holds;
    std::vector<std::string> commands;
};

// Hands each board the same state, in port order; with rules, what the guard lets through, as
// the player does: a step's state on its tick, a switch held back on the tick it is allowed.
struct FanOutSink : CommandSink {
    void sendRelays(RelaySet relays) override
    {
        stepBegan = true;
        if (guard) {
            asked = relays;
            letThrough = guard->next(asked, tick);
            relays = letThrough;
        }
        for (CollectingSink& sink : sinks)
            sink.sendRelays(relays);
    }
    void sendStop() override
    {
        if (guard) {
            guard->stop(tick);
            asked = letThrough = RelaySet();
        }
        for (CollectingSink& sink : sinks)
            sink.sendStop();
    }
    // After the player's tick: a switch held back until now goes out without a new step.
    void afterTick()
    {
        if (!guard)
            return;
        const RelaySet now = guard->next(asked, tick);
        if (now == letThrough)
            return;
        letThrough = now;
        for (CollectingSink& sink : sinks)
            sink.sendRelays(now);
    }
    std::vector<CollectingSink> sinks;
    std::optional<RelayGuard> guard;
    std::int64_t tick = 0;
    bool stepBegan = false; // the player sent a step's state on this tick
    RelaySet asked;
    RelaySet letThrough;
};

double lineSeconds(const DryRunBoard& board, std::size_t bytes)
{
    return board.format.lineTime(bytes).count();
}

std::string row(const DryRunBoard& board, std::int64_t tick, double offset, std::int32_t step, int port, std::string_view bytes)
{
    char head[80];
    if (offset > 0)
        std::snprintf(head, sizeof head, "%8s %10.3f %5s  ", "", static_cast<double>(tick) / 10.0 + offset, stepText(step).c_str());
    else
        std::snprintf(head, sizeof head, "%8lld %10.1f %5s  ", static_cast<long long>(tick), static_cast<double>(tick) / 10.0,
                      stepText(step).c_str());
    if (port > 0)
        std::snprintf(head + std::strlen(head), sizeof head - std::strlen(head), "%4d  ", port);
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

void writeDryRun(StepPage& page, const std::vector<DryRunBoard>& boards, const RelayRules& rules, const std::string& repeatText,
                 std::optional<std::int64_t> tickLimit, const std::function<void(std::string_view)>& write)
{
    const bool onePassOnly = !tickLimit && !sequenceEnds(page, repeatText);
    const bool several = boards.size() > 1;
    FanOutSink sink;
    for (const DryRunBoard& board : boards)
        sink.sinks.emplace_back(board, several);
    if (!rules.empty())
        sink.guard.emplace(rules);
    // As the port opens, a board that is not sent every step's whole state hears every relay
    // off, before the first step: from then on its state is known.
    std::vector<std::vector<std::string>> opening(boards.size());
    for (std::size_t port = 0; port < boards.size(); ++port) {
        if (boards[port].format.sendsEveryStep())
            continue;
        opening[port] = boards[port].format.frames(std::nullopt, RelaySet(), boards[port].board);
        sink.sinks[port].holds = RelaySet();
    }
    NoStatusView status;
    SequencePlayer player(page, sink, status, ".");
    player.StartSequence(repeatText);
    write(several ? "    tick   time (s)  step  port  sent\n" : "    tick   time (s)  step  sent\n");
    for (std::size_t port = 0; port < boards.size(); ++port) {
        const int shownPort = several ? static_cast<int>(port) + 1 : 0;
        const std::string greeting = boards[port].format.greeting(boards[port].board);
        if (!greeting.empty())
            write(row(boards[port], 0, 0, 0, shownPort, greeting));
        double offset = 0;
        for (const std::string& frame : opening[port]) {
            write(row(boards[port], 0, offset, 0, shownPort, frame));
            offset += lineSeconds(boards[port], frame.size()) + std::chrono::duration<double>(boards[port].gap).count();
        }
    }
    const auto writeRows = [&](std::int64_t tick) {
        for (std::size_t port = 0; port < boards.size(); ++port) {
            CollectingSink& one = sink.sinks[port];
            double offset = 0;
            for (const std::string& command : one.commands) {
                write(row(one.board, tick, offset, player.state().CurrentStep, several ? static_cast<int>(port) + 1 : 0, command));
                offset += lineSeconds(one.board, command.size()) + std::chrono::duration<double>(one.board.gap).count();
            }
            one.commands.clear();
        }
    };
    std::int64_t tick = 0;
    writeRows(tick);
    while (player.state().Running) {
        if (tickLimit && tick >= *tickLimit) {
            player.StopSequence();
            writeRows(tick);
            break;
        }
        sink.tick = ++tick;
        sink.stepBegan = false;
        player.Tick();
        sink.afterTick();
        // Step 1 begins again only when a new pass does.
        if (onePassOnly && player.state().CurrentStep == 1 && sink.stepBegan &&
            std::any_of(sink.sinks.begin(), sink.sinks.end(), [](const CollectingSink& one) { return !one.commands.empty(); })) {
            // Rules may hold a switch in a later pass that the first let through.
            write((sink.guard ? "... then again from tick " + std::to_string(tick) + ", as the rules allow"
                              : "... then the same again from tick " + std::to_string(tick)) +
                  ", without end (--ticks N shows N ticks)\n");
            return;
        }
        writeRows(tick);
    }
}
