/*
 * Drives a SerialLink against a recording port and compares the log of port calls, so the order of
 * the calls is tested along with their values. The link is configured with OpenComm while closed,
 * opened with PortActivate, used with SendCommStr and released with CloseComm. PortActive decides
 * whether sending and releasing reach the port at all. It turns true only after a successful open
 * and false again on release or when the port reports its device lost.
 */
#include "boardformat.h"
#include "fakes/recordingserialport.h"
#include "seriallink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

class SerialLinkTest : public testing::Test {
protected:
    // Varies only the port number; the other settings are valid, so a missing log entry can only
    // come from the number.
    void apply(std::int32_t portNumber) { link.OpenComm(portNumber, 1024, 1024, 9600, 8, 0, 1); }

    // The port is declared before the link that refers to it, so it is destroyed after it.
    RecordingSerialPort port;
    SerialLink link{port, decimalFormat().greeting({})};
};

TEST_F(SerialLinkTest, ConfiguresTheClosedPortInOrder)
{
    apply(3);
    EXPECT_EQ(port.log, (Log{"close", "port 3", "input 1024", "output 1024", "baud 9600", "data 8", "parity 0", "stop 1"}));
    EXPECT_FALSE(link.settings().PortActive);
}

TEST_F(SerialLinkTest, LeavesSettingsOutsideTheirRangesAsTheyWere)
{
    // Port 11, 9 data bits, parity 5 and 3 stop bits are each just past their range. They are
    // skipped one by one, while the buffer sizes and the baud rate still go through.
    link.OpenComm(11, 1024, 1024, 9600, 9, 5, 3);
    EXPECT_EQ(port.log, (Log{"close", "input 1024", "output 1024", "baud 9600"}));
    EXPECT_EQ(port.port(), 2) << "COM2 until a port is chosen";
    apply(3);
    apply(0);
    EXPECT_EQ(port.port(), 3);
    port.log.clear();
    // Parity 4 and 2 stop bits are the highest values accepted, the counterpart to the 5 and 3
    // refused above.
    link.OpenComm(4, 1, 2, 300, 7, 4, 2);
    EXPECT_EQ(port.log, (Log{"close", "port 4", "input 1", "output 2", "baud 300", "data 7", "parity 4", "stop 2"}));
}

TEST_F(SerialLinkTest, ActivationRaisesTheLinesOpensAndGreets)
{
    apply(3);
    port.log.clear();
    link.PortActivate();
    EXPECT_EQ(port.log, (Log{"dtr on", "rts on", "open", "string Open Port"}));
    EXPECT_TRUE(link.settings().PortActive);
}

TEST(SerialLinkGreeting, IsTheFormatsOwnAndNothingWhereTheFormatHasNone)
{
    RecordingSerialPort port;
    SerialLink link{port, lcusFormat().greeting({})};
    link.PortActivate();
    EXPECT_EQ(port.log, (Log{"dtr on", "rts on", "open"}));
}

TEST_F(SerialLinkTest, ReleaseLowersDtrThenRtsThenCloses)
{
    link.PortActivate();
    port.log.clear();
    link.CloseComm();
    EXPECT_EQ(port.log, (Log{"dtr off", "rts off", "close"}));
    EXPECT_FALSE(link.settings().PortActive);
    port.log.clear();
    link.CloseComm();
    EXPECT_TRUE(port.log.empty()) << "a release while inactive does nothing";
}

TEST_F(SerialLinkTest, AFailedOpenLeavesTheLinkInactiveWithoutAGreeting)
{
    port.refuseOpen = true;
    try {
        link.PortActivate();
        FAIL();
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), "Cannot connect to COM2.");
    }
    EXPECT_FALSE(link.settings().PortActive);
    // The log ends with the attempt to open, so no greeting followed it.
    EXPECT_EQ(port.log, (Log{"dtr on", "rts on", "open"}));
}

TEST_F(SerialLinkTest, SendsOnlyWhileActiveAndNeverReportsAFailure)
{
    EXPECT_EQ(link.SendCommStr("@00 WR 1\r"), Delivery::Dropped);
    EXPECT_TRUE(port.log.empty());
    link.PortActivate();
    EXPECT_EQ(link.SendCommStr("@00 WR 1\r"), Delivery::Sent);
    port.failSends = true;
    Delivery failed = Delivery::Sent;
    // A failed send is told by the return value, not by an exception. The port logs the attempt
    // all the same, which is why the second command is the last entry.
    EXPECT_NO_THROW(failed = link.SendCommStr("@00 WR 2\r"));
    EXPECT_EQ(failed, Delivery::Failed);
    EXPECT_EQ(port.log.back(), "bytes @00 WR 2\r");
    EXPECT_EQ(port.log.at(port.log.size() - 2), "bytes @00 WR 1\r");
}

TEST_F(SerialLinkTest, ALostDeviceMakesTheLinkInactive)
{
    link.PortActivate();
    // Plays a device that vanishes: the port is closed first, then the callback tells the link.
    port.close();
    port.onLost();
    EXPECT_FALSE(link.settings().PortActive);
    port.log.clear();
    EXPECT_EQ(link.SendCommStr("@00 WR 1\r"), Delivery::Dropped);
    link.CloseComm();
    EXPECT_TRUE(port.log.empty());
}

} // namespace
