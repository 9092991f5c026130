#pragma once

#include "sequencetext.h"
#include "steptable.h"

#include <string>
#include <utility>
#include <vector>

// A sequence file's bytes as File > Save writes them, for these steps (number, relays and period)
// and repeat count; every other step empty.
inline std::string sequenceFileText(const std::vector<std::pair<int, Step>>& steps, std::int32_t repeat)
{
    StepTable table;
    for (const auto& [number, step] : steps)
        table[number] = step;
    return sequenceText(table, repeat);
}
