#include "mappinglock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <system_error>

namespace fs = std::filesystem;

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
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return {std::nullopt, mapping.string() + " is in use by another relayboard; choose another --com"};
    // Held now: whatever mapping is there was left by a board that did not end cleanly.
    fs::remove(mapping, error);
    return {std::move(lock), {}};
}
