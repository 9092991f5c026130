/*
 * Translates between relay sets and the text lines of one kind of relay module, for both ends of
 * the wire. The sending side builds its lines with frames() and stateQueries(), and frameReply()
 * and stateReply() judge the bytes received so far as good, bad or still incomplete. The board's
 * side cuts incoming bytes into commands with decoder() and composes the module's reply with
 * answer(). Nothing is remembered between calls, so one constant object serves all callers.
 */
#include "boardformat.h"

#include <cstdio>

namespace {

constexpr std::string_view kWriteAll = "relay writeall ";
constexpr std::string_view kReadAll = "relay readall";
// Bounds the wait for a terminator: this many bytes of noise or unfinished line are tolerated
// before the input is given up as bad.
constexpr std::size_t kLongestLine = 64;

// Writing and parsing share this width, so both ends agree on it: 1 to 8 relays give two digits,
// more give four.
int hexDigits(const BoardSettings& board)
{
    return board.relays > 8 ? 4 : 2;
}

std::string hexState(RelaySet relays, const BoardSettings& board)
{
    // Bits beyond the board's relays are masked off first, because the width in the format is only
    // a minimum and a stray high bit would lengthen the number. Value 5 on an 8-relay board gives
    // "05", on a 16-relay board "0005".
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", hexDigits(board), static_cast<unsigned>((relays & board.allRelays()).bits()));
    return text;
}

std::optional<RelaySet> parseHex(std::string_view text)
{
    // Eight digits are the most that fit in 32 bits, so the loop below cannot overflow. The width
    // a board expects is left to the callers to compare.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return RelaySet(value);
}

// USB relay modules with a text command line: "relay writeall XX\r" sets every relay from a
// hexadecimal mask (two digits up to 8 relays, four for 16), "relay readall\r" reads them. The
// module echoes each command followed by "\n\r", then the answer's line, then the ">" prompt
// (as others' drivers read it: "relay readall\n\r00FF\n\r>"; the maker's pages name the commands
// but show no bytes of the answer). A command is complete once the prompt has come. The answer
// is looked for in what arrives, wherever it starts: a prompt left from before, or an echo the
// module doubled, may come first.
class NumatoFormat : public BoardFormat {
public:
    std::string_view name() const override { return "numato"; }
    std::vector<int> relayCounts() const override { return {8, 1, 2, 4, 16}; }
    bool perRelay() const override { return false; }
    std::chrono::milliseconds gap() const override { return std::chrono::milliseconds(0); }
    Answers answers() const override { return Answers::EveryFrame; }
    bool binary() const override { return false; }
    std::string oneChange() const override { return "relay writeall XX\\r, the whole state"; }

    // The state before is ignored: one line carries the whole state, so a call gives exactly one
    // frame even when nothing has changed.
    std::vector<std::string> frames(std::optional<RelaySet>, RelaySet wanted, const BoardSettings& board) const override
    {
        return {std::string(kWriteAll) + hexState(wanted, board) + "\r"};
    }

    Reply frameReply(std::string_view frame, std::string_view received, const BoardSettings&) const override
    {
        // The frame's own "\r" is dropped, since the echo ends in "\n\r" instead: "relay writeall
        // 05\r" is answered by "relay writeall 05\n\r>". The frame must not be empty.
        const std::string expected = std::string(frame.substr(0, frame.size() - 1)) + "\n\r>";
        if (received.find(expected) != std::string_view::npos)
            return {Reply::Kind::Good, RelaySet()};
        // Here the expected reply is 20 bytes long, so up to 84 bytes without a match still count
        // as incomplete and the 85th makes the reply bad. The empty set returned carries no state.
        return {received.size() > expected.size() + kLongestLine ? Reply::Kind::Bad : Reply::Kind::Incomplete, RelaySet()};
    }

    std::vector<std::string> stateQueries(const BoardSettings&) const override { return {std::string(kReadAll) + "\r"}; }

    Reply stateReply(std::string_view received, const BoardSettings& board) const override
    {
        const std::string echo = std::string(kReadAll) + "\n\r";
        // The last echo is taken, so that a doubled one is not read as part of the answer.
        const std::size_t echoAt = received.rfind(echo);
        const std::string_view rest = echoAt == std::string_view::npos ? received : received.substr(echoAt + echo.size());
        // Without an echo no prompt is looked for: a ">" left from an earlier command would
        // otherwise end this answer too soon.
        const std::size_t prompt = echoAt == std::string_view::npos ? std::string_view::npos : rest.find('>');
        if (prompt == std::string_view::npos)
            return {rest.size() > kLongestLine ? Reply::Kind::Bad : Reply::Kind::Incomplete, RelaySet()};
        std::string_view reply = rest.substr(0, prompt);
        if (!reply.ends_with("\n\r"))
            return {Reply::Kind::Bad, RelaySet()};
        reply = reply.substr(0, reply.size() - 2);
        const std::optional<RelaySet> relays = parseHex(reply);
        // The digit count must match the board as well as the digits being valid: "00FF" is good
        // for 16 relays but bad for 8, where "FF" is expected.
        if (!relays || reply.size() != static_cast<std::size_t>(hexDigits(board)))
            return {Reply::Kind::Bad, RelaySet()};
        return {Reply::Kind::Good, *relays & board.allRelays()};
    }

    std::unique_ptr<FrameDecoder> decoder(const BoardSettings& board) const override
    {
        return std::make_unique<SplittingDecoder>(
            [](std::string_view pending) -> std::optional<std::size_t> {
                // Gives the length of the first whole command, its "\r" included, or nothing while
                // more bytes are needed. Overlong input without "\r" is handed on whole, so that
                // pending bytes cannot pile up without end.
                const std::size_t end = pending.find('\r');
                if (end == std::string_view::npos)
                    return pending.size() > kLongestLine ? std::optional<std::size_t>(pending.size()) : std::nullopt;
                return end + 1;
            },
            [board](std::string_view bytes) {
                // An overlong piece has no "\r" to strip. It is too long to match either command
                // below, so it ends as malformed.
                const std::string_view line = bytes.substr(0, bytes.size() - (bytes.ends_with('\r') ? 1 : 0));
                if (line == kReadAll)
                    return queryFrame(bytes);
                if (line.starts_with(kWriteAll)) {
                    const std::string_view digits = line.substr(kWriteAll.size());
                    const std::optional<RelaySet> relays = parseHex(digits);
                    // A mask of the wrong width is refused too: "relay writeall 5" is malformed
                    // even on a board with one relay.
                    if (relays && digits.size() == static_cast<std::size_t>(hexDigits(board)))
                        return relayFrame(bytes, board.allRelays(), *relays);
                }
                return malformedFrame(bytes, "not a command this board knows");
            });
    }

    std::string answer(const HeardFrame& frame, RelaySet relays, const BoardSettings& board) const override
    {
        // Mirrors what the reply methods above accept: the echo, a state line for a query only,
        // then the prompt. With value 5 on 8 relays a query gets "relay readall\n\r05\n\r>".
        const std::string_view line = std::string_view(frame.bytes).substr(0, frame.bytes.size() - 1);
        std::string reply = std::string(line) + "\n\r";
        if (frame.kind == HeardFrame::Kind::Query)
            reply += hexState(relays, board) + "\n\r";
        return reply + ">";
    }
};

} // namespace

const BoardFormat& numatoFormat()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const NumatoFormat format;
    return format;
}
