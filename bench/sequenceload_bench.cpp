// Loading a sequence file against reading the same file with a plain std::getline loop, for one
// million step lines and for one 100 MB line, with the peak memory of each in a child process.
#include "fileview.h"
#include "pageview.h"
#include "sequencefile.h"
#include "steppage.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>
#include <optional>
#include <string>

namespace {

// A page without a window: what is shown is dropped and questions are answered with the text they
// propose, so the loading is timed without any drawing.
class NullPage : public PageView {
public:
    void SetPageCell(int, int, const std::string&) override {}
    void SetPageFontBlack() override {}
    std::string GetPeriodText(int) const override { return "0"; }
    void SetPeriodText(int, const std::string&) override {}
    std::string AskText(const std::string&, const std::string&, const std::string& text) override { return text; }
};

// Answers the load question with a fixed path and the save question with nothing, as if the user
// had cancelled.
class FixedFile : public FileView {
public:
    explicit FixedFile(std::string path) : m_path(std::move(path)) {}
    std::optional<std::string> AskLoadFileName() override { return m_path; }
    std::optional<std::string> AskSaveFileName() override { return std::nullopt; }
    std::string RepeatText() const override { return "0"; }
    void ShowRepeatValue(const std::string&) override {}

private:
    std::string m_path;
};

// Writes the file only if none of that name exists, so later runs reuse it. A change to what a
// writer produces takes effect only once the old file is gone from the temporary folder.
std::string makeFile(const std::string& name, const std::function<void(std::ofstream&)>& write)
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        write(out);
    }
    return path;
}

const std::string& manyLinesFile()
{
    static const std::string path = makeFile("pellago-bench-lines.seq", [](std::ofstream& out) {
        out << "0\r\n";
        for (int i = 0; i < 1'000'000; ++i)
            out << "1 " << (i % 100 + 1) << ' ' << (i % 256) << ' ' << (i % 30001) << "\r\n";
    });
    return path;
}

const std::string& longLineFile()
{
    static const std::string path = makeFile("pellago-bench-longline.seq", [](std::ofstream& out) {
        out << "0\r\n1 7 9 ";
        // One MiB of blanks written a hundred times puts 104,857,600 bytes between the third field
        // and the last, without holding the whole line in memory here.
        const std::string blanks(1 << 20, ' ');
        for (int i = 0; i < 100; ++i)
            out << blanks;
        out << "20\r\n";
    });
    return path;
}

void loadWithTheProgram(const std::string& path)
{
    // A new page for each load, so no run starts with the steps of the one before.
    NullPage view;
    StepPage page(view, 255, ".");
    FixedFile file(path);
    std::int32_t repeatTarget = 0;
    LoadSequence(page, file, repeatTarget);
    // Using an entry of the loaded table keeps the compiler from dropping work whose result nobody
    // reads.
    benchmark::DoNotOptimize(page.table()[7]);
}

void readWithGetline(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t total = 0;
    // Splits at the carriage return, so each line feed stays at the head of the next piece. One
    // string is reused and grows to the longest line, about 100 MB in the long file.
    while (std::getline(in, line, '\r'))
        total += line.size();
    benchmark::DoNotOptimize(total);
}

// Peak resident memory, in MiB, of one run in a fresh child process.
double peakMemoryMiB(const std::function<void()>& run)
{
    // A peak never falls again within a process, so each measurement needs its own. The child does
    // begin with the memory it shares with this one.
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips the exit handlers and does not print this
    // process's buffered output a second time.
    if (child == 0) {
        run();
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Linux gives ru_maxrss in KiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Times the load in this process, then runs it once more in a child for the memory, outside the
// timed loop.
void measure(benchmark::State& state, const std::string& path, void (*load)(const std::string&))
{
    for (auto _ : state)
        load(path);
    const auto bytes = static_cast<double>(std::filesystem::file_size(path));
    // The bytes of one iteration; the library multiplies them by the iterations and divides by the
    // time.
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MiB"] = peakMemoryMiB([&] { load(path); });
}

// The path is an argument, so the file is written before the timed loop starts.
void BM_LoadManyLines(benchmark::State& state) { measure(state, manyLinesFile(), loadWithTheProgram); }
void BM_GetlineManyLines(benchmark::State& state) { measure(state, manyLinesFile(), readWithGetline); }
void BM_LoadLongLine(benchmark::State& state) { measure(state, longLineFile(), loadWithTheProgram); }
void BM_GetlineLongLine(benchmark::State& state) { measure(state, longLineFile(), readWithGetline); }

// All four share one time unit, which the ratios below rely on: the adjusted times they divide are
// in the unit of their run.
BENCHMARK(BM_GetlineManyLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadManyLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetlineLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLongLine)->Unit(benchmark::kMillisecond);

// Prints the ratios the benchmark is read by, after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // The ratios wait until here because both times of a pair must have been reported.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* ours, const char* plain) {
            std::printf("%-22s %.2fx the plain getline loop\n", ours, m_times[ours] / m_times[plain]);
        };
        std::printf("\n");
        ratio("BM_LoadManyLines", "BM_GetlineManyLines");
        ratio("BM_LoadLongLine", "BM_GetlineLongLine");
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
