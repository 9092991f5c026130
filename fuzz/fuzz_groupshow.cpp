// A group's show message, as any MQTT client may publish it, and the ISO instants in it.
// Properties, not only crashes: a message is taken or refused with its one message, never
// longer than a line; a show taken is written back as a message that reads as the same show;
// an instant taken is written in UTC and reads back as the same instant.
#include "groupshowjson.h"
#include "showgrid.h"
#include "usererror.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<WallTime> instant = parseIsoTime(text)) {
        if (parseIsoTime(isoUtcText(*instant)) != instant)
            std::abort();
    }
    try {
        const std::optional<GroupShow> show = parseGroupShow(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        if (show && parseGroupShow(groupShowJson(*show)) != show)
            std::abort();
    } catch (const UserError& error) {
        if (error.message().empty() || error.message().size() > 300) // a quote is 40 characters, each at most "\xNN"
            std::abort();
    }
    return 0;
}
