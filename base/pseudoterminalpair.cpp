#include "pseudoterminalpair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PseudoTerminalPair openPseudoTerminalPair()
{
    PseudoTerminalPair pair;
    pair.farEnd.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.farEnd.isOpen())
        fail("cannot create a pseudo-terminal");
    std::array<char, 256> name{};
    if (::grantpt(pair.farEnd.get()) != 0 || ::unlockpt(pair.farEnd.get()) != 0 ||
        ::ptsname_r(pair.farEnd.get(), name.data(), name.size()) != 0)
        fail("cannot create a pseudo-terminal");
    pair.devicePath = name.data();
    pair.deviceEnd.reset(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.deviceEnd.isOpen())
        fail("cannot open the new pseudo-terminal");
    return pair;
}

bool makeRaw(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}
