#include "wearfile.h"

#include "usererror.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// "PLGWEAR1", then a count per relay, 32 of them, in the machine's own byte order.
constexpr char kMagic[8] = {'P', 'L', 'G', 'W', 'E', 'A', 'R', '1'};
constexpr std::size_t kSize = sizeof kMagic + RelaySet::kMost * sizeof(std::uint64_t);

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

} // namespace

WearFile::WearFile(const std::string& path)
{
    makePrivateFolders(std::filesystem::path(path).parent_path());
    m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!m_fd.isOpen())
        throw UserError("cannot keep the wear counts in " + path + ": " + std::strerror(errno));
    struct stat status {};
    ::fstat(m_fd.get(), &status);
    const bool fresh = status.st_size == 0;
    if (!fresh && static_cast<std::size_t>(status.st_size) != kSize)
        throw UserError(path + " is not a wear file; move it away to count afresh");
    if (fresh && ::ftruncate(m_fd.get(), static_cast<off_t>(kSize)) != 0)
        throw UserError("cannot keep the wear counts in " + path + ": " + std::strerror(errno));
    void* map = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(), 0);
    if (map == MAP_FAILED)
        throw UserError("cannot keep the wear counts in " + path + ": " + std::strerror(errno));
    m_map = static_cast<unsigned char*>(map);
    if (fresh) {
        std::memcpy(m_map, kMagic, sizeof kMagic);
        ::msync(m_map, kSize, MS_SYNC);
    } else if (std::memcmp(m_map, kMagic, sizeof kMagic) != 0) {
        ::munmap(m_map, kSize);
        m_map = nullptr;
        throw UserError(path + " is not a wear file; move it away to count afresh");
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
    if (m_map != nullptr)
        ::munmap(m_map, kSize);
}

std::uint64_t& WearFile::slot(int relay) const
{
    return *reinterpret_cast<std::uint64_t*>(m_map + sizeof kMagic + static_cast<std::size_t>(relay - 1) * sizeof(std::uint64_t));
}

std::int64_t WearFile::operations(int relay) const
{
    return static_cast<std::int64_t>(std::atomic_ref<std::uint64_t>(slot(relay)).load(std::memory_order_relaxed));
}

void WearFile::add(RelaySet relays, std::int64_t count)
{
    for (int relay = 1; relay <= RelaySet::kMost; ++relay)
        if (relays.has(relay))
            std::atomic_ref<std::uint64_t>(slot(relay)).fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
}

void WearFile::reset(int relay)
{
    std::atomic_ref<std::uint64_t>(slot(relay)).store(0, std::memory_order_relaxed);
    flush();
}

void WearFile::flush()
{
    if (m_map != nullptr)
        ::msync(m_map, kSize, MS_SYNC);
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
