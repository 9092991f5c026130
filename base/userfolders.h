#pragma once

#include <optional>
#include <string>

// Where this program keeps a user's files, as the XDG base directories say:
// $XDG_<KIND>_HOME/pellago/<name> when the variable holds an absolute path (a relative or empty
// one counts as unset), else $HOME/<default>/pellago/<name>.
enum class UserFolderKind { Config, Data, State };

std::string userFolder(UserFolderKind kind, const std::string& name, const std::optional<std::string>& xdgHome,
                       const std::optional<std::string>& home);
// The same from the environment.
std::string userFolder(UserFolderKind kind, const std::string& name);
