/*
 * Decides whether a set of ports can play one show together. Each port is reduced to the device
 * path it would open, the identity the system gives that path and the wear file its counts go to,
 * then compared with the ports before it. The first clash comes back as a finished message.
 */
#include "portidentity.h"

#include "comportnames.h"
#include "wearfile.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace {

// What makes two paths one device: a character device's number, or any file's own inode.
std::optional<std::pair<dev_t, ino_t>> identityOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt; // not there yet: --reconnect waits for it
    // The inode is left out here, so two nodes with the same device number match even when their
    // inodes differ.
    if (S_ISCHR(info.st_mode))
        return std::pair<dev_t, ino_t>{info.st_rdev, 0};
    return std::pair<dev_t, ino_t>{info.st_dev, info.st_ino};
}

} // namespace

std::string deviceOfPort(const PortOptions& port)
{
    if (port.device)
        return *port.device;
    const int com = port.com.value_or(1);
    return mappedDevice(com, portFolderFromEnvironment()).value_or(fallbackDevice(com));
}

std::string wearNameOf(const PortOptions& port)
{
    if (!port.device)
        return port.stableName();
    // This works on the text alone, so the name is the same whether or not the device is present:
    // "/dev/x/..//ttyS0" gives "/dev/ttyS0".
    return std::filesystem::path(*port.device).lexically_normal().string();
}

std::optional<std::string> refusedPortSet(const PlayOptions& options)
{
    struct Known {
        std::string device;
        std::optional<std::pair<dev_t, ino_t>> identity;
        std::string wearFile;
    };
    std::vector<Known> known;
    for (std::size_t index = 0; index < options.ports.size(); ++index) {
        const PortOptions& port = options.ports[index];
        if (!port.placed()) {
            // The empty entry keeps each index in known equal to the port's own, which the numbers
            // in the messages rely on.
            known.push_back({});
            continue;
        }
        const std::string device = deviceOfPort(port);
        const Known here{device, identityOf(device), WearFile::fileNameFor(wearNameOf(port))};
        for (std::size_t before = 0; before < index; ++before) {
            const Known& earlier = known[before];
            if (earlier.device.empty())
                continue;
            // Two paths that both fail stat would compare equal as empty optionals, so an identity
            // must exist first.
            if (here.identity && here.identity == earlier.identity)
                return "port " + std::to_string(index + 1) + " is port " + std::to_string(before + 1) + " again: both are " +
                       devicePathOf(device);
            if (here.wearFile == earlier.wearFile)
                return "ports " + std::to_string(before + 1) + " and " + std::to_string(index + 1) +
                       " would count their relays' wear in one file, " + here.wearFile + "; give one of them by another name";
        }
        known.push_back(here);
    }
    return std::nullopt;
}
