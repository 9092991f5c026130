#pragma once

#include "commandsink.h"
#include "boardformat.h"
#include "sequenceplayer.h"
#include "seriallink.h"
#include "steppage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class PageView;
class SerialPort;
class StatusView;
class TickSource;

// What lives as long as a program that plays sequences: the step table and its page, the
// player, the serial link and the tick that drives them. The windows and the headless player
// build on it, each handing in its own views, port and tick source, which must outlive it.
class Session {
public:
    // The format says what the board hears; board is its size ("All" sets its relays).
    Session(const BoardFormat& format, BoardSettings board, SerialPort& port, PageView& pageView, StatusView& statusView,
            std::string decimalSeparator, TickSource& ticks);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SerialLink& link() { return m_link; }
    const SerialLink& link() const { return m_link; }
    StepPage& page() { return m_page; }
    const StepPage& page() const { return m_page; }
    SequencePlayer& player() { return m_player; }
    const SequencePlayer& player() const { return m_player; }

    // Commands the port took, and those dropped because the link was inactive or the write failed.
    std::int64_t sentCount() const { return m_sink.sent; }
    std::int64_t droppedCount() const { return m_sink.dropped; }
    // Ticks counted at once after the program fell behind, in all.
    std::int64_t caughtUpCount() const { return m_caughtUp; }

    // The relays of the step now in force while playing; while stopped, those switched by hand
    // (0, all off, after a stop).
    RelaySet relaysInForce() const;
    // Puts the board in this state by hand while nothing plays, through the same link and
    // counted like any command; the next step or stop command takes over from it.
    void switchRelays(RelaySet relays);
    // Takes up a state of the player worked out elsewhere (a show joined late) and sends the
    // relays of that moment.
    void resumeAt(const PlayerState& state, RelaySet relays);
    // From now on the relays go to this output (a port's writer of its own, which turns them into
    // the format's frames) instead of through the link. It must outlive the session.
    void setRelayOutput(CommandSink* output) { m_sink.output = output; }

private:
    // The player's commands go to the link, which drops them while the port is closed. While
    // ticks are caught up only the last command is kept, and sent once they are counted.
    struct LinkSink : CommandSink {
        LinkSink(SerialLink& serialLink, const BoardFormat& boardFormat, BoardSettings settings)
            : link(serialLink), format(boardFormat), board(settings)
        {
        }
        void sendRelays(RelaySet relays) override;
        void sendStop() override;
        void deliver(RelaySet relays);
        void send(std::string_view command);

        SerialLink& link;
        const BoardFormat& format;
        BoardSettings board;
        CommandSink* output = nullptr;
        bool holding = false;
        std::optional<RelaySet> held;
        std::int64_t sent = 0;
        std::int64_t dropped = 0;
        RelaySet byHand; // what was switched by hand, until the player sends again
    };

    void onTicks(int dueTicks);

    SerialLink m_link;
    LinkSink m_sink;
    std::string m_decimalSeparator;
    StepPage m_page;
    SequencePlayer m_player;
    std::int64_t m_caughtUp = 0;
};
