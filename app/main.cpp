#include "commandvariant.h"
#include "commswindow.h"
#include "mainwindow.h"
#include "qtserialdevice.h"

#include <QApplication>

#ifndef PELLAGO_COMMAND_VARIANT
#error "Each program fixes its command variant when it is built"
#endif

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QtSerialDevice serialPort;
    MainWindow mainWindow(CommandVariant::PELLAGO_COMMAND_VARIANT, serialPort);
    CommsWindow commsWindow(mainWindow.link());
    QObject::connect(&mainWindow, &MainWindow::commsRequested, &commsWindow, &CommsWindow::showAndRaise);
    mainWindow.show();
    return QApplication::exec();
}
