#pragma once

#include "boardformat.h"
#include "boardwriter.h"
#include "relayrules.h"
#include "wearfile.h"

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One port of a show: where it is, the board on it, and the relays of the sequence it plays.
struct ShowPortSettings {
    std::optional<int> com;            // COM1 ... COM10, through the port folder
    std::optional<std::string> device; // or a device path
    const BoardFormat* format = &decimalFormat();
    BoardSettings board;
    std::chrono::milliseconds gap{0};  // kept between two frames
    int firstRelay = 1;                // the sequence's relay that is this board's relay 1
    std::shared_ptr<WearFile> wear;    // where its relays' operations are counted; none: not counted
    std::chrono::milliseconds latency{0}; // its bytes go out this much before each tick
    bool rs485 = false;                   // the kernel switches its RS-485 line's direction
    std::chrono::milliseconds answerWithin = BoardWriter::kAnswerWithin; // how long its board may take to answer

    // The relays of the sequence this port plays.
    RelaySet share() const { return RelaySet(board.allRelays().bits() << (firstRelay - 1)); }
    // This board's part of a state of the whole sequence, as the board's own relays.
    RelaySet partOf(RelaySet relays) const { return relays.partFrom(firstRelay, board.relays); }
};

// What a show plays to and how long: built from the command line, and by whatever else starts
// shows.
struct ShowSettings {
    std::vector<ShowPortSettings> ports; // at least one
    bool reconnect = false;              // a port that goes away is opened again, the show keeps time
    std::optional<std::int64_t> tickLimit;
    bool staysUp = false;                // stopped and waiting when a sequence ends, for remote callers
    RelayRules rules;                    // what the relays may do; none: all the sequence asks

    // The relays the ports play, of the whole sequence.
    RelaySet relaysPlayed() const
    {
        RelaySet played;
        for (const ShowPortSettings& port : ports)
            played = played | port.share();
        return played;
    }
    // The highest relay any port plays.
    int relayCount() const
    {
        int last = 0;
        for (const ShowPortSettings& port : ports)
            last = std::max(last, port.firstRelay + port.board.relays - 1);
        return last;
    }
};

// How a show ended, for its owner to turn into an exit status.
struct ShowEnd {
    enum class Kind { Done, TimerFailed, ConnectionLost, Signalled };
    Kind kind = Kind::Done;
    int signalNumber = 0;
};
