/*
 * Builds and reads Modbus RTU frames for boards that are switched as a whole, so each request
 * covers all coils from 0 to the relay count. For the sender, frames() and stateQueries() make the
 * requests, and frameReply() and stateReply() judge what comes back. For the board's side, the
 * decoder cuts out and checks requests, and answer() replies to them. Both sides share the helpers
 * for the CRC and the coil bytes, so a change to a helper alters both.
 */
#include "boardformat.h"

namespace {

constexpr unsigned char kWriteCoils = 0x0F;
constexpr unsigned char kReadCoils = 0x01;
// The bit a unit sets in the function code to refuse a request: 0F comes back as 8F.
constexpr unsigned char kException = 0x80;

// Bits are shifted out lowest first, which is why the polynomial 8005 appears reversed as A001.
// The text "123456789" gives 4B37, a handy check after a change.
std::uint16_t crc16(std::string_view bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// The frame with its CRC-16/Modbus, low byte first.
std::string withCrc(std::string frame)
{
    const std::uint16_t crc = crc16(frame);
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

// Four bytes are the unit, the function and the CRC. The size test comes first because the
// subtraction would wrap around on a shorter frame.
bool crcHolds(std::string_view frame)
{
    return frame.size() >= 4 && withCrc(std::string(frame.substr(0, frame.size() - 2))) == frame;
}

unsigned char byteAt(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

std::size_t coilBytes(const BoardSettings& board)
{
    // Rounds up, so 1 to 8 relays take one byte, 16 take two and 32 take four.
    return static_cast<std::size_t>((board.relays + 7) / 8);
}

// The head of a request about coils 0 ... N-1 of the unit.
std::string coilsHead(const BoardSettings& board, unsigned char function)
{
    // The first coil and the count are two bytes each, high byte first. The count's high byte can
    // stay 0 because no board here has more than 32 relays.
    return std::string{static_cast<char>(board.address), static_cast<char>(function), 0, 0, 0, static_cast<char>(board.relays)};
}

std::string coilData(RelaySet relays, const BoardSettings& board)
{
    std::string data;
    // The lowest relays go first: on a 16-relay board relays 1 and 9 give 01 01. Unused bits of
    // the last byte are 0 through the mask.
    for (std::size_t i = 0; i < coilBytes(board); ++i)
        data += static_cast<char>(((relays & board.allRelays()).bits() >> (8 * i)) & 0xFF);
    return data;
}

RelaySet relaysOf(std::string_view data)
{
    std::uint32_t relays = 0;
    // Stops at four bytes, as a shift by 32 or more would be undefined for a 32-bit value.
    for (std::size_t i = 0; i < data.size() && i < 4; ++i)
        relays |= std::uint32_t{static_cast<unsigned char>(data[i])} << (8 * i);
    return RelaySet(relays);
}

// Modbus RTU relay boards: one "write multiple coils" request (function 15) with every coil,
// coil 0 being relay 1, answered by the unit; the state read back with "read coils" (function
// 1). Frames are kept apart by 3.5 characters of silence, 4 ms at 9600 baud, as Modbus RTU
// delimits its frames.
class ModbusFormat : public BoardFormat {
public:
    std::string_view name() const override { return "modbus"; }
    std::vector<int> relayCounts() const override { return {8, 1, 2, 4, 16, 32}; }
    bool perRelay() const override { return false; }
    std::chrono::milliseconds gap() const override { return std::chrono::milliseconds(4); }
    Answers answers() const override { return Answers::EveryFrame; }
    std::optional<Units> units() const override { return Units{1, 247, "a Modbus unit"}; }
    bool binary() const override { return true; }
    std::string oneChange() const override { return "function 15, every coil, CRC"; }

    std::vector<std::string> frames(std::optional<RelaySet>, RelaySet wanted, const BoardSettings& board) const override
    {
        const std::string data = coilData(wanted, board);
        // For unit 1 with 8 relays, of which 1 and 3 are on, this is 01 0F 00 00 00 08 01 05 and
        // the CRC.
        return {withCrc(coilsHead(board, kWriteCoils) + static_cast<char>(data.size()) + data)};
    }

    // The unit's answer to a write: its first six bytes again, with their CRC.
    Reply frameReply(std::string_view frame, std::string_view received, const BoardSettings&) const override
    {
        // An exception reply is only five bytes long, so it has to be recognised before the length
        // check, which would call it incomplete.
        if (received.size() >= 5 && (byteAt(received, 1) & kException) != 0)
            return {Reply::Kind::Bad, RelaySet()}; // an exception reply
        if (received.size() < 8)
            return {Reply::Kind::Incomplete, RelaySet()};
        const std::string expected = withCrc(std::string(frame.substr(0, 6)));
        // Comparing all eight bytes checks the unit, function, coils and CRC at once.
        return {received.substr(0, 8) == expected ? Reply::Kind::Good : Reply::Kind::Bad, RelaySet()};
    }

    std::vector<std::string> stateQueries(const BoardSettings& board) const override
    {
        return {withCrc(coilsHead(board, kReadCoils))};
    }

    Reply stateReply(std::string_view received, const BoardSettings& board) const override
    {
        // Unit, function and byte count, then the coils, then the CRC: 6 bytes for 8 relays, 7 for
        // 16.
        const std::size_t length = 3 + coilBytes(board) + 2;
        if (received.size() >= 5 && (byteAt(received, 1) & kException) != 0)
            return {Reply::Kind::Bad, RelaySet()};
        if (received.size() < length)
            return {Reply::Kind::Incomplete, RelaySet()};
        const std::string_view reply = received.substr(0, length);
        if (!crcHolds(reply) || byteAt(reply, 0) != board.address || byteAt(reply, 1) != kReadCoils ||
            byteAt(reply, 2) != coilBytes(board))
            return {Reply::Kind::Bad, RelaySet()};
        // The mask drops the filler bits of the last byte, such as bits 4 to 7 on a 4-relay board.
        return {Reply::Kind::Good, relaysOf(reply.substr(3, coilBytes(board))) & board.allRelays()};
    }

    std::unique_ptr<FrameDecoder> decoder(const BoardSettings& board) const override
    {
        return std::make_unique<SplittingDecoder>(
            [](std::string_view pending) -> std::optional<std::size_t> {
                // The function is the second byte, so nothing can be measured before it is there.
                if (pending.size() < 2)
                    return std::nullopt;
                const unsigned char function = byteAt(pending, 1);
                if (function == kReadCoils)
                    return pending.size() < 8 ? std::nullopt : std::optional<std::size_t>(8);
                if (function == kWriteCoils) {
                    if (pending.size() < 7)
                        return std::nullopt;
                    // The byte count in the request sets its length: 7 + 1 + 2 = 10 for 8 relays.
                    // Whether that count suits the board is checked when decoding.
                    const std::size_t length = 7 + byteAt(pending, 6) + 2;
                    return pending.size() < length ? std::nullopt : std::optional<std::size_t>(length);
                }
                return 0;
            },
            [board](std::string_view bytes) {
                // Comes first, because no other field means anything if the CRC does not hold.
                if (!crcHolds(bytes))
                    return malformedFrame(bytes, "a bad CRC");
                if (byteAt(bytes, 0) != board.address)
                    return malformedFrame(bytes, "for another unit");
                // High byte first, unlike the CRC.
                const int count = byteAt(bytes, 4) * 256 + byteAt(bytes, 5);
                if (byteAt(bytes, 2) != 0 || byteAt(bytes, 3) != 0 || count != board.relays)
                    return malformedFrame(bytes, "not this board's coils");
                if (byteAt(bytes, 1) == kReadCoils)
                    return queryFrame(bytes);
                // Without this a byte count of 0 would have the first CRC byte read as coils.
                if (byteAt(bytes, 6) != coilBytes(board))
                    return malformedFrame(bytes, "a wrong byte count");
                return relayFrame(bytes, board.allRelays(), relaysOf(bytes.substr(7, coilBytes(board))));
            });
    }

    std::string answer(const HeardFrame& frame, RelaySet relays, const BoardSettings& board) const override
    {
        if (frame.kind == HeardFrame::Kind::Query) {
            const std::string data = coilData(relays, board);
            // With 8 relays and only relay 1 on, unit 1 answers 01 01 01 01 and the CRC.
            return withCrc(std::string{static_cast<char>(board.address), static_cast<char>(kReadCoils), static_cast<char>(data.size())} + data);
        }
        // A write is answered with its own first six bytes, which is what frameReply() expects.
        if (frame.kind == HeardFrame::Kind::Relays)
            return withCrc(frame.bytes.substr(0, 6));
        // Malformed frames get no answer, and that includes requests for another unit.
        return {};
    }
};

} // namespace

const BoardFormat& modbusFormat()
{
    static const ModbusFormat format;
    return format;
}
