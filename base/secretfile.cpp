#include "secretfile.h"

#include "filedescriptor.h"
#include "usererror.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why)
{
    throw UserError(path + ": " + why);
}

std::string randomSecret()
{
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::array<unsigned char, 32> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
        throw UserError(std::string("no random bytes from the kernel (") + std::strerror(errno) + ")");
    std::string secret;
    for (const unsigned char byte : random)
        secret += kAlphabet[byte % kAlphabet.size()]; // 64 letters: each byte gives six bits
    return secret;
}

// Creates the folders on the way to path that are missing, each 0700.
void makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            refuse(folder, std::string("cannot create the folder (") + std::strerror(errno) + ")");
    }
}

} // namespace

std::string readSecretFile(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen())
        refuse(path, std::string("cannot read it (") + std::strerror(errno) + ")");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        refuse(path, "not a regular file");
    if ((info.st_mode & 077) != 0)
        refuse(path, "group or others may read or change it; allow its owner only, with chmod 600");
    std::string secret;
    std::array<char, 4096> buffer{};
    for (ssize_t count; (count = ::read(fd.get(), buffer.data(), buffer.size())) != 0;) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            refuse(path, std::string("cannot read it (") + std::strerror(errno) + ")");
        secret.append(buffer.data(), static_cast<std::size_t>(count));
        if (secret.size() > 4096)
            refuse(path, "longer than a secret");
    }
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
        secret.pop_back();
    if (secret.empty())
        refuse(path, "empty");
    return secret;
}

void checkOwnFileInOwnFolder(const std::string& path, const std::string& what)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || file.st_uid != ::geteuid())
        refuse(path, "it belongs to another user; " + what + " must be the player's own");
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat holder {};
    if (::stat(folder.c_str(), &holder) != 0 || (holder.st_uid != ::geteuid() && holder.st_uid != 0) ||
        (holder.st_mode & 022) != 0)
        refuse(path, "its folder may be changed by others; keep it in a folder only you may change, with chmod 700");
}

std::string readTokenFile(const std::string& path)
{
    const std::string token = readSecretFile(path);
    checkOwnFileInOwnFolder(path, "the token file");
    constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    if (token.find_first_not_of(kUrlSafe) != std::string::npos)
        refuse(path, "the token may hold letters, digits, '-' and '_' only, on one line");
    if (token.size() < kShortestToken)
        refuse(path, "the token is shorter than " + std::to_string(kShortestToken) + " characters");
    return token;
}

std::string readOrCreateTokenFile(const std::string& path)
{
    if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT)
        return readTokenFile(path);
    makeFolders(path);
    const std::string secret = randomSecret();
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isOpen()) {
        if (errno == EEXIST)
            return readTokenFile(path); // made meanwhile by another copy
        refuse(path, std::string("cannot create it (") + std::strerror(errno) + ")");
    }
    const std::string line = secret + "\n";
    if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fd.close() != 0)
        refuse(path, std::string("cannot write it (") + std::strerror(errno) + ")");
    return secret;
}
