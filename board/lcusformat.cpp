#include "boardformat.h"

namespace {

constexpr unsigned char kStart = 0xA0;

// CH340 boards of 1, 2, 4 or 8 relays ("LCUS"): one 4-byte frame per relay, A0, the relay
// number, 01 on or 00 off, and the sum of the three mod 256 (the sellers' sheets: relay 1 on is
// A0 01 01 A2, off A0 01 00 A1). No "set all", no answer. Some such boards lose a frame that
// follows the one before too closely; the sheets say nothing of it, so a gap of 10 ms is kept.
class LcusFormat : public BoardFormat {
public:
    std::string_view name() const override { return "lcus"; }
    std::vector<int> relayCounts() const override { return {8, 1, 2, 4}; }
    bool perRelay() const override { return true; }
    std::chrono::milliseconds gap() const override { return std::chrono::milliseconds(10); }
    bool binary() const override { return true; }
    std::string oneChange() const override { return "A0 nn 01|00 sum, per relay changed"; }

    static std::string frame(int relay, bool on)
    {
        const auto number = static_cast<unsigned char>(relay);
        const unsigned char state = on ? 1 : 0;
        const auto sum = static_cast<unsigned char>(kStart + number + state);
        return std::string{static_cast<char>(kStart), static_cast<char>(number), static_cast<char>(state), static_cast<char>(sum)};
    }

    std::vector<std::string> frames(std::optional<RelaySet> holds, RelaySet wanted,
                                    const BoardSettings& board) const override
    {
        std::vector<std::string> out;
        for (const auto& [relay, on] : changedRelays(holds, wanted, board))
            out.push_back(frame(relay, on));
        return out;
    }

    std::unique_ptr<FrameDecoder> decoder(const BoardSettings& board) const override
    {
        return std::make_unique<SplittingDecoder>(
            [](std::string_view pending) -> std::optional<std::size_t> {
                if (static_cast<unsigned char>(pending[0]) != kStart)
                    return 0;
                if (pending.size() < 4)
                    return std::nullopt;
                return 4;
            },
            [board](std::string_view bytes) {
                const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
                if (static_cast<unsigned char>(at(0) + at(1) + at(2)) != at(3))
                    return malformedFrame(bytes, "a bad checksum");
                if (at(1) < 1 || at(1) > board.relays || at(2) > 1)
                    return malformedFrame(bytes, "no such relay or state");
                const RelaySet relay = RelaySet::only(at(1));
                return relayFrame(bytes, relay, at(2) == 1 ? relay : RelaySet());
            });
    }
};

} // namespace

const BoardFormat& lcusFormat()
{
    static const LcusFormat format;
    return format;
}
