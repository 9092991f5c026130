#include "comportnames.h"

#include "mappinglock.h"
#include "userfolders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

bool isSet(const std::optional<std::string>& value) { return value && !value->empty(); }

} // namespace

std::string portFolder(const std::optional<std::string>& portDirVariable,
                       const std::optional<std::string>& xdgConfigHome, const std::optional<std::string>& home)
{
    if (isSet(portDirVariable))
        return *portDirVariable;
    return userFolder(UserFolderKind::Config, "ports", xdgConfigHome, home);
}

std::optional<std::string> mappedDevice(int comNumber, const std::string& portFolder)
{
    namespace fs = std::filesystem;
    const fs::path entry = fs::path(portFolder) / ("COM" + std::to_string(comNumber));
    std::error_code error;
    if ((fs::is_symlink(entry, error) || fs::exists(entry, error)) && mappingIsLive(entry))
        return devicePathOf(entry.string());
    return std::nullopt;
}

std::string fallbackDevice(int comNumber)
{
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::string devicePathOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    return error ? path : device.string();
}

std::string portFolderFromEnvironment()
{
    return portFolder(variable("PELLAGO_PORT_DIR"), variable("XDG_CONFIG_HOME"), variable("HOME"));
}
