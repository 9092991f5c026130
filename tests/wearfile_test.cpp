#include "wearfile.h"
#include "fakes/childprocess.h"
#include "fakes/tempfolder.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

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

std::string refusal(const std::string& path)
{
    try {
        WearFile wear(path);
        return "taken";
    } catch (const UserError& error) {
        return error.message();
    }
}

// A backup restore or a hand reset truncates the file under a running player: counting goes
// on, and the next count makes the file whole again.
TEST(WearFile, AFileTruncatedUnderItCostsNothingAndIsWholeAgain)
{
    TempFolder folder;
    const std::string path = folder.file("wear/COM3");
    {
        WearFile wear(path);
        wear.add(RelaySet(0b11));
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        wear.add(RelaySet(0b01));
        EXPECT_EQ(wear.operations(1), 2);
        ASSERT_EQ(::truncate(path.c_str(), 3), 0);
        wear.reset(2);
    }
    WearFile again(path);
    EXPECT_EQ(again.operations(1), 2);
    EXPECT_EQ(again.operations(2), 0);
}

// A full disk is said at once, before anything is counted, and leaves no file that a later
// start would refuse. The disk is a small one of a mount namespace of the test's own.
TEST(WearFile, AFullDiskIsSaidAndLeavesAFileToMakeAfresh)
{
    TempFolder folder;
    const std::string place = folder.file("disk");
    std::filesystem::create_directory(place);
    const ChildResult result = RunInChild([&]() -> std::string {
        const uid_t user = ::geteuid();
        const gid_t group = ::getegid();
        if (::unshare(user == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "no mount";
        if (user != 0) {
            // The user is itself inside the namespace too, so that its files are its own.
            WriteBytes("/proc/self/setgroups", "deny");
            WriteBytes("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1");
            WriteBytes("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", place.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
            return "no mount";
        const int filler = ::open((place + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(512, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
        const std::string said = refusal(place + "/COM3");
        struct stat status {};
        ::stat((place + "/COM3").c_str(), &status);
        ::unlink((place + "/filler").c_str());
        return said + "|" + std::to_string(status.st_size) + "|" + refusal(place + "/COM3");
    });
    if (result.text == "no mount")
        GTEST_SKIP() << "cannot mount a small disk here (no mount namespace)";
    EXPECT_EQ(result.text, "cannot keep the wear counts in " + place + "/COM3: No space left on device|0|taken");
}

TEST(WearFile, AFileOrFolderOthersMayChangeIsRefusedAndZerosAreCountedAfresh)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.file("open"));
    ::chmod(folder.file("open").c_str(), 0777);
    EXPECT_EQ(refusal(folder.file("open/COM3")),
              folder.file("open/COM3") + ": its folder may be changed by others; keep it in a folder only you may change, with chmod 700");
    // A link to such a folder is the folder.
    std::filesystem::create_directory_symlink(folder.file("open"), folder.file("linked"));
    EXPECT_EQ(refusal(folder.file("linked/COM3")),
              folder.file("linked/COM3") + ": its folder may be changed by others; keep it in a folder only you may change, with chmod 700");

    std::filesystem::create_directory(folder.file("own"));
    ::chmod(folder.file("own").c_str(), 0700);
    WriteBytes(folder.file("own/COM4"), std::string(8 + 32 * 8, '\0'));
    ::chmod(folder.file("own/COM4").c_str(), 0666);
    EXPECT_EQ(refusal(folder.file("own/COM4")), folder.file("own/COM4") + ": others may change it; allow its owner only, with chmod 600");
    ::chmod(folder.file("own/COM4").c_str(), 0600);
    EXPECT_EQ(refusal(folder.file("own/COM4")), "taken") << "zeros: what a full disk left before";
    EXPECT_EQ(ReadBytes(folder.file("own/COM4")).substr(0, 8), "PLGWEAR1");

    ::mkfifo(folder.file("own/fifo").c_str(), 0600);
    EXPECT_EQ(refusal(folder.file("own/fifo")), folder.file("own/fifo") + " is not a wear file; move it away to count afresh");

    if (::geteuid() == 0) {
        WriteBytes(folder.file("own/planted"), "");
        ASSERT_EQ(::chown(folder.file("own/planted").c_str(), 65534, 65534), 0);
        EXPECT_EQ(refusal(folder.file("own/planted")),
                  folder.file("own/planted") + ": it belongs to another user; the wear file must be the player's own");
    }
}

TEST(WearFile, ACountNearTheTopNeverShowsNegative)
{
    TempFolder folder;
    WearFile wear(folder.file("wear/COM3"));
    wear.add(RelaySet::only(1), std::numeric_limits<std::int64_t>::max());
    wear.add(RelaySet::only(1), 5);
    EXPECT_EQ(wear.operations(1), std::numeric_limits<std::int64_t>::max());
}

} // namespace
