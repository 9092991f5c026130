// A rules file on arbitrary text. Properties, not only crashes: it is taken whole or refused with
// "line N: ..."; what is taken names relays 1 to 32 only, and interlocks of relays with gaps of no negative time.
#include "relayrules.h"
#include "usererror.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const RelayRules rules = parseRelayRules(text);
        for (const auto& [relay, rule] : rules.relays)
            if (relay < 1 || relay > RelaySet::kMost || rule.rated < 1)
                std::abort();
        for (const Interlock& interlock : rules.interlocks)
            if (interlock.relays.empty() || interlock.gap.count() < 0)
                std::abort();
    } catch (const UserError& error) {
        if (!error.message().starts_with("line "))
            std::abort();
    }
    return 0;
}
