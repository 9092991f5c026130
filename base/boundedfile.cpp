#include "boundedfile.h"

#include "filedescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

BoundedFile readBoundedFile(const std::string& path, std::size_t most)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen())
        return {errno == ENOENT ? BoundedFile::Outcome::Missing : BoundedFile::Outcome::Unreadable, {}};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return {BoundedFile::Outcome::Unreadable, {}};
    if (!S_ISREG(info.st_mode))
        return {BoundedFile::Outcome::NotRegular, {}};
    std::string bytes(most + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t count = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {BoundedFile::Outcome::Unreadable, {}};
        if (count == 0)
            break;
        have += static_cast<std::size_t>(count);
    }
    if (have > most)
        return {BoundedFile::Outcome::TooLarge, {}};
    bytes.resize(have);
    return {BoundedFile::Outcome::Read, std::move(bytes)};
}

std::string_view withoutByteOrderMark(std::string_view text)
{
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    return text.starts_with(kMark) ? text.substr(kMark.size()) : text;
}
