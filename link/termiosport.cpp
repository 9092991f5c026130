#include "termiosport.h"

#include "exclusiveuse.h"
#include "usererror.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <thread>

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

FileDescriptor TermiosPort::openLine(const std::string& path, const Line& settings, const std::string& name)
{
    // The windows say only "Cannot connect to COM3."; a player on its own says why, so that a
    // person can tell a port in use from one that is not there or not theirs.
    const auto cannot = [&name](const std::string& why) { return UserError("Cannot connect to " + name + ": " + why + "."); };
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
    line.c_cflag |= settings.dataWidth == DataWidth::Seven ? CS7 : CS8;
    if (settings.stopBits == StopBits::Two)
        line.c_cflag |= CSTOPB;
    if (settings.parity == Parity::Even || settings.parity == Parity::Odd)
        line.c_cflag |= PARENB | (settings.parity == Parity::Odd ? PARODD : 0);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, speedOf(settings.baud));
    ::cfsetospeed(&line, speedOf(settings.baud));
    if (::tcsetattr(fd.get(), TCSANOW, &line) != 0) {
        const int error = errno;
        releaseExclusiveUse(fd.get());
        throw cannot(std::strerror(error));
    }
    if (settings.rs485) {
        // A board on RS-485 without a converter that switches by itself: the driver raises RTS
        // while it sends. Where the driver cannot, nothing is written rather than garbled.
        serial_rs485 mode{};
        mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (::ioctl(fd.get(), TIOCSRS485, &mode) != 0) {
            releaseExclusiveUse(fd.get());
            throw cannot("its driver has no RS-485 mode (--rs485); leave it out for a converter that switches by itself");
        }
    }
    // A pseudo-terminal has no modem lines; the port is usable all the same.
    int lines = TIOCM_DTR | TIOCM_RTS;
    static_cast<void>(::ioctl(fd.get(), settings.dtrAndRts ? TIOCMBIS : TIOCMBIC, &lines));
    return fd;
}

void TermiosPort::closeLine(FileDescriptor fd)
{
    if (fd.isOpen())
        releaseExclusiveUse(fd.get());
}

void TermiosPort::closeLineApart(FileDescriptor fd)
{
    std::thread([fd = std::move(fd)]() mutable { closeLine(std::move(fd)); }).detach();
}

void TermiosPort::open()
{
    close();
    if (m_offered.isOpen()) {
        m_fd = std::move(m_offered);
        return;
    }
    m_fd = openLine(m_device.resolve(), line(), displayName());
}

void TermiosPort::close()
{
    closeLine(std::move(m_fd));
}
