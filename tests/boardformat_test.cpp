/*
 * Pins down, byte for byte, what each board format sends, how its decoder reads those bytes and
 * how replies are judged. Tables of cases drive the outgoing frames, the malformed input and the
 * Numato answers. One round trip plays both sides: frames go into the format's own decoder, a
 * simulated relay state follows them, and the answers made from that state are read back. Formats
 * are looked up by name, and the expected bytes are written as hex text.
 */
#include "boardformat.h"
#include "fakes/casename.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes from "A0 01 01 A2".
std::string bytes(std::string_view hex)
{
    std::string out;
    // Each byte takes three characters, two digits and a blank, and the last one has no blank. "A0
    // 01" has length 5, so the loop runs at 0 and 3.
    for (std::size_t at = 0; at + 1 < hex.size() + 1; at += 3)
        out += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    return out;
}

std::vector<std::string> frames(std::initializer_list<std::string_view> hex)
{
    std::vector<std::string> out;
    for (const std::string_view each : hex)
        out.push_back(bytes(each));
    return out;
}

// One step from a held relay state to a wanted one. The settings give the relay count first and
// then the unit, as {16, 2} shows: its Modbus frame starts with 02 and names 0x10 coils.
struct Change {
    const char* name;
    const char* format;
    BoardSettings board;
    // Empty means the board's state is unknown, which differs from 0, all off: LCUS must then send
    // a frame for every relay, not just for those that change.
    std::optional<std::uint32_t> holds;
    std::uint32_t wanted;
    // In sending order. Going from 0b00000011 to 0b10000001 on LCUS, relay 2 goes off first and
    // relay 8 on second, while relay 1 needs no frame. The last byte is the sum of the others: A0
    // + 08 + 01 = A9.
    std::vector<std::string> expected;
};

// Exact bytes, checksums and CRCs included. Fixtures from the makers' or sellers' own examples
// where they give one: LCUS relay 1 on A0 01 01 A2 and off A0 01 00 A1; KMTronic FF 01 01 and
// FF 01 00; Modbus all 8 coils on at unit 1, 01 0F 00 00 00 08 01 FF BE D5. The other CRCs were
// worked out by a separate CRC-16/Modbus routine written for the check.
const Change kChanges[] = {
    {"DecimalSendsTheWholeValue", "decimal", {8, 1}, 0, 129, {"@00 WR 129\r"}},
    {"DecimalSendsBitsBeyondTheBoard", "decimal", {8, 1}, std::nullopt, 4096, {"@00 WR 4096\r"}},
    {"HexSendsTheWholeValue", "hex", {16, 1}, 0, 0xABC, {"@01 WR ABC\r"}},
    {"LcusRelayOneOn", "lcus", {1, 1}, 0, 1, frames({"A0 01 01 A2"})},
    {"LcusRelayOneOff", "lcus", {1, 1}, 1, 0, frames({"A0 01 00 A1"})},
    {"LcusOnlyWhatChanged", "lcus", {8, 1}, 0b00000011, 0b10000001, frames({"A0 02 00 A2", "A0 08 01 A9"})},
    {"LcusEveryRelayWhenUnknown", "lcus", {4, 1}, std::nullopt, 0b0101,
     frames({"A0 02 00 A2", "A0 04 00 A4", "A0 01 01 A2", "A0 03 01 A4"})},
    {"LcusSwitchesOffBeforeOn", "lcus", {8, 1}, 0b1000, 0b0001, frames({"A0 04 00 A4", "A0 01 01 A2"})},
    {"LcusRelaysBeyondTheBoardHaveNoPlace", "lcus", {2, 1}, 0, 0b111, frames({"A0 01 01 A2", "A0 02 01 A3"})},
    {"ModbusAllEightOn", "modbus", {8, 1}, 0, 255, frames({"01 0F 00 00 00 08 01 FF BE D5"})},
    {"ModbusAllOff", "modbus", {8, 1}, 255, 0, frames({"01 0F 00 00 00 08 01 00 FE 95"})},
    {"ModbusSixteenCoilsAtUnitTwo", "modbus", {16, 2}, 0, 0x0102, frames({"02 0F 00 00 00 10 02 02 01 36 70"})},
    {"NumatoTwoDigits", "numato", {8, 1}, 0, 0xA5, {"relay writeall A5\r"}},
    {"NumatoFourDigits", "numato", {16, 1}, 0, 0x1F, {"relay writeall 001F\r"}},
    {"KmtronicRelayOneOn", "kmtronic", {1, 1}, 0, 1, frames({"FF 01 01"})},
    {"KmtronicOnlyWhatChanged", "kmtronic", {8, 1}, 0b100, 0b1000, frames({"FF 03 00", "FF 04 01"})},
    {"DevantechStateByte", "devantech", {8, 1}, 0, 0x81, frames({"5C 81"})},
    {"DevantechTwoRelays", "devantech", {2, 1}, 0, 0xFF, frames({"5C 03"})},
};

class BoardFormatFrames : public testing::TestWithParam<Change> {};

TEST_P(BoardFormatFrames, AreExactlyTheBytesTheBoardExpects)
{
    const Change& change = GetParam();
    const BoardFormat* format = findBoardFormat(change.format);
    // Stops the case here if the name is not found, before the pointer is used.
    ASSERT_NE(format, nullptr);
    const std::optional<RelaySet> holds = change.holds ? std::optional<RelaySet>(RelaySet(*change.holds)) : std::nullopt;
    EXPECT_EQ(format->frames(holds, RelaySet(change.wanted), change.board), change.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardFormatFrames, testing::ValuesIn(kChanges), CaseName());

// The relays given to stopFrames matter only to some formats: LCUS switches off just relays 1 and
// 3 of 0b101, while decimal sends its one stop command. KMTronic asks for all eight relays in one
// query, but sends boards of one or two relays a query for each relay.
TEST(BoardFormats, StopsGreetingsAndQueriesAreExact)
{
    const BoardSettings eight{8, 1};
    EXPECT_EQ(findBoardFormat("decimal")->stopFrames(RelaySet(129), eight), std::vector<std::string>{"@00 WR 00\r"});
    EXPECT_EQ(findBoardFormat("hex")->stopFrames(RelaySet(129), {16, 1}), std::vector<std::string>{"@01 WR 00\r"});
    EXPECT_EQ(findBoardFormat("decimal")->greeting(eight), "Open Port");
    EXPECT_EQ(findBoardFormat("lcus")->greeting(eight), "");
    EXPECT_EQ(findBoardFormat("lcus")->stopFrames(RelaySet(0b101), eight), frames({"A0 01 00 A1", "A0 03 00 A3"}));
    EXPECT_EQ(findBoardFormat("modbus")->stateQueries(eight), frames({"01 01 00 00 00 08 3D CC"}));
    EXPECT_EQ(findBoardFormat("numato")->stateQueries(eight), std::vector<std::string>{"relay readall\r"});
    EXPECT_EQ(findBoardFormat("kmtronic")->stateQueries(eight), frames({"FF 09 00"}));
    EXPECT_EQ(findBoardFormat("kmtronic")->stateQueries({2, 1}), frames({"FF 01 03", "FF 02 03"}));
    EXPECT_EQ(findBoardFormat("kmtronic")->stateQueries({1, 1}), frames({"FF 01 03"}));
    EXPECT_EQ(findBoardFormat("devantech")->stateQueries(eight), frames({"5B"}));
    EXPECT_TRUE(findBoardFormat("lcus")->stateQueries(eight).empty());
    EXPECT_EQ(findBoardFormat("nonsense"), nullptr);
}

// Every format's own board decodes what the format sends, answers as the real board does, and
// what the player reads back from that answer is the state it sent.
TEST(BoardFormats, EachBoardDecodesAnswersAndReadsBackItsOwnFormat)
{
    for (const BoardFormat* format : boardFormats()) {
        // Takes the first relay count the format offers, so the wanted pattern is cut to that
        // size: two relays would keep only 01 of 10100101.
        const BoardSettings board{format->relayCounts().front(), 1};
        SCOPED_TRACE(std::string(format->name()));
        const RelaySet wanted = RelaySet(0b10100101) & board.allRelays();
        // What the simulated board holds, starting with all relays off.
        RelaySet relays;
        auto decoder = format->decoder(board);
        // The held state is passed as unknown, so the frames must settle every relay by
        // themselves.
        for (const std::string& frame : format->frames(std::nullopt, wanted, board)) {
            // In two pieces, as a line may deliver them.
            std::vector<HeardFrame> heard = decoder->feed(std::string_view(frame).substr(0, 1));
            for (const HeardFrame& more : decoder->feed(std::string_view(frame).substr(1)))
                heard.push_back(more);
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].kind, HeardFrame::Kind::Relays);
            // Clears the relays the frame speaks for, then sets those it switches on. With 0101
            // held, changes 0011 and values 0010 give 0110; relays outside the changes keep their
            // state.
            relays = (relays - heard[0].changes) | heard[0].values;
            const std::string answer = format->answer(heard[0], relays, board);
            // Only a format whose boards answer every frame has a reply to judge here.
            if (format->answers() == BoardFormat::Answers::EveryFrame) {
                EXPECT_EQ(format->frameReply(frame, answer, board).kind, Reply::Kind::Good) << hexBytes(answer);
            }
        }
        EXPECT_EQ(relays & board.allRelays(), wanted);
        std::string replies;
        // Answers are collected over all queries, since a format that asks relay by relay needs
        // them together to give the whole state.
        for (const std::string& query : format->stateQueries(board)) {
            const std::vector<HeardFrame> heard = decoder->feed(query);
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].kind, HeardFrame::Kind::Query);
            replies += format->answer(heard[0], relays, board);
        }
        // Formats without state queries are left out. Their replies are empty, and the size minus
        // 1 below would wrap around.
        if (!format->stateQueries(board).empty()) {
            const Reply reply = format->stateReply(replies, board);
            EXPECT_EQ(reply.kind, Reply::Kind::Good) << hexBytes(replies);
            EXPECT_EQ(reply.relays, wanted);
            // One byte short must read as incomplete and not as bad, so that an answer still
            // arriving is not taken for a wrong one.
            EXPECT_EQ(format->stateReply(replies.substr(0, replies.size() - 1), board).kind, Reply::Kind::Incomplete);
        }
    }
}

struct Bad {
    const char* name;
    const char* format;
    std::string bytes;
    const char* why;
};

// Each row breaks one rule. A0 01 01 should end in A2, so A3 is a bad checksum, whereas A0 09 01
// AA adds up correctly and fails because a board of eight has no relay 9. "writeall 1" has one
// digit where eight relays take two.
const Bad kBad[] = {
    {"LcusBadChecksum", "lcus", bytes("A0 01 01 A3"), "a bad checksum"},
    {"LcusNoSuchRelay", "lcus", bytes("A0 09 01 AA"), "no such relay or state"},
    {"LcusUnknownByte", "lcus", bytes("55"), "an unknown byte"},
    {"ModbusBadCrc", "modbus", bytes("01 0F 00 00 00 08 01 FF BE D6"), "a bad CRC"},
    {"ModbusAnotherUnit", "modbus", bytes("02 0F 00 00 00 08 01 FF BE 0D"), "a bad CRC"},
    {"NumatoUnknownCommand", "numato", "relay on 1\r", "not a command this board knows"},
    {"NumatoWrongDigits", "numato", "relay writeall 1\r", "not a command this board knows"},
    {"KmtronicUnknownAction", "kmtronic", bytes("FF 01 07"), "an unknown action"},
    {"DevantechUnknownByte", "devantech", bytes("64"), "an unknown byte"},
};

class MalformedFrames : public testing::TestWithParam<Bad> {};

TEST_P(MalformedFrames, AreShownWithTheirReasonAndChangeNothing)
{
    const Bad& bad = GetParam();
    const BoardFormat* format = findBoardFormat(bad.format);
    auto decoder = format->decoder({8, 1});
    const std::vector<HeardFrame> heard = decoder->feed(bad.bytes);
    // The whole input must give a single report, so the rest of a bad frame may not turn up as
    // further malformed pieces.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, HeardFrame::Kind::Malformed);
    EXPECT_EQ(heard[0].why, bad.why);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedFrames, testing::ValuesIn(kBad), CaseName());

TEST(BoardFormats, AFrameCutShortIsMalformedOnceTheLineIsQuiet)
{
    auto decoder = findBoardFormat("lcus")->decoder({8, 1});
    // A partial frame is held back without an event, because its remaining bytes may still come;
    // only the flush gives up on it.
    EXPECT_TRUE(decoder->feed(bytes("A0 01")).empty());
    const std::vector<HeardFrame> heard = decoder->flush();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].why, "a frame cut short");
}

// The good answer repeats the unit, function, first coil and coil count, followed by its own CRC.
// In the exception, 8F is function 0F with its top bit set. The third answer differs from the good
// one only in its last CRC byte, and the fourth stops after three bytes.
TEST(BoardFormats, ModbusExceptionAndWrongAnswersAreBad)
{
    const BoardFormat* modbus = findBoardFormat("modbus");
    const BoardSettings board{8, 1};
    const std::string frame = modbus->frames(RelaySet(), RelaySet(255), board)[0];
    EXPECT_EQ(modbus->frameReply(frame, bytes("01 0F 00 00 00 08 54 0D"), board).kind, Reply::Kind::Good);
    EXPECT_EQ(modbus->frameReply(frame, bytes("01 8F 02 C5 F1"), board).kind, Reply::Kind::Bad);
    EXPECT_EQ(modbus->frameReply(frame, bytes("01 0F 00 00 00 08 54 0E"), board).kind, Reply::Kind::Bad);
    EXPECT_EQ(modbus->frameReply(frame, bytes("01 0F 00"), board).kind, Reply::Kind::Incomplete);
}

} // namespace

namespace {

// A text module's answer found wherever it starts in what arrives.
struct NumatoAnswerCase {
    const char* name;
    std::string received;
    Reply::Kind kind;
    // Compared only for good state answers, so the other rows leave it at 0.
    std::uint32_t relays = 0;
};

// An answer is whole only once the ">" after it has arrived. A prompt left over in front, or a
// repeated echo, must not be taken for that end. A hundred bytes without any answer are bad, not
// incomplete, so waiting does not go on for ever.
const NumatoAnswerCase kNumatoStateAnswers[] = {
    {"AsItComes", "relay readall\n\rA5\n\r>", Reply::Kind::Good, 0xA5},
    {"AfterAStalePrompt", "\n\r>relay readall\n\rA5\n\r>", Reply::Kind::Good, 0xA5},
    {"AfterADoubledEcho", "relay readall\n\rrelay readall\n\rA5\n\r>", Reply::Kind::Good, 0xA5},
    {"NotYetWhole", ">relay readall\n\rA5\n\r", Reply::Kind::Incomplete},
    {"NoDigits", "relay readall\n\rxy\n\r>", Reply::Kind::Bad},
    {"GarbageWithoutEnd", std::string(100, 'x'), Reply::Kind::Bad},
};

class NumatoStateAnswers : public testing::TestWithParam<NumatoAnswerCase> {};

TEST_P(NumatoStateAnswers, AreFoundWhereverTheyStart)
{
    const Reply reply = findBoardFormat("numato")->stateReply(GetParam().received, {8, 1});
    EXPECT_EQ(reply.kind, GetParam().kind);
    if (reply.kind == Reply::Kind::Good) {
        EXPECT_EQ(reply.relays, RelaySet(GetParam().relays));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NumatoStateAnswers, testing::ValuesIn(kNumatoStateAnswers), CaseName());

// The reply to a write is just its echo and the prompt, with no digits to read, so only the kind
// is checked.
const NumatoAnswerCase kNumatoFrameAnswers[] = {
    {"AsItComes", "relay writeall A5\n\r>", Reply::Kind::Good},
    {"AfterAStalePrompt", ">relay writeall A5\n\r>", Reply::Kind::Good},
    {"AfterADoubledEcho", "relay writeall A5\n\rrelay writeall A5\n\r>", Reply::Kind::Good},
    {"NotYetWhole", ">relay writeall A5\n\r", Reply::Kind::Incomplete},
    {"GarbageWithoutEnd", std::string(100, 'x'), Reply::Kind::Bad},
};

class NumatoFrameAnswers : public testing::TestWithParam<NumatoAnswerCase> {};

TEST_P(NumatoFrameAnswers, AreFoundWhereverTheyStart)
{
    // The frame ends in a carriage return alone, while the echo ends in a line feed and a carriage
    // return, so the two cannot be compared whole.
    EXPECT_EQ(findBoardFormat("numato")->frameReply("relay writeall A5\r", GetParam().received, {8, 1}).kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Cases, NumatoFrameAnswers, testing::ValuesIn(kNumatoFrameAnswers), CaseName());

} // namespace
