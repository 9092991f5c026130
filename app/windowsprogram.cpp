#include "windowsprogram.h"

WindowsProgram::WindowsProgram(CommandVariant variant, SerialPort& port)
    : m_timer(new QTimer(&m_mainWindow)),
      m_ticks(*m_timer),
      m_session(classicFormat(variant), classicBoard(variant), port, m_mainWindow, m_mainWindow, MainWindow::decimalSeparator(), m_ticks)
{
    m_mainWindow.bind(m_session.page(), m_session.player());
    // The main window's creation: a fresh table and COM1; then the Comms window reads the link.
    m_session.page().InitStepTable();
    m_session.link().settings().PortNumber = kStartupPortNumber;
    m_commsWindow = std::make_unique<CommsWindow>(m_session.link());
    QObject::connect(&m_mainWindow, &MainWindow::commsRequested, m_commsWindow.get(), &CommsWindow::showAndRaise);
}
