/*
 * Runs the player as a child process against a pseudo-terminal and checks what arrives at the far
 * end, on which tick, and what the program prints and exits with. The fixture makes the folders
 * and the line and points the environment at them before a program is spawned, since the child
 * inherits that environment. A test then writes a sequence file, spawns the program, records
 * arrivals until a condition or a time limit, and waits for the exit status before it looks at the
 * port lock or the finished log. Ticks are counted from the first command sent, not from the
 * greeting. Further tests call option parsing, the live line, the timer and the run object
 * directly in the test process.
 */
#include "backgroundwriter.h"
#include "boardformat.h"
#include "deadlineticks.h"
#include "escapedbytes.h"
#include "fakes/casename.h"
#include "filedescriptor.h"
#include "fakes/childprocess.h"
#include "fakes/farendrecorder.h"
#include "fakes/pseudoterminal.h"
#include "fakes/spawnedprogram.h"
#include "fakes/tempfolder.h"
#include "playoptions.h"
#include "playrun.h"
#include "progress.h"
#include "relaylamps.h"
#include "sequencetext.h"
#include "steptable.h"
#include "usererror.h"
#include "wearfile.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Relays 1 and 8 for 0.3 s, relay 2 for 0.2 s, two passes: the windows' worked example.
std::string twoPassFile()
{
    // Step holds a relay mask and a length in ticks of 0.1 s: 129 is 128 + 1, so bits 8 and 1. The
    // tests below take from this table that commands fall on ticks 0, 4, 6, 9 and 11. The first
    // step is counted from tick 1 but sent on tick 0, so only its first showing seems a tick
    // longer.
    StepTable table;
    table[1] = Step{129, 3};
    table[2] = Step{2, 2};
    return sequenceText(table, 2);
}

// Without end: relays 1, 2, 3, 4 for 0.3 s each.
std::string endlessFile()
{
    // The steps begin on ticks 1, 4, 7 and 10 and the pass repeats from tick 13, with the first
    // command going out early on tick 0. The reconnect test computes the expected command from
    // this regular cycle, so a change of lengths or masks here must be made there too.
    StepTable table;
    for (int step = 1; step <= 4; ++step)
        table[step] = Step{1 << (step - 1), 3};
    // A pass count of 0 means without end, so a program playing this file stops only on a signal,
    // a lost device or a limit given on its command line.
    return sequenceText(table, 0);
}

// The real pellago-play on COM3, mapped to a pseudo-terminal the test reads.
class PlayProgram : public testing::Test {
protected:
    // Runs before each test body, so the environment is in place by the time a program is spawned.
    // The port folder is also read in this process by the test that builds a PlayRun itself.
    void SetUp() override
    {
        ::setenv("PELLAGO_PORT_DIR", ports.path().c_str(), 1);
        // The player's own folders, never the tester's: its wear counts above all.
        for (const char* variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            ::setenv(variable, home.path().c_str(), 1);
        // COM3 exists from the start of each test. A test that needs it to lead elsewhere calls
        // map again.
        map(line);
    }
    void TearDown() override
    {
        // Environment variables belong to the whole test process, so they are removed lest a later
        // test find paths into folders that are gone.
        for (const char* variable : {"PELLAGO_PORT_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            ::unsetenv(variable);
    }

    // Points COM3 at a terminal by a symbolic link in the port folder. It can be called while a
    // program runs, which is how the reconnect test plugs in a second terminal under the old name.
    void map(const PseudoTerminal& terminal)
    {
        const fs::path entry = ports.path() / "COM3";
        // Creating a symbolic link fails where the name exists, so the old one goes first.
        // Removing acts on the link itself, so it works even when the terminal behind it is gone;
        // on the first call there is nothing to remove and that is no error.
        fs::remove(entry);
        fs::create_symlink(terminal.devicePath(), entry);
    }
    // Writes an input file into the test's own folder and returns its path, ready to be put into
    // an argument list. Later programs in the same test can name it again through files.file
    // without writing it anew.
    std::string file(const std::string& name, const std::string& bytes)
    {
        WriteBytes(files.file(name), bytes);
        return files.file(name);
    }
    // Whether a new opener could take the device now, as a second copy would.
    bool portIsFree() const
    {
        // Non-blocking, so that the open cannot wait for a carrier, and without making the
        // terminal the test's controlling one.
        const int fd = ::open(line.devicePath().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        // The lock is asked for without waiting: while another open description holds it the call
        // fails at once and the port counts as taken. A failed open counts as not free as well.
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        // Closing the descriptor has already given up the probe's own lock, so asking does not
        // itself keep the port busy for the next opener.
        return free;
    }

    // Stands in for the system's port folder and holds the COM3 link.
    TempFolder ports;
    // The input files of a test: sequences, rules, schedules, and names deliberately left without
    // a file.
    TempFolder files;
    // Where spawned programs' captured output goes, kept apart from the input files.
    TempFolder outputs;
    // Serves as the state, config and data home at once, so the sequence library is looked for
    // beneath it as well.
    TempFolder home;
    // The test keeps both ends: it reads the far end as the board would, and uses the device end
    // to stall the line or to take it away.
    PseudoTerminal line;
};

// One command format with the three commands that the two-pass sequence needs in it.
struct VariantCase {
    const char* name;
    // Only "--hex" changes the argument list. The decimal case names an option that is given
    // anyway, so it runs with the default format.
    const char* option;
    std::vector<std::string> commands; // relays 1 and 8, relay 2, all off
};

// The same masks in both notations: relays 1 and 8 are 129 in decimal and 81 in hexadecimal.
const VariantCase kVariants[] = {
    {"Decimal", "--com", {"@00 WR 129\r", "@00 WR 2\r", "@00 WR 0\r"}},
    {"Hex", "--hex", {"@01 WR 81\r", "@01 WR 02\r", "@01 WR 00\r"}},
};

class PlayVariants : public PlayProgram, public testing::WithParamInterface<VariantCase> {};

TEST_P(PlayVariants, PlaysEachCommandOnItsTickThenReleasesThePort)
{
    // The decimal form is the default, so these arguments serve both variants and the hexadecimal
    // one merely puts its option in front.
    std::vector<std::string> arguments{"--com", "3", "--verbose", file("two.seq", twoPassFile())};
    if (std::string(GetParam().option) == "--hex")
        arguments.insert(arguments.begin(), "--hex");
    SpawnedProgram play(PELLAGO_PLAY_PATH, arguments, outputs);
    // Six arrivals are the greeting, two steps in each of two passes, and the final all-off.
    // Recording ends as soon as they are in; the five seconds are only the limit.
    const auto arrivals = RecordFarEnd(line.farEnd(), std::chrono::milliseconds(5000),
                                       [](const auto& got) { return got.size() >= 6; });
    ASSERT_EQ(arrivals.size(), 6u);
    const auto& c = GetParam().commands;
    // Step 1 lasts 3 ticks and step 2 lasts 2, counted from tick 1: 1 + 3 = 4, 4 + 2 = 6, 6 + 3 =
    // 9 and 9 + 2 = 11, where everything goes off.
    const std::vector<Arrival> expected{{0, "Open Port"}, {0, c[0]}, {4, c[1]}, {6, c[0]}, {9, c[1]}, {11, c[2]}};
    // The first command, not the greeting, is tick 0, so the time between opening the port and
    // starting the show does not shift the other ticks.
    EXPECT_EQ(OnTicks(arrivals, arrivals[1].when), expected);
    EXPECT_EQ(play.exitStatus(), 0) << play.errors();
    EXPECT_TRUE(portIsFree());
    EXPECT_EQ(play.errors(), "");
    // Not a terminal: one plain line for each event, and with --verbose for each command sent.
    const std::string log = play.output();
    // The log shows the carriage return escaped, so the expected command is passed through the
    // same escaping before the search.
    EXPECT_NE(log.find("tick 4  step 2  sent \"" + escapedBytes(c[1]) + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("  pass 2 of 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("played 2 passes; 5 commands sent; COM3 released"), std::string::npos) << log;
}

TEST(LiveLine, SaysThePassWhilePlayingAndStoppedWhileNot)
{
    // RelaySet(5) is bits 1 and 3, and the countdown is in ticks, so 4 must read as 0.4 s. The
    // empty board text and the zero caughtUp must leave no trace in the line.
    const Progress::Status playing{.playing = true, .pass = 2, .passes = 3, .step = 4, .relays = RelaySet(5), .countdown = 4,
                                   .frames = {.sent = 9}, .caughtUp = 0, .port = "COM3 open", .board = "", .relayCount = 4};
    // Pass, step and countdown keep their old values on purpose: the stopped line has to leave
    // them out because of the playing flag alone, while the count sent and the port stay.
    Progress::Status stopped = playing;
    stopped.playing = false;
    stopped.relays = RelaySet();
    const std::string lamps = relayLamps(RelaySet(5), 4);
    EXPECT_EQ(Progress::liveLine(playing), "pass 2 of 3  step 4  " + lamps + " 0.4 s left  9 sent  COM3 open");
    EXPECT_EQ(Progress::liveLine(stopped), "stopped  " + relayLamps(RelaySet(), 4) + "  9 sent  COM3 open");
}

TEST_F(PlayProgram, OnePassIsSaidAsOnePass)
{
    // --repeat overrides the two passes stored in the file. One pass is two steps and the final
    // all-off, hence 3 commands, and the word must be "pass" in the singular.
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", "--repeat", "1", file("two.seq", twoPassFile())}, outputs);
    EXPECT_EQ(play.exitStatus(), 0) << play.errors();
    EXPECT_NE(play.output().find("played 1 pass; 3 commands sent; COM3 released"), std::string::npos) << play.output();
}

TEST_F(PlayProgram, WithoutVerboseTheLogHoldsEventsOnly)
{
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", file("two.seq", twoPassFile())}, outputs);
    EXPECT_EQ(play.exitStatus(), 0) << play.errors();
    std::string log = play.output();
    // Without the timestamps: each line starts with "YYYY-MM-DD HH:MM:SS.mmm  ".
    std::string events;
    // Walks the log line by line. The timestamp with its two spaces is 10 + 1 + 12 + 2 = 25
    // characters, and the + 1 in the length keeps the newline, so the pieces join into text that
    // can be compared whole.
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        const std::string event = log.substr(start + 25, end - start - 25 + 1);
        // A note on the show's priority comes where the system gives it none (a normal user).
        if (!event.starts_with("note: "))
            events += event;
        start = end + 1;
    }
    // The comparison is of the whole text, so an extra line, such as one for a command sent, fails
    // the test just as a missing one does.
    EXPECT_EQ(events, "COM3 open\n"
                      "playing two.seq, 2 passes, from the command line\n"
                      "pass 1 of 2\n"
                      "pass 2 of 2\n"
                      "played 2 passes; 5 commands sent; COM3 released\n");
}

INSTANTIATE_TEST_SUITE_P(Variants, PlayVariants, testing::ValuesIn(kVariants), CaseName());

// A signal that ends the show and the exit status it must give, which is 128 plus the signal's
// number, as shells report it: 128 + 2 = 130 for SIGINT.
struct SignalCase {
    const char* name;
    int signalNumber;
    int status;
};

const SignalCase kSignals[] = {{"CtrlC", SIGINT, 130}, {"Sigterm", SIGTERM, 143}, {"Sighup", SIGHUP, 129}};

class StopSignals : public PlayProgram, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignals, SendTheStopCommandAndFreeThePort)
{
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", file("endless.seq", endlessFile())}, outputs);
    // The greeting, step 1 on tick 0 and step 2 on tick 4. The next command is due on tick 7, so a
    // signal sent right now has about 0.3 s in which the stop command should be the next thing on
    // the line.
    auto arrivals = RecordFarEnd(line.farEnd(), std::chrono::milliseconds(3000),
                                 [](const auto& got) { return got.size() >= 3; });
    ASSERT_EQ(arrivals.size(), 3u);
    play.signal(GetParam().signalNumber);
    arrivals = RecordFarEnd(line.farEnd(), std::chrono::milliseconds(1000), [](const auto& got) { return !got.empty(); });
    ASSERT_EQ(arrivals.size(), 1u);
    // The stop command is written "00", whereas a sequence that ends by itself sends "@00 WR 0".
    // The two zeros therefore show that the signal caused it.
    EXPECT_EQ(arrivals[0].bytes, "@00 WR 00\r");
    // Waits for the program to end, so the look at the port that follows does not race with its
    // exit.
    EXPECT_EQ(play.exitStatus(), GetParam().status);
    EXPECT_TRUE(portIsFree()) << "a second opener can take the port at once";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, testing::ValuesIn(kSignals), CaseName());

// Every tick begins a step: one command, and with --verbose one log line, each tick.
std::string everyTickFile()
{
    // A length of 0 still takes up one tick, and the mask is the same each time, so this also
    // relies on commands being sent when no relay changes. The tests use it as a steady beat of
    // ten commands a second.
    StepTable table;
    table[1] = Step{1, 0};
    return sequenceText(table, 0);
}

// Nobody reads the log: the pipe fills and stays full. The show goes on on its schedule, and
// SIGTERM still sends the stop command and ends the program.
TEST_F(PlayProgram, OutputNobodyReadsNeverHoldsUpTheShowOrTheStop)
{
    int ends[2];
    // Close-on-exec keeps stray copies of both ends out of the child. It matters most for the read
    // end, which the child should not hold itself.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Stays open to the end of the test although nothing is read from it. Were it closed, the
    // program's writes would fail with a broken pipe instead of meeting a full one, which is
    // another case.
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    ::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096); // full after about six seconds of log lines
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", "--verbose", file("ticks.seq", everyTickFile())}, outputs,
                        writeEnd.get());
    // The child has its own copy of the write end by now, so the test gives up this one.
    writeEnd.reset();
    // The condition is never true, so the recording takes the full nine seconds: long enough for
    // the pipe to fill and for the show to go on for some seconds after that.
    const auto arrivals = RecordFarEnd(line.farEnd(), std::chrono::milliseconds(9000), [](const auto&) { return false; });
    ASSERT_GE(arrivals.size(), 60u);
    const auto last = arrivals.back().when;
    // Counts the commands in the two seconds up to the last arrival. At one every 100 ms about 20
    // fit, and 18 allows for a little jitter.
    const auto lateOnes = std::count_if(arrivals.begin(), arrivals.end(), [&](const TimedArrival& arrival) {
        return last - arrival.when < std::chrono::seconds(2);
    });
    EXPECT_GE(lateOnes, 18) << "commands still go out every tick with the log unread";
    // The count above is taken back from the last arrival, so a show that had halted early could
    // still satisfy it. This makes sure that the last command came just now.
    EXPECT_LT(std::chrono::steady_clock::now() - last, std::chrono::milliseconds(500));

    play.signal(SIGTERM);
    // Ordinary commands may still arrive between the signal and the stop, so the condition looks
    // at the latest arrival rather than at the first.
    const auto stop = RecordFarEnd(line.farEnd(), std::chrono::milliseconds(1500),
                                   [](const auto& got) { return !got.empty() && got.back().bytes == "@00 WR 00\r"; });
    ASSERT_FALSE(stop.empty());
    EXPECT_EQ(stop.back().bytes, "@00 WR 00\r");
    // The limit is part of what is tested: a program waiting for its log to drain would not end
    // within it, since the pipe is still full.
    EXPECT_EQ(play.exitStatus(std::chrono::milliseconds(4000)), 143) << "it ends although its last lines cannot leave";
    EXPECT_TRUE(portIsFree());
}

// Two ending signals microseconds apart: the second must not cut short the first one's stop.
TEST_F(PlayProgram, TwoSignalsAtOnceStillSendTheStopCommand)
{
    // What happens depends on how closely the two signals land, so it is tried several times. Each
    // run plays on the same COM3 and waits for its program to exit before the next one starts.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", file("endless.seq", endlessFile())}, outputs);
        // Two arrivals, the greeting and the first command, show that the port is open and the
        // show is running, so the signals do not fall into the start-up.
        ASSERT_EQ(RecordFarEnd(line.farEnd(), std::chrono::milliseconds(3000), [](const auto& got) { return got.size() >= 2; })
                      .size(),
                  2u);
        ::kill(play.pid(), SIGINT);
        ::kill(play.pid(), SIGHUP);
        const auto stop = RecordFarEnd(line.farEnd(), std::chrono::milliseconds(1500),
                                       [](const auto& got) { return !got.empty() && got.back().bytes == "@00 WR 00\r"; });
        ASSERT_FALSE(stop.empty());
        EXPECT_EQ(stop.back().bytes, "@00 WR 00\r");
        // Both are pending at once, and the system hands over the lower number (SIGHUP) first.
        const int status = play.exitStatus();
        // Either signal may be the one that decides the status, so both 129 and 130 are right.
        // What may not vary is the stop command checked above.
        EXPECT_TRUE(status == 129 || status == 130) << status;
    }
}

// A device that takes no bytes: every command's write times out. The log says so, and says
// when the device takes commands again; nothing that was lost is logged as sent.
TEST_F(PlayProgram, WritesThatTimeOutAreLoggedAsLost)
{
    // One command a tick gives the stalled period many writes to lose, and --verbose gives each of
    // them its own log line to look for.
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", "--verbose", file("ticks.seq", everyTickFile())}, outputs);
    ASSERT_EQ(RecordFarEnd(line.farEnd(), std::chrono::milliseconds(3000), [](const auto& got) { return got.size() >= 2; })
                  .size(),
              2u);
    ::tcflow(line.deviceFd(), TCOOFF);
    // Output on the terminal is suspended for 2.5 s, about 25 ticks, so that writes run into their
    // time limit instead of merely being delayed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ::tcflow(line.deviceFd(), TCOON);
    // The result is not wanted. The second of reading takes bytes off the line once output flows
    // again and gives the program time to notice and log it before the signal ends the show.
    RecordFarEnd(line.farEnd(), std::chrono::milliseconds(1000), [](const auto&) { return false; });
    play.signal(SIGTERM);
    EXPECT_EQ(play.exitStatus(), 143);
    // Read only after the exit status, so the log is complete.
    const std::string log = play.output();
    // The carriage return shows as a backslash and an r because the log escapes it; the C++
    // literal doubles that backslash.
    EXPECT_NE(log.find("lost (write failed) \"@00 WR 1\\r\""), std::string::npos) << log;
    EXPECT_NE(log.find("  a write to COM3 timed out or failed: commands are lost until it takes bytes again\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  COM3 takes commands again\n"), std::string::npos) << log;
}

TEST_F(PlayProgram, ALostDeviceEndsWithStatusThree)
{
    // Run without --reconnect, so losing the port has to end the program instead of starting a
    // wait for its return.
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", file("endless.seq", endlessFile())}, outputs);
    ASSERT_EQ(RecordFarEnd(line.farEnd(), std::chrono::milliseconds(3000), [](const auto& got) { return got.size() >= 2; })
                  .size(),
              2u);
    // Closing the far end hangs up the terminal, which to the program looks like an adapter pulled
    // out. The test's own device descriptor is closed too, so that the test no longer keeps the
    // old terminal open.
    line.closeFarEnd();
    line.closeDeviceEnd();
    EXPECT_EQ(play.exitStatus(), 3);
    EXPECT_EQ(play.errors(), "pellago-play: Lost the connection to COM3.\n");
}

// The adapter is pulled out and plugged back in as another terminal under the same name: the
// board is greeted and set to the step in force at once, and the schedule never moved.
TEST_F(PlayProgram, WithReconnectTheBoardIsBackInStepOnItsOriginalSchedule)
{
    // The same sequence as in the lost-device test, but --reconnect turns the loss into a gap in
    // the show.
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", "--reconnect", file("endless.seq", endlessFile())}, outputs);
    // Each wait ends as soon as what it waits for has come; the bounds are for a busy machine.
    const auto before = RecordFarEnd(line.farEnd(), std::chrono::milliseconds(10000),
                                     [](const auto& got) { return got.size() >= 3; });
    ASSERT_EQ(before.size(), 3u);
    // The first command is tick 0 of the schedule. It is kept from before the break, so later
    // arrivals on another terminal can be measured against the original timing.
    const auto start = before[1].when;
    line.closeFarEnd();
    line.closeDeviceEnd();
    // Seven ticks pass without a device, more than two whole steps. A schedule that paused while
    // the port was gone would show up as shifted ticks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    PseudoTerminal replugged;
    map(replugged);
    // Five arrivals: the greeting, the command for the step in force, and three steps that begin
    // on time afterwards.
    const auto after = RecordFarEnd(replugged.farEnd(), std::chrono::milliseconds(15000),
                                    [](const auto& got) { return got.size() >= 5; });
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0].bytes, "Open Port");
    // Steps of 3 ticks, relays 1, 2, 3, 4 in turn: the command in force follows the greeting.
    const std::vector<std::string> cycle{"@00 WR 1\r", "@00 WR 2\r", "@00 WR 4\r", "@00 WR 8\r"};
    const auto ticks = OnTicks(after, start);
    // The tick on which the board came back depends on when the program found the port, so the
    // expected command is worked out from it and not fixed in advance.
    const long inForce = ticks[1].tick;
    // Tick 11 gives (11 - 1) / 3 = 3, the fourth command; tick 14 gives 13 / 3 = 4, and 4 % 4 = 0
    // is the first again. The subtraction is there because steps are counted from tick 1.
    EXPECT_EQ(ticks[1].bytes, cycle[static_cast<std::size_t>((inForce - 1) / 3 % 4)]);
    EXPECT_EQ(ticks[1].tick, ticks[0].tick) << "the board is back in step within the tick it returns on";
    EXPECT_GT(ticks[2].tick, ticks[1].tick) << "one command on the return, not a superseded one and then the next";
    // Begins at index 2: the greeting and the catching-up command may fall in the middle of a
    // step, and only the commands after them must sit on a step's first tick.
    for (std::size_t i = 2; i < ticks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ticks[i].tick % 3, 1) << "a step begins on ticks 1, 4, 7, ... of the original schedule";
        EXPECT_EQ(ticks[i].bytes, cycle[static_cast<std::size_t>((ticks[i].tick - 1) / 3 % 4)]);
    }
    play.signal(SIGINT);
    EXPECT_EQ(play.exitStatus(), 130);
    EXPECT_NE(play.output().find("COM3 open again"), std::string::npos) << play.output();
}

// Refused before anything reaches the line: exact message and status, the line silent.
struct Refusal {
    const char* name;
    // A function rather than a list, because the paths lie in temporary folders that exist only
    // once a test's fixture has been made, while the table is built before that.
    std::function<std::vector<std::string>(PlayProgram&)> arguments;
    int status;
    // May hold %FILE% and %FOLDER%, which the test replaces with the last argument and its parent
    // folder.
    std::string errors;
};

// The using declarations make the protected helpers public for the table's lambdas. Those take a
// PlayProgram because this class is not yet declared where Refusal is; their cast down is valid
// since the test passes itself, a Refusals.
class Refusals : public PlayProgram, public testing::WithParamInterface<Refusal> {
public:
    using PlayProgram::file;
    using PlayProgram::files;
};

// Follows the message when the command line is at fault, with status 64. Errors about the sequence
// file itself have status 1 and come without it.
const char* const kHint = "Try 'pellago-play --help' for more information.\n";

// A case with %FILE% needs the sequence file as its last argument, since that is what the marker
// becomes. NotARegularFile names a missing device as well and still expects the file's error, so
// the file has to be looked at before the port.
const Refusal kRefusals[] = {
    {"MissingFile",
     [](PlayProgram& t) { return std::vector<std::string>{"--com", "3", static_cast<Refusals&>(t).files.file("no.seq")}; },
     1, "pellago-play: %FILE%: File not found.\n"},
    {"MissingFolder",
     [](PlayProgram& t) { return std::vector<std::string>{"--com", "3", static_cast<Refusals&>(t).files.file("no/x.seq")}; }, 1,
     "pellago-play: %FILE%: File not found: there is no folder %FOLDER%.\n"},
    {"NotASequenceFile",
     [](PlayProgram& t) {
         // The quotation is cut after 60 characters: "# The pump: " is 12 of them, which leaves 48
         // of the 200 letters before the dots.
         return std::vector<std::string>{"--com", "3", static_cast<Refusals&>(t).file("pump.rules", "# The pump: " + std::string(200, 'p') + "\n")};
     },
     1, "pellago-play: %FILE%: '# The pump: " + std::string(48, 'p') + "...' is not a valid integer value, so it is no sequence file.\n"},
    {"BadStepLine",
     [](PlayProgram& t) {
         // The first line is good, so this fails inside a step, and the message quotes only the
         // field that is wrong, not the line.
         return std::vector<std::string>{"--com", "3", static_cast<Refusals&>(t).file("bad.seq", "0\r\n1 1 x 1\r\n")};
     },
     1, "pellago-play: %FILE%: 'x' is not a valid integer value.\n"},
    {"NotARegularFile",
     [](PlayProgram&) { return std::vector<std::string>{"--device", "/dev/no-such-tty", "/dev/null"}; }, 1,
     "pellago-play: /dev/null: File access denied.\n"},
    {"BadRepeat", [](PlayProgram&) { return std::vector<std::string>{"--com", "3", "--repeat", "1.5", "x.seq"}; },
     64, std::string("pellago-play: '1.5' is not a valid integer value.\n") + kHint},
    {"UnknownOption", [](PlayProgram&) { return std::vector<std::string>{"--loop", "x.seq"}; }, 64,
     std::string("pellago-play: unknown option '--loop'.\n") + kHint},
    {"ControlCharactersInAnOption", [](PlayProgram&) { return std::vector<std::string>{"--com", "3\x1b]0;owned\x07\n", "x.seq"}; },
     64, std::string("pellago-play: --com takes a port number from 1 to 10, not '3\\x1B]0;owned\\x07\\x0A'.\n") + kHint},
    {"ControlCharactersFromTheFile",
     [](PlayProgram& t) {
         // Bytes from a file reach the user's terminal in the message, so the escape character has
         // to appear as text. The lines end in a bare line feed here, and the whole content is
         // quoted as one value with the line feeds escaped too.
         return std::vector<std::string>{"--com", "3", static_cast<Refusals&>(t).file("esc.seq", "\x1b[2J0\n1 1 1 1\n")};
     },
     1, "pellago-play: %FILE%: '\\x1B[2J0\\x0A1 1 1 1\\x0A' is not a valid integer value.\n"},
    {"NoPort", [](PlayProgram&) { return std::vector<std::string>{"x.seq"}; }, 64,
     std::string("pellago-play: give the port: --com N or --device PATH.\n") + kHint},
    {"ComOutOfRange", [](PlayProgram&) { return std::vector<std::string>{"--com", "0", "x.seq"}; }, 64,
     std::string("pellago-play: --com takes a port number from 1 to 10, not '0'.\n") + kHint},
};

TEST_P(Refusals, GiveTheExactMessageAndStatusAndSendNothing)
{
    // The lambda may write the input file while it builds the list, so it has to run before the
    // program is spawned.
    const std::vector<std::string> arguments = GetParam().arguments(*this);
    SpawnedProgram play(PELLAGO_PLAY_PATH, arguments, outputs);
    EXPECT_EQ(play.exitStatus(), GetParam().status);
    std::string expected = GetParam().errors;
    // Replaces one occurrence; 6 and 8 are the lengths of the two markers. A case without a marker
    // is compared as it stands.
    if (const std::size_t at = expected.find("%FILE%"); at != std::string::npos)
        expected.replace(at, 6, arguments.back());
    if (const std::size_t at = expected.find("%FOLDER%"); at != std::string::npos)
        expected.replace(at, 8, fs::path(arguments.back()).parent_path().string());
    EXPECT_EQ(play.errors(), expected);
    // The program has exited by now, so anything it had sent would already be waiting on the line;
    // the 100 ms are a margin.
    EXPECT_EQ(line.read(std::chrono::milliseconds(100)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, testing::ValuesIn(kRefusals), CaseName());

TEST_F(PlayProgram, AHeldPortIsRefusedAndNothingIsWritten)
{
    // The test plays the other program: it opens the port and keeps the lock until the refusal has
    // been checked. Closing the descriptor too early would let the player start.
    const int holder = ::open(line.devicePath().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--com", "3", file("two.seq", twoPassFile())}, outputs);
    EXPECT_EQ(play.exitStatus(), 2);
    EXPECT_EQ(play.errors(), "pellago-play: Cannot connect to COM3: in use by another program.\n");
    EXPECT_EQ(line.read(std::chrono::milliseconds(100)), "");
    ::close(holder);

    // A path that does not exist has the same status 2 but its own reason, and the message names
    // the path given, where a --com port is named COM3.
    SpawnedProgram byPath(PELLAGO_PLAY_PATH, {"--device", files.file("gone"), file("two.seq", twoPassFile())}, outputs);
    EXPECT_EQ(byPath.exitStatus(), 2);
    EXPECT_EQ(byPath.errors(), "pellago-play: Cannot connect to " + files.file("gone") + ": there is no such device.\n");
    // A pseudo-terminal's driver has no RS-485 mode: said, and nothing written.
    SpawnedProgram rs485(PELLAGO_PLAY_PATH, {"--com", "3", "--rs485", file("two.seq", twoPassFile())}, outputs);
    EXPECT_EQ(rs485.exitStatus(), 2);
    EXPECT_EQ(rs485.errors(), "pellago-play: Cannot connect to COM3: its driver has no RS-485 mode (--rs485); leave it out for a "
                              "converter that switches by itself.\n");
    EXPECT_EQ(line.read(std::chrono::milliseconds(100)), "");
    // An empty regular file can be opened, so this gets past the missing-device case and has to be
    // refused because it is no terminal.
    WriteBytes(files.file("plain"), "");
    SpawnedProgram notSerial(PELLAGO_PLAY_PATH, {"--device", files.file("plain"), file("two.seq", twoPassFile())}, outputs);
    EXPECT_EQ(notSerial.exitStatus(), 2);
    EXPECT_EQ(notSerial.errors(), "pellago-play: Cannot connect to " + files.file("plain") + ": it is no serial port.\n");
}

// One device under two names is one port: refused before either name is opened or written to.
TEST_F(PlayProgram, OneDeviceUnderTwoNamesIsRefusedBeforeAnythingIsWritten)
{
    const std::string device = line.devicePath();
    // For a terminal /dev/pts/5 this gives /dev//pts/5: other text, the same device.
    const std::string doubled = "/dev//" + device.substr(std::string("/dev/").size());
    // For /dev/pts/5 this gives /dev/pts/../pts/5, so comparing the names as text, or only merging
    // slashes, would not find the match.
    const std::string roundabout = fs::path(device).parent_path().string() + "/../" +
                                   fs::path(device).parent_path().filename().string() + "/" + fs::path(device).filename().string();
    fs::create_symlink(device, files.file("link"));
    const std::string sequence = file("two.seq", twoPassFile());
    // Pairs of names for the one device: the COM3 link, a doubled slash, a way round through the
    // parent folder, and a link of another name. The plain path comes first or second, so the
    // order must not matter.
    const std::vector<std::string> alike[] = {
        {"--com", "3", "--device", device, sequence},
        {"--device", doubled, "--device", device, sequence},
        {"--device", device, "--device", roundabout, sequence},
        {"--device", files.file("link"), "--device", device, sequence},
    };
    for (const std::vector<std::string>& arguments : alike) {
        SpawnedProgram play(PELLAGO_PLAY_PATH, arguments, outputs);
        EXPECT_EQ(play.exitStatus(), 64) << arguments[1];
        // Whatever names were given, the message shows the plain device path. It is a usage error,
        // so the status is 64 and not the 2 of a port that fails to open.
        EXPECT_EQ(play.errors(), "pellago-play: port 2 is port 1 again: both are " + device + ".\n" + kHint) << arguments[1];
    }
    EXPECT_EQ(line.read(std::chrono::milliseconds(100)), "") << "nothing was written";

    // Two different devices whose names lead to the same wear file name. Neither exists, and the
    // refusal still has to be about the wear file, so it comes before an attempt to open them.
    SpawnedProgram clash(PELLAGO_PLAY_PATH, {"--device", files.file("x/p"), "--device", files.file("x-p"), sequence}, outputs);
    EXPECT_EQ(clash.exitStatus(), 64);
    const std::string wearFile = WearFile::fileNameFor(files.file("x-p"));
    EXPECT_EQ(clash.errors(), "pellago-play: ports 1 and 2 would count their relays' wear in one file, " + wearFile +
                                  "; give one of them by another name.\n" + kHint);
}

// A board too slow for a tick is noted before the port opens; with several, the note names its port.
TEST_F(PlayProgram, ABoardSlowerThanATickIsNotedByItsPort)
{
    // Eight frames of 4 bytes are 32 bytes, at 10 bits each 33.3 ms at 9600 baud; the seven gaps
    // between them add 70 ms. That makes 103 ms, just over a tick.
    const std::string slow = "a change of every relay is 8 lcus frames, 103 ms at 9600 baud with 10 ms gaps: longer than a "
                             "tick (100 ms), so such changes lag the ticks; playing anyway\n";
    // In the second case port 1 has 4 relays, which take about 47 ms and earn no note. Port 2 is
    // left at 8, so exactly one note is expected, and it carries the port's number.
    const struct {
        std::vector<std::string> portOptions;
        std::vector<std::string> notes;
    } cases[] = {
        {{"--device", files.file("gone"), "--board", "lcus", "--frame-gap", "10"}, {"note: " + slow}},
        {{"--device", files.file("gone"), "--board", "lcus", "--relays", "4", "--frame-gap", "10", "--device",
          files.file("gone2"), "--board", "lcus", "--frame-gap", "10"},
         {"note: port 2: " + slow}},
    };
    for (const auto& [portOptions, notes] : cases) {
        std::vector<std::string> arguments = portOptions;
        arguments.push_back(file("two.seq", twoPassFile()));
        SpawnedProgram play(PELLAGO_PLAY_PATH, arguments, outputs);
        // The devices do not exist, so each run ends with a failed connection. That the note is in
        // the log all the same shows it was written before.
        EXPECT_EQ(play.exitStatus(), 2);
        std::vector<std::string> said;
        std::istringstream log(play.output());
        // Keeps only the lines about frames, without their 25-character timestamps, because the
        // log also has other events that depend on the system.
        for (std::string event; std::getline(log, event);)
            if (event.size() > 25 && event.find("lcus frames") != std::string::npos)
                said.push_back(event.substr(25) + "\n");
        EXPECT_EQ(said, notes);
    }
}

// The check opens no port; it says what the sequence costs and what it breaks, and its exit
// status says whether it breaks a rule. A rules file it cannot take is a usage error.
TEST_F(PlayProgram, TheCheckSaysWhatASequenceCostsItsRelays)
{
    // Both relays on for a tick and off for a tick, so a pass is 0.2 s and 3600 / 0.2 = 18000
    // passes fit into an hour. At one operation a pass, 100000 rated operations last 100000 /
    // 18000 = 5.6 hours.
    StepTable blink;
    blink[1] = Step{0b11, 1};
    blink[2] = Step{0, 1};
    const std::string sequence = file("blink.seq", sequenceText(blink, 0));
    const std::string cost = "a pass: 2 steps, 0.2 s; played without end\n"
                             "relay 1: 1 operation a pass, 18000 an hour; 100000 rated: used up in 5.6 hours\n"
                             "relay 2: 1 operation a pass, 18000 an hour; 100000 rated: used up in 5.6 hours\n";
    // A broken rule gives status 1 with the finding after the costs; a rules file with an error
    // gives 64 and no costs at all. The interlock of relays 1 and 3 passes because relay 3 is not
    // used. The min-off finding names step 1, where relay 2 comes on again after only one tick.
    const struct {
        std::string rules; // none when empty
        int exit;
        std::string output;
        std::string errors;
    } cases[] = {
        {"", 0, cost, ""},
        {"# the motor\nrelay 2 min-off 0.3\n", 1, cost + "Step 1: relay 2 is off for 0.1 s, less than its min-off 0.3 s.\n", ""},
        {"interlock 1 2 gap 0.05\n", 1, cost + "Step 1: relays 1 and 2 are interlocked.\n", ""},
        {"interlock 1 3\n", 0, cost + "no rule broken\n", ""},
        {"relay 1 min-of 0.5\n", 64, "",
         "pellago-play: " + files.file("rules") + ", line 1: 'min-of' is not a setting of a relay: min-on, min-off, max-on or rated.\n"},
    };
    for (const auto& [rules, exit, output, errors] : cases) {
        std::vector<std::string> arguments{"--check", sequence};
        // Each case writes the same file name again, which is why the expected error can name
        // files.file("rules") before the file is there.
        if (!rules.empty())
            arguments.insert(arguments.end(), {"--rules", file("rules", rules)});
        SpawnedProgram check(PELLAGO_PLAY_PATH, arguments, outputs);
        EXPECT_EQ(check.exitStatus(), exit) << rules;
        EXPECT_EQ(check.output(), output) << rules;
        EXPECT_EQ(check.errors(), errors) << rules;
    }
    SpawnedProgram missing(PELLAGO_PLAY_PATH, {"--check", sequence, "--rules", files.file("none")}, outputs);
    EXPECT_EQ(missing.exitStatus(), 64);
    EXPECT_EQ(missing.errors(), "pellago-play: cannot read the rules " + files.file("none") + ".\n");
    // A FIFO in its place is refused at once, never waited on; a byte order mark is no setting.
    ASSERT_EQ(::mkfifo(files.file("fifo").c_str(), 0600), 0);
    SpawnedProgram fifo(PELLAGO_PLAY_PATH, {"--check", sequence, "--rules", files.file("fifo")}, outputs);
    EXPECT_EQ(fifo.exitStatus(), 64);
    EXPECT_EQ(fifo.errors(), "pellago-play: " + files.file("fifo") + " is no rules file: it is not a regular file.\n");
    // The mark stands before the first word of the file. Were it read as part of that word, the
    // interlock line would be refused and the status would be 64.
    SpawnedProgram marked(PELLAGO_PLAY_PATH, {"--check", sequence, "--rules", file("marked", "\xEF\xBB\xBFinterlock 1 3\n")}, outputs);
    EXPECT_EQ(marked.exitStatus(), 0) << marked.errors();
}

// The schedule's next starts, read without playing; a line it cannot take is a usage error.
TEST_F(PlayProgram, NextSaysTheSchedulesStartsAndEnds)
{
    ::setenv("TZ", "UTC", 1);
    const std::string schedule = file("schedule", "# far ahead, so that the test needs no clock\n"
                                                  "play xmas.seq repeat 3 at 2199-12-24 18:00 until 2199-12-24 23:00\n"
                                                  "play eve.seq at 2199-12-31 20:00\n");
    SpawnedProgram next(PELLAGO_PLAY_PATH, {"--schedule", schedule, "--next", "5"}, outputs);
    EXPECT_EQ(next.exitStatus(), 0);
    // The entries come first as they were read, then the coming starts in time order with their
    // weekday and zone. Five starts were asked for, but two single dates yield only two.
    EXPECT_EQ(next.output(), "line 2: 2199-12-24 18:00:00 until 2199-12-24 23:00:00\n"
                             "line 3: 2199-12-31 20:00:00\n"
                             "Tue 2199-12-24 18:00:00 UTC  xmas.seq (line 2) until Tue 2199-12-24 23:00:00 UTC\n"
                             "Tue 2199-12-31 20:00:00 UTC  eve.seq (line 3)\n");
    // What the library lacks is said now, not when its start comes.
    const std::string library = (home.path() / "pellago/sequences").string();
    // The library lies under the data home, which the fixture points at an empty folder, so both
    // names are missing. That is a warning only: the status stays 0.
    EXPECT_EQ(next.errors(), "pellago-play: warning: line 2: xmas.seq is not in the library " + library +
                                 ".\npellago-play: warning: line 3: eve.seq is not in the library " + library + ".\n");
    // Of a long schedule, a few lines and a count.
    std::string seven;
    // Seven entries naming missing files: the first five get a warning each and the other two are
    // summed up in one line.
    for (int entry = 1; entry <= 7; ++entry)
        seven += "play s" + std::to_string(entry) + ".seq at 2199-12-31 20:00\n";
    SpawnedProgram many(PELLAGO_PLAY_PATH, {"--schedule", file("seven", seven), "--next", "1"}, outputs);
    EXPECT_EQ(many.exitStatus(), 0);
    EXPECT_NE(many.errors().find("line 5: s5.seq is not in the library"), std::string::npos) << many.errors();
    EXPECT_EQ(many.errors().find("s6.seq"), std::string::npos) << many.errors();
    EXPECT_NE(many.errors().find("pellago-play: warning: 2 more lines name sequences not in the library.\n"), std::string::npos)
        << many.errors();
    SpawnedProgram sun(PELLAGO_PLAY_PATH, {"--schedule", file("sun", "play a.seq at sunset\n"), "--next", "1"}, outputs);
    EXPECT_EQ(sun.exitStatus(), 64);
    EXPECT_EQ(sun.errors(), "pellago-play: " + files.file("sun") +
                                ", line 1: 'sunset' needs the player's place: give --location LATITUDE,LONGITUDE.\n");
    // A player given a schedule it cannot take does not start, nor touch the port.
    SpawnedProgram refused(PELLAGO_PLAY_PATH, {"--com", "3", "--library", files.path().string(), "--schedule", files.file("sun")}, outputs);
    EXPECT_EQ(refused.exitStatus(), 64);
    // Compared with the message from the --next run above, so both ways of reading a schedule have
    // to refuse it in the same words.
    EXPECT_EQ(refused.errors(), sun.errors());
    ASSERT_EQ(::mkfifo(files.file("fifo").c_str(), 0600), 0);
    SpawnedProgram fifo(PELLAGO_PLAY_PATH, {"--schedule", files.file("fifo"), "--next", "1"}, outputs);
    EXPECT_EQ(fifo.exitStatus(), 64);
    EXPECT_EQ(fifo.errors(), "pellago-play: " + files.file("fifo") + " is no schedule: it is not a regular file.\n");
    SpawnedProgram marked(PELLAGO_PLAY_PATH, {"--schedule", file("marked", "\xEF\xBB\xBFplay eve.seq at 2199-12-31 20:00\n"), "--next", "1"},
                          outputs);
    EXPECT_EQ(marked.exitStatus(), 0) << marked.errors();
    EXPECT_EQ(marked.output(), "line 1: 2199-12-31 20:00:00\nTue 2199-12-31 20:00:00 UTC  eve.seq (line 1)\n");
    SpawnedProgram none(PELLAGO_PLAY_PATH, {"--schedule", files.file("none"), "--next", "1"}, outputs);
    // A missing schedule file counts as an empty schedule, unlike a missing rules file, which is a
    // usage error.
    EXPECT_EQ(none.exitStatus(), 0);
    EXPECT_EQ(none.output(), "no start planned\n");
    ::unsetenv("TZ");
}

TEST_F(PlayProgram, ADryRunPrintsTheTimelineExactly)
{
    SpawnedProgram play(PELLAGO_PLAY_PATH, {"--dry-run", file("two.seq", twoPassFile())}, outputs);
    EXPECT_EQ(play.exitStatus(), 0);
    // The ticks are those the real run shows at the far end, so the two tests hold the printed
    // timeline and the played one together. The last row is step 1 because the end falls where the
    // next pass would have begun.
    EXPECT_EQ(play.output(), "    tick   time (s)  step  sent\n"
                             "       0        0.0     -  \"Open Port\"\n"
                             "       0        0.0     1  \"@00 WR 129\\r\"\n"
                             "       4        0.4     2  \"@00 WR 2\\r\"\n"
                             "       6        0.6     1  \"@00 WR 129\\r\"\n"
                             "       9        0.9     2  \"@00 WR 2\\r\"\n"
                             "      11        1.1     1  \"@00 WR 0\\r\"\n");
    // --repeat 0 overrides the file's two passes and --ticks 5 cuts the show off. The file is the
    // one written for the run above, so that run has to stay first.
    SpawnedProgram limited(PELLAGO_PLAY_PATH, {"--dry-run", "--hex", "--ticks", "5", "--repeat", "0", files.file("two.seq")},
                           outputs);
    EXPECT_EQ(limited.exitStatus(), 0);
    // A show cut short ends with the stop command, and its row has a dash because it belongs to no
    // step.
    EXPECT_EQ(limited.output(), "    tick   time (s)  step  sent\n"
                                "       0        0.0     -  \"Open Port\"\n"
                                "       0        0.0     1  \"@01 WR 81\\r\"\n"
                                "       4        0.4     2  \"@01 WR 02\\r\"\n"
                                "       5        0.5     -  \"@01 WR 00\\r\"\n");
    // Without end and without --ticks: one pass, and a line saying that it repeats.
    SpawnedProgram endless(PELLAGO_PLAY_PATH, {"--dry-run", file("e.seq", endlessFile())}, outputs);
    EXPECT_EQ(endless.exitStatus(), 0);
    // The four steps of 3 ticks take up ticks 1 to 12, so the next pass begins on tick 13.
    EXPECT_EQ(endless.output(), "    tick   time (s)  step  sent\n"
                                "       0        0.0     -  \"Open Port\"\n"
                                "       0        0.0     1  \"@00 WR 1\\r\"\n"
                                "       4        0.4     2  \"@00 WR 2\\r\"\n"
                                "       7        0.7     3  \"@00 WR 4\\r\"\n"
                                "      10        1.0     4  \"@00 WR 8\\r\"\n"
                                "... then the same again from tick 13, without end (--ticks N shows N ticks)\n");
    // Another board's frames, in hexadecimal, exactly as the wire gets them: every relay off as
    // the port opens, then only those that change, each after the 10 ms gap and the 4 bytes
    // before it (4.2 ms at 9600 baud); relay 8 of the sequence has no place on the board.
    SpawnedProgram lcus(PELLAGO_PLAY_PATH, {"--dry-run", "--board", "lcus", "--relays", "2", files.file("two.seq")}, outputs);
    EXPECT_EQ(lcus.exitStatus(), 0);
    // A relay going off is sent before one coming on: on tick 6 relay 2 goes off first and relay 1
    // follows 14 ms later. On tick 11 only relay 2 is still on, so a single frame ends the show.
    EXPECT_EQ(lcus.output(), "relays 8 of this sequence have no place on the 2-relay lcus board; they are left out\n"
                             "    tick   time (s)  step  sent\n"
                             "       0        0.0     -  A0 01 00 A1\n"
                             "              0.014     -  A0 02 00 A2\n"
                             "       0        0.0     1  A0 01 01 A2\n"
                             "       4        0.4     2  A0 01 00 A1\n"
                             "              0.414     2  A0 02 01 A3\n"
                             "       6        0.6     1  A0 02 00 A2\n"
                             "              0.614     1  A0 01 01 A2\n"
                             "       9        0.9     2  A0 01 00 A1\n"
                             "              0.914     2  A0 02 01 A3\n"
                             "      11        1.1     1  A0 02 00 A2\n");
    // With rules, what they let through: relay 1 waits out its 0.3 s off at ticks 3 and 7 while
    // relay 2 keeps its steps; a sequence without end is not said to repeat the same.
    StepTable alternate;
    alternate[1] = Step{1, 1};
    alternate[2] = Step{2, 1};
    const std::string alternating = file("alternate.seq", sequenceText(alternate, 0));
    const std::string rules = file("rules", "relay 1 min-off 0.3\n");
    SpawnedProgram ruled(PELLAGO_PLAY_PATH, {"--dry-run", "--ticks", "8", "--rules", rules, alternating}, outputs);
    EXPECT_EQ(ruled.exitStatus(), 0);
    // Relay 1 goes off on tick 2. On tick 3 it has been off for only 0.1 s, so step 1 sends 0 in
    // place of 1; by tick 5 it has been off for 0.3 s and comes on. Tick 8 has two rows: the step
    // that is due, then the stop at the limit.
    EXPECT_EQ(ruled.output(), "    tick   time (s)  step  sent\n"
                              "       0        0.0     -  \"Open Port\"\n"
                              "       0        0.0     1  \"@00 WR 1\\r\"\n"
                              "       2        0.2     2  \"@00 WR 2\\r\"\n"
                              "       3        0.3     1  \"@00 WR 0\\r\"\n"
                              "       4        0.4     2  \"@00 WR 2\\r\"\n"
                              "       5        0.5     1  \"@00 WR 1\\r\"\n"
                              "       6        0.6     2  \"@00 WR 2\\r\"\n"
                              "       7        0.7     1  \"@00 WR 0\\r\"\n"
                              "       8        0.8     2  \"@00 WR 2\\r\"\n"
                              "       8        0.8     -  \"@00 WR 00\\r\"\n");
    SpawnedProgram ruledEndless(PELLAGO_PLAY_PATH, {"--dry-run", "--rules", rules, alternating}, outputs);
    EXPECT_EQ(ruledEndless.exitStatus(), 0);
    // Only the first pass is listed. The second differs from it, since relay 1 is held off on tick
    // 3, so the closing line must not promise the same again.
    EXPECT_EQ(ruledEndless.output(), "    tick   time (s)  step  sent\n"
                                     "       0        0.0     -  \"Open Port\"\n"
                                     "       0        0.0     1  \"@00 WR 1\\r\"\n"
                                     "       2        0.2     2  \"@00 WR 2\\r\"\n"
                                     "... then again from tick 3, as the rules allow, without end (--ticks N shows N ticks)\n");
    SpawnedProgram modbus(PELLAGO_PLAY_PATH, {"--dry-run", "--board", "modbus", "--ticks", "5", files.file("two.seq")}, outputs);
    EXPECT_EQ(modbus.exitStatus(), 0);
    // Each row is one frame that sets all 8 relays together, so there are no extra rows for the
    // gap between frames as with the lcus board.
    EXPECT_EQ(modbus.output(), "    tick   time (s)  step  sent\n"
                               "       0        0.0     -  01 0F 00 00 00 08 01 00 FE 95\n"
                               "       0        0.0     1  01 0F 00 00 00 08 01 81 3E F5\n"
                               "       4        0.4     2  01 0F 00 00 00 08 01 02 7F 54\n"
                               "       5        0.5     -  01 0F 00 00 00 08 01 00 FE 95\n");
}

// "decimal, hex, ... or devantech", from the formats' table, so that a new format needs no edit here.
std::string everyFormatsName()
{
    std::vector<std::string> names;
    for (const BoardFormat* format : boardFormats())
        names.emplace_back(format->name());
    std::string said = names.front();
    // A comma goes before each further name except the last, which gets "or": a, b and c become
    // "a, b or c". A single name stays alone.
    for (std::size_t at = 1; at < names.size(); ++at)
        said += (at + 1 == names.size() ? " or " : ", ") + names[at];
    return said;
}

// Each --com or --device starts a port; the board options after it are its own; shares follow on.
TEST(PlayOptionsForPorts, SplitTheSequenceOrRefuseWithTheirReason)
{
    struct Accepted {
        std::vector<std::string> arguments;
        std::vector<std::tuple<std::string, std::string, int, int>> ports; // device, format, relays, first relay
    };
    // Without --first-relay a port starts where the one before it ends: 8 relays from 1, 16 from
    // 9, then 9 + 16 = 25. The last case ends exactly on relay 32, the highest a sequence has.
    const Accepted accepted[] = {
        {{"--device", "/dev/a", "--board", "lcus", "--device", "/dev/b", "--board", "modbus", "--relays", "16", "--device", "/dev/c",
          "--board", "devantech", "f"},
         {{"/dev/a", "lcus", 8, 1}, {"/dev/b", "modbus", 16, 9}, {"/dev/c", "devantech", 8, 25}}},
        // Options before the first port are the first port's; a mirror plays the same relays.
        {{"--board", "lcus", "--device", "/dev/a", "--device", "/dev/b", "--board", "lcus", "--first-relay", "1", "f"},
         {{"/dev/a", "lcus", 8, 1}, {"/dev/b", "lcus", 8, 1}}},
        {{"--device", "/dev/a", "--board", "modbus", "--relays", "32", "f"}, {{"/dev/a", "modbus", 32, 1}}},
        {{"--device", "/dev/a", "--board", "lcus", "--relays", "4", "--first-relay", "29", "f"}, {{"/dev/a", "lcus", 4, 29}}},
    };
    for (const auto& [arguments, ports] : accepted) {
        const auto parsed = parsePlayOptions(arguments);
        // The text after the check is evaluated only when the check fails, so the UsageError is
        // read only when the result holds one.
        ASSERT_TRUE(std::holds_alternative<PlayOptions>(parsed)) << std::get<UsageError>(parsed).reason;
        const ShowSettings settings = std::get<PlayOptions>(parsed).showSettings();
        ASSERT_EQ(settings.ports.size(), ports.size()) << arguments.front();
        for (std::size_t index = 0; index < ports.size(); ++index) {
            const auto& [device, format, relays, first] = ports[index];
            EXPECT_EQ(settings.ports[index].device, device);
            EXPECT_EQ(settings.ports[index].format->name(), format);
            EXPECT_EQ(settings.ports[index].board.relays, relays);
            EXPECT_EQ(settings.ports[index].firstRelay, first) << device;
        }
    }
    // Both sides of the limit of 32 relays are tried: 32 + 1 reaches 33, and 8 relays from 30
    // would end at 37. The same name given twice is caught here without the device having to
    // exist.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--device", "/dev/a", "--board", "modbus", "--relays", "32", "--device", "/dev/b", "--board", "lcus", "--relays", "1", "f"},
         "port 2 would play relays 33 to 33, and a sequence has 32"},
        {{"--device", "/dev/a", "--device", "/dev/b", "--device", "/dev/c", "--device", "/dev/d", "--device", "/dev/e", "f"},
         "at most 4 ports play one show, not 5"},
        {{"--device", "/dev/a", "--device", "/dev/b", "--board", "lcus", "--address", "2", "f"},
         "port 2: --address goes with --board modbus"},
        {{"--device", "/dev/a", "--first-relay", "33", "f"}, "--first-relay takes a relay from 1 to 32, not '33'"},
        {{"--device", "/dev/a", "--board", "lcus", "--first-relay", "30", "f"}, "the board would play relays 30 to 37, and a sequence has 32"},
        {{"--device", "/dev/a", "--device", "/dev/a", "f"}, "port 2 is port 1 again"},
    };
    for (const auto& [arguments, reason] : refused) {
        const auto result = parsePlayOptions(arguments);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << reason;
        // The reason is the bare text. The program's name in front and the hint about --help
        // behind are seen only in the output of the whole program.
        EXPECT_EQ(std::get<UsageError>(result).reason, reason);
    }
}

TEST(PlayOptionsForBoards, AreReadOrRefusedWithTheirReason)
{
    const auto parsed =
        parsePlayOptions({"--com", "3", "--board", "modbus", "--relays", "16", "--address", "7", "--frame-gap", "20", "f"});
    ASSERT_TRUE(std::holds_alternative<PlayOptions>(parsed)) << std::get<UsageError>(parsed).reason;
    const auto& options = std::get<PlayOptions>(parsed);
    EXPECT_EQ(options.format().name(), "modbus");
    EXPECT_EQ(options.boardSettings().relays, 16);
    EXPECT_EQ(options.boardSettings().address, 7);
    EXPECT_EQ(options.frameGap(), std::chrono::milliseconds(20));
    // --hex picks a format by itself, without --board.
    EXPECT_EQ(std::get<PlayOptions>(parsePlayOptions({"--dry-run", "--hex", "f"})).format().name(), "hex");
    // A group named twice is kept once, in the order of first mention. No sequence file is given
    // either, which is accepted together with --mqtt.
    const auto grouped = parsePlayOptions(
        {"--mqtt", "mqtt://h", "--group", "street", "--group", "hall", "--group", "street", "--com", "3", "--latency-ms", "40"});
    ASSERT_TRUE(std::holds_alternative<PlayOptions>(grouped)) << std::get<UsageError>(grouped).reason;
    EXPECT_EQ(std::get<PlayOptions>(grouped).groups, (std::vector<std::string>{"street", "hall"}));
    EXPECT_EQ(std::get<PlayOptions>(grouped).showSettings().ports.front().latency, std::chrono::milliseconds(40));
    // A slow RS-485 bus: its own port's, not the other's.
    const auto bus = parsePlayOptions({"--com", "3", "--board", "modbus", "--rs485", "--answer-timeout", "1500", "--com", "4", "f"});
    ASSERT_TRUE(std::holds_alternative<PlayOptions>(bus)) << std::get<UsageError>(bus).reason;
    const ShowSettings busSettings = std::get<PlayOptions>(bus).showSettings();
    EXPECT_TRUE(busSettings.ports[0].rs485);
    EXPECT_EQ(busSettings.ports[0].answerWithin, std::chrono::milliseconds(1500));
    EXPECT_FALSE(busSettings.ports[1].rs485);
    // The second port keeps the default of 200 ms, so an option given for the first port does not
    // carry over to the next one.
    EXPECT_EQ(busSettings.ports[1].answerWithin, std::chrono::milliseconds(200));
    // Values just past a limit are tried, such as 248, 501 and 5, along with negative and
    // non-numeric ones. The message repeats the user's own text, so a number must be refused as it
    // was typed and not after a conversion.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--dry-run", "--board", "relaymaster", "f"}, "--board takes " + everyFormatsName() + ", not 'relaymaster'"},
        {{"--dry-run", "--board", "lcus", "--relays", "3", "f"}, "a lcus board comes with 1, 2, 4, 8 relays, not 3"},
        {{"--dry-run", "--board", "modbus", "--address", "248", "f"}, "--address takes a Modbus unit from 1 to 247, not '248'"},
        {{"--dry-run", "--board", "lcus", "--address", "2", "f"}, "--address goes with --board modbus"},
        {{"--dry-run", "--frame-gap", "x", "f"}, "--frame-gap takes milliseconds from 0 to 1000, not 'x'"},
        {{"--dry-run", "--frame-gap", "-1", "f"}, "--frame-gap takes milliseconds from 0 to 1000, not '-1'"},
        {{"--dry-run", "--frame-gap", "-4294467295", "f"}, "--frame-gap takes milliseconds from 0 to 1000, not '-4294467295'"},
        {{"--check", "--listen", "8080", "f"}, "--check only reads the sequence; leave out --listen, --mqtt, --dry-run and --ticks"},
        {{"--check", "--dry-run", "f"}, "--check only reads the sequence; leave out --listen, --mqtt, --dry-run and --ticks"},
        {{"--check"}, "no sequence file given"},
        {{"--next", "0"}, "--next takes a number of starts from 1 to 1000, not '0'"},
        {{"--next", "2", "f"}, "--next only reads the schedule; leave out the file, --listen, --mqtt, --dry-run, --check and --ticks"},
        {{"--next", "2", "--location", "52.5"},
         "--location takes LATITUDE,LONGITUDE in degrees, north and east positive, such as 52.52,13.40; '52.5' has no longitude from "
         "-180 to 180"},
        {{"--check", "--rules", "", "f"}, "--rules needs a path"},
        {{"--com", "3", "--group", "street", "f"}, "--group needs --mqtt: a group's show comes through the broker"},
        {{"--com", "3", "--mqtt", "mqtt://h", "--group", "a/b"},
         "--group: 'a/b' is no group name: use 1 to 64 letters, digits, '-', '_' or '.'."},
        {{"--dry-run", "--latency-ms", "501", "f"}, "--latency-ms takes milliseconds from 0 to 500, not '501'"},
        {{"--dry-run", "--answer-timeout", "5", "f"}, "--answer-timeout takes milliseconds from 10 to 10000, not '5'"},
        {{"--dry-run", "--rs485=yes", "f"}, "--rs485 takes no value"},
    };
    for (const auto& [arguments, reason] : refused) {
        const auto result = parsePlayOptions(arguments);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << reason;
        EXPECT_EQ(std::get<UsageError>(result).reason, reason);
    }
    EXPECT_EQ(changeLongerThanATick(*findBoardFormat("lcus"), {8, 1}, std::chrono::milliseconds(10)),
              "a change of every relay is 8 lcus frames, 103 ms at 9600 baud with 10 ms gaps: longer than a tick (100 ms), so "
              "such changes lag the ticks; playing anyway");
    // Four frames take about 17 ms and their three gaps 30 ms, well within a tick, so there is
    // nothing to note and the result is empty.
    EXPECT_EQ(changeLongerThanATick(*findBoardFormat("lcus"), {4, 1}, std::chrono::milliseconds(10)), std::nullopt);
    EXPECT_EQ(changeLongerThanATick(*findBoardFormat("modbus"), {32, 1}, std::chrono::milliseconds(4)), std::nullopt);
}

// A dry run whose output cannot be written says so and stops; one whose reader has gone stops
// at once, as a program in a pipeline does.
TEST_F(PlayProgram, ADryRunStopsAtAWriteError)
{
    // The argument after the shell's command text becomes $0, so the file's path reaches the
    // program without being quoted into that text. Writes to /dev/full fail with ENOSPC, which is
    // error 28.
    SpawnedProgram full("/bin/sh", {"-c", std::string(PELLAGO_PLAY_PATH) + " --dry-run \"$0\" > /dev/full", file("two.seq", twoPassFile())},
                        outputs);
    EXPECT_EQ(full.exitStatus(), 74);
    EXPECT_EQ(full.errors(), "pellago-play: I/O error 28.\n");

    // Twenty million ticks take seconds to compute; the reader leaves after the first byte.
    const std::string status = outputs.file("status");
    // Here $0 is the program, $1 the sequence and $2 the status file. A pipeline reports the
    // status of its last command, which is head, so the program's own status is written to a file
    // inside the braces.
    SpawnedProgram closed("/bin/sh",
                          {"-c", "{ \"$0\" --dry-run --repeat 0 --ticks 20000000 \"$1\"; echo $? > \"$2\"; } | head -c 1",
                           PELLAGO_PLAY_PATH, files.file("two.seq"), status},
                          outputs);
    // The time limit carries the test: computing the whole timeline would take longer, so
    // finishing within it shows that the program did not run on without a reader.
    EXPECT_EQ(closed.exitStatus(std::chrono::milliseconds(3000)), 0) << "it stopped when the reader left";
    // 141 is 128 + 13, the shell's way of saying that SIGPIPE ended the program. It is also why
    // there is no error message.
    EXPECT_EQ(ReadBytes(status), "141\n");
    EXPECT_EQ(closed.errors(), "");
}

TEST(PlayOptionsParsing, AcceptsBothFormsAndRefusesTheRest)
{
    // Mixes "--name=value" with "--name value". The double dash ends the options, so a file name
    // that begins with a dash is taken as a file.
    const auto parsed = parsePlayOptions({"--ticks=20", "--device", "/dev/ttyUSB0", "--quiet", "--", "-odd.seq"});
    ASSERT_TRUE(std::holds_alternative<PlayOptions>(parsed));
    const auto& options = std::get<PlayOptions>(parsed);
    EXPECT_EQ(options.ticks, 20);
    EXPECT_EQ(options.ports.front().device, "/dev/ttyUSB0");
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.file, "-odd.seq");

    // The last case is a number too large for the integer type, which gets the same message as
    // text that is no number at all instead of being cut down to some other count.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--com", "3", "--com", "3", "f"}, "port 2 is port 1 again"},
        {{"--ticks", "0", "--dry-run", "f"}, "--ticks takes a whole number of ticks from 1 up, not '0'"},
        {{"--hex=1", "f"}, "--hex takes no value"},
        {{"--com"}, "--com needs a value"},
        {{"--dry-run", "a", "b"}, "one sequence file at a time, not 2"},
        {{"--repeat", "99999999999", "--dry-run", "f"}, "'99999999999' is not a valid integer value"},
    };
    for (const auto& [arguments, reason] : refused) {
        const auto result = parsePlayOptions(arguments);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << reason;
        EXPECT_EQ(std::get<UsageError>(result).reason, reason);
    }
}

} // namespace

namespace {

TEST(DeadlineTicksWithoutATimer, RefuseWithTheSystemsReason)
{
    // This has to come before the descriptors are used up, since the sanitizers could not work
    // after that.
    if (kUnderSanitizers)
        GTEST_SKIP() << "the sanitizers' runtime needs free descriptors of its own";
    const std::string said = RunWithoutFreeDescriptors([] {
        try {
            // The constructor has to get its timer from the kernel as a descriptor. With none free
            // it must throw here, so that no object without a working timer comes to exist.
            DeadlineTicks ticks;
        } catch (const UserError& error) {
            return error.message();
        }
        // Reached only when nothing was thrown; the comparison below then fails with a readable
        // text.
        return std::string("no error");
    });
    EXPECT_EQ(said, "Cannot keep time: the kernel's timer failed (Too many open files)");
}

} // namespace

namespace {

// Ctrl+C while a long file loads: the run ends without opening, greeting or setting the board.
TEST_F(PlayProgram, ASignalBeforeThePortIsOpenLeavesThePortUntouched)
{
    int argc = 1;
    char name[] = "pellago-play";
    char* argv[] = {name, nullptr};
    // Qt keeps references to argc and argv, so both are locals that outlive the application
    // object. It is made before the run, which lives in this process instead of a child.
    QCoreApplication application(argc, argv);
    // Declared before the two writers, so it is destroyed after them and the descriptor they were
    // given is still open while they shut down.
    const FileDescriptor nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    BackgroundWriter out(nowhere.get(), 4096, {});
    BackgroundWriter errors(nowhere.get(), 4096, {});
    Progress progress(Progress::Mode::Quiet, Progress::Commands::Quiet, out, errors);
    PlayOptions options;
    // Resolved through the port folder that the fixture put into the environment, so the run would
    // open this test's terminal and not a real port.
    options.ports.front().com = 3;
    options.file = file("two.seq", twoPassFile());
    // Must exist before the signal is raised: with SIGINT left at its default action, raising it
    // would end the whole test process.
    PlayRun run(options, progress);
    ::raise(SIGINT); // as if it came while the file loaded
    // The pending signal is noticed during preparation and becomes 128 + 2 = 130, the same status
    // as for Ctrl+C during a show.
    EXPECT_EQ(run.prepare(), 130);
    // Unlike in the tests that stop a running show, not even the stop command may appear, because
    // the board was never taken over.
    EXPECT_EQ(line.read(std::chrono::milliseconds(200)), "");
    EXPECT_TRUE(portIsFree());
}

} // namespace
