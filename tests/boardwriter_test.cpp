#include "boardformat.h"
#include "boardwriter.h"
#include "commandvariant.h"
#include "escapedbytes.h"
#include "relaycommand.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A line as a socket pair: the writer gets one end, the test reads (or never reads) the other.
struct Line {
    Line()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            writerEnd.reset(ends[0]);
            boardEnd.reset(ends[1]);
            ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        }
    }
    // Everything that arrives until nothing more has come for quiet, or for most in all.
    std::string read(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds most = 3s) const
    {
        std::string bytes;
        pollfd wanted{boardEnd.get(), POLLIN, 0};
        const auto end = Clock::now() + most;
        while (Clock::now() < end && ::poll(&wanted, 1, static_cast<int>(quiet.count())) > 0) {
            char buffer[4096];
            const ssize_t count = ::read(boardEnd.get(), buffer, sizeof buffer);
            if (count <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    }
    // A port that takes no more bytes: the send buffer is full and nobody reads.
    void fill() const
    {
        const int size = 4096;
        ::setsockopt(writerEnd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        const std::string block(4096, 'x');
        while (::write(writerEnd.get(), block.data(), block.size()) > 0) {
        }
    }
    FileDescriptor writerEnd;
    FileDescriptor boardEnd;
};

struct Events {
    std::mutex lock;
    std::vector<std::string> lines;
    BoardWriter::Hooks hooks()
    {
        return {[this](const std::string& line) {
                    const std::lock_guard held(lock);
                    lines.push_back(line);
                },
                {}, {}, {}};
    }
};

const BoardSettings kEight{8, 1};

TEST(BoardWriter, TheStopLeavesBeforeDetachReturns)
{
    Line line;
    BoardWriter writer(decimalFormat(), kEight, 0ms, {});
    writer.attach(line.writerEnd.get(), "COM3");
    writer.want(RelaySet(5));
    EXPECT_EQ(line.read(), "Open Port" + FormatRelayCommand(CommandVariant::Decimal, 5));
    writer.stop();
    writer.detach(2s);
    EXPECT_EQ(line.read(0ms), std::string(StopCommand(CommandVariant::Decimal))) << "on the line before detach returned";
}

// One relay a frame, with a gap between frames: a state handed over while an older one is going
// out is gone to at once, and the older one's remaining frames are never sent.
TEST(BoardWriter, AStateThatComesWhileAnOlderGoesOutCutsItShort)
{
    Line line;
    const BoardSettings four{4, 1};
    BoardWriter writer(lcusFormat(), four, 10ms, {});
    writer.attach(line.writerEnd.get(), "COM3");
    writer.want(RelaySet(0));
    ASSERT_EQ(line.read().size(), 16u) << "every relay once, when the port opens";
    writer.want(RelaySet(0b1111));
    writer.want(RelaySet(0));
    const auto began = Clock::now();
    writer.detach(2s);
    EXPECT_LT(Clock::now() - began, 1s) << "the board holds the newest state: nothing is left to wait for";
    const std::string heard = line.read(300ms);
    for (int relay = 2; relay <= 4; ++relay)
        EXPECT_EQ(heard.find(lcusFormat().frames(RelaySet(), RelaySet::only(relay), four).front()), std::string::npos)
            << "relay " << relay << " of the superseded state";
    EXPECT_TRUE(heard.empty() || heard == lcusFormat().frames(RelaySet(), RelaySet(1), four).front() + lcusFormat().frames(RelaySet(1), RelaySet(), four).front())
        << hexBytes(heard);
}

TEST(BoardWriter, ABoardThatNeverAnswersCostsTheStopOneFrameAndOneRetry)
{
    Line line;
    Events events;
    BoardWriter writer(modbusFormat(), kEight, 0ms, events.hooks());
    writer.attach(line.writerEnd.get(), "COM3");
    writer.want(RelaySet(1));
    ASSERT_FALSE(line.read(300ms, 500ms).empty()); // the change and its retry, unanswered
    writer.stop();
    const auto began = Clock::now();
    writer.detach(2s);
    const auto took = Clock::now() - began;
    const std::string stop = modbusFormat().stopFrames(std::nullopt, kEight).front();
    const std::string heard = line.read();
    std::size_t frames = 0;
    for (std::size_t at = heard.find(stop); at != std::string::npos; at = heard.find(stop, at + 1))
        ++frames;
    EXPECT_EQ(frames, 2u) << "the stop and one retry";
    EXPECT_LT(took, 1s) << "detach waits for the stop's one retry, not for more";
    const std::lock_guard held(events.lock);
    EXPECT_EQ(std::count_if(events.lines.begin(), events.lines.end(),
                            [](const std::string& said) { return said.find("did not answer") != std::string::npos; }),
              1)
        << "said once for the episode";
}

// A one-byte-state board at the far end that answers what it is asked to hold, or, while it lies,
// always "all off".
class StateByteBoard {
public:
    explicit StateByteBoard(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~StateByteBoard()
    {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<bool> lying{true};

private:
    void run()
    {
        unsigned char held = 0;
        std::string pending;
        pollfd readable{m_fd, POLLIN, 0};
        while (!m_stop) {
            if (::poll(&readable, 1, 20) <= 0)
                continue;
            char buffer[64];
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(count));
            while (!pending.empty()) {
                const auto command = static_cast<unsigned char>(pending[0]);
                if (command == 0x5C && pending.size() >= 2) {
                    held = static_cast<unsigned char>(pending[1]);
                    pending.erase(0, 2);
                } else if (command == 0x5B) {
                    const char answer = lying ? '\0' : static_cast<char>(held);
                    if (::write(m_fd, &answer, 1) != 1)
                        ADD_FAILURE() << "the board could not answer";
                    pending.erase(0, 1);
                } else if (command != 0x5C) {
                    pending.erase(0, 1);
                } else {
                    break;
                }
            }
        }
    }
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A board that does not follow is said once for the episode, counted every time, and said again
// once it follows: a board that never does cannot fill the log.
TEST(BoardWriter, ABoardThatDoesNotFollowIsSaidOncePerEpisodeAndCountedEveryTime)
{
    Line line;
    Events events;
    const BoardSettings eight{8, 1};
    BoardWriter writer(devantechFormat(), eight, 0ms, events.hooks());
    StateByteBoard board(line.boardEnd.get());
    writer.attach(line.writerEnd.get(), "COM3");
    for (const std::int32_t relays : {1, 2, 3}) {
        writer.want(RelaySet(static_cast<std::uint32_t>(relays)));
        const auto end = Clock::now() + 5s;
        while (writer.counters().mismatches < relays && Clock::now() < end)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(writer.counters().mismatches, 3);
    board.lying = false;
    writer.want(RelaySet(4));
    const auto end = Clock::now() + 5s;
    const auto said = [&](const std::string& what) {
        const std::lock_guard held(events.lock);
        return std::count_if(events.lines.begin(), events.lines.end(),
                             [&](const std::string& text) { return text.find(what) != std::string::npos; });
    };
    while (said("holds what was sent again") == 0 && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(said("does not hold what was sent"), 1);
    EXPECT_EQ(said("COM3: the board holds what was sent again"), 1);
    writer.detach(1s);
}

// Each relay switched on is counted once, as the frames went out; a change that found the port
// taking no bytes is taken back.
TEST(BoardWriter, CountsTheRelaysItSwitchesOnAndNotWhatNeverWentOut)
{
    const auto counting = [](std::array<std::int64_t, 8>& counts, std::mutex& lock) {
        BoardWriter::Hooks hooks;
        hooks.operations = [&counts, &lock](RelaySet switchedOn, std::int64_t count) {
            const std::lock_guard held(lock);
            for (int relay = 1; relay <= 8; ++relay)
                if (switchedOn.has(relay))
                    counts[static_cast<std::size_t>(relay - 1)] += count;
        };
        return hooks;
    };
    for (const BoardFormat* format : {&lcusFormat(), &decimalFormat()}) {
        SCOPED_TRACE(std::string(format->name()));
        Line line;
        std::array<std::int64_t, 8> counts{};
        std::mutex lock;
        BoardWriter writer(*format, kEight, 0ms, counting(counts, lock));
        writer.attach(line.writerEnd.get(), "COM3");
        for (const std::uint32_t relays : {0b0101u, 0b0110u, 0b0110u, 0u, 0b0100u}) {
            writer.want(RelaySet(relays));
            line.read(100ms); // each state goes out on its own
        }
        writer.detach(1s);
        const std::lock_guard held(lock);
        EXPECT_EQ(counts, (std::array<std::int64_t, 8>{1, 1, 2, 0, 0, 0, 0, 0}));
    }
    Line full;
    full.fill();
    std::array<std::int64_t, 8> counts{};
    std::mutex lock;
    BoardWriter writer(devantechFormat(), kEight, 0ms, counting(counts, lock));
    writer.attach(full.writerEnd.get(), "COM3");
    writer.want(RelaySet(0b11));
    const auto end = Clock::now() + 5s;
    while (writer.counters().dropped == 0 && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
    writer.detach(0ms);
    const std::lock_guard held(lock);
    EXPECT_EQ(writer.counters().dropped, 1);
    EXPECT_EQ(counts, (std::array<std::int64_t, 8>{}));
}

TEST(BoardWriter, WantNeverWaitsForAPortThatTakesNoBytes)
{
    Line line;
    line.fill();
    BoardWriter writer(decimalFormat(), kEight, 0ms, {});
    writer.attach(line.writerEnd.get(), "COM3");
    const auto began = Clock::now();
    for (std::int32_t relays = 0; relays < 200; ++relays)
        writer.want(RelaySet(static_cast<std::uint32_t>(relays)));
    EXPECT_LT(Clock::now() - began, 100ms);
    writer.detach(0ms);
}

// The owner gave up waiting for a held-up port, closed it and opened another: the writer lets go
// of its own copy of the old one, and every frame from then on reaches the new port alone.
TEST(BoardWriter, APortAttachedAfterADetachThatGaveUpGetsEveryFrameAndTheOldOneNone)
{
    Line old;
    old.fill();
    BoardWriter writer(decimalFormat(), kEight, 0ms, {});
    writer.attach(old.writerEnd.get(), "COM3");
    writer.want(RelaySet(1));
    writer.detach(0ms);
    old.writerEnd.reset(); // the owner's descriptor; the writer's copy is its own
    Line next;
    writer.attach(next.writerEnd.get(), "COM4");
    writer.want(RelaySet(2));
    writer.detach(2s);
    // The new port is greeted, hears the state in force when it came, then the newest.
    const std::string heard = next.read();
    EXPECT_TRUE(heard.starts_with("Open Port") && heard.ends_with(FormatRelayCommand(CommandVariant::Decimal, 2))) << heard;
    // What the old port still held is drained; nothing after the hand-over joined it.
    const std::string leftOnOld = old.read(300ms);
    EXPECT_EQ(leftOnOld.find("@00 WR 2"), std::string::npos);
}

} // namespace
