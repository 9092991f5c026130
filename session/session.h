#pragma once

#include "commandsink.h"
#include "commandvariant.h"
#include "sequenceplayer.h"
#include "seriallink.h"
#include "steppage.h"

#include <cstdint>
#include <functional>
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
    Session(CommandVariant variant, SerialPort& port, PageView& pageView, StatusView& statusView,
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

    // The relays of the step now in force while playing; 0 (all off) once stopped.
    std::int32_t relaysInForce() const;
    // The command that puts the board in that state.
    std::string commandInForce() const;
    // Sends it, as a board that has just come back needs.
    void sendCommandInForce();
    // Told of every command that goes to the link, and what became of it.
    void setCommandObserver(std::function<void(std::string_view bytes, Delivery delivery)> observer)
    {
        m_sink.observer = std::move(observer);
    }

private:
    // The player's commands go to the link, which drops them while the port is closed. While
    // ticks are caught up only the last command is kept, and sent once they are counted.
    struct LinkSink : CommandSink {
        explicit LinkSink(SerialLink& serialLink) : link(serialLink) {}
        void SendCommStr(std::string_view command) override;
        void send(std::string_view command);

        SerialLink& link;
        bool holding = false;
        std::string held;
        std::int64_t sent = 0;
        std::int64_t dropped = 0;
        std::function<void(std::string_view, Delivery)> observer;
    };

    void onTicks(int dueTicks);

    CommandVariant m_variant;
    SerialLink m_link;
    LinkSink m_sink{m_link};
    std::string m_decimalSeparator;
    StepPage m_page;
    SequencePlayer m_player;
    std::int64_t m_caughtUp = 0;
};
