#pragma once

#include <unistd.h>

#include <utility>

// Owns a POSIX file descriptor and closes it on every path.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Hands the descriptor over to a new owner (one that closes it itself).
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // Closes now and returns 0, or -1 with errno set, so a failing close can be reported.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd = -1;
};
