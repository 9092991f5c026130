#pragma once

#include "pseudoterminalpair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

// A real pseudo-terminal: the program opens its device end; the test reads the far end.
class PseudoTerminal {
public:
    PseudoTerminal() : m_pair(openPseudoTerminalPair())
    {
        ::fcntl(m_pair.farEnd.get(), F_SETFL, ::fcntl(m_pair.farEnd.get(), F_GETFL) | O_NONBLOCK);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& devicePath() const { return m_pair.devicePath; }
    // The board's end, for a test that reads it itself.
    int farEnd() const { return m_pair.farEnd.get(); }
    // The device end as the test holds it: its line settings are the ones the program set.
    int deviceFd() const { return m_pair.deviceEnd.get(); }

    // Everything that arrives until nothing more has come for quiet, waiting at most first for
    // the first byte.
    std::string read(std::chrono::milliseconds first = std::chrono::milliseconds(1000),
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(50))
    {
        std::string bytes;
        pollfd wanted{farEnd(), POLLIN, 0};
        for (int timeout = static_cast<int>(first.count()); ::poll(&wanted, 1, timeout) > 0;
             timeout = static_cast<int>(quiet.count())) {
            char buffer[4096];
            const ssize_t count = ::read(farEnd(), buffer, sizeof buffer);
            if (count <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    }

    void closeFarEnd() { m_pair.farEnd.reset(); }
    void closeDeviceEnd() { m_pair.deviceEnd.reset(); }

private:
    PseudoTerminalPair m_pair;
};
