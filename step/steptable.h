#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

inline constexpr int kStepCount = 100;
inline constexpr int kPageRows = 20;
inline constexpr int kRelayCount = 8;

struct Step {
    std::int32_t RelayMask = 0; // bit 0 is relay 1 ... bit 7 relay 8; a file may set any bit
    std::int32_t Period = 0;    // tenths of a second; 0 ends a pass

    friend bool operator==(const Step&, const Step&) = default;
};

// The 100 steps, addressed by step number 1 ... 100.
class StepTable {
public:
    Step& operator[](int number) { return m_steps.at(index(number)); }
    const Step& operator[](int number) const { return m_steps.at(index(number)); }

    void clear() { m_steps.fill(Step{}); }

    friend bool operator==(const StepTable&, const StepTable&) = default;

private:
    static std::size_t index(int number)
    {
        if (number < 1 || number > kStepCount)
            throw std::out_of_range("step number outside 1 ... 100");
        return static_cast<std::size_t>(number - 1);
    }

    std::array<Step, kStepCount> m_steps{};
};
