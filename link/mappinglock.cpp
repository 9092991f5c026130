#include "mappinglock.h"

#include <fcntl.h>

#include <cerrno>

#include <system_error>

namespace fs = std::filesystem;

namespace {

// A whole-file lock owned by the open file, released when the board's descriptor closes or the
// board dies; another process can ask about it without taking it.
flock wholeFile(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

} // namespace

fs::path lockPathFor(const fs::path& mapping)
{
    fs::path lock = mapping;
    lock += ".lock";
    return lock;
}

MappingClaim claimMapping(const fs::path& mapping)
{
    const fs::path lockPath = lockPathFor(mapping);
    std::error_code error;
    const bool boardMadeIt = fs::exists(fs::symlink_status(lockPath, error));
    const bool mapped = fs::exists(fs::symlink_status(mapping, error));
    const bool dangling = mapped && fs::is_symlink(mapping, error) && !fs::exists(mapping, error);
    if (mapped && !boardMadeIt && !dangling)
        return {std::nullopt, mapping.string() + " already exists; remove it or choose another --com"};

    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!lock.isOpen())
        return {std::nullopt, "cannot create " + lockPath.string() + ": " + std::generic_category().message(errno)};
    flock exclusive = wholeFile(F_WRLCK);
    if (::fcntl(lock.get(), F_OFD_SETLK, &exclusive) != 0)
        return {std::nullopt, mapping.string() + " is in use by another relayboard; choose another --com"};
    // Held now: whatever mapping is there was left by a board that did not end cleanly.
    fs::remove(mapping, error);
    return {std::move(lock), {}};
}

bool mappingIsLive(const fs::path& mapping)
{
    FileDescriptor lock(::open(lockPathFor(mapping).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.isOpen())
        return errno == ENOENT; // no lock beside it: a mapping made by hand
    flock asked = wholeFile(F_WRLCK);
    if (::fcntl(lock.get(), F_OFD_GETLK, &asked) != 0)
        return true;
    return asked.l_type != F_UNLCK;
}
