#pragma once

#include "filedescriptor.h"
#include "devicechoice.h"

#include <QObject>
#include <QSerialPort>

#include <functional>
#include <string>

// The serial-port component over Qt's QSerialPort: raw 8-bit, no flow control, opened
// read/write and exclusively, sends that wait until the driver has taken the bytes.
class QtSerialDevice : public QObject, public DevicePort {
    Q_OBJECT

public:
    explicit QtSerialDevice(QObject* parent = nullptr);
    ~QtSerialDevice() override;

    void setPort(int comNumber) override { m_device.setPort(comNumber); }
    // Opens this device path instead of a COM port's mapping (a by-id link is followed afresh at
    // each open); messages then name the path.
    void setDevicePath(std::string path) override { m_device.setDevicePath(std::move(path)); }
    // From now on, a COM port opens only the kind of device its last open found: through its
    // mapping when it had one (a removed mapping is waited for, never replaced by the fallback
    // device), else the fallback device. For a player that reopens a port that went away.
    void keepDeviceKind() override { m_device.keepDeviceKind(); }
    // The name that messages give the port: "COM3", or the device path.
    std::string displayName() const override { return m_device.displayName(); }
    int port() const override { return m_device.port(); }
    void setInputBuffer(int bytes) override { m_inputBuffer = bytes; }
    // Qt queues any number of bytes and every send waits until the driver has taken them, so
    // there is no output buffer to size.
    void setOutputBuffer(int) override {}
    void setBaudRate(int baud) override;
    void setDataWidth(DataWidth width) override { m_dataWidth = width; }
    void setParity(Parity parity) override { m_parity = parity; }
    void setStopBits(StopBits stopBits) override { m_stopBits = stopBits; }
    void setEnableDTROnOpen(bool enable) override;
    void setEnableRTSOnOpen(bool enable) override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    void sendBytes(std::string_view bytes) override;
    void sendString(std::string_view text) override { sendBytes(text); }
    void setConnectionLostHandler(std::function<void()> handler) override { m_onConnectionLost = std::move(handler); }

    // Writes time out after 1000 ms plus 100 ms per byte.
    static int writeTimeoutMs(std::size_t byteCount);

private:
    void handleError(QSerialPort::SerialPortError error);
    bool lock();
    void unlock();

    QSerialPort m_port;
    int m_inputBuffer = 4096;
    int m_baudRate = 9600;
    DataWidth m_dataWidth = DataWidth::Eight;
    Parity m_parity = Parity::None;
    StopBits m_stopBits = StopBits::One;
    bool m_dtrOnOpen = false;
    bool m_rtsOnOpen = false;
    DeviceChoice m_device;
    std::string m_devicePath;
    FileDescriptor m_lock; // held while the device is open
    std::function<void()> m_onConnectionLost;
};
