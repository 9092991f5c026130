#pragma once

#include "relayset.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The board a format is played to: how many relays it has, and its unit address where the
// format has one (Modbus).
struct BoardSettings {
    int relays = 8;
    int address = 1;
    // Every relay of the board.
    RelaySet allRelays() const { return RelaySet::all(relays); }
};

// One frame as a board makes it out of what it hears.
struct HeardFrame {
    enum class Kind { Greeted, Relays, Query, Malformed };
    Kind kind = Kind::Malformed;
    std::string bytes;       // exactly the bytes of this frame
    RelaySet changes;         // the relays the frame sets
    RelaySet values;          // what it sets them to
    bool isStop = false;      // the classic formats' own stop command
    std::int64_t value = 0;   // the classic formats: the number as written, also beyond 32 bits
    int address = 0;          // the classic formats: 0 for "@00", 1 for "@01"
    std::string why;          // for a malformed frame: what is wrong with it
    friend bool operator==(const HeardFrame&, const HeardFrame&) = default;
};

// Splits what a board hears into frames; bytes may arrive in pieces of any size.
class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    virtual std::vector<HeardFrame> feed(std::string_view bytes) = 0;
    // What waits for the rest of a frame once the line has gone quiet: a frame cut short.
    virtual std::vector<HeardFrame> flush() = 0;
    // Whether part of a frame waits for the rest.
    virtual bool hasPartial() const = 0;
};

// What a board has answered so far to a frame or to the state queries.
struct Reply {
    enum class Kind { Incomplete, Good, Bad };
    Kind kind = Kind::Incomplete;
    RelaySet relays; // the state read back, for the state queries
};

// One relay board's command language: everything that knows its bytes. A format describes
// what the board hears for a relay state and at the port's opening and the stop, its sizes and
// serial speed, the gap it needs between frames, how it answers, and how a board decodes and
// answers what it hears (for the emulated board and the dry run).
class BoardFormat {
public:
    enum class Answers { Never, EveryFrame };

    virtual ~BoardFormat() = default;

    virtual std::string_view name() const = 0;
    // The relay counts the boards come in; the first is the default.
    virtual std::vector<int> relayCounts() const = 0;
    virtual int baud() const { return 9600; }
    // How long bytes take on the line at the format's speed: 10 bits a byte (start, 8, stop).
    std::chrono::duration<double> lineTime(std::size_t bytes) const
    {
        return std::chrono::duration<double>(static_cast<double>(bytes) * 10.0 / baud());
    }
    // Whether the board takes one frame per relay, so only the relays that changed are sent.
    virtual bool perRelay() const = 0;
    // The shortest quiet time the board needs between two frames.
    virtual std::chrono::milliseconds gap() const = 0;
    virtual Answers answers() const { return Answers::Never; }
    // The units a board of the format may be addressed as, where it has them.
    struct Units {
        int first = 1;
        int last = 1;
        std::string_view what; // "a Modbus unit"
    };
    virtual std::optional<Units> units() const { return std::nullopt; }
    // Whether every step's command goes out, also one that repeats the state the board holds
    // (the windows' boards hear a command at each step); otherwise only changes are sent.
    virtual bool sendsEveryStep() const { return false; }
    // Whether the frames are bytes rather than text, to be shown in hexadecimal.
    virtual bool binary() const = 0;
    // What the board hears one of, in words: "frame", or the windows' "command".
    virtual std::string_view sentUnit() const { return "frame"; }
    // The model a home automation system shows for a player of this board.
    virtual std::string model() const { return "pellago-play (" + std::string(name()) + " board)"; }
    // What one change sends, in words, for the list of formats.
    virtual std::string oneChange() const = 0;

    // Sent when the port opens.
    virtual std::string greeting(const BoardSettings&) const { return {}; }
    // The frames that take the board from the state it holds (unknown: every relay is sent) to
    // the wanted one.
    virtual std::vector<std::string> frames(std::optional<RelaySet> holds, RelaySet wanted,
                                            const BoardSettings& board) const = 0;
    // The frames of the stop: the relays that are on, switched off.
    virtual std::vector<std::string> stopFrames(std::optional<RelaySet> holds, const BoardSettings& board) const
    {
        return frames(holds, RelaySet(), board);
    }
    // For a board that answers every frame: whether what came back since is its answer.
    virtual Reply frameReply(std::string_view /*frame*/, std::string_view /*received*/, const BoardSettings&) const
    {
        return {Reply::Kind::Good, RelaySet()};
    }
    // The frames that ask the board for its state (none: it cannot be asked), and what its
    // answer to all of them says.
    virtual std::vector<std::string> stateQueries(const BoardSettings&) const { return {}; }
    virtual Reply stateReply(std::string_view /*received*/, const BoardSettings&) const { return {Reply::Kind::Bad, RelaySet()}; }

    // The board's side.
    virtual std::unique_ptr<FrameDecoder> decoder(const BoardSettings& board) const = 0;
    // What the board answers to a frame it took, holding these relays now.
    virtual std::string answer(const HeardFrame& /*frame*/, RelaySet /*relays*/, const BoardSettings&) const { return {}; }
};

// Every format, in the order they are listed; and one by its name (null when unknown).
const std::vector<const BoardFormat*>& boardFormats();
const BoardFormat* findBoardFormat(std::string_view name);
// "decimal, hex, ... or devantech": every format's name, for messages.
std::string boardFormatNames();
// A unit address as given: its value and its text, for the refusal.
struct GivenAddress {
    long unit = 0;
    std::string text;
};
// Why a board of this format cannot be as given ("a lcus board comes with 1, 2, 4, 8 relays, not
// 3", "--address goes with --board modbus"); nothing when it can.
std::optional<std::string> refusedBoardSettings(const BoardFormat& format, std::optional<int> relays,
                                                const std::optional<GivenAddress>& address);
// "a Modbus unit from 1 to 247": the unit range of every format that has units, for messages.
std::string boardUnitRanges();

// "A0 01 01 A2": bytes in upper-case hexadecimal, a blank between.
std::string hexBytes(std::string_view bytes);
// Bytes as a format shows them: hexadecimal for a binary format, else as escaped text.
std::string shownBytes(const BoardFormat& format, std::string_view bytes);

// A decoder for formats whose frames can be told by their first bytes. frameLength says how
// long the frame that starts the pending bytes is (0: no frame starts with that byte, which is
// then malformed alone; nothing: more bytes are needed); decode makes the frame out.
class SplittingDecoder : public FrameDecoder {
public:
    using Length = std::function<std::optional<std::size_t>(std::string_view pending)>;
    using Decode = std::function<HeardFrame(std::string_view frame)>;
    SplittingDecoder(Length frameLength, Decode decode) : m_length(std::move(frameLength)), m_decode(std::move(decode)) {}
    std::vector<HeardFrame> feed(std::string_view bytes) override;
    std::vector<HeardFrame> flush() override;
    bool hasPartial() const override { return !m_pending.empty(); }

private:
    Length m_length;
    Decode m_decode;
    std::string m_pending;
};

// A malformed frame with its reason.
HeardFrame malformedFrame(std::string_view bytes, std::string why);
// A frame that sets relays: changes are the bits it sets, values what they become.
HeardFrame relayFrame(std::string_view bytes, RelaySet changes, RelaySet values);
HeardFrame queryFrame(std::string_view bytes);
// For a format with one frame per relay: the relays (from 1) whose state differs from what
// the board holds, or all of its relays when that is unknown, each with its new state; those
// that go off first.
std::vector<std::pair<int, bool>> changedRelays(std::optional<RelaySet> holds, RelaySet wanted, const BoardSettings& board);

// The windows programs' own board: decimal or hexadecimal, with 8 or 16 relays.
enum class CommandVariant;
const BoardFormat& classicFormat(CommandVariant variant);
BoardSettings classicBoard(CommandVariant variant);

// The formats, one file each.
const BoardFormat& decimalFormat();
const BoardFormat& hexFormat();
const BoardFormat& lcusFormat();
const BoardFormat& modbusFormat();
const BoardFormat& numatoFormat();
const BoardFormat& kmtronicFormat();
const BoardFormat& devantechFormat();
