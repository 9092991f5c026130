#pragma once

#include "relayset.h"
#include "steptable.h"

#include <cstdint>
#include <string>

struct LoadedSequence {
    StepTable table;
    std::int32_t repeatTarget = 0;
};

// The sequence file read as File > Load reads it into a fresh page whose relays are allRelays.
// Throws UserError "<path>: <why>".
LoadedSequence loadSequenceFile(const std::string& path, RelaySet allRelays);
