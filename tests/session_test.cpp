#include "boardformat.h"
#include "fakes/recordingpageview.h"
#include "fakes/recordingserialport.h"
#include "fakes/recordingstatusview.h"
#include "session.h"
#include "ticksource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A tick source the test drives by hand.
struct ManualTicks : TickSource {
    void start(std::function<void(int)> onTicks) override { due = std::move(onTicks); }
    std::function<void(int)> due;
};

class SessionTest : public testing::Test {
protected:
    SessionTest()
    {
        session.page().InitStepTable();
        session.link().PortActivate();
        port.log.clear();
    }

    std::vector<std::string> sent() { return port.takeSent(); }

    RecordingSerialPort port;
    RecordingPageView pageView;
    RecordingStatusView statusView;
    ManualTicks ticks;
    Session session{decimalFormat(), {8, 1}, port, pageView, statusView, ".", ticks};
};

TEST_F(SessionTest, TicksDrivePlayerAndOnlyTheCommandInForceFollowsACatchUp)
{
    // Steps of one tick each: 1, 2, 4, 8, then the pass ends.
    for (int step = 1; step <= 4; ++step)
        session.page().table()[step] = Step{1 << (step - 1), 1};
    session.page().DisplayRelays(); // Start commits the page as shown
    session.player().StartSequence("0");
    EXPECT_EQ(sent(), std::vector<std::string>{"@00 WR 1\r"});

    ticks.due(1);
    ticks.due(1);
    EXPECT_EQ(sent(), std::vector<std::string>{"@00 WR 2\r"}) << "one command when a step begins, none in between";

    // Three ticks due at once: steps 3 and 4 and the pass end go by; only step 1's command is sent.
    ticks.due(3);
    EXPECT_EQ(sent(), std::vector<std::string>{"@00 WR 1\r"});
    EXPECT_EQ(session.player().state().CurrentStep, 1);
    EXPECT_EQ(session.player().state().RepeatCount, 1);
    EXPECT_EQ(session.caughtUpCount(), 2);

    // Caught up in the middle of a longer step: its command, begun on a missed tick, still goes.
    session.page().table()[2].Period = 3;
    ticks.due(2);
    EXPECT_EQ(sent(), std::vector<std::string>{"@00 WR 2\r"});
    EXPECT_EQ(session.relaysInForce(), RelaySet(2));
    EXPECT_EQ(session.caughtUpCount(), 3);
    EXPECT_EQ(session.sentCount(), 4);
}

TEST_F(SessionTest, CommandsWhileTheDeviceIsGoneAreDroppedAndCounted)
{
    int lost = 0;
    session.link().setConnectionLostObserver([&] { ++lost; });
    session.page().table()[1] = Step{3, 1};
    session.page().table()[2] = Step{5, 1};
    session.page().DisplayRelays();
    session.player().StartSequence("0");
    port.onLost();
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(session.link().settings().PortActive);
    ticks.due(2);
    EXPECT_EQ(session.droppedCount(), 1);
    EXPECT_EQ(session.sentCount(), 1);
    EXPECT_EQ(session.relaysInForce(), RelaySet(5));
    session.player().StopSequence();
    EXPECT_EQ(session.relaysInForce(), RelaySet(0));
}

TEST(SerialLinkLifetime, ALinkTakesItsLostConnectionCallbackBackWhenItGoes)
{
    RecordingSerialPort port;
    {
        SerialLink link(port, decimalFormat().greeting({}));
        EXPECT_TRUE(port.onLost);
    }
    EXPECT_FALSE(port.onLost) << "a callback into a link that is gone would dangle";
}

} // namespace
