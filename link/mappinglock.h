#pragma once

#include "filedescriptor.h"

#include <filesystem>
#include <optional>
#include <string>

// The lock beside a board's COM mapping: "COMn.lock", held (flock) for as long as the board
// runs, so a mapping left by a board that was killed can be told from one in use.
std::filesystem::path lockPathFor(const std::filesystem::path& mapping);

struct MappingClaim {
    std::optional<FileDescriptor> lock; // held while the board runs; empty when refused
    std::string refusal;                // why, when refused
};

// Takes the lock and clears the way for a new mapping: a mapping whose lock no live board
// holds is stale and removed, and so is a link that points nowhere; one held by a live board,
// and one made by hand (no lock file beside it), are refused.
MappingClaim claimMapping(const std::filesystem::path& mapping);

// Whether a mapping can be used: one made by hand (no lock beside it) always; one made by a
// board only while that board runs. A board that was killed may have left its mapping pointing
// at a pseudo-terminal that someone else's terminal session has taken since.
bool mappingIsLive(const std::filesystem::path& mapping);
