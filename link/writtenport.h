#pragma once

#include "boardwriter.h"
#include "commandsink.h"
#include "termiosport.h"

#include <functional>

// A port with a writer of its own, for pellago-play: the link opens and closes it, the session
// hands it the relays, and the writer puts the board format's frames on the line from its own
// thread. A device that goes away is told on the owner's thread, through post.
class WrittenPort : public DevicePort, public CommandSink {
public:
    // How long the last frames (the stop) may take to leave when the port is closed.
    static constexpr std::chrono::seconds kLastFramesWithin{2};

    struct Hooks {
        std::function<void(const std::string&)> event;             // a line for the log
        std::function<void(std::function<void()>)> post;           // runs work on the owner's thread
        std::function<BoardWriter::Note()> note;                   // what the owner notes with a state
        std::function<void(const std::string&, bool, BoardWriter::Note)> frame; // each frame and whether it went out
        std::function<void(RelaySet, std::int64_t)> operations;   // relays switched on, counted or taken back
    };

    WrittenPort(const BoardFormat& format, BoardSettings board, std::chrono::milliseconds gap, Hooks hooks);

    void setPort(int comNumber) override { m_port.setPort(comNumber); }
    int port() const override { return m_port.port(); }
    void setDevicePath(std::string path) override { m_port.setDevicePath(std::move(path)); }
    void keepDeviceKind() override { m_port.keepDeviceKind(); }
    std::string displayName() const override { return m_port.displayName(); }
    void setInputBuffer(int bytes) override { m_port.setInputBuffer(bytes); }
    void setOutputBuffer(int bytes) override { m_port.setOutputBuffer(bytes); }
    void setBaudRate(int) override {} // the format's own speed
    void setDataWidth(DataWidth width) override { m_port.setDataWidth(width); }
    void setParity(Parity parity) override { m_port.setParity(parity); }
    void setStopBits(StopBits stopBits) override { m_port.setStopBits(stopBits); }
    void setEnableDTROnOpen(bool enable) override { m_port.setEnableDTROnOpen(enable); }
    void setEnableRTSOnOpen(bool enable) override { m_port.setEnableRTSOnOpen(enable); }
    void open() override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    // For opening the line on another thread (TermiosPort::openLine) and offering it to the next
    // open.
    std::string resolvedPath() { return m_port.resolvedPath(); }
    TermiosPort::Line line() const { return m_port.line(); }
    void offer(FileDescriptor fd) { m_port.offer(std::move(fd)); }
    // A board on RS-485 that needs the kernel to switch the line's direction; a slow bus.
    void setRs485(bool on) { m_port.setRs485(on); }
    void setAnswerWithin(std::chrono::milliseconds within) { m_writer.setAnswerWithin(within); }
    // What the link sends itself (the windows' greeting) is not this board's: the writer sends
    // the format's own greeting when the port opens.
    void sendBytes(std::string_view) override {}
    void sendString(std::string_view) override {}
    void setConnectionLostHandler(std::function<void()> handler) override { m_port.setConnectionLostHandler(std::move(handler)); }

    void sendRelays(RelaySet relays) override { want(relays, m_note ? m_note() : BoardWriter::Note{}); }
    void sendStop() override { stop(m_note ? m_note() : BoardWriter::Note{}); }
    // The same with the note given, when one state goes to several ports.
    void want(RelaySet relays, const BoardWriter::Note& note) { m_writer.want(relays, note); }
    void stop(const BoardWriter::Note& note) { m_writer.stop(note); }
    BoardWriter::Counters counters() const { return m_writer.counters(); }
    double latenessMs() const { return m_writer.latenessMs(); }

private:
    TermiosPort m_port;
    std::function<BoardWriter::Note()> m_note;
    BoardWriter m_writer;
};
