/*
 * Switches relays with three-byte frames, one for each relay that changes, and reads the state in
 * one of two ways depending on the board's size. askedRelayByRelay() makes that choice, and
 * stateQueries(), stateReply(), the decoder and answer() all follow it, so both sides of the
 * exchange must be changed together. The frames have no checksum: the head, the relay number and
 * the last byte are what can be checked.
 */
#include "boardformat.h"

namespace {

constexpr unsigned char kHead = 0xFF;
constexpr unsigned char kAskOne = 0x03;
constexpr unsigned char kAskAll = 0x09;

// Lets the frames below be written as braced lists, where a plain int would be a narrowing error.
char byte(int value)
{
    return static_cast<char>(static_cast<unsigned char>(value));
}

// USB relay boards of 1, 2, 4 or 8 relays, after the maker's command list: FF nn 01 switches
// relay nn on, FF nn 00 off. The 4- and 8-relay boards answer FF 09 00 with one byte per relay
// (01 on, 00 off); the 1- and 2-relay boards are asked relay by relay with FF nn 03 and answer
// FF nn xx. (Others' notes give FF 09 00 for every board but the one-relay one; the maker's
// list is followed here.)
class KmtronicFormat : public BoardFormat {
public:
    std::string_view name() const override { return "kmtronic"; }
    std::vector<int> relayCounts() const override { return {8, 1, 2, 4}; }
    bool perRelay() const override { return true; }
    std::chrono::milliseconds gap() const override { return std::chrono::milliseconds(0); }
    bool binary() const override { return true; }
    std::string oneChange() const override { return "FF nn 01|00, per relay changed"; }

    std::vector<std::string> frames(std::optional<RelaySet> holds, RelaySet wanted,
                                    const BoardSettings& board) const override
    {
        std::vector<std::string> out;
        // Going from relay 1 to relay 2 gives FF 01 00 and then FF 02 01.
        for (const auto& [relay, on] : changedRelays(holds, wanted, board))
            out.push_back({byte(kHead), byte(relay), byte(on ? 1 : 0)});
        return out;
    }

    static bool askedRelayByRelay(const BoardSettings& board) { return board.relays <= 2; }

    std::vector<std::string> stateQueries(const BoardSettings& board) const override
    {
        if (!askedRelayByRelay(board))
            return {{byte(kHead), byte(kAskAll), byte(0)}};
        std::vector<std::string> queries;
        for (int relay = 1; relay <= board.relays; ++relay)
            queries.push_back({byte(kHead), byte(relay), byte(kAskOne)});
        return queries;
    }

    Reply stateReply(std::string_view received, const BoardSettings& board) const override
    {
        const std::size_t each = askedRelayByRelay(board) ? 3 : 1;
        // The replies to all queries are judged as one run of bytes: 6 for a 2-relay board, 8 for
        // an 8-relay board.
        const std::size_t length = each * static_cast<std::size_t>(board.relays);
        if (received.size() < length)
            return {Reply::Kind::Incomplete, RelaySet()};
        RelaySet relays;
        for (int relay = 1; relay <= board.relays; ++relay) {
            const std::string_view part = received.substr(each * static_cast<std::size_t>(relay - 1), each);
            // Replies must come in the order of the queries: FF 01 01 FF 02 00 is relay 1 on and
            // relay 2 off, while the same parts swapped are bad.
            if (each == 3 && (part[0] != byte(kHead) || part[1] != byte(relay)))
                return {Reply::Kind::Bad, RelaySet()};
            // The state is the last byte of a part in both forms.
            const char state = part[each - 1];
            // One odd state byte spoils the whole reply, so no half-read state is returned.
            if (state != 0 && state != 1)
                return {Reply::Kind::Bad, RelaySet()};
            relays = relays.with(relay, state == 1);
        }
        return {Reply::Kind::Good, relays};
    }

    std::unique_ptr<FrameDecoder> decoder(const BoardSettings& board) const override
    {
        return std::make_unique<SplittingDecoder>(
            [](std::string_view pending) -> std::optional<std::size_t> {
                if (static_cast<unsigned char>(pending[0]) != kHead)
                    return 0;
                return pending.size() < 3 ? std::nullopt : std::optional<std::size_t>(3);
            },
            [board](std::string_view bytes) {
                const int relay = static_cast<unsigned char>(bytes[1]);
                const int action = static_cast<unsigned char>(bytes[2]);
                // This has to come before the range check, since 09 is above the highest relay
                // number and would be reported as no such relay.
                if (relay == kAskAll && action == 0 && !askedRelayByRelay(board))
                    return queryFrame(bytes);
                if (relay < 1 || relay > board.relays)
                    return malformedFrame(bytes, "no such relay");
                // Asked before the check on unknown actions, because 03 is above 1. On 4- and
                // 8-relay boards it does fall through to that check.
                if (action == kAskOne && askedRelayByRelay(board))
                    return queryFrame(bytes);
                if (action > 1)
                    return malformedFrame(bytes, "an unknown action");
                // The relay is in the changes for off as well; empty values alone would not say
                // which relay goes off.
                return relayFrame(bytes, RelaySet::only(relay), action == 1 ? RelaySet::only(relay) : RelaySet());
            });
    }

    std::string answer(const HeardFrame& frame, RelaySet relays, const BoardSettings& board) const override
    {
        if (frame.kind != HeardFrame::Kind::Query)
            return {};
        const auto on = [&](int relay) { return byte(relays.has(relay) ? 1 : 0); };
        if (askedRelayByRelay(board)) {
            // The decoder has already checked that this relay is on the board.
            const int relay = static_cast<unsigned char>(frame.bytes[1]);
            return {byte(kHead), byte(relay), on(relay)};
        }
        std::string states;
        // Relay 1 comes first: a 4-relay board with 1 and 3 on answers 01 00 01 00.
        for (int relay = 1; relay <= board.relays; ++relay)
            states += on(relay);
        return states;
    }
};

} // namespace

const BoardFormat& kmtronicFormat()
{
    static const KmtronicFormat format;
    return format;
}
