#include "userfolders.h"

#include <cstdlib>

namespace {

struct KindNames {
    const char* variable;
    const char* fallback; // under HOME
};

KindNames namesOf(UserFolderKind kind)
{
    switch (kind) {
    case UserFolderKind::Config:
        return {"XDG_CONFIG_HOME", ".config"};
    case UserFolderKind::Data:
        return {"XDG_DATA_HOME", ".local/share"};
    case UserFolderKind::State:
        break;
    }
    return {"XDG_STATE_HOME", ".local/state"};
}

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

} // namespace

std::string userFolder(UserFolderKind kind, const std::string& name, const std::optional<std::string>& xdgHome,
                       const std::optional<std::string>& home)
{
    if (xdgHome && xdgHome->starts_with('/'))
        return *xdgHome + "/pellago/" + name;
    return home.value_or("") + "/" + namesOf(kind).fallback + "/pellago/" + name;
}

std::string userFolder(UserFolderKind kind, const std::string& name)
{
    return userFolder(kind, name, variable(namesOf(kind).variable), variable("HOME"));
}
