#pragma once

#include "commandvariant.h"
#include "commswindow.h"
#include "mainwindow.h"
#include "session.h"
#include "timerticks.h"

#include <QTimer>

#include <memory>

class SerialPort;

// What a windows program is made of, built and bound in the order the program starts: the main
// window's widgets, its timer "Timer1", the session over them and the port, the main window's
// creation (a fresh table, COM1 selected), then the Comms window, hidden, which reads the link
// as that left it. "Comms" in the menu shows it.
class WindowsProgram {
public:
    // port is the component the link drives; it must outlive the program.
    WindowsProgram(CommandVariant variant, SerialPort& port);
    WindowsProgram(const WindowsProgram&) = delete;
    WindowsProgram& operator=(const WindowsProgram&) = delete;

    MainWindow& mainWindow() { return m_mainWindow; }
    CommsWindow& commsWindow() { return *m_commsWindow; }
    SerialLink& link() { return m_session.link(); }
    StepPage& page() { return m_session.page(); }
    SequencePlayer& player() { return m_session.player(); }

private:
    MainWindow m_mainWindow;
    QTimer* m_timer; // owned by the main window, as its child
    TimerTicks m_ticks;
    Session m_session;
    std::unique_ptr<CommsWindow> m_commsWindow; // made after the main window's creation
};
