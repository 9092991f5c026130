/*
 * Starts the relayboard program as a separate process and judges it from outside: by exit status,
 * printed text, the COM symlink it creates and the bytes on the terminal behind that link. The
 * child inherits PELLAGO_PORT_DIR, so the variable has to be set before a board starts. Since the
 * board starts up on its own time, tests poll for its mapping or output before they rely on it.
 * One group covers mappings and refused options, another plays commands to each board format, and
 * the last checks the hint printed for the player.
 */
#include "fakes/casename.h"
#include "fakes/spawnedprogram.h"
#include "fakes/tempfolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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
    // Joins both streams, so a check does not depend on which of them a message was printed to.
    std::string shown() const { return output() + errors(); }
};

class RelayBoardProgram : public testing::Test {
protected:
    void SetUp() override { ::setenv("PELLAGO_PORT_DIR", ports.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("PELLAGO_PORT_DIR"); }

    // is_symlink looks at the link itself, so this stays true for a mapping whose terminal is
    // gone.
    bool mapped(int com) const { return fs::is_symlink(ports.path() / ("COM" + std::to_string(com))); }
    // Reads one step of the link and throws when there is none, so a test calls it only where the
    // mapping is expected to exist.
    std::string target(int com) const { return fs::read_symlink(ports.path() / ("COM" + std::to_string(com))).string(); }

    // Program output goes to a second folder, so the ports folder holds nothing but what the board
    // puts there and can be tested for being empty.
    TempFolder ports;
    TempFolder outputs;
};

TEST_F(RelayBoardProgram, AMappingLeftByAKilledBoardIsReplacedAndALiveOneIsRefused)
{
    Board first(outputs, 4);
    // Both conditions are awaited, because the link and the printed line need not appear at the
    // same moment.
    ASSERT_TRUE(WaitFor([&] { return mapped(4) && first.shown().find("Relay board on COM4") != std::string::npos; }));
    const std::string firstDevice = target(4);

    Board second(outputs, 4);
    EXPECT_EQ(second.exitStatus(), 1);
    EXPECT_NE(second.shown().find("is in use by another relayboard"), std::string::npos) << second.shown();
    // The refused board must leave the mapping as it was, still leading to the first board's
    // terminal.
    EXPECT_EQ(target(4), firstDevice);

    first.signal(SIGKILL);
    // Death by signal is reported in the shell's manner: 128 + 9 = 137 for SIGKILL.
    EXPECT_EQ(first.exitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(mapped(4)) << "a killed board cannot remove its mapping";

    Board third(outputs, 4);
    ASSERT_TRUE(WaitFor([&] { return third.shown().find("Relay board on COM4") != std::string::npos; }))
        << third.shown();
    // With a time limit, -1 means that the program had not ended within it.
    EXPECT_EQ(third.exitStatus(std::chrono::milliseconds(200)), -1) << "it keeps running";
    // exists follows the link, so a mapping still pointing to the killed board's vanished terminal
    // would not pass.
    EXPECT_TRUE(fs::exists(target(4))) << "the mapping leads to the new board's live terminal";

    third.signal(SIGTERM);
    EXPECT_EQ(third.exitStatus(), 0);
    // symlink_status does not follow the link, so even a dangling mapping would be noticed here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports.path() / "COM4")));
    EXPECT_FALSE(fs::exists(ports.path() / "COM4.lock"));
}

TEST_F(RelayBoardProgram, AMappingMadeByHandIsNeverReplaced)
{
    // The target is a device that exists but belongs to no board, and the link has no lock file
    // beside it.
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
    // The first line of the error output, newline included; further lines are not compared.
    const char* message;
};

const BadOption kBadOptions[] = {
    {"PortOutOfRange", {"--com", "11"}, "relayboard: --com takes a port number from 1 to 10\n"},
    {"UnknownOption", {"--baud", "9600"}, "relayboard: unknown option --baud\n"},
    {"AddressWithoutUnits", {"--board", "lcus", "--address", "3"}, "relayboard: --address goes with --board modbus\n"},
    {"AddressBeyondItsUnits", {"--address", "248", "--board", "modbus"},
     "relayboard: --address takes a Modbus unit from 1 to 247, not '248'\n"},
    {"RelaysTheBoardHasNot", {"--board", "lcus", "--relays", "3"}, "relayboard: a lcus board comes with 1, 2, 4, 8 relays, not 3\n"},
};

// Takes the folders and the environment from the fixture and adds one refused command line per
// case.
class RelayBoardOptions : public RelayBoardProgram, public testing::WithParamInterface<BadOption> {};

TEST_P(RelayBoardOptions, AreRefusedWithTheUsageStatusAndNoMapping)
{
    // Started directly and not as a Board, which would add a --com option of its own to the
    // arguments under test.
    SpawnedProgram board(RELAYBOARD_PATH, GetParam().arguments, outputs);
    // This status differs from the 1 given for a port that is taken or already mapped.
    EXPECT_EQ(board.exitStatus(), 64);
    // If there is no newline, find returns npos, and npos + 1 wraps to 0: the text compared is
    // then empty and the case fails.
    EXPECT_EQ(board.errors().substr(0, board.errors().find('\n') + 1), GetParam().message);
    EXPECT_TRUE(fs::is_empty(ports.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayBoardOptions, testing::ValuesIn(kBadOptions), CaseName());

} // namespace

namespace {

// Expects two digits per byte with one character between them, hence steps of three: "5C A5 5B" is
// read at 0, 3 and 6 and gives three bytes. stoi throws where no hex digit is found.
std::string fromHex(std::string_view hex)
{
    std::string out;
    for (std::size_t at = 0; at < hex.size(); at += 3)
        out += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    return out;
}

struct Emulated {
    const char* name;
    std::vector<std::string> arguments;
    // Relay 1 is the lowest bit where the state is a mask: A5 is 1010 0101, so bits 0, 2, 5 and 7
    // are set, which are relays 1, 3, 6 and 8.
    std::string heard;     // what the player sends: relays 1, 3, 6 and 8 on, then the state asked
    // Empty for a board that must stay silent; the test then listens only for unwanted bytes.
    std::string answered;  // every byte the board answers
    std::string shown;     // a line of its output
};

// Each board answers as the real one does, after the makers' documents.
const Emulated kEmulated[] = {
    {"Modbus", {"--board", "modbus"},
     fromHex("01 0F 00 00 00 08 01 A5 3E EE") + fromHex("01 01 00 00 00 08 3D CC"),
     fromHex("01 0F 00 00 00 08 54 0D") + fromHex("01 01 01 A5 91 F3"), "01 0F 00 00 00 08 01 A5 3E EE"},
    {"ModbusUnitSeven", {"--board", "modbus", "--address", "7"},
     fromHex("01 0F 00 00 00 08 01 A5 3E EE"), "", "malformed 01 0F 00 00 00 08 01 A5 3E EE (for another unit)"},
    {"Numato", {"--board", "numato"}, "relay writeall A5\rrelay readall\r",
     "relay writeall A5\n\r>relay readall\n\rA5\n\r>", "\"relay writeall A5\\r\""},
    {"Kmtronic", {"--board", "kmtronic"},
     fromHex("FF 01 01 FF 03 01 FF 06 01 FF 08 01 FF 09 00"), fromHex("01 00 01 00 00 01 00 01"), "FF 08 01"},
    {"KmtronicTwoRelays", {"--board", "kmtronic", "--relays", "2"}, fromHex("FF 01 01 FF 01 03 FF 02 03"),
     fromHex("FF 01 01 FF 02 00"), "state asked"},
    {"Devantech", {"--board", "devantech"}, fromHex("5C A5 5B"), fromHex("A5"), "5C A5"},
    {"LcusAnswersNothing", {"--board", "lcus", "--relays", "4"}, fromHex("A0 01 01 A2 A0 03 01 A4 A0 05 01 A6"), "",
     "malformed A0 05 01 A6 (no such relay or state)"},
};

class EmulatedBoards : public testing::TestWithParam<Emulated> {};

TEST_P(EmulatedBoards, DecodeTheirFormatAndAnswerAsTheRealBoard)
{
    const Emulated& emulated = GetParam();
    TempFolder ports;
    TempFolder outputs;
    ::setenv("PELLAGO_PORT_DIR", ports.path().c_str(), 1);
    std::vector<std::string> arguments{"--com", "6"};
    arguments.insert(arguments.end(), emulated.arguments.begin(), emulated.arguments.end());
    SpawnedProgram board(RELAYBOARD_PATH, arguments, outputs);
    const fs::path mapping = ports.path() / "COM6";
    // The word "received" in the output is taken as the sign that the board has started; only then
    // is the terminal opened.
    ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(mapping) && board.output().find("received") != std::string::npos; }));
    const int line = ::open(mapping.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    // The terminal is made raw before anything is written. Otherwise echo and the translation of
    // CR and LF could change the bytes in either direction.
    termios raw{};
    ::tcgetattr(line, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(line, TCSANOW, &raw);
    ASSERT_EQ(::write(line, emulated.heard.data(), emulated.heard.size()), static_cast<ssize_t>(emulated.heard.size()));
    std::string answered;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An answer may arrive in pieces, so reading goes on until the expected number of bytes is
    // there or ten seconds are over. The short poll lets the deadline be checked again while the
    // line is quiet.
    while (answered.size() < emulated.answered.size() && std::chrono::steady_clock::now() < until) {
        pollfd readable{line, POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) {
            char buffer[256];
            const ssize_t count = ::read(line, buffer, sizeof buffer);
            if (count > 0)
                answered.append(buffer, static_cast<std::size_t>(count));
        }
    }
    // Waiting for the decoded line also shows that the board has handled the input before the
    // check for extra bytes begins.
    EXPECT_TRUE(WaitFor([&] { return board.output().find(emulated.shown) != std::string::npos; })) << board.output();
    // The loop above stops at the expected length, so a longer answer would go unnoticed. This
    // last look gives surplus bytes 300 ms to arrive and appends them, which makes the comparison
    // fail.
    pollfd more{line, POLLIN, 0};
    if (::poll(&more, 1, 300) > 0) {
        char buffer[256];
        const ssize_t count = ::read(line, buffer, sizeof buffer);
        if (count > 0)
            answered.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(answered, emulated.answered);
    ::close(line);
    board.signal(SIGTERM);
    EXPECT_EQ(board.exitStatus(), 0);
    ::unsetenv("PELLAGO_PORT_DIR");
}

INSTANTIATE_TEST_SUITE_P(Formats, EmulatedBoards, testing::ValuesIn(kEmulated), CaseName());

// The first lines say how to play to this very board: the program, and every option it needs.
TEST(RelayBoardHint, NamesTheProgramAndEveryOptionOfThisBoard)
{
    // Pairs the extra options with the hint they must produce. The modbus row gives no relay
    // count, yet its hint spells out --relays 8, so a default is named as well.
    const std::pair<std::vector<std::string>, std::string> boards[] = {
        {{}, "In Pellago: Comms, port 6, tick Activate, Exit."},
        {{"--board", "hex"}, "In PellagoHex: Comms, port 6, tick Activate, Exit."},
        {{"--board", "lcus", "--relays", "4"}, "Play to it with: pellago-play --com 6 --board lcus --relays 4 FILE."},
        {{"--board", "modbus", "--address", "7"}, "Play to it with: pellago-play --com 6 --board modbus --relays 8 --address 7 FILE."},
    };
    for (const auto& [options, hint] : boards) {
        TempFolder ports;
        TempFolder outputs;
        ::setenv("PELLAGO_PORT_DIR", ports.path().c_str(), 1);
        std::vector<std::string> arguments{"--com", "6"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        SpawnedProgram board(RELAYBOARD_PATH, arguments, outputs);
        EXPECT_TRUE(WaitFor([&] { return board.output().find("received") != std::string::npos; })) << board.output();
        // The hint is looked up without further waiting, so it has to be printed by the time
        // "received" appears.
        EXPECT_NE(board.output().find(hint), std::string::npos) << board.output();
        board.signal(SIGTERM);
        EXPECT_EQ(board.exitStatus(), 0);
        ::unsetenv("PELLAGO_PORT_DIR");
    }
}

} // namespace
