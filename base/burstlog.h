#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

// Says a line that comes again and again (a client's flood of one request, a script switching
// relays in a loop) its first few times, then, once it has stopped coming for a quiet while,
// once more with how many more times it came: a flood costs the log a few lines, nothing is
// hidden, and a person's few taps are each said.
class BurstLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuiet{1000};
    // A burst that never stops is said at least this often.
    static constexpr std::chrono::seconds kLongest{60};
    // Lines of a burst said as they come, before the rest is only counted.
    static constexpr int kSaidInFull = 5;
    // Bursts followed at once; beyond, the oldest is closed (its count said) to make room.
    static constexpr std::size_t kMostBursts = 64;

    explicit BurstLog(std::function<void(const std::string&)> say) : m_say(std::move(say)) {}

    // A line of the kind key (lines of one kind may differ in text; the last is the one repeated).
    void line(const std::string& key, const std::string& text, Clock::time_point now = Clock::now());
    // Closes the bursts quiet since kQuiet, saying their counts. Returns whether any is still open,
    // for the caller's timer.
    bool flush(Clock::time_point now = Clock::now());
    // Closes every burst, quiet or not, saying their counts: the log is about to end.
    void closeAll();
    // Closes the burst of one kind, saying its count: what it repeated has ended.
    void closeKind(const std::string& key);

private:
    struct Burst {
        std::string key;
        std::string lastText;
        int said = 1;
        std::int64_t more = 0;
        Clock::time_point firstAt;
        Clock::time_point lastAt;
    };
    void close(const Burst& burst);

    std::function<void(const std::string&)> m_say;
    std::list<Burst> m_bursts; // oldest first
};
