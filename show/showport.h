#pragma once

#include "controlstatus.h"
#include "seriallink.h"
#include "showlog.h"
#include "showsettings.h"
#include "writtenport.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One port of a show: its device, its writer and its own reconnect. A port that stalls or goes
// away costs only its own frames; the show decides whether it is opened again.
class ShowPort : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<WriterNote()> note;  // what goes with a state handed over by hand
        std::function<void()> lost;        // the device went away; the port is closed
        std::function<void()> back;        // opened again after it was lost
    };

    // number counts from 1; named: the show has several ports, so events say which.
    ShowPort(int number, bool named, const ShowPortSettings& settings, ShowLog& log, Hooks hooks);
    ~ShowPort() override;

    // Opens the port; the message when it cannot.
    std::optional<std::string> open();
    // Closes it, waiting a little for what was asked (the stop) to go out.
    void close();
    // Tries to open it again every 0.5 s until it opens or is closed. Each try opens the device
    // on a thread of its own: a slow driver's open never holds up the show's thread, which keeps
    // the other ports' ticks.
    void retry();

    // The state of the whole sequence and the stop: this board takes its own part.
    void want(RelaySet relays, const WriterNote& note);
    void stop(const WriterNote& note);
    // How far ahead of their deadlines the show hands over ticks (the longest latency of its ports).
    void setLead(std::chrono::milliseconds lead) { m_lead = lead; }

    const ShowPortSettings& settings() const { return m_settings; }
    std::string name() const { return m_device.displayName(); }
    // How events name it: the device alone when it is the only port, else "port 2 (/dev/ttyUSB1)".
    std::string label() const;
    PortState state() const;
    bool lost() const { return m_lost; }
    FrameCounts counters() const { return m_device.counters(); }
    PortStatus status() const;

private:
    WriterNote ownMoment(WriterNote note) const;
    void connectionLost();
    void tryAgain();
    void tried(std::optional<FileDescriptor> line);

    int m_number;
    bool m_named;
    ShowPortSettings m_settings;
    ShowLog& m_log;
    Hooks m_hooks;
    WrittenPort m_device;
    SerialLink m_link{m_device, m_settings.format->greeting(m_settings.board)};
    QTimer m_retry;
    bool m_lost = false;
    bool m_trying = false; // an open is under way on its own thread
    // Where a try's thread hands its line back; emptied when this port goes.
    struct Mailbox {
        std::mutex mutex;
        ShowPort* port = nullptr;
    };
    std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
    std::chrono::milliseconds m_lead{0};
};
