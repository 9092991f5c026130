// A windows program's port in a process of its own: opens the device named by its argument as
// the windows programs do, says "held" on standard output, and holds the port until killed.
#include "qtserialdevice.h"
#include "usererror.h"

#include <QCoreApplication>

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 64;
    QtSerialDevice device;
    device.setDevicePath(argv[1]);
    try {
        device.open();
    } catch (const UserError& error) {
        std::cout << error.message() << std::endl;
        return 1;
    }
    std::cout << "held" << std::endl;
    for (;;)
        ::pause();
}
