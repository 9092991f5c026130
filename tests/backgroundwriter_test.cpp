/*
 * Runs BackgroundWriter against a real pipe, kept small so that a late or missing reader soon
 * matters. The tests queue output while nobody reads, then start a reader thread or leave the read
 * end closed, and check what arrived. Where a reader runs, the write end must be closed before the
 * join, because the thread returns only at end of file.
 */
#include "backgroundwriter.h"
#include "filedescriptor.h"
#include "writesignals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Pipe {
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
        ::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096);
    }
    std::string readAll()
    {
        std::string bytes;
        char buffer[4096];
        // Ends when read gives 0, which needs every write end closed, or when it fails.
        for (ssize_t count; (count = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(count));
        return bytes;
    }
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

std::string numbered(int n)
{
    char line[16];
    std::snprintf(line, sizeof line, "line %03d\n", n);
    return line;
}

TEST(BackgroundWriter, NeverWaitsForAReaderDropsWhatDoesNotFitAndSaysSoInItsPlace)
{
    Pipe pipe;
    auto writer = std::make_unique<BackgroundWriter>(pipe.writeEnd.get(), 1000,
                                                     [](std::int64_t n) { return "dropped " + std::to_string(n) + "\n"; });
    // Writing on its own thread turns a write that blocks into a failed expectation after 5
    // seconds. The reader starts only after that verdict, and would then also free a blocked
    // writer.
    auto writing = std::async(std::launch::async, [&] {
        for (int n = 0; n < 1000; ++n)
            writer->write(numbered(n));
    });
    const bool finished = writing.wait_for(5s) == std::future_status::ready;
    std::string seen;
    std::thread reader([&] { seen = pipe.readAll(); });
    EXPECT_TRUE(finished) << "a write waited for the reader";
    writing.wait();
    ASSERT_TRUE(writer->flush(5s));
    writer->write("after\n");
    ASSERT_TRUE(writer->flush(5s));
    writer.reset();
    pipe.writeEnd.reset();
    reader.join();

    // Every line in order, each run of dropped ones replaced by a note of how many, then "after".
    std::istringstream lines(seen);
    int next = 0;
    std::int64_t noted = 0;
    for (std::string line; std::getline(lines, line) && line != "after";) {
        if (line.starts_with("dropped ")) {
            const int count = std::stoi(line.substr(8));
            next += count;
            noted += count;
        } else {
            // Eight characters leave out the line feed, which getline has already removed.
            ASSERT_EQ(line, numbered(next).substr(0, 8));
            ++next;
        }
    }
    EXPECT_EQ(next, 1000) << "every line written or counted in a note";
    EXPECT_GT(noted, 0);
    EXPECT_TRUE(seen.ends_with("after\n"));
}

TEST(BackgroundWriter, KeepsOnlyTheNewestLiveLineWhileOutputIsStuck)
{
    Pipe pipe;
    BackgroundWriter writer(pipe.writeEnd.get(), 100000, [](std::int64_t) { return std::string("dropped\n"); });
    writer.write(std::string(8192, '.')); // more than the pipe holds: the writer is stuck in it
    for (int n = 0; n < 1000; ++n)
        writer.writeLatest("\rstatus " + std::to_string(n));
    std::string seen;
    std::thread reader([&] { seen = pipe.readAll(); });
    ASSERT_TRUE(writer.flush(5s));
    pipe.writeEnd.reset();
    reader.join();
    EXPECT_EQ(seen.substr(8192), "\rstatus 999") << "the superseded lines are not dropped ones: no note";
}

TEST(BackgroundWriter, AfterTheReaderHasGoneDropsEverythingWithoutWaiting)
{
    // Needed before the first write: writing to a pipe without a reader raises SIGPIPE, which by
    // default ends the process.
    ignoreWriteSignals();
    Pipe pipe;
    pipe.readEnd.reset();
    BackgroundWriter writer(pipe.writeEnd.get(), 1000, [](std::int64_t) { return std::string("dropped\n"); });
    writer.write("lost\n");
    EXPECT_TRUE(writer.flush(5s));
    for (int n = 0; n < 1000; ++n)
        writer.write(numbered(n));
    // With no time to wait, this succeeds only if the 1000 lines left nothing pending.
    EXPECT_TRUE(writer.flush(0s)) << "nothing is queued for a reader that has gone";
}

} // namespace
