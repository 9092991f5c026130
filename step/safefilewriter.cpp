#include "safefilewriter.h"

#include "filedescriptor.h"
#include "fileerror.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>

namespace {

// Writes every byte from offset on (or, with no offset, at the stream's position), or returns
// false with errno set.
bool writeAll(int fd, std::string_view bytes, std::optional<off_t> offset = std::nullopt)
{
    while (!bytes.empty()) {
        const ssize_t written = offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset)
                                       : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        if (offset)
            *offset += written;
    }
    return true;
}

std::optional<std::string> readAll(int fd)
{
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
        offset += count;
    }
}

struct PathParts {
    std::string folder;
    std::string name;
};

PathParts splitPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Where the file at path lives: the last part of the path is followed through as many
// symbolic links as the system would follow, so that a link stays a link and its target is
// replaced. Folders on the way are left to the system.
PathParts finalPlace(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            break;
        const std::string linked(target.data(), static_cast<std::size_t>(length));
        current = linked.front() == '/' ? linked : splitPath(current).folder + "/" + linked;
    }
    return splitPath(current);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The bytes of the file at name, moved there a moment ago, for a check; nothing when it is the
// empty file a save created for a new name (placeholder). Throws the file error when unreadable.
std::optional<std::string> displacedAt(int folder, const std::string& name, const struct stat* placeholder)
{
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0)
        ThrowFileError(errno, name);
    if (placeholder != nullptr && sameFile(info, *placeholder))
        return std::nullopt;
    std::optional<std::string> bytes = readAll(file.get());
    if (!bytes)
        ThrowFileError(errno, name);
    return bytes;
}

// A temporary file of a short name of its own in the folder, created exclusively, so any
// legal target name leaves room for it and nobody can have placed it beforehand.
std::optional<std::pair<FileDescriptor, std::string>> createTemporary(int folder)
{
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<unsigned char, 10> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
            return std::nullopt;
        std::string name = ".pellago-";
        for (const unsigned char byte : random)
            name += kLetters[byte % kLetters.size()];
        FileDescriptor fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.isOpen())
            return std::pair{std::move(fd), std::move(name)};
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

class Save {
public:
    Save(const std::string& path, std::string_view bytes) : m_path(path), m_bytes(bytes) {}
    // A file in a folder already open: its name is never followed out of the folder.
    Save(int folder, const std::string& name, std::string_view bytes, DisplacedCheck check)
        : m_path(name), m_bytes(bytes), m_name(name), m_check(std::move(check))
    {
        m_folder.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        m_inFolderOnly = true;
    }

    void run()
    {
        if (m_inFolderOnly)
            openTargetInFolder();
        else
            openTarget();
        if (!S_ISREG(m_info.st_mode)) {
            // A device or a FIFO cannot be replaced, only written.
            if (!writeAll(m_target.get(), m_bytes) || m_target.close() != 0)
                fail(errno);
            return;
        }
        decideFolder();
        auto temporary = createTemporary(m_folder.get());
        if (!temporary) {
            if (errno == EACCES || errno == EPERM)
                return writeInPlace();
            fail(errno);
        }
        auto& [file, name] = *temporary;
        m_temporaryName = name;
        // Owner first: changing it may clear set-id bits that the mode then puts back.
        if (::fchown(file.get(), m_info.st_uid, m_info.st_gid) != 0) {
            // Without privileges only one's own id can be kept; the permissions below still hold.
        }
        ::fchmod(file.get(), m_info.st_mode & 07777);
        if (!writeAll(file.get(), m_bytes) || ::fsync(file.get()) != 0 || file.close() != 0)
            fail(errno);
        if (m_check)
            exchangeIfAccepted();
        else if (::renameat(m_folder.get(), m_temporaryName.c_str(), m_folder.get(), m_name.c_str()) != 0)
            fail(errno);
        m_temporaryName.clear();
        syncFolder();
    }

private:
    void openTarget()
    {
        // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging the program.
        m_target.reset(::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!m_target.isOpen() && errno == ENOENT)
            createTarget();
        if (!m_target.isOpen())
            ThrowFileError(errno, m_path);
        if (::fstat(m_target.get(), &m_info) != 0)
            fail(errno);
    }

    void openTargetInFolder()
    {
        if (!m_folder.isOpen())
            ThrowFileError(errno, m_path);
        m_target.reset(::openat(m_folder.get(), m_name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!m_target.isOpen() && errno == ENOENT)
            createTarget();
        if (!m_target.isOpen())
            ThrowFileError(errno == ELOOP ? EACCES : errno, m_path); // a link placed in the folder
        if (::fstat(m_target.get(), &m_info) != 0)
            fail(errno);
        if (!S_ISREG(m_info.st_mode))
            fail(EACCES);
    }

    // A new name is created once, exclusively, in its folder: whatever another program puts
    // there meanwhile, a file or a link, is neither opened, followed nor later removed.
    void createTarget()
    {
        if (!m_folder.isOpen() && !openFolder())
            return;
        if (m_name.empty()) {
            errno = EISDIR;
            return;
        }
        if (saving_hooks::beforeCreate)
            saving_hooks::beforeCreate();
        m_target.reset(::openat(m_folder.get(), m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666));
        m_created = m_target.isOpen();
        if (!m_created && errno == EEXIST)
            errno = EACCES; // the name was taken while saving: touch nothing
    }

    // From here on the folder is reached only through its handle, and the file is known by the
    // identity of what was opened: a name swapped for a link elsewhere can no longer redirect
    // the save.
    void decideFolder()
    {
        if (!m_folder.isOpen() && !openFolder())
            fail(errno);
        struct stat there {};
        if (::fstatat(m_folder.get(), m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(there, m_info))
            fail(EACCES); // the name was changed while saving: touch nothing
    }

    // The folder the file lives in, followed to once, and the file's name there.
    bool openFolder()
    {
        const PathParts place = finalPlace(m_path);
        m_folder.reset(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        m_name = place.name;
        return m_folder.isOpen();
    }

    // The folder takes no new file but the file itself is writable. The old bytes are kept in
    // memory and put back if the new ones cannot all be written.
    void writeInPlace()
    {
        std::optional<std::string> old;
        FileDescriptor reader(::openat(m_folder.get(), m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat readerInfo {};
        if (reader.isOpen() && ::fstat(reader.get(), &readerInfo) == 0 && sameFile(readerInfo, m_info))
            old = readAll(reader.get());
        if (m_check)
            m_check(m_created ? std::nullopt : old); // no exchange in a folder that takes no file: judged just before
        const int fd = m_target.get();
        if (writeAll(fd, m_bytes, 0) && ::ftruncate(fd, static_cast<off_t>(m_bytes.size())) == 0 && ::fsync(fd) == 0 &&
            m_target.close() == 0)
            return;
        const int error = errno;
        if (old && m_target.isOpen() && writeAll(fd, *old, 0) && ::ftruncate(fd, static_cast<off_t>(old->size())) == 0)
            ::fsync(fd);
        fail(error);
    }

    // The new file takes the name and the old one the temporary name in one step; the check
    // then judges the old one, and the two change back when it refuses.
    void exchangeIfAccepted()
    {
        const int folder = m_folder.get();
        if (saving_hooks::beforeReplace)
            saving_hooks::beforeReplace();
        if (::renameat2(folder, m_temporaryName.c_str(), folder, m_name.c_str(), RENAME_EXCHANGE) != 0)
            fail(errno);
        const auto changeBack = [&] {
            if (::renameat2(folder, m_temporaryName.c_str(), folder, m_name.c_str(), RENAME_EXCHANGE) != 0)
                return;
            ::unlinkat(folder, m_temporaryName.c_str(), 0);
            m_temporaryName.clear();
            if (m_created) {
                struct stat there {};
                if (::fstatat(folder, m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, m_info))
                    ::unlinkat(folder, m_name.c_str(), 0);
            }
        };
        try {
            m_check(displacedAt(folder, m_temporaryName, m_created ? &m_info : nullptr));
        } catch (...) {
            changeBack();
            throw;
        }
        ::unlinkat(folder, m_temporaryName.c_str(), 0);
    }

    void syncFolder()
    {
        FileDescriptor folder(::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.isOpen())
            ::fsync(folder.get()); // the rename is already done; a folder that cannot sync is no failure
    }

    // Leaves no temporary file and no target that this save created, then reports the error.
    [[noreturn]] void fail(int error)
    {
        if (m_folder.isOpen() && !m_temporaryName.empty())
            ::unlinkat(m_folder.get(), m_temporaryName.c_str(), 0);
        if (m_created && (m_folder.isOpen() || openFolder())) {
            struct stat there {};
            if (::fstatat(m_folder.get(), m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, m_info))
                ::unlinkat(m_folder.get(), m_name.c_str(), 0);
        }
        ThrowFileError(error, m_path);
    }

public:
    bool created() const { return m_created; }

private:
    std::string m_path;
    std::string_view m_bytes;
    FileDescriptor m_target;
    FileDescriptor m_folder;
    struct stat m_info {};
    bool m_created = false;
    bool m_inFolderOnly = false;
    std::string m_name;
    std::string m_temporaryName;
    DisplacedCheck m_check;
};

} // namespace

void replaceFileContents(const std::string& path, std::string_view bytes)
{
    Save(path, bytes).run();
}

bool replaceFileContentsAt(int folder, const std::string& name, std::string_view bytes, const DisplacedCheck& check)
{
    Save save(folder, name, bytes, check);
    save.run();
    return save.created();
}

bool removeFileAt(int folder, const std::string& name, const DisplacedCheck& check)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        ThrowFileError(errno, name);
    }
    if (!S_ISREG(info.st_mode))
        ThrowFileError(EACCES, name);
    if (!check) {
        if (::unlinkat(folder, name.c_str(), 0) != 0)
            ThrowFileError(errno, name);
        return true;
    }
    // Moved aside first, under a name nobody else uses, so that what is judged is what goes.
    auto aside = createTemporary(folder);
    if (!aside)
        ThrowFileError(errno, name);
    const std::string asideName = aside->second;
    aside->first.reset();
    if (saving_hooks::beforeReplace)
        saving_hooks::beforeReplace();
    if (::renameat(folder, name.c_str(), folder, asideName.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder, asideName.c_str(), 0);
        if (error == ENOENT)
            return false;
        ThrowFileError(error, name);
    }
    try {
        check(displacedAt(folder, asideName, nullptr));
    } catch (...) {
        // Put back where it was, unless a new file has taken the name meanwhile.
        static_cast<void>(::renameat2(folder, asideName.c_str(), folder, name.c_str(), RENAME_NOREPLACE));
        throw;
    }
    ::unlinkat(folder, asideName.c_str(), 0);
    return true;
}
