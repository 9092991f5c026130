#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// Runs a check as an ordinary user, so that file permissions hold even when the tests run as
// root: as root it forks and drops to "nobody" first. The check returns a text, handed back.
inline std::string RunUnprivileged(const std::function<std::string()>& check)
{
    if (::geteuid() != 0)
        return check();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        constexpr uid_t kNobody = 65534;
        std::string result = (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) ? check() : "setuid failed";
        const ssize_t ignored = ::write(pipeEnds[1], result.data(), result.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string result;
    char buffer[256];
    for (ssize_t count; (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(count));
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}
