// The floating-point conversion of period texts on arbitrary text, with a point or a comma as
// the separator: a finite value, or the overflow message, or exactly the invalid-text message;
// and every period text the program writes reads back as its period.
#include "textconversion.h"
#include "usererror.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string separator = (data[0] & 1) ? "," : ".";
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const double value = StrToFloat(text, separator);
        if (!std::isfinite(value))
            std::abort();
    } catch (const UserError& error) {
        if (error.message() != "Floating point overflow" &&
            error.message() != "'" + text + "' is not a valid floating point value")
            std::abort();
    }
    if (size >= 5) {
        std::int32_t period = 0;
        std::memcpy(&period, data + 1, sizeof period);
        const double tenths = StrToFloat(periodText(period, separator), separator) * 10.0;
        if (std::nearbyint(tenths) != static_cast<double>(period))
            std::abort();
    }
    return 0;
}
