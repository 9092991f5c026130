#include "sequencelibrary.h"

#include "fileerror.h"
#include "safefilewriter.h"
#include "sequencereader.h"
#include "usererror.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

bool nameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
           c == '_' || c == '-';
}

void makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

} // namespace

std::string notInLibraryMessage(const std::string& name)
{
    return "'" + name + "' is not in the library";
}

SequenceLibrary::SequenceLibrary(const std::string& folder, std::size_t mostFiles) : m_mostFiles(mostFiles)
{
    makeFolders(folder);
    m_handle.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_handle.isOpen())
        throw UserError("Cannot open the library " + folder + " (" + std::strerror(errno) + ")");
}

bool SequenceLibrary::isValidName(std::string_view name)
{
    return !name.empty() && name.size() <= kLongestName && name.front() != '.' && name.ends_with(".seq") &&
           name.size() > 4 && std::all_of(name.begin(), name.end(), nameCharacter);
}

void SequenceLibrary::checkName(std::string_view name)
{
    if (!isValidName(name))
        throw UserError("Invalid sequence name.");
}

std::vector<SequenceEntry> SequenceLibrary::list() const
{
    struct stat folder {};
    const bool known = ::fstat(m_handle.get(), &folder) == 0;
    const auto now = std::chrono::steady_clock::now();
    if (known && m_listing && m_listing->folderChanged.tv_sec == folder.st_mtim.tv_sec &&
        m_listing->folderChanged.tv_nsec == folder.st_mtim.tv_nsec && now - m_listing->readAt < std::chrono::seconds(1))
        return m_listing->entries;
    std::vector<SequenceEntry> entries = readFolder();
    if (known)
        m_listing = Listing{entries, folder.st_mtim, now};
    return entries;
}

std::vector<SequenceEntry> SequenceLibrary::readFolder() const
{
    std::vector<SequenceEntry> entries;
    // A handle of its own: reading a folder moves its position.
    FileDescriptor reading(::openat(m_handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* folder = reading.isOpen() ? ::fdopendir(reading.get()) : nullptr;
    if (folder == nullptr)
        return entries;
    static_cast<void>(reading.release());
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (!isValidName(name) || ::fstatat(m_handle.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        entries.push_back({name, static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtime)});
    }
    ::closedir(folder);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

std::string SequenceLibrary::read(const std::string& name) const
{
    checkName(name);
    FileDescriptor fd(::openat(m_handle.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd.isOpen() || errno == ENOENT || errno == ELOOP)
            throw UserError(notInLibraryMessage(name), UserError::Kind::NotFound);
        ThrowFileError(errno, name);
    }
    if (static_cast<std::uint64_t>(info.st_size) > kLargestFile)
        throw UserError("'" + name + "' is larger than a sequence file");
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (ssize_t count; (count = ::read(fd.get(), buffer.data(), buffer.size())) != 0;) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            ThrowFileError(errno, name);
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
        if (bytes.size() > kLargestFile)
            throw UserError("'" + name + "' is larger than a sequence file");
    }
    return bytes;
}

bool SequenceLibrary::store(const std::string& name, std::string_view bytes, const DisplacedCheck& check)
{
    checkName(name);
    StepTable scratch;
    std::int32_t repeatTarget = 0;
    readSequenceBytes(bytes, scratch, repeatTarget);
    struct stat info {};
    const bool exists = ::fstatat(m_handle.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && list().size() >= m_mostFiles)
        throw UserError("The library is full: it holds " + std::to_string(m_mostFiles) +
                            " sequences, the most it may (--library-max); delete one first",
                        UserError::Kind::NoRoom);
    m_listing.reset();
    try {
        return replaceFileContentsAt(m_handle.get(), name, bytes, check);
    } catch (const UserError& error) {
        if (error.kind() == UserError::Kind::NoRoom)
            throw UserError("The disk is full: '" + name + "' was not saved", UserError::Kind::NoRoom);
        throw;
    }
}

void SequenceLibrary::remove(const std::string& name, const DisplacedCheck& check)
{
    checkName(name);
    struct stat info {};
    if (::fstatat(m_handle.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        throw UserError(notInLibraryMessage(name), UserError::Kind::NotFound);
    m_listing.reset();
    if (!removeFileAt(m_handle.get(), name, check))
        throw UserError(notInLibraryMessage(name), UserError::Kind::NotFound);
}
