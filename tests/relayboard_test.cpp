#include "fakes/casename.h"
#include "fakes/spawnedprogram.h"
#include "fakes/tempfolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The real relayboard program, started as a user would.
class Board : public SpawnedProgram {
public:
    Board(const TempFolder& folder, int com) : SpawnedProgram(RELAYBOARD_PATH, {"--com", std::to_string(com)}, folder)
    {
    }
    std::string shown() const { return output() + errors(); }
};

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
    ASSERT_TRUE(WaitFor([&] { return mapped(4) && first.shown().find("Relay board on COM4") != std::string::npos; }));
    const std::string firstDevice = target(4);

    Board second(outputs, 4);
    EXPECT_EQ(second.exitStatus(), 1);
    EXPECT_NE(second.shown().find("is in use by another relayboard"), std::string::npos) << second.shown();
    EXPECT_EQ(target(4), firstDevice);

    first.signal(SIGKILL);
    EXPECT_EQ(first.exitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(mapped(4)) << "a killed board cannot remove its mapping";

    Board third(outputs, 4);
    ASSERT_TRUE(WaitFor([&] { return third.shown().find("Relay board on COM4") != std::string::npos; }))
        << third.shown();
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
    EXPECT_NE(board.shown().find("already exists"), std::string::npos) << board.shown();
    EXPECT_EQ(target(5), "/dev/null");
}

} // namespace

namespace {

struct BadOption {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

const BadOption kBadOptions[] = {
    {"PortOutOfRange", {"--com", "11"}, "relayboard: --com takes a port number from 1 to 10\n"},
    {"UnknownOption", {"--baud", "9600"}, "relayboard: unknown option --baud\n"},
};

class RelayBoardOptions : public RelayBoardProgram, public testing::WithParamInterface<BadOption> {};

TEST_P(RelayBoardOptions, AreRefusedWithTheUsageStatusAndNoMapping)
{
    SpawnedProgram board(RELAYBOARD_PATH, GetParam().arguments, outputs);
    EXPECT_EQ(board.exitStatus(), 64);
    EXPECT_EQ(board.errors().substr(0, board.errors().find('\n') + 1), GetParam().message);
    EXPECT_TRUE(fs::is_empty(ports.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayBoardOptions, testing::ValuesIn(kBadOptions), CaseName());

} // namespace
