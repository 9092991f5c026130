#pragma once

#include "playoptions.h"

#include <optional>
#include <string>

// The device a port opens: its --device path, or what its COM name is mapped to.
std::string deviceOfPort(const PortOptions& port);

// Why these ports cannot play one show, checked before any of them is opened or written to: two
// of them are one device under two names (a link, "//", "..", a COM name mapped to a --device),
// or two count their wear in one file. Nothing when they may.
std::optional<std::string> refusedPortSet(const PlayOptions& options);

// The name a port's wear counts are kept under: its COM name, or its device path as written,
// "//" and ".." taken out.
std::string wearNameOf(const PortOptions& port);
