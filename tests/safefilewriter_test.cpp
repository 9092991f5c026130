#include "fakes/casename.h"
#include "fakes/childprocess.h"
#include "fakes/tempfolder.h"
#include "safefilewriter.h"
#include "usererror.h"
#include "writesignals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

std::string saveResult(const std::string& path, std::string_view bytes)
{
    try {
        replaceFileContents(path, bytes);
        return "saved";
    } catch (const UserError& error) {
        return error.message();
    }
}

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Another user owns the name in a shared folder and, the moment a save opens it, swaps it for a
// link to a private file elsewhere. The save must never write, replace or re-own that file.
TEST(SafeSaveAttack, ANameSwappedForALinkDuringTheSaveNeverRedirectsIt)
{
    TempFolder shared;
    TempFolder privateFolder;
    const std::string secret = privateFolder.file("secret");
    WriteBytes(secret, "secret");
    ::chmod(secret.c_str(), 0600);
    const std::string target = shared.file("t");

    const int watcher = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, shared.path().c_str(), IN_OPEN), 0);
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread attacker([&] {
        alignas(inotify_event) char buffer[4096];
        pollfd wanted{watcher, POLLIN, 0};
        while (!done) {
            if (::poll(&wanted, 1, 50) <= 0)
                continue;
            const ssize_t count = ::read(watcher, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || std::string(event->name) != "t")
                    continue;
                const std::string link = shared.file("evil");
                // One left from a swap that lost its race is moved all the same.
                [[maybe_unused]] const bool made = ::symlink(secret.c_str(), link.c_str()) == 0;
                ::rename(link.c_str(), target.c_str());
                ++swaps;
            }
        }
    });

    constexpr int kSaves = 300;
    int refused = 0;
    for (int save = 0; save < kSaves; ++save) {
        // The other user's file, mode 0666, put in place without opening the name itself.
        const std::string bait = shared.file("bait");
        WriteBytes(bait, "bait");
        ::chmod(bait.c_str(), 0666);
        ::rename(bait.c_str(), target.c_str());
        if (saveResult(target, "new\r\n") != "saved")
            ++refused;
        // The swap answers this save's opening, never the next save's start.
        for (int wait = 0; wait < 1000 && swaps.load() < save + 1; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    attacker.join();
    ::close(watcher);

    EXPECT_GT(swaps.load(), 0);
    struct stat info {};
    ASSERT_EQ(::lstat(secret.c_str(), &info), 0);
    EXPECT_EQ(ReadBytes(secret), "secret");
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(entries(privateFolder.path()), std::vector<std::string>{"secret"});
    for (const std::string& name : entries(shared.path()))
        EXPECT_TRUE(name == "t" || name == "evil") << "left behind: " << name;
    RecordProperty("refused", refused);
}

// Where the folder takes no new file, the file is written in place; a write that fails there
// (a full disk, the file size limit) puts the old bytes back before the error is reported.
struct InPlaceFailure {
    const char* name;
    bool fullDisk;
    std::string message;
};

const InPlaceFailure kInPlaceFailures[] = {
    {"FullDisk", true, "I/O error 28"},
    {"FileSizeLimit", false, "I/O error 27"},
};

class InPlaceFailures : public testing::TestWithParam<InPlaceFailure> {};

TEST_P(InPlaceFailures, PutTheOldBytesBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small disk and to lock a folder against another user";
    TempFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    const fs::path place = folder.path() / "disk";
    fs::create_directory(place);
    const std::string path = (place / "run.seq").string();
    const std::string old(995, 'o');
    const std::string larger(9000, 'n');
    const bool fullDisk = GetParam().fullDisk;

    const ChildResult result = RunInChild([&]() -> std::string {
        if (fullDisk && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                         ::mount("tmpfs", place.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0))
            return "no mount";
        WriteBytes(path, old);
        if (::chown(path.c_str(), kNobody, kNobody) != 0)
            return "chown failed";
        if (fullDisk) {
            const int filler = ::open((place / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
            const std::string block(4096, 'f');
            while (::write(filler, block.data(), block.size()) > 0) {
            }
            ::close(filler);
        }
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return "setuid failed";
        ignoreWriteSignals();
        if (!fullDisk) {
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        const std::string message = saveResult(path, larger);
        const std::string after = ReadBytes(path);
        return message + "|" + (after == old ? "old bytes" : std::to_string(after.size()) + " other bytes");
    });
    if (result.text == "no mount")
        GTEST_SKIP() << "cannot mount a small disk here";
    EXPECT_EQ(result.text, GetParam().message + "|old bytes");
}

INSTANTIATE_TEST_SUITE_P(Saves, InPlaceFailures, testing::ValuesIn(kInPlaceFailures), CaseName());

// Any legal name saves, however long, and a failed save of a new name leaves nothing.
TEST(SafeSave, TheLongestLegalNamesAndPathsSave)
{
    TempFolder folder;
    const std::string longName = folder.file(std::string(255, 'n'));
    EXPECT_EQ(saveResult(longName, "1\r\n"), "saved");
    EXPECT_EQ(ReadBytes(longName), "1\r\n");

    fs::path deep = folder.path();
    while (deep.string().size() < 4088 - 300)
        deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const std::string longPath = (deep / std::string(4090 - deep.string().size() - 1, 'p')).string();
    ASSERT_EQ(longPath.size(), 4090u);
    EXPECT_EQ(saveResult(longPath, "2\r\n"), "saved");
    EXPECT_EQ(ReadBytes(longPath), "2\r\n");
    EXPECT_EQ(entries(deep).size(), 1u) << "no temporary file is left";
}

TEST(SafeSave, AFailedSaveOfANewNameLeavesNoFile)
{
    TempFolder folder;
    const std::string path = folder.file(std::string(250, 'n'));
    const ChildResult result = RunInChild([&] {
        ignoreWriteSignals();
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return saveResult(path, std::string(1000, 'x'));
    });
    EXPECT_EQ(result.text, "I/O error 27");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{});
}

// Another program puts something at a new name in the moment between the save finding the
// name free and creating it. The save must refuse, and leave what was placed and anything it
// leads to as they were, also when the save would have failed anyway.
struct PlacedMeanwhile {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> place;
};

const PlacedMeanwhile kPlacedMeanwhile[] = {
    {"AnotherProgramsFile", [](const std::string& path, const std::string&) { WriteBytes(path, "theirs"); }},
    {"ALinkToAPrivateFile", [](const std::string& path, const std::string& elsewhere) { fs::create_symlink(elsewhere, path); }},
};

class NewNameRace : public testing::TestWithParam<PlacedMeanwhile> {};

TEST_P(NewNameRace, NothingPlacedAtTheNameMeanwhileIsTouched)
{
    TempFolder shared;
    TempFolder privateFolder;
    const std::string secret = privateFolder.file("secret");
    WriteBytes(secret, "secret");
    ::chmod(secret.c_str(), 0600);
    const std::string path = shared.file("new.seq");
    const ChildResult result = RunInChild([&] {
        ignoreWriteSignals();
        saving_hooks::beforeCreate = [&] { GetParam().place(path, secret); };
        const rlimit limit{10, 10}; // a save that gets to write fails
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return saveResult(path, std::string(100, 'x'));
    });
    EXPECT_EQ(result.text, "File access denied");
    EXPECT_EQ(ReadBytes(secret), "secret");
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    if (fs::is_symlink(path))
        EXPECT_EQ(fs::read_symlink(path), secret);
    else
        EXPECT_EQ(ReadBytes(path), "theirs");
    EXPECT_EQ(entries(shared.path()), std::vector<std::string>{"new.seq"});
}

INSTANTIATE_TEST_SUITE_P(Cases, NewNameRace, testing::ValuesIn(kPlacedMeanwhile), CaseName());

} // namespace
