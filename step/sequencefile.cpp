#include "sequencefile.h"

#include "filedescriptor.h"
#include "fileerror.h"
#include "fileview.h"
#include "safefilewriter.h"
#include "sequencereader.h"
#include "sequencetext.h"
#include "steppage.h"
#include "textconversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

FileDescriptor openForLoading(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    // O_NOCTTY: a terminal named as the file never becomes this program's controlling terminal.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen())
        ThrowFileError(errno, path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        ThrowFileError(errno, path);
    if (S_ISDIR(info.st_mode))
        ThrowFileError(EISDIR, path);
    // Devices, FIFOs and sockets are no sequence files: they may never end.
    if (!S_ISREG(info.st_mode))
        ThrowFileError(EACCES, path);
    return fd;
}

} // namespace

void SaveSequence(StepPage& page, FileView& view, std::int32_t& repeatTarget)
{
    const auto path = view.AskSaveFileName();
    if (!path)
        return;
    page.ReadDisplay();
    repeatTarget = StrToInt(view.RepeatText());
    replaceFileContents(*path, sequenceText(page.table(), repeatTarget));
}

void LoadSequence(StepPage& page, FileView& view, std::int32_t& repeatTarget)
{
    const auto path = view.AskLoadFileName();
    if (!path)
        return;
    FileDescriptor fd = openForLoading(*path);
    SequenceReader reader(page.table(), [&](std::int32_t value) {
        repeatTarget = value;
        view.ShowRepeatValue(IntToStr(value));
    });
    std::array<char, kReadChunk> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError(errno, *path);
        }
        if (count == 0) {
            reader.finish();
            break;
        }
        if (!reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count))))
            break;
    }
    fd.reset();
    page.DisplayRelays();
}
