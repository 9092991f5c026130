#include "fakes/casename.h"
#include "fakes/childprocess.h"
#include "fakes/pseudoterminal.h"
#include "fakes/recordingfileview.h"
#include "fakes/recordingpageview.h"
#include "fakes/tempfolder.h"
#include "fakes/unprivileged.h"
#include "safefilewriter.h"
#include "sequencefile.h"
#include "steppage.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string freshFileBytes()
{
    std::string text = "0\r\n";
    for (int n = 1; n <= 100; ++n)
        text += "1 " + std::to_string(n) + " 0 0\r\n";
    return text;
}

std::string errorOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const UserError& error) {
        return error.message();
    }
    return "";
}

class SequenceFileTest : public testing::Test {
protected:
    void SetUp() override { page.InitStepTable(); }

    void save(const std::string& path)
    {
        files.saveName = path;
        SaveSequence(page, files, repeatTarget);
    }
    void load(const std::string& path)
    {
        files.loadName = path;
        LoadSequence(page, files, repeatTarget);
    }

    TempFolder folder;
    RecordingPageView view;
    RecordingFileView files;
    StepPage page{view, 255, "."};
    std::int32_t repeatTarget = 0;
};

TEST_F(SequenceFileTest, AFreshProgramSavesExactlyItsHundredAndOneLines)
{
    save(folder.file("fresh.seq"));
    EXPECT_EQ(ReadBytes(folder.file("fresh.seq")), freshFileBytes());
}

TEST_F(SequenceFileTest, SavingCommitsTheTypedPeriodButKeepsTheTypedText)
{
    view.periods[0] = "2.5";
    files.repeatText = "4";
    save(folder.file("typed.seq"));
    const std::string bytes = ReadBytes(folder.file("typed.seq"));
    EXPECT_EQ(bytes.substr(0, 13), "4\r\n1 1 0 25\r\n");
    EXPECT_EQ(view.GetPeriodText(1), "2.5");
    EXPECT_EQ(repeatTarget, 4);
}

TEST_F(SequenceFileTest, ATableWithExtremeValuesComesBackUnchanged)
{
    page.table()[1] = Step{INT32_MIN, INT32_MAX};
    page.table()[2] = Step{-1, -5};
    page.table()[3] = Step{65536, 123456789};
    page.table()[100] = Step{255, 30000};
    files.repeatText = "-7";
    save(folder.file("extreme.seq"));
    const StepTable saved = page.table();
    page.ClearSteps();
    repeatTarget = 0;
    files.repeatText = "0";
    view.calls.clear();
    load(folder.file("extreme.seq"));
    EXPECT_EQ(page.table(), saved);
    EXPECT_EQ(repeatTarget, -7);
    EXPECT_EQ(files.repeatText, "-7");
    EXPECT_EQ(view.calls.size(), 189u + 160u + 20u) << "one redraw after the load";
}

TEST_F(SequenceFileTest, CancelChangesNothing)
{
    page.table()[5] = Step{3, 3};
    view.periods[0] = "bad";
    files.repeatText = "bad";
    SaveSequence(page, files, repeatTarget);
    LoadSequence(page, files, repeatTarget);
    EXPECT_EQ(page.table()[5], (Step{3, 3}));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(SequenceFileTest, ABadRepeatTextNeitherCreatesNorEmptiesTheFile)
{
    files.repeatText = "5 ";
    EXPECT_EQ(errorOf([&] { save(folder.file("new.seq")); }), "'5 ' is not a valid integer value");
    EXPECT_FALSE(fs::exists(folder.file("new.seq")));
    WriteBytes(folder.file("old.seq"), "old");
    view.periods[1] = "x";
    EXPECT_EQ(errorOf([&] { save(folder.file("old.seq")); }), "'x' is not a valid floating point value");
    EXPECT_EQ(ReadBytes(folder.file("old.seq")), "old");
}

TEST_F(SequenceFileTest, AFailedStepLineKeepsEarlierStoresAndDoesNotRedraw)
{
    WriteBytes(folder.file("bad.seq"), "3\r\n1 2 5 5\r\n1 7 9 20 5\r\n1 8 1 1\r\n");
    view.calls.clear();
    EXPECT_EQ(errorOf([&] { load(folder.file("bad.seq")); }), "'20 5' is not a valid integer value");
    EXPECT_EQ(repeatTarget, 3);
    EXPECT_EQ(files.repeatText, "3");
    EXPECT_EQ(page.table()[2], (Step{5, 5}));
    EXPECT_EQ(page.table()[7], (Step{9, 0}));
    EXPECT_EQ(page.table()[8], Step{});
    EXPECT_TRUE(view.calls.empty());
    // The file was closed: it can be replaced and read again at once.
    save(folder.file("bad.seq"));
    load(folder.file("bad.seq"));
}

TEST_F(SequenceFileTest, AFirstLineWithBlanksAndZerosShowsPlainDecimal)
{
    WriteBytes(folder.file("zeros.seq"), " 007\r\n");
    load(folder.file("zeros.seq"));
    EXPECT_EQ(files.shown, std::vector<std::string>{"7"});
    EXPECT_EQ(repeatTarget, 7);
}

struct FileErrorCase {
    const char* name;
    std::string (*prepare)(const TempFolder&); // returns the path to use
    std::string loadMessage;
    std::string saveMessage;
};

const FileErrorCase kFileErrorCases[] = {
    {"MissingFile", [](const TempFolder& t) { return t.file("missing.seq"); }, "File not found", ""},
    {"Folder", [](const TempFolder& t) { return t.path().string(); }, "File access denied", "File access denied"},
    {"MissingParentFolder", [](const TempFolder& t) { return t.file("no/such/folder/x.seq"); }, "Invalid filename",
     "Invalid filename"},
    {"FileAsFolder",
     [](const TempFolder& t) {
         WriteBytes(t.file("plain"), "0");
         return t.file("plain/x.seq");
     },
     "Invalid filename", "Invalid filename"},
    {"NameTooLong", [](const TempFolder& t) { return t.file(std::string(300, 'n')); }, "Invalid filename",
     "Invalid filename"},
    {"Fifo",
     [](const TempFolder& t) {
         ::mkfifo(t.file("fifo").c_str(), 0600);
         return t.file("fifo");
     },
     "File access denied", "I/O error 6"},
    {"Device", [](const TempFolder&) { return std::string("/dev/zero"); }, "File access denied", ""},
};

class FileErrors : public SequenceFileTest, public testing::WithParamInterface<FileErrorCase> {};

TEST_P(FileErrors, ShowTheMessageForTheSystemsError)
{
    const std::string path = GetParam().prepare(folder);
    page.table()[1] = Step{1, 1};
    EXPECT_EQ(errorOf([&] { load(path); }), GetParam().loadMessage);
    EXPECT_EQ(page.table()[1], (Step{1, 1}));
    EXPECT_EQ(errorOf([&] { save(path); }), GetParam().saveMessage);
}

INSTANTIATE_TEST_SUITE_P(Paths, FileErrors, testing::ValuesIn(kFileErrorCases),
                         [](const testing::TestParamInfo<FileErrorCase>& caseInfo) { return caseInfo.param.name; });

// A terminal named as the file is refused, and a program without a controlling terminal (a
// service) does not take it as its own on the way.
TEST(LoadingATerminal, NeverMakesItTheControllingTerminal)
{
    PseudoTerminal terminal;
    const std::string said = RunInChild([&] {
        ::setsid();
        RecordingPageView view;
        StepPage page(view, 255, ".");
        RecordingFileView file;
        file.loadName = terminal.devicePath();
        std::int32_t repeatTarget = 0;
        std::string result;
        try {
            LoadSequence(page, file, repeatTarget);
        } catch (const UserError& error) {
            result = error.message();
        }
        const int controlling = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
        return result + (controlling >= 0 ? " | took the terminal" : " | no controlling terminal");
    }).text;
    EXPECT_EQ(said, "File access denied | no controlling terminal");
}

TEST(SafeSave, ReadOnlyFilesAndFoldersRefuseOrFallBackAsPermissionsSay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: it gives files to another user (chown) and saves as that user";
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::all);
    const std::string readOnlyFile = folder.file("readonly.seq");
    WriteBytes(readOnlyFile, "old");
    ASSERT_EQ(::chown(readOnlyFile.c_str(), 65534, 65534), 0);
    fs::permissions(readOnlyFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path lockedFolder = folder.path() / "locked";
    fs::create_directory(lockedFolder);
    const std::string writableInLocked = (lockedFolder / "open.seq").string();
    WriteBytes(writableInLocked, "old");
    ASSERT_EQ(::chown(writableInLocked.c_str(), 65534, 65534), 0);
    fs::permissions(lockedFolder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);

    const std::string result = RunUnprivileged([&] {
        std::string out;
        for (const std::string& path : {readOnlyFile, (lockedFolder / "new.seq").string(), writableInLocked}) {
            try {
                replaceFileContents(path, "new\r\n");
                out += "saved;";
            } catch (const UserError& error) {
                out += error.message() + ";";
            }
        }
        return out;
    });
    EXPECT_EQ(result, "File access denied;File access denied;saved;");
    EXPECT_EQ(ReadBytes(readOnlyFile), "old");
    EXPECT_EQ(ReadBytes(writableInLocked), "new\r\n") << "a folder that takes no new file is written in place";
}

TEST(SafeSave, AWriteThatFailsHalfwayLeavesTheOldFileIntact)
{
    TempFolder folder;
    const std::string path = folder.file("keep.seq");
    const std::string old = freshFileBytes();
    WriteBytes(path, old);
    const std::string big(1'000'000, '1');

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = "saved";
        try {
            replaceFileContents(path, big);
        } catch (const UserError& error) {
            message = error.message();
        }
        const ssize_t ignored = ::write(pipeEnds[1], message.data(), message.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    char buffer[128] = {};
    const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer - 1);
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "I/O error 27");
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(SafeSave, KeepsPermissionsAndWritesThroughASymbolicLink)
{
    TempFolder folder;
    const std::string real = folder.file("real.seq");
    WriteBytes(real, "old");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, folder.file("link.seq"));
    replaceFileContents(folder.file("link.seq"), "new\r\n");
    EXPECT_TRUE(fs::is_symlink(folder.file("link.seq")));
    EXPECT_EQ(ReadBytes(real), "new\r\n");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

} // namespace
