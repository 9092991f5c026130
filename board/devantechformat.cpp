/*
 * Drives relay modules whose whole state fits in one byte, so a step is a single two-byte command
 * whatever was held before. The state reply is a bare byte without head or checksum, which leaves
 * its length as the only thing stateReply() can check. The decoder and answer() play the module's
 * side of the same exchange.
 */
#include "boardformat.h"

namespace {

constexpr unsigned char kGetStates = 0x5B;
constexpr unsigned char kSetStates = 0x5C;

// USB relay modules with one state byte (the maker's 2- and 8-relay modules), after its
// command table: 5C then the state byte sets every relay (a high bit powers the relay, bit 0 is
// relay 1); 5B is answered with the state byte.
class DevantechFormat : public BoardFormat {
public:
    std::string_view name() const override { return "devantech"; }
    std::vector<int> relayCounts() const override { return {8, 2}; }
    bool perRelay() const override { return false; }
    std::chrono::milliseconds gap() const override { return std::chrono::milliseconds(0); }
    bool binary() const override { return true; }
    std::string oneChange() const override { return "5C and the state byte, the whole state"; }

    std::vector<std::string> frames(std::optional<RelaySet>, RelaySet wanted, const BoardSettings& board) const override
    {
        // Relays the board lacks are masked off: with 2 relays, a wanted set of 1, 2 and 3 goes
        // out as 5C 03.
        return {{static_cast<char>(kSetStates), static_cast<char>((wanted & board.allRelays()).bits() & 0xFF)}};
    }

    std::vector<std::string> stateQueries(const BoardSettings&) const override { return {{static_cast<char>(kGetStates)}}; }

    Reply stateReply(std::string_view received, const BoardSettings& board) const override
    {
        if (received.empty())
            return {Reply::Kind::Incomplete, RelaySet()};
        // With more than one byte there is no telling which is the state.
        if (received.size() > 1)
            return {Reply::Kind::Bad, RelaySet()};
        return {Reply::Kind::Good, RelaySet(static_cast<unsigned char>(received[0])) & board.allRelays()};
    }

    std::unique_ptr<FrameDecoder> decoder(const BoardSettings& board) const override
    {
        return std::make_unique<SplittingDecoder>(
            [](std::string_view pending) -> std::optional<std::size_t> {
                const unsigned char command = static_cast<unsigned char>(pending[0]);
                if (command == kGetStates)
                    return 1;
                // The state byte is taken together with its command, so 5C 5B is relays 1, 2, 4, 5
                // and 7 on, and its second byte is not mistaken for a query.
                if (command == kSetStates)
                    return pending.size() < 2 ? std::nullopt : std::optional<std::size_t>(2);
                return 0;
            },
            [board](std::string_view bytes) {
                // Only the query is one byte long, so the length tells the two commands apart.
                if (bytes.size() == 1)
                    return queryFrame(bytes);
                return relayFrame(bytes, board.allRelays(), RelaySet(static_cast<unsigned char>(bytes[1])));
            });
    }

    std::string answer(const HeardFrame& frame, RelaySet relays, const BoardSettings&) const override
    {
        // A set command gets no answer, only the query does.
        if (frame.kind != HeardFrame::Kind::Query)
            return {};
        return {static_cast<char>(relays.bits() & 0xFF)};
    }
};

} // namespace

const BoardFormat& devantechFormat()
{
    static const DevantechFormat format;
    return format;
}
