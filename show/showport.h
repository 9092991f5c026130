#pragma once

#include "controlstatus.h"
#include "seriallink.h"
#include "showlog.h"
#include "showsettings.h"
#include "writtenport.h"

#include <QObject>
#include <QTimer>

#include <functional>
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

    // Opens the port; the message when it cannot.
    std::optional<std::string> open();
    // Closes it, waiting a little for what was asked (the stop) to go out.
    void close();
    // Tries to open it again every 0.5 s until it opens or is closed.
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

    int m_number;
    bool m_named;
    ShowPortSettings m_settings;
    ShowLog& m_log;
    Hooks m_hooks;
    WrittenPort m_device;
    SerialLink m_link{m_device, m_settings.format->greeting(m_settings.board)};
    QTimer m_retry;
    bool m_lost = false;
    std::chrono::milliseconds m_lead{0};
};
