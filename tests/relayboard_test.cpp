#include "fakes/tempfolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The real relayboard program, started as a user would, with its output in a file.
class Board {
public:
    Board(const TempFolder& folder, int com) : m_output(folder.file("board" + std::to_string(++s_count) + ".out"))
    {
        const std::string comText = std::to_string(com);
        std::vector<char*> arguments{const_cast<char*>(RELAYBOARD_PATH), const_cast<char*>("--com"),
                                     const_cast<char*>(comText.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ::posix_spawn(&m_pid, RELAYBOARD_PATH, &actions, nullptr, arguments.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~Board()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The exit status once it has ended by itself within the time, or -1 while it runs.
    int exitStatus(std::chrono::milliseconds within = std::chrono::milliseconds(3000))
    {
        const auto end = std::chrono::steady_clock::now() + within;
        do {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }
    void signal(int signalNumber) const { ::kill(m_pid, signalNumber); }
    std::string output() const { return ReadBytes(m_output); }

private:
    static inline int s_count = 0;
    std::string m_output;
    pid_t m_pid = -1;
};

bool waitFor(const std::function<bool()>& condition)
{
    for (int tries = 0; tries < 250; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class RelayBoardProgram : public testing::Test {
protected:
    void SetUp() override { ::setenv("PELLAGO_PORT_DIR", ports.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("PELLAGO_PORT_DIR"); }

    bool mapped(int com) const { return fs::is_symlink(ports.path() / ("COM" + std::to_string(com))); }
    std::string target(int com) const { return fs::read_symlink(ports.path() / ("COM" + std::to_string(com))).string(); }

    TempFolder ports;
    TempFolder outputs;
};

TEST_F(RelayBoardProgram, AMappingLeftByAKilledBoardIsReplacedAndALiveOneIsRefused)
{
    Board first(outputs, 4);
    ASSERT_TRUE(waitFor([&] { return mapped(4) && first.output().find("Relay board on COM4") != std::string::npos; }));
    const std::string firstDevice = target(4);

    Board second(outputs, 4);
    EXPECT_EQ(second.exitStatus(), 1);
    EXPECT_NE(second.output().find("is in use by another relayboard"), std::string::npos) << second.output();
    EXPECT_EQ(target(4), firstDevice);

    first.signal(SIGKILL);
    EXPECT_EQ(first.exitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(mapped(4)) << "a killed board cannot remove its mapping";

    Board third(outputs, 4);
    ASSERT_TRUE(waitFor([&] { return third.output().find("Relay board on COM4") != std::string::npos; }))
        << third.output();
    EXPECT_EQ(third.exitStatus(std::chrono::milliseconds(200)), -1) << "it keeps running";
    EXPECT_TRUE(fs::exists(target(4))) << "the mapping leads to the new board's live terminal";

    third.signal(SIGTERM);
    EXPECT_EQ(third.exitStatus(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports.path() / "COM4")));
    EXPECT_FALSE(fs::exists(ports.path() / "COM4.lock"));
}

TEST_F(RelayBoardProgram, AMappingMadeByHandIsNeverReplaced)
{
    fs::create_symlink("/dev/null", ports.path() / "COM5");
    Board board(outputs, 5);
    EXPECT_EQ(board.exitStatus(), 1);
    EXPECT_NE(board.output().find("already exists"), std::string::npos) << board.output();
    EXPECT_EQ(target(5), "/dev/null");
}

} // namespace
