#include "termiosport.h"

#include "exclusiveuse.h"
#include "usererror.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace {

speed_t speedOf(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        break;
    }
    return B9600;
}

} // namespace

void TermiosPort::open()
{
    close();
    const std::string path = m_device.resolve();
    // The windows say only "Cannot connect to COM3."; a player on its own says why, so that a
    // person can tell a port in use from one that is not there or not theirs.
    const auto cannot = [this](const std::string& why) { return UserError("Cannot connect to " + displayName() + ": " + why + "."); };
    FileDescriptor fd(path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == EACCES || errno == EPERM)
            throw cannot("not allowed (the device's group, often dialout, must be one of this user's)");
        if (errno == EBUSY)
            throw cannot("in use by another program");
        throw cannot(path.empty() || errno == ENOENT || errno == ENXIO || errno == ENODEV ? "there is no such device"
                                                                                          : std::strerror(errno));
    }
    termios line{};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw cannot("in use by another program");
    if (::tcgetattr(fd.get(), &line) != 0 || !claimExclusiveUse(fd.get()))
        throw cannot("it is no serial port");
    ::cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | PARODD | CSIZE);
    line.c_cflag |= m_dataWidth == DataWidth::Seven ? CS7 : CS8;
    if (m_stopBits == StopBits::Two)
        line.c_cflag |= CSTOPB;
    if (m_parity == Parity::Even || m_parity == Parity::Odd)
        line.c_cflag |= PARENB | (m_parity == Parity::Odd ? PARODD : 0);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, speedOf(m_baud));
    ::cfsetospeed(&line, speedOf(m_baud));
    if (::tcsetattr(fd.get(), TCSANOW, &line) != 0)
        throw cannot(std::strerror(errno));
    // A pseudo-terminal has no modem lines; the port is usable all the same.
    int lines = TIOCM_DTR | TIOCM_RTS;
    static_cast<void>(::ioctl(fd.get(), m_dtr && m_rts ? TIOCMBIS : TIOCMBIC, &lines));
    m_fd = std::move(fd);
}

void TermiosPort::close()
{
    if (m_fd.isOpen())
        releaseExclusiveUse(m_fd.get());
    m_fd.reset();
}
