#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// Runs work in a child process and hands back the text it returns and the child's peak
// resident memory, so a test can see how much memory one operation needed on its own.
struct ChildResult {
    std::string text;
    long peakKilobytes = 0;
};

inline ChildResult RunInChild(const std::function<std::string()>& work)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {"pipe failed", 0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const std::string text = work();
        const ssize_t ignored = ::write(pipeEnds[1], text.data(), text.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    ChildResult result;
    char buffer[512];
    for (ssize_t count; (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.text.append(buffer, static_cast<std::size_t>(count));
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

// Whether this build runs under AddressSanitizer, whose runtime needs descriptors of its own
// (it checks memory through a pipe), so a test that takes them all cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizers = true;
#elif defined(__has_feature)
inline constexpr bool kUnderSanitizers = __has_feature(address_sanitizer);
#else
inline constexpr bool kUnderSanitizers = false;
#endif

// The same, in a child that can open no more file descriptors: every open, pipe or timer the
// work asks for fails with EMFILE.
inline std::string RunWithoutFreeDescriptors(const std::function<std::string()>& work)
{
    return RunInChild([&] {
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        const rlimit none{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        ::setrlimit(RLIMIT_NOFILE, &none);
        return work();
    }).text;
}
