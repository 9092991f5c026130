/*
 * Speaks the decimal and hex text commands with one class, whose variant is fixed at construction.
 * A step goes out as one command with the whole value, so what the board held before plays no
 * part. Listening goes the other way: BoardDecoder finds the events in the bytes, and the nested
 * decoder turns them into heard frames. classicFormat() and classicBoard() give the format and the
 * settings that belong to a variant.
 */
#include "boardformat.h"

#include "boarddecoder.h"
#include "relaycommand.h"

namespace {

// The relay board family the windows programs drive: one text line with the whole value per
// step, "Open Port" when the port opens, and no answer.
class ClassicFormat : public BoardFormat {
public:
    explicit ClassicFormat(CommandVariant variant) : m_variant(variant) {}

    std::string_view name() const override { return m_variant == CommandVariant::Hex ? "hex" : "decimal"; }
    // The same sizes as in classicBoard(); the two have to change together.
    std::vector<int> relayCounts() const override { return {m_variant == CommandVariant::Hex ? 16 : 8}; }
    bool perRelay() const override { return false; }
    bool sendsEveryStep() const override { return true; }
    std::string_view sentUnit() const override { return "command"; }
    // The windows program that speaks it.
    std::string model() const override
    {
        return m_variant == CommandVariant::Hex ? "PellagoHex (hexadecimal commands)" : "Pellago (decimal commands)";
    }
    std::chrono::milliseconds gap() const override { return std::chrono::milliseconds(0); }
    bool binary() const override { return false; }
    std::string oneChange() const override
    {
        return m_variant == CommandVariant::Hex ? "@01 WR <hex>\\r, the whole state" : "@00 WR <decimal>\\r, the whole state";
    }
    std::string greeting(const BoardSettings&) const override { return std::string(Greeting); }
    // The whole value goes out, also bits beyond the board's relays, as the windows send it:
    // signed in decimal, so a set with relay 32 is a negative number, as the boards read it.
    std::vector<std::string> frames(std::optional<RelaySet>, RelaySet wanted, const BoardSettings&) const override
    {
        return {FormatRelayCommand(m_variant, wanted.stored())};
    }
    std::vector<std::string> stopFrames(std::optional<RelaySet>, const BoardSettings&) const override
    {
        // Stop has a command of its own for each variant, sent whatever the relays hold.
        return {std::string(StopCommand(m_variant))};
    }
    std::unique_ptr<FrameDecoder> decoder(const BoardSettings&) const override { return std::make_unique<Decoder>(); }

private:
    class Decoder : public FrameDecoder {
    public:
        std::vector<HeardFrame> feed(std::string_view bytes) override { return converted(m_decoder.feed(bytes)); }
        std::vector<HeardFrame> flush() override { return converted(m_decoder.flush()); }
        bool hasPartial() const override { return m_decoder.hasPartial(); }

    private:
        // Gives one frame per event, in the same order, for both feed() and flush().
        static std::vector<HeardFrame> converted(const std::vector<BoardEvent>& events)
        {
            std::vector<HeardFrame> frames;
            for (const BoardEvent& event : events) {
                if (event.kind == BoardEvent::Kind::Greeted) {
                    HeardFrame greeted;
                    greeted.kind = HeardFrame::Kind::Greeted;
                    greeted.bytes = event.bytes;
                    frames.push_back(greeted);
                } else if (event.kind == BoardEvent::Kind::Relays) {
                    // A command carries the whole value, so it counts as a change of every relay
                    // up to RelaySet::kMost, not just the board's own. That way relayFrame() also
                    // keeps bits beyond the board's relays.
                    HeardFrame relays = relayFrame(event.bytes, RelaySet::all(RelaySet::kMost), RelaySet::fromStored(static_cast<std::int32_t>(event.value)));
                    // relayFrame() knows only bytes and relays, so the rest of the event is copied
                    // here.
                    relays.isStop = event.isStopCommand;
                    relays.value = event.value;
                    relays.address = event.address;
                    frames.push_back(relays);
                } else {
                    // Any event that is neither a greeting nor a relay command ends up here, with
                    // its bytes kept for display.
                    frames.push_back(malformedFrame(event.bytes, "not a command"));
                }
            }
            return frames;
        }
        BoardDecoder m_decoder;
    };

    // Picks the name, the relay count and the command texts; it is set once, in the constructor.
    CommandVariant m_variant;
};

} // namespace

const BoardFormat& classicFormat(CommandVariant variant)
{
    // Returns the same objects that boardFormats() lists, so comparing formats by address works.
    return variant == CommandVariant::Hex ? hexFormat() : decimalFormat();
}

BoardSettings classicBoard(CommandVariant variant)
{
    // The address is 1 for both variants; this format's frames do not use it.
    return {variant == CommandVariant::Hex ? 16 : 8, 1};
}

const BoardFormat& decimalFormat()
{
    // Built on the first call and kept until the program ends, because boardFormats() stores its
    // address.
    static const ClassicFormat format(CommandVariant::Decimal);
    return format;
}

const BoardFormat& hexFormat()
{
    static const ClassicFormat format(CommandVariant::Hex);
    return format;
}
