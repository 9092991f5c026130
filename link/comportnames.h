#pragma once

#include <optional>
#include <string>

// Where COM port names are mapped to devices: $PELLAGO_PORT_DIR, else
// $XDG_CONFIG_HOME/pellago/ports, else ~/.config/pellago/ports. Empty values count as unset, and
// a relative XDG_CONFIG_HOME too.
std::string portFolder(const std::optional<std::string>& portDirVariable,
                       const std::optional<std::string>& xdgConfigHome, const std::optional<std::string>& home);

// The same, with the values taken from this process's environment.
std::string portFolderFromEnvironment();

// The device the entry "COMn" in the port folder leads to, its real path, when there is a live
// entry (a link that points nowhere stays as it is, and opening it fails); nothing when there is
// none, or only one a killed virtual board left behind.
std::optional<std::string> mappedDevice(int comNumber, const std::string& portFolder);

// /dev/ttyS0 ... /dev/ttyS9 for COM1 ... COM10, where no mapping says otherwise.
std::string fallbackDevice(int comNumber);

// The device itself behind a path that may be a link (a /dev/serial/by-id name), so that two
// names of one device still exclude each other; the path as it is when it leads nowhere.
std::string devicePathOf(const std::string& path);
