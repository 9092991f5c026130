#include "portidentity.h"

#include "comportnames.h"
#include "wearfile.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

namespace {

// What makes two paths one device: a character device's number, or any file's own inode.
std::optional<std::pair<dev_t, ino_t>> identityOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt; // not there yet: --reconnect waits for it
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
    return std::filesystem::path(*port.device).lexically_normal().string();
}

std::optional<std::string> refusedPortSet(const PlayOptions& options)
{
    for (std::size_t index = 0; index < options.ports.size(); ++index) {
        const PortOptions& port = options.ports[index];
        if (!port.placed())
            continue;
        const std::string device = deviceOfPort(port);
        const auto identity = identityOf(device);
        for (std::size_t before = 0; before < index; ++before) {
            const PortOptions& earlier = options.ports[before];
            const std::string ports = "port " + std::to_string(index + 1) + " is port " + std::to_string(before + 1) + " again";
            if (identity && identity == identityOf(deviceOfPort(earlier)))
                return ports + ": both are " + devicePathOf(device);
            const std::string file = WearFile::fileNameFor(wearNameOf(port));
            if (file == WearFile::fileNameFor(wearNameOf(earlier)))
                return "ports " + std::to_string(before + 1) + " and " + std::to_string(index + 1) +
                       " would count their relays' wear in one file, " + file + "; give one of them by another name";
        }
    }
    return std::nullopt;
}
