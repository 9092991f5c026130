#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

// A real pseudo-terminal: the program opens its device end; the test reads the far end.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_device, name, nullptr, nullptr) == 0) {
            m_devicePath = name;
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
            // A program the test starts must not hold the line open behind the test's back.
            ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
            ::fcntl(m_device, F_SETFD, FD_CLOEXEC);
        }
    }
    ~PseudoTerminal()
    {
        closeFarEnd();
        closeDeviceEnd();
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& devicePath() const { return m_devicePath; }
    // The board's end, for a test that reads it itself.
    int farEnd() const { return m_master; }
    // The device end as the test holds it: its line settings are the ones the program set.
    int deviceFd() const { return m_device; }

    // Everything that arrives until nothing more has come for quiet, waiting at most first for
    // the first byte.
    std::string read(std::chrono::milliseconds first = std::chrono::milliseconds(1000),
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(50))
    {
        std::string bytes;
        pollfd wanted{m_master, POLLIN, 0};
        for (int timeout = static_cast<int>(first.count()); ::poll(&wanted, 1, timeout) > 0;
             timeout = static_cast<int>(quiet.count())) {
            char buffer[4096];
            const ssize_t count = ::read(m_master, buffer, sizeof buffer);
            if (count <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    }

    void closeFarEnd()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    void closeDeviceEnd()
    {
        if (m_device >= 0)
            ::close(m_device);
        m_device = -1;
    }

private:
    int m_master = -1;
    int m_device = -1;
    std::string m_devicePath;
};
