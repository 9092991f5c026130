#include "showposition.h"

#include "commandsink.h"
#include "pageview.h"
#include "statusview.h"
#include "steppage.h"

#include <algorithm>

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

// The player driven silently through time. A step's countdown is skipped in one move, so a
// step costs the same whatever its period, and a loop of the table at most one tick per step.
class Walk {
public:
    Walk(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed)
        : m_page(m_silent, -1, "."), m_player(m_page, m_silent, m_silent, "."), m_elapsed(elapsed)
    {
        m_page.table() = table;
        m_player.startTable(repeatTarget);
    }

    bool goesOn() const { return m_tick < m_elapsed && m_player.state().Running; }
    std::int64_t tick() const { return m_tick; }
    const PlayerState& state() const { return m_player.state(); }

    // Plays on until a step change lands on step 1 again (a pass ended, or the table wrapped
    // round after step 100); false when the time ran out or the show ended first.
    bool toStepOne()
    {
        while (goesOn()) {
            PlayerState state = m_player.state();
            if (state.Countdown > 0) {
                const std::int64_t held = std::min<std::int64_t>(state.Countdown, m_elapsed - m_tick);
                state.Countdown -= static_cast<std::int32_t>(held);
                m_player.resumeAt(state);
                m_tick += held;
                continue;
            }
            m_player.Tick();
            ++m_tick;
            if (m_player.state().CurrentStep == 1)
                return true;
        }
        return false;
    }

    // Moves on by whole loops of the table, each loopTicks long and ending passesPerLoop passes.
    void skipLoops(std::int64_t loops, std::int64_t loopTicks, std::int32_t passesPerLoop)
    {
        PlayerState state = m_player.state();
        const auto passes = static_cast<std::uint32_t>(loops) * static_cast<std::uint32_t>(passesPerLoop);
        state.RepeatCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.RepeatCount) + passes);
        if (state.RepeatTarget > 0 && passesPerLoop > 0)
            state.RepeatsLeft -= static_cast<std::int32_t>(loops);
        m_player.resumeAt(state);
        m_tick += loops * loopTicks;
    }

    ShowPosition position() const
    {
        const PlayerState& state = m_player.state();
        return ShowPosition{state, state.Running ? m_silent.relays : RelaySet()};
    }

private:
    Silent m_silent;
    StepPage m_page;
    SequencePlayer m_player;
    std::int64_t m_elapsed;
    std::int64_t m_tick = 0;
};

} // namespace

ShowPosition showPositionAfter(const StepTable& table, std::int32_t repeatTarget, std::int64_t elapsed)
{
    Walk walk(table, repeatTarget, elapsed);
    // The first loop from the start is a tick longer; every later loop from step 1 back to step 1
    // is alike (the table decides it, not the pass count), with one pass ended or none when no
    // step of period 0 ends a pass. One is measured, the whole loops that fit are skipped, and
    // the rest is played: the cost is a few hundred steps, whatever the show's age.
    if (!walk.toStepOne())
        return walk.position();
    const std::int64_t loopFrom = walk.tick();
    const std::int32_t passesBefore = walk.state().RepeatCount;
    if (!walk.toStepOne())
        return walk.position();
    const std::int64_t loopTicks = walk.tick() - loopFrom;
    const std::int32_t passesPerLoop = walk.state().RepeatCount != passesBefore ? 1 : 0;
    std::int64_t loops = (elapsed - walk.tick()) / loopTicks;
    if (walk.state().RepeatTarget > 0 && passesPerLoop > 0)
        loops = std::min<std::int64_t>(loops, std::max(walk.state().RepeatsLeft - 1, 0));
    if (loops > 0)
        walk.skipLoops(loops, loopTicks, passesPerLoop);
    while (walk.toStepOne()) {
    }
    return walk.position();
}
