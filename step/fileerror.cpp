#include "fileerror.h"

#include "usererror.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

bool parentFolderExists(const std::string& path)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty())
        parent = ".";
    std::error_code ignored;
    return std::filesystem::is_directory(parent, ignored);
}

} // namespace

std::string fileErrorMessage(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
        return parentFolderExists(path) ? "File not found" : "Invalid filename";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return "File access denied";
    default:
        return "I/O error " + std::to_string(error);
    }
}

void ThrowFileError(int error, const std::string& path)
{
    const bool noRoom = error == ENOSPC || error == EDQUOT;
    throw UserError(fileErrorMessage(error, path), noRoom ? UserError::Kind::NoRoom : UserError::Kind::Refused);
}
