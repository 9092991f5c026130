#include "commandvariant.h"
#include "commswindow.h"
#include "mainwindow.h"
#include "qtserialdevice.h"
#include "terminationsignals.h"
#include "writesignals.h"

#include <QApplication>

#ifndef PELLAGO_COMMAND_VARIANT
#error "Each program fixes its command variant when it is built"
#endif

int main(int argc, char* argv[])
{
    IgnoreWriteSignals();
    QApplication application(argc, argv);
    QtSerialDevice serialPort;
    MainWindow mainWindow(CommandVariant::PELLAGO_COMMAND_VARIANT, serialPort);
    CommsWindow commsWindow(mainWindow.link());
    QObject::connect(&mainWindow, &MainWindow::commsRequested, &commsWindow, &CommsWindow::showAndRaise);
    // Logout, shutdown and Ctrl+C end the program as closing the window does: nothing more is
    // sent, and the port and its locks are released on the way out.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &application, &QCoreApplication::quit);
    mainWindow.show();
    return QApplication::exec();
}
