/*
 * Drives a serial device, and the link built on it, against pseudo-terminals whose far end the
 * tests read. A COM number is resolved through a symlink in a temporary folder named by
 * PELLAGO_PORT_DIR, so a test maps the number first, then activates the link and checks bytes,
 * settings or the refusal message. Holders of the port live in this process, in a forked child or
 * in a separately executed program, and pipes tell the test when a child has the device. The last
 * cases cover SIGTERM: release of the port once the event loop ends, and the report given when no
 * file descriptor is free.
 */
#include "boardformat.h"
#include "fakes/childprocess.h"
#include "fakes/pseudoterminal.h"
#include "fakes/tempfolder.h"
#include "fakes/unprivileged.h"
#include "exclusiveuse.h"
#include "qtserialdevice.h"
#include "seriallink.h"
#include "terminationsignals.h"
#include "usererror.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>

namespace {

// COM ports mapped to pseudo-terminals through a temporary port folder.
class PortFolderTest : public testing::Test {
protected:
    // gtest builds a new fixture for each test and constructs its members before SetUp, so the
    // folder already exists here and starts without mappings.
    void SetUp() override { ::setenv("PELLAGO_PORT_DIR", folder.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("PELLAGO_PORT_DIR"); }

    // The target need not exist, since a symlink may dangle. create_symlink throws when the name
    // is taken, so a number can be mapped a second time only after its old link is removed.
    void map(int comNumber, const std::string& target)
    {
        std::filesystem::create_symlink(target, folder.file("COM" + std::to_string(comNumber)));
    }

    // Closing first lets a test call this repeatedly on one link. The values 9600, 8, 0 and 1 show
    // up on the terminal as B9600, CS8, no parity bit and one stop bit.
    static void activate(SerialLink& serialLink, int comNumber)
    {
        serialLink.CloseComm();
        serialLink.OpenComm(comNumber, 1024, 1024, 9600, 8, 0, 1);
        serialLink.PortActivate();
    }

    // Turns the outcome into text that can be compared: "" stands for success, anything else is
    // the message of the UserError. Other exceptions pass through and fail the test.
    static std::string errorOf(const std::function<void()>& operation)
    {
        try {
            operation();
        } catch (const UserError& error) {
            return error.message();
        }
        return "";
    }

    // Qt's lock file for a device a killed holder opened: named for the holder, left behind.
    static void removeLockFilesOf(pid_t holder)
    {
        // Holder 4321 gives "LCK.._proc_4321_fd_". The part after the number keeps holder 432 from
        // matching files of 4321.
        const std::string prefix = "LCK.._proc_" + std::to_string(holder) + "_fd_";
        // With an error code, a folder that cannot be opened gives an empty range instead of an
        // exception, so the three places need not all exist.
        std::error_code ignored;
        for (const char* folder : {"/var/lock", "/run/lock", "/tmp"})
            for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
                if (entry.path().filename().string().starts_with(prefix))
                    std::filesystem::remove(entry.path(), ignored);
    }

    // Notices from the port arrive through the event loop, which no test runs by itself.
    // processEvents returns once nothing is pending, so it is repeated until the time has passed.
    static void processEventsFor(int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The order matters: the link is built on the device, so the device is declared before it.
    // Destruction runs backwards and ends the link first, then the device, then the terminal.
    TempFolder folder;
    PseudoTerminal line;
    QtSerialDevice device;
    SerialLink link{device, decimalFormat().greeting({})};
};

TEST_F(PortFolderTest, OpensAtNineSixHundredEightNoneOneRawWithoutFlowControl)
{
    map(3, line.devicePath());
    activate(link, 3);
    termios settings{};
    // Line settings belong to the terminal, not to one descriptor, so the fixture's own descriptor
    // sees what the link has set.
    ASSERT_EQ(::tcgetattr(line.deviceFd(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), B9600);
    EXPECT_EQ(::cfgetispeed(&settings), B9600);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // A zero result rules out parity, a second stop bit and hardware flow control in one
    // comparison.
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u) << "raw output: every byte reaches the line unchanged";
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST_F(PortFolderTest, GreetsWithExactlyNineBytesAndSendsCommandsAsTheyAre)
{
    map(3, line.devicePath());
    activate(link, 3);
    EXPECT_EQ(line.read(), "Open Port");
    link.SendCommStr("@00 WR 255\r");
    // The length is passed because the text contains a zero byte, at which a plain C string would
    // end: 9 characters, then CR, LF, 00 and FF make 13.
    link.SendCommStr(std::string("@01 WR FF\r\n\x00\xff", 13));
    // The first command has 11 bytes and the second 13, so 24 arrive, with no byte added, dropped
    // or translated.
    EXPECT_EQ(line.read(), std::string("@00 WR 255\r@01 WR FF\r\n\x00\xff", 24));
}

TEST_F(PortFolderTest, EachActivationGreetsAgainAndAReleaseSilencesTheLine)
{
    map(3, line.devicePath());
    activate(link, 3);
    activate(link, 3);
    EXPECT_EQ(line.read(), "Open PortOpen Port");
    link.CloseComm();
    link.SendCommStr("@00 WR 1\r");
    EXPECT_EQ(line.read(std::chrono::milliseconds(200)), "");
}

TEST_F(PortFolderTest, AMissingDeviceCannotBeConnected)
{
    // The mapping itself exists but leads nowhere, so the failure comes from the device and not
    // from an unmapped number.
    map(5, folder.file("nothing-here"));
    EXPECT_EQ(errorOf([&] { activate(link, 5); }), "Cannot connect to COM5.");
    EXPECT_FALSE(link.settings().PortActive);
    EXPECT_FALSE(device.isOpen());
}

TEST_F(PortFolderTest, APortHeldInThisProcessUnderAnotherNameIsRefused)
{
    map(3, line.devicePath());
    // COM4 points at the COM3 link and through it at the same terminal. The refusal therefore has
    // to follow from the device, as the two names differ.
    map(4, folder.file("COM3"));
    activate(link, 3);
    QtSerialDevice second;
    SerialLink secondLink(second, decimalFormat().greeting({}));
    EXPECT_EQ(errorOf([&] { activate(secondLink, 4); }), "Cannot connect to COM4.");
    EXPECT_FALSE(secondLink.settings().PortActive);
    link.SendCommStr("@00 WR 7\r");
    EXPECT_EQ(line.read(), "Open Port@00 WR 7\r") << "the first holder keeps working";
}

TEST_F(PortFolderTest, APortHeldByAnotherProcessIsRefused)
{
    map(3, line.devicePath());
    // One pipe for each direction: the child reports on ready that it has the lock, and the test
    // tells it on release to end. Without the first, the link could try the port before it is
    // locked.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Holds the device as another copy of the program does: locked.
        const int fd = ::open(line.devicePath().c_str(), O_RDWR | O_NOCTTY);
        ::flock(fd, LOCK_EX);
        char byte = 1;
        // The read blocks, and so keeps the descriptor and its lock, until the test writes its
        // byte.
        const bool told = ::write(ready[1], &byte, 1) == 1 && ::read(release[0], &byte, 1) == 1;
        ::_exit(told ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(errorOf([&] { activate(link, 3); }), "Cannot connect to COM3.");
    // Once the child exits, the kernel closes its descriptor and drops the lock. The wait that
    // follows makes sure this has happened before the next activation.
    EXPECT_EQ(::write(release[1], &byte, 1), 1);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(errorOf([&] { activate(link, 3); }), "") << "free again once the other program ends";
    for (const int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

// A windows program's port in a process of its own (port-holder), started fresh rather than
// forked from this threaded one; returns once it holds the device, or -1 when it ended first.
pid_t holdInAProgram(const std::string& device)
{
    int said[2];
    if (::pipe(said) != 0)
        return -1;
    // The child's standard output becomes the pipe before the holder program replaces it, so
    // whatever the holder prints is read here.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::dup2(said[1], STDOUT_FILENO);
        ::execl(PORT_HOLDER_PATH, PORT_HOLDER_PATH, device.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Only the holder keeps the write end: a holder that ends early is read as an end of file.
    ::close(said[1]);
    // Read byte by byte up to the newline: a holder that succeeded stays alive with the pipe open,
    // so waiting for the end of file would block. A failed exec prints nothing and leaves the
    // answer empty.
    std::string answer;
    char byte = 0;
    while (answer.find('\n') == std::string::npos && ::read(said[0], &byte, 1) == 1)
        answer += byte;
    ::close(said[0]);
    if (answer != "held\n") {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        return -1;
    }
    // From here on the caller has to end the process and reap it, which kill below does.
    return holder;
}

// The leading :: picks the system call over this function. Waiting ensures that the process is
// gone and its descriptors are closed before the caller checks the port.
void kill(pid_t holder)
{
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// What another user's program meets when it opens the device as a terminal program would: the
// error's name, or "" when it opens.
std::string anotherUsersOpen(const std::string& device)
{
    // Linux lets root open a terminal marked for exclusive use, so the attempt is made without
    // privileges; otherwise EBUSY would not show when the tests run as root.
    return RunUnprivileged([&]() -> std::string {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return "";
        }
        return errno == EBUSY ? "EBUSY" : std::strerror(errno);
    });
}

TEST_F(PortFolderTest, AnotherUsersProgramCannotOpenThePortWhileItIsHeld)
{
    map(3, line.devicePath());
    ASSERT_EQ(::chmod(line.devicePath().c_str(), 0666), 0) << "open to every user, so only the holder keeps them out";
    // This first open succeeds, so the EBUSY below can only come from the link's hold and not from
    // file permissions.
    EXPECT_EQ(anotherUsersOpen(line.devicePath()), "");
    activate(link, 3);
    EXPECT_EQ(anotherUsersOpen(line.devicePath()), "EBUSY") << "no script writes to the board mid-show";
    link.CloseComm();
    EXPECT_EQ(anotherUsersOpen(line.devicePath()), "") << "an orderly close clears the mark";
}

TEST_F(PortFolderTest, AProgramKilledWhileHoldingThePortLeavesNothingTheBoardCannotClear)
{
    map(3, line.devicePath());
    ASSERT_EQ(::chmod(line.devicePath().c_str(), 0666), 0);
    const pid_t holder = holdInAProgram(line.devicePath());
    ASSERT_GT(holder, 0);
    EXPECT_EQ(errorOf([&] { activate(link, 3); }), "Cannot connect to COM3.") << "held, also for root";
    EXPECT_EQ(anotherUsersOpen(line.devicePath()), "EBUSY");
    EXPECT_FALSE(clearExclusiveUseLeftBehind(line.deviceFd())) << "the holder lives: its mark stays";
    kill(holder);
    // The far end is still open, as a virtual board keeps it: the mark outlives the holder until
    // the board, which holds the device end, clears it.
    EXPECT_EQ(anotherUsersOpen(line.devicePath()), "EBUSY");
    // The same call returned false while the holder lived. Only its death changed in between, so
    // the result depends on whether a holder is left.
    EXPECT_TRUE(clearExclusiveUseLeftBehind(line.deviceFd()));
    EXPECT_EQ(anotherUsersOpen(line.devicePath()), "") << "free once the board cleared it, also for a normal user";
    EXPECT_EQ(errorOf([&] { activate(link, 3); }), "");
    removeLockFilesOf(holder);
}

// Qt's serial port also keeps a lock file under /run/lock, which a program killed with SIGKILL
// leaves behind; a root program's, in that sticky folder, no user may remove.
TEST_F(PortFolderTest, AProgramKilledAsRootLeavesNoLockThatKeepsAUserOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the holder runs as root, and the next program as another user";
    ASSERT_EQ(::chmod(line.devicePath().c_str(), 0666), 0);
    const std::string path = line.devicePath();
    const pid_t holder = holdInAProgram(path);
    ASSERT_GT(holder, 0);
    kill(holder);
    EXPECT_TRUE(clearExclusiveUseLeftBehind(line.deviceFd())) << "as the virtual board does";
    // The device is created and opened inside the unprivileged call, by path and without a COM
    // mapping. Only the message comes back, with "" for a successful open.
    const std::string opened = RunUnprivileged([&] {
        QtSerialDevice next;
        next.setDevicePath(path);
        return errorOf([&] { next.open(); });
    });
    EXPECT_EQ(opened, "") << "a normal user opens the port a killed root program held";
    removeLockFilesOf(holder);
}

TEST_F(PortFolderTest, SendingOnAClosedComponentNamesThePort)
{
    // The number is set but nothing is opened, so the message can name the port although there is
    // no connection.
    device.setPort(7);
    EXPECT_EQ(errorOf([&] { device.sendBytes("x"); }), "COM7 is not open.");
}

TEST_F(PortFolderTest, AVanishedDeviceClosesThePortAndLeavesTheLinkInactive)
{
    map(3, line.devicePath());
    activate(link, 3);
    EXPECT_EQ(line.read(), "Open Port");
    // Both ends are closed so that the fixture keeps no descriptor on the terminal while the link
    // still has it open.
    line.closeFarEnd();
    line.closeDeviceEnd();
    // This send is not wrapped in errorOf, so an exception would fail the test: the loss has to
    // show as an inactive link once events have been processed.
    link.SendCommStr("@00 WR 1\r");
    processEventsFor(300);
    EXPECT_FALSE(link.settings().PortActive);
    EXPECT_FALSE(device.isOpen());
    QElapsedTimer timer;
    timer.start();
    link.SendCommStr("@00 WR 2\r");
    EXPECT_LT(timer.elapsed(), 100) << "sends are dropped at once";
}

TEST_F(PortFolderTest, ADeviceThatComesBackCanBeActivatedAgain)
{
    // This terminal is separate from the fixture's line, which stays untouched until it takes over
    // as the returned device.
    auto first = std::make_unique<PseudoTerminal>();
    map(3, first->devicePath());
    activate(link, 3);
    first->closeFarEnd();
    first->closeDeviceEnd();
    processEventsFor(300);
    ASSERT_FALSE(link.settings().PortActive);
    std::filesystem::remove(folder.file("COM3"));
    map(3, line.devicePath());
    activate(link, 3);
    EXPECT_EQ(line.read(), "Open Port");
}

} // namespace

namespace {

// SIGTERM at logout or shutdown ends the event loop; on the way out the port and its locks are
// released, so another copy of the program can open the port at once.
TEST_F(PortFolderTest, APortHeldWhenSigtermArrivesIsFreeOnceTheLoopEnds)
{
    map(3, line.devicePath());
    {
        // The holder lives in a block of its own, because its destruction at the closing brace is
        // what releases the port for the activation after it.
        QtSerialDevice holder;
        SerialLink holderLink{holder, decimalFormat().greeting({})};
        activate(holderLink, 3);
        EXPECT_EQ(line.read(), "Open Port");
        TerminationSignals termination;
        QEventLoop loop;
        int received = 0;
        QObject::connect(&termination, &TerminationSignals::received, &loop, [&](int signalNumber) {
            received = signalNumber;
            loop.quit();
        });
        // A fallback against hanging: if the signal is never reported, the loop ends after five
        // seconds with received still 0, and the comparison below fails.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        ::raise(SIGTERM);
        // The signal is raised before the loop starts, and a quit before exec has no effect, so
        // the notice has to be delivered while exec runs.
        loop.exec();
        EXPECT_EQ(received, SIGTERM);
        // Ending the loop does not release the port by itself: holder and holderLink are still in
        // scope.
        EXPECT_EQ(errorOf([&] { activate(link, 3); }), "Cannot connect to COM3.") << "still held until released";
    }
    EXPECT_EQ(errorOf([&] { activate(link, 3); }), "");
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(line.read(), "Open Port");
}

} // namespace

namespace {

TEST(TerminationSignalsWithoutAPipe, SayWhyAndLeaveTheDefaultsInPlace)
{
    if (kUnderSanitizers)
        GTEST_SKIP() << "the sanitizers' runtime needs free descriptors of its own";
    // The checks run on the returned text, outside the call, so gtest itself does its work with
    // descriptors available.
    const std::string said = RunWithoutFreeDescriptors([] {
        TerminationSignals watcher;
        struct sigaction current {};
        ::sigaction(SIGTERM, nullptr, &current);
        // Passing no new action to sigaction only reads the current one. The suffix carries that
        // finding back with the failure text, so one comparison covers both.
        return watcher.failure() + (current.sa_handler == SIG_DFL ? " | default" : " | changed");
    });
    EXPECT_EQ(said, "ending signals end the program at once, without a clean stop (Too many open files) | default");
}

} // namespace
