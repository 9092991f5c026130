#pragma once

#include "steptable.h"

#include <cstdint>
#include <string>

// The bytes of a sequence file: the repeat setting, then "1 <n> <mask> <period>" for the 100
// steps, every line ending CR LF.
std::string sequenceText(const StepTable& table, std::int32_t repeatTarget);
