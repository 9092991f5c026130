#include "safefilewriter.h"

#include "filedescriptor.h"
#include "fileerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Writes every byte, or returns false with errno set.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

struct PathParts {
    std::string folder;
    std::string name;
};

PathParts splitPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

void syncFolder(const std::string& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen())
        ::fsync(fd.get()); // the rename is already done; a folder that cannot sync is no failure
}

void writeInPlace(FileDescriptor& target, const std::string& path, std::string_view bytes)
{
    if (::ftruncate(target.get(), 0) != 0 && errno != EINVAL)
        ThrowFileError(errno, path);
    if (!writeAll(target.get(), bytes) || target.close() != 0)
        ThrowFileError(errno, path);
}

} // namespace

void ReplaceFileContents(const std::string& path, std::string_view bytes)
{
    bool created = false;
    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging the program.
    FileDescriptor target(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!target.isOpen() && errno == ENOENT) {
        target.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
        created = target.isOpen();
    }
    if (!target.isOpen())
        ThrowFileError(errno, path);

    struct stat info {};
    if (::fstat(target.get(), &info) != 0)
        ThrowFileError(errno, path);
    if (!S_ISREG(info.st_mode)) {
        writeInPlace(target, path, bytes); // a device or a FIFO cannot be replaced, only written
        return;
    }

    const std::string finalPath = realPath(path);
    const auto [folder, name] = splitPath(finalPath);
    std::string temporaryName = folder + "/." + name + ".XXXXXX";
    std::vector<char> nameBuffer(temporaryName.begin(), temporaryName.end());
    nameBuffer.push_back('\0');
    FileDescriptor temporary(::mkostemp(nameBuffer.data(), O_CLOEXEC));
    if (!temporary.isOpen()) {
        if (errno == EACCES || errno == EPERM) {
            writeInPlace(target, path, bytes);
            return;
        }
        ThrowFileError(errno, path);
    }
    temporaryName.assign(nameBuffer.data());

    const auto fail = [&](int error) {
        temporary.reset();
        ::unlink(temporaryName.c_str());
        if (created)
            ::unlink(finalPath.c_str());
        ThrowFileError(error, path);
    };
    ::fchmod(temporary.get(), info.st_mode & 07777);
    if (::fchown(temporary.get(), info.st_uid, info.st_gid) != 0) {
        // Only the owner's id can be kept without privileges; the permissions above still hold.
    }
    if (!writeAll(temporary.get(), bytes) || ::fsync(temporary.get()) != 0 || temporary.close() != 0)
        fail(errno);
    if (::rename(temporaryName.c_str(), finalPath.c_str()) != 0)
        fail(errno);
    syncFolder(folder);
}
