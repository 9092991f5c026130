#include "qtserialdevice.h"

#include "comportnames.h"
#include "exclusiveuse.h"
#include "usererror.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace {

constexpr std::array kStandardRates{110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 128000, 256000};

QSerialPort::DataBits toQt(DataWidth width) { return width == DataWidth::Seven ? QSerialPort::Data7 : QSerialPort::Data8; }

QSerialPort::Parity toQt(Parity parity)
{
    switch (parity) {
    case Parity::Even:
        return QSerialPort::EvenParity;
    case Parity::Odd:
        return QSerialPort::OddParity;
    case Parity::Mark:
        return QSerialPort::MarkParity;
    case Parity::Space:
        return QSerialPort::SpaceParity;
    case Parity::None:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(StopBits stopBits) { return stopBits == StopBits::Two ? QSerialPort::TwoStop : QSerialPort::OneStop; }

} // namespace

QtSerialDevice::QtSerialDevice(QObject* parent) : QObject(parent)
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialDevice::handleError);
    // Nothing the board sends is used: take it off the driver and drop it.
    connect(&m_port, &QSerialPort::readyRead, this, [this] { m_port.readAll(); });
}

QtSerialDevice::~QtSerialDevice()
{
    close();
}

void QtSerialDevice::setBaudRate(int baud)
{
    if (std::find(kStandardRates.begin(), kStandardRates.end(), baud) != kStandardRates.end())
        m_baudRate = baud;
}

void QtSerialDevice::setEnableDTROnOpen(bool enable)
{
    m_dtrOnOpen = enable;
    if (m_port.isOpen())
        m_port.setDataTerminalReady(enable);
}

void QtSerialDevice::setEnableRTSOnOpen(bool enable)
{
    m_rtsOnOpen = enable;
    if (m_port.isOpen())
        m_port.setRequestToSend(enable);
}

void QtSerialDevice::open()
{
    close();
    m_devicePath = m_device.resolve();
    m_port.setBaudRate(m_baudRate);
    m_port.setDataBits(toQt(m_dataWidth));
    m_port.setParity(toQt(m_parity));
    m_port.setStopBits(toQt(m_stopBits));
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(m_inputBuffer);
    if (!lock())
        throw UserError("Cannot connect to " + displayName() + ".");
    // Qt opens the device through this process's own descriptor of it, so the lock file Qt keeps
    // beside every open is named for this process alone: one that a killed program left behind
    // (a root one's, in a sticky folder, no user may remove) never keeps the next program out.
    // The advisory lock taken above is what keeps a second opener out.
    m_port.setPortName(QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_lock.get()));
    if (!m_port.open(QIODevice::ReadWrite)) {
        unlock();
        throw UserError("Cannot connect to " + displayName() + ".");
    }
    // Qt marks the terminal for exclusive use itself; say so here all the same, so that no
    // version of Qt that leaves it out lets another program write to the board mid-show.
    if (!claimExclusiveUse(m_lock.get())) {
        close();
        throw UserError("Cannot connect to " + displayName() + ".");
    }
    // A pseudo-terminal has no modem lines; the port is usable all the same.
    m_port.setDataTerminalReady(m_dtrOnOpen);
    m_port.setRequestToSend(m_rtsOnOpen);
    m_port.clearError();
}

void QtSerialDevice::close()
{
    if (m_lock.isOpen())
        releaseExclusiveUse(m_lock.get());
    if (m_port.isOpen())
        m_port.close();
    unlock();
}

bool QtSerialDevice::isOpen() const
{
    return m_port.isOpen();
}

int QtSerialDevice::writeTimeoutMs(std::size_t byteCount)
{
    return 1000 + 100 * static_cast<int>(std::min<std::size_t>(byteCount, 1'000'000));
}

void QtSerialDevice::sendBytes(std::string_view bytes)
{
    if (!m_port.isOpen())
        throw UserError(displayName() + " is not open.");
    m_port.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Qt only queues the bytes; wait here so the command is on its way when the send returns.
    const QDeadlineTimer deadline(writeTimeoutMs(bytes.size()));
    while (m_port.isOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            break;
    }
    if (m_port.isOpen() && m_port.bytesToWrite() > 0) {
        m_port.clear(QSerialPort::Output); // timed out: these bytes are lost, not sent later
        throw UserError("A write to " + displayName() + " timed out.");
    }
}

void QtSerialDevice::handleError(QSerialPort::SerialPortError error)
{
    // A device that went away (the far end hung up, a USB adapter pulled out) reports read or
    // resource errors over and over, a whole core busy, until it is closed: close at the first.
    const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    if (!gone || !m_port.isOpen())
        return;
    close();
    if (m_onConnectionLost)
        m_onConnectionLost();
}

// Every opener of a device takes an advisory lock on it first, so a second one is refused, also
// as root, where the kernel's exclusive-open flag does not hold.
bool QtSerialDevice::lock()
{
    FileDescriptor device(::open(m_devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!device.isOpen() || ::flock(device.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    m_lock = std::move(device);
    return true;
}

void QtSerialDevice::unlock()
{
    m_lock.reset();
}
