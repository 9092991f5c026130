#include "commandvariant.h"
#include "desktopidentity.h"
#include "qtserialdevice.h"
#include "terminationsignals.h"
#include "windowsprogram.h"
#include "writesignals.h"

#include <QApplication>

#include <iostream>

#ifndef PELLAGO_COMMAND_VARIANT
#error "Each program fixes its command variant when it is built"
#endif

int main(int argc, char* argv[])
{
    ignoreWriteSignals();
    QApplication application(argc, argv);
    applyDesktopIdentity(CommandVariant::PELLAGO_COMMAND_VARIANT);
    QtSerialDevice serialPort;
    WindowsProgram program(CommandVariant::PELLAGO_COMMAND_VARIANT, serialPort);
    // Logout, shutdown and Ctrl+C end the program as closing the window does: nothing more is
    // sent, and the port and its locks are released on the way out.
    TerminationSignals termination;
    if (!termination.failure().empty())
        std::cerr << QCoreApplication::applicationName().toStdString() << ": warning: " << termination.failure() << ".\n";
    QObject::connect(&termination, &TerminationSignals::received, &application, &QCoreApplication::quit);
    program.mainWindow().show();
    return QApplication::exec();
}
