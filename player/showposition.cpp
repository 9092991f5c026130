#include "showposition.h"

#include "commandsink.h"
#include "pageview.h"
#include "statusview.h"
#include "steppage.h"

namespace {

struct Silent : PageView, StatusView, CommandSink {
    void SetPageCell(int, int, const std::string&) override {}
    void SetPageFontBlack() override {}
    std::string GetPeriodText(int) const override { return {}; }
    void SetPeriodText(int, const std::string&) override {}
    std::string AskText(const std::string&, const std::string&, const std::string& defaultText) override { return defaultText; }
    void SetStatusCell(int, int, const std::string&) override {}
    void SetStatusFontBlack() override {}
    void SetTimeLeftText(const std::string&) override {}
    void SetPassCountText(const std::string&) override {}
    void sendRelays(RelaySet sent) override { relays = sent; }
    void sendStop() override { relays = RelaySet(); }
    RelaySet relays;
};

} // namespace

ShowPosition showPositionAfter(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed)
{
    Silent silent;
    StepPage page(silent, -1, ".");
    page.table() = table;
    SequencePlayer player(page, silent, silent, ".");
    player.startTable(repeatTarget);
    std::int64_t tick = 0;
    // Plays until a pass begins (or the show ends); returns the ticks that took.
    const auto playToNextPass = [&]() {
        const std::int32_t pass = player.state().RepeatCount;
        const std::int64_t from = tick;
        while (tick < elapsed && player.state().Running && player.state().RepeatCount == pass) {
            player.Tick();
            ++tick;
        }
        return tick - from;
    };
    playToNextPass();
    // From the second pass on, every pass is alike: its length is measured once, and whole
    // passes within the time left are skipped, as many as the show still plays.
    if (tick < elapsed && player.state().Running) {
        const std::int64_t passLength = playToNextPass();
        if (tick < elapsed && player.state().Running && passLength > 0) {
            std::int64_t skipped = (elapsed - tick) / passLength;
            PlayerState state = player.state();
            if (state.RepeatTarget > 0)
                skipped = std::min<std::int64_t>(skipped, state.RepeatsLeft - 1);
            if (skipped > 0) {
                state.RepeatCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.RepeatCount) +
                                                              static_cast<std::uint32_t>(skipped));
                if (state.RepeatTarget > 0)
                    state.RepeatsLeft -= static_cast<std::int32_t>(skipped);
                player.resumeAt(state);
                tick += skipped * passLength;
            }
        }
    }
    while (tick < elapsed && player.state().Running) {
        player.Tick();
        ++tick;
    }
    return ShowPosition{player.state(), player.state().Running ? silent.relays : RelaySet()};
}
