// The sequence file reader on arbitrary bytes. It must store nothing outside the 100 steps
// and the repeat setting (the sanitizers watch every access), give the same result however the
// bytes are cut into chunks, and a save of any table must load back to that very table.
#include "sequencereader.h"
#include "sequencetext.h"
#include "usererror.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Outcome {
    StepTable table;
    std::optional<std::int32_t> repeat;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view bytes, std::size_t chunk)
{
    Outcome outcome;
    SequenceReader reader(outcome.table, [&](std::int32_t value) { outcome.repeat = value; });
    try {
        bool open = true;
        for (std::size_t at = 0; open && at < bytes.size(); at += chunk)
            open = reader.feed(bytes.substr(at, chunk));
        if (open)
            reader.finish();
    } catch (const UserError& error) {
        outcome.error = error.message();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome whole = read(bytes, bytes.size() + 1);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}})
        if (!(read(bytes, chunk) == whole))
            std::abort();

    // Any table, made from the same bytes, saves and loads back unchanged.
    StepTable table;
    std::int32_t repeat = 0;
    if (size >= 4)
        std::memcpy(&repeat, data, sizeof repeat);
    for (std::size_t i = 0; i + 8 <= size && i / 8 < kStepCount; i += 8) {
        Step& step = table[static_cast<int>(i / 8) + 1];
        std::memcpy(&step.RelayMask, data + i, 4);
        std::memcpy(&step.Period, data + i + 4, 4);
    }
    const Outcome loaded = read(sequenceText(table, repeat), 4096);
    if (!loaded.error.empty() || loaded.repeat != repeat || !(loaded.table == table))
        std::abort();
    return 0;
}
