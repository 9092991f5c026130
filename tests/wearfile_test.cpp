#include "wearfile.h"
#include "fakes/tempfolder.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

TEST(WearFile, CountsSurviveClosingAndAFileThatIsNoWearFileIsRefused)
{
    TempFolder folder;
    const std::string path = folder.file("wear/COM3");
    {
        WearFile wear(path);
        wear.add(RelaySet(0b101));
        wear.add(RelaySet(0b001));
        wear.add(RelaySet::only(32));
        wear.add(RelaySet(0b100), -1);
    }
    struct stat status {};
    ASSERT_EQ(::stat(folder.file("wear").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "the folder is its owner's alone";
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    WearFile again(path);
    EXPECT_EQ(again.operations(1), 2);
    EXPECT_EQ(again.operations(3), 0);
    EXPECT_EQ(again.operations(32), 1);
    again.reset(1);
    EXPECT_EQ(again.operations(1), 0);

    std::ofstream(folder.file("other")) << "a sequence, not counts\n";
    try {
        WearFile refused(folder.file("other"));
        FAIL() << "taken";
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), folder.file("other") + " is not a wear file; move it away to count afresh");
    }
}

TEST(WearFile, NamesAPortsFileAfterItsStableName)
{
    const std::pair<std::string, std::string> names[] = {
        {"COM3", "COM3"},
        {"/dev/ttyUSB0", "dev-ttyUSB0"},
        {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "dev-serial-by-id-usb-1a86_USB_Serial-if00-port0"},
        {"../..", "port"}, // never a way out of the folder
        {"", "port"},
    };
    for (const auto& [port, file] : names)
        EXPECT_EQ(WearFile::fileNameFor(port), file) << port;
}

} // namespace
