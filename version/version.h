#pragma once

#include <string_view>

// The release of this build, from the project's version.
extern const std::string_view kPellagoVersion;
