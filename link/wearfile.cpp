#include "wearfile.h"

#include "secretfile.h"
#include "usererror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

namespace {

// "PLGWEAR1", then a count per relay, 32 of them, in the machine's own byte order.
constexpr char kMagic[8] = {'P', 'L', 'G', 'W', 'E', 'A', 'R', '1'};
constexpr std::size_t kSize = sizeof kMagic + RelaySet::kMost * sizeof(std::uint64_t);
using Image = std::array<unsigned char, kSize>;

// Each missing folder on the way, its owner's alone (the state folder holds the API's token too).
void makePrivateFolders(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> missing;
    std::error_code ignored;
    for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ignored); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        ::mkdir(it->c_str(), 0700);
}

[[noreturn]] void cannotKeep(const std::string& path, int error)
{
    throw UserError("cannot keep the wear counts in " + path + ": " + std::strerror(error));
}

// Leaves a file that could not be made empty, to be made afresh next time; the error that
// brought us here is the one said.
void emptyAgain(int fd)
{
    if (::ftruncate(fd, 0) != 0)
        return;
}

bool writeWhole(int fd, const Image& image)
{
    return ::pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size());
}

} // namespace

WearFile::WearFile(const std::string& path) : m_path(path)
{
    makePrivateFolders(std::filesystem::path(path).parent_path());
    m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!m_fd.isOpen())
        cannotKeep(path, errno);
    struct stat status {};
    if (::fstat(m_fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw UserError(path + " is not a wear file; move it away to count afresh");
    // A file planted by another user, or in a folder others may change, could be swapped or
    // truncated by them: it is not counted into.
    checkOwnFileInOwnFolder(path, "the wear file");
    if ((status.st_mode & 022) != 0)
        throw UserError(path + ": others may change it; allow its owner only, with chmod 600");
    Image image{};
    if (status.st_size == 0) {
        // Its bytes are taken on the disk first: a full disk is said now, and leaves the file
        // empty, to be made afresh once there is room.
        if (const int error = ::posix_fallocate(m_fd.get(), 0, static_cast<off_t>(kSize)); error != 0) {
            emptyAgain(m_fd.get());
            cannotKeep(path, error);
        }
        std::memcpy(image.data(), kMagic, sizeof kMagic);
        if (!writeWhole(m_fd.get(), image) || ::fdatasync(m_fd.get()) != 0) {
            const int error = errno;
            emptyAgain(m_fd.get());
            cannotKeep(path, error);
        }
    } else if (static_cast<std::size_t>(status.st_size) != kSize ||
               ::pread(m_fd.get(), image.data(), image.size(), 0) != static_cast<ssize_t>(image.size())) {
        throw UserError(path + " is not a wear file; move it away to count afresh");
    } else if (std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) {
        // Zeros alone are what an earlier version left on a full disk: counted afresh.
        if (std::any_of(image.begin(), image.end(), [](unsigned char byte) { return byte != 0; }))
            throw UserError(path + " is not a wear file; move it away to count afresh");
        std::memcpy(image.data(), kMagic, sizeof kMagic);
        if (!writeWhole(m_fd.get(), image))
            cannotKeep(path, errno);
    }
    for (std::size_t relay = 0; relay < m_counts.size(); ++relay) {
        std::uint64_t count = 0;
        std::memcpy(&count, image.data() + sizeof kMagic + relay * sizeof count, sizeof count);
        m_counts[relay].store(count, std::memory_order_relaxed);
    }
    m_flusher = std::thread([this] {
        std::unique_lock lock(m_lock);
        while (!m_closing) {
            m_wake.wait_for(lock, kFlushEvery, [this] { return m_closing; });
            lock.unlock();
            flush();
            lock.lock();
        }
    });
}

WearFile::~WearFile()
{
    {
        const std::lock_guard lock(m_lock);
        m_closing = true;
    }
    m_wake.notify_all();
    if (m_flusher.joinable())
        m_flusher.join();
}

std::int64_t WearFile::operations(int relay) const
{
    const std::uint64_t count = m_counts[static_cast<std::size_t>(relay - 1)].load(std::memory_order_relaxed);
    return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

void WearFile::add(RelaySet relays, std::int64_t count)
{
    const std::lock_guard lock(m_writing);
    for (int relay = 1; relay <= RelaySet::kMost; ++relay)
        if (relays.has(relay))
            m_counts[static_cast<std::size_t>(relay - 1)].fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    write();
}

void WearFile::reset(int relay)
{
    {
        const std::lock_guard lock(m_writing);
        m_counts[static_cast<std::size_t>(relay - 1)].store(0, std::memory_order_relaxed);
        write();
    }
    flush();
}

void WearFile::write()
{
    // The whole file each time, its mark too: one small write, and a file truncated under the
    // player is whole again at the next count.
    Image image{};
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    for (std::size_t relay = 0; relay < m_counts.size(); ++relay) {
        const std::uint64_t count = m_counts[relay].load(std::memory_order_relaxed);
        std::memcpy(image.data() + sizeof kMagic + relay * sizeof count, &count, sizeof count);
    }
    static_cast<void>(writeWhole(m_fd.get(), image)); // kept in memory all the same
    m_dirty = true;
}

void WearFile::flush()
{
    {
        const std::lock_guard lock(m_writing);
        if (!std::exchange(m_dirty, false))
            return;
    }
    ::fdatasync(m_fd.get());
}

std::string WearFile::fileNameFor(const std::string& portName)
{
    std::string name;
    for (const char c : portName) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        name += plain ? c : '-';
    }
    while (name.starts_with('-') || name.starts_with('.'))
        name.erase(0, 1);
    return name.empty() ? "port" : name;
}
