// Started by cost_bench: builds either the program's windows (as the program's main does) or,
// with --bare, one plain window the same size, shows it, and once it has been painted writes
// its resident memory in kilobytes to the file descriptor named by PELLAGO_PROBE_FD and ends.
#include "mainwindow.h"
#include "windowsprogram.h"
#include "qtserialdevice.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Reports once the watched window has been painted for the first time.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, watched, [] {
                const std::string text = std::to_string(residentKilobytes());
                const char* fd = std::getenv("PELLAGO_PROBE_FD");
                const ssize_t ignored = ::write(fd ? std::atoi(fd) : STDOUT_FILENO, text.data(), text.size());
                static_cast<void>(ignored);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
    QApplication application(argc, argv);
    FirstPaint firstPaint;
    if (bare) {
        QWidget window;
        window.resize(MainWindow::kClientSize);
        window.installEventFilter(&firstPaint);
        window.show();
        return QApplication::exec();
    }
    QtSerialDevice serialPort;
    WindowsProgram program(CommandVariant::Decimal, serialPort);
    MainWindow& mainWindow = program.mainWindow();
    mainWindow.installEventFilter(&firstPaint);
    mainWindow.show();
    return QApplication::exec();
}
