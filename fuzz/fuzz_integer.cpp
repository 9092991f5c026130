// The integer conversion on arbitrary text: a value or exactly its message with the text
// unaltered, and the decimal text of any 32-bit value converts back to that value.
#include "textconversion.h"
#include "usererror.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::int32_t value = StrToInt(text);
        if (StrToInt(IntToStr(value)) != value)
            std::abort();
    } catch (const UserError& error) {
        if (error.message() != "'" + text + "' is not a valid integer value")
            std::abort();
    }
    if (size >= 4) {
        std::int32_t value = 0;
        std::memcpy(&value, data, sizeof value);
        if (StrToInt(IntToStr(value)) != value)
            std::abort();
    }
    return 0;
}
