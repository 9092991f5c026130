#include "comportnames.h"
#include "devicechoice.h"
#include "fakes/tempfolder.h"
#include "mappinglock.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(PortFolder, ComesFromTheVariableThenXdgThenHome)
{
    EXPECT_EQ(portFolder("/ports", "/xdg", "/home/u"), "/ports");
    EXPECT_EQ(portFolder(std::nullopt, "/xdg", "/home/u"), "/xdg/pellago/ports");
    EXPECT_EQ(portFolder("", "", "/home/u"), "/home/u/.config/pellago/ports");
    EXPECT_EQ(portFolder(std::nullopt, std::nullopt, "/home/u"), "/home/u/.config/pellago/ports");
    EXPECT_EQ(portFolder(std::nullopt, "relative/xdg", "/home/u"), "/home/u/.config/pellago/ports") << "as XDG says: ignored";
}

// The device a port opens for COMn with this port folder, chosen as the ports choose it.
std::string opened(int comNumber, const std::string& portFolder)
{
    ::setenv("PELLAGO_PORT_DIR", portFolder.c_str(), 1);
    DeviceChoice choice;
    choice.setPort(comNumber);
    const std::string device = choice.resolve();
    ::unsetenv("PELLAGO_PORT_DIR");
    return device;
}

TEST(DevicePath, FollowsTheEntryOrFallsBackToTheSerialDevices)
{
    TempFolder folder;
    WriteBytes(folder.file("device"), "");
    std::filesystem::create_symlink(folder.file("device"), folder.file("COM3"));
    std::filesystem::create_symlink(folder.file("COM3"), folder.file("COM4"));
    std::filesystem::create_symlink(folder.file("nowhere"), folder.file("COM5"));
    const std::string device = std::filesystem::canonical(folder.file("device")).string();
    EXPECT_EQ(opened(3, folder.path().string()), device);
    EXPECT_EQ(opened(4, folder.path().string()), device) << "two names, one device";
    EXPECT_EQ(opened(5, folder.path().string()), folder.file("COM5"));
    EXPECT_EQ(opened(1, folder.path().string()), "/dev/ttyS0");
    EXPECT_EQ(opened(10, folder.path().string()), "/dev/ttyS9");
    EXPECT_EQ(opened(1, folder.file("missing-folder")), "/dev/ttyS0");
}

// A board's mapping counts while the board runs; once it has been killed, the pseudo-terminal it
// led to may be someone's terminal, so the port is as if unmapped.
TEST(DevicePath, ABoardsMappingCountsOnlyWhileItsLockIsHeld)
{
    TempFolder folder;
    WriteBytes(folder.file("device"), "");
    const std::string device = std::filesystem::canonical(folder.file("device")).string();
    std::optional<MappingClaim> board{claimMapping(folder.file("COM3"))};
    ASSERT_TRUE(board->lock) << board->refusal;
    std::filesystem::create_symlink(folder.file("device"), folder.file("COM3"));
    EXPECT_EQ(mappedDevice(3, folder.path().string()), device);
    EXPECT_FALSE(claimMapping(folder.file("COM3")).lock) << "held by a live board";

    board.reset(); // the board is gone without removing its mapping, as after SIGKILL
    EXPECT_EQ(mappedDevice(3, folder.path().string()), std::nullopt);
    EXPECT_EQ(opened(3, folder.path().string()), "/dev/ttyS2");
}

} // namespace
