#include "exclusiveuse.h"

#include <sys/file.h>
#include <sys/ioctl.h>

bool claimExclusiveUse(int fd)
{
    return ::ioctl(fd, TIOCEXCL) == 0;
}

void releaseExclusiveUse(int fd)
{
    static_cast<void>(::ioctl(fd, TIOCNXCL));
}

bool clearExclusiveUseLeftBehind(int deviceEnd)
{
    int exclusive = 0;
    if (::ioctl(deviceEnd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0)
        return false;
    // A holder of ours keeps the lock for as long as it lives; taking it here for a moment
    // proves the holder gone. The lock is let go at once, so an opener that comes just then is
    // at worst refused once and tries again.
    if (::flock(deviceEnd, LOCK_EX | LOCK_NB) != 0)
        return false;
    releaseExclusiveUse(deviceEnd);
    static_cast<void>(::flock(deviceEnd, LOCK_UN));
    return true;
}
