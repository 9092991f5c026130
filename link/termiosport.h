#pragma once

#include "devicechoice.h"
#include "filedescriptor.h"

#include <functional>
#include <string>

// A serial port of our own over termios, for a port with a writer of its own: opened read/write,
// raw, without flow control, at the format's speed, locked with flock and marked for exclusive
// use (exclusiveuse.h), without lock files that a killed process would leave behind. The writer
// takes a descriptor of its own of it; sends through this class are not used.
class TermiosPort : public DevicePort {
public:
    // How the line is set up, for opening it on any thread.
    struct Line {
        int baud = 9600;
        DataWidth dataWidth = DataWidth::Eight;
        Parity parity = Parity::None;
        StopBits stopBits = StopBits::One;
        bool dtrAndRts = false;
        bool rs485 = false; // the kernel switches an RS-485 line's direction (RTS on send)
    };
    // Opens and sets up the device at path; every call a slow driver may hold up is here, so that
    // an owner with a clock to keep can make it on another thread. Throws UserError "Cannot
    // connect to NAME: REASON.".
    static FileDescriptor openLine(const std::string& path, const Line& line, const std::string& name);
    // Closes a descriptor openLine gave, its exclusive use released: on any thread.
    static void closeLine(FileDescriptor fd);
    // The same on a thread of its own: a driver that hangs in its close holds only that thread.
    static void closeLineApart(FileDescriptor fd);

    void setPort(int comNumber) override { m_device.setPort(comNumber); }
    int port() const override { return m_device.port(); }
    void setDevicePath(std::string path) override { m_device.setDevicePath(std::move(path)); }
    void keepDeviceKind() override { m_device.keepDeviceKind(); }
    std::string displayName() const override { return m_device.displayName(); }
    void setInputBuffer(int) override {}
    void setOutputBuffer(int) override {}
    void setBaudRate(int baud) override { m_baud = baud; }
    void setDataWidth(DataWidth width) override { m_dataWidth = width; }
    void setParity(Parity parity) override { m_parity = parity; }
    void setStopBits(StopBits stopBits) override { m_stopBits = stopBits; }
    void setEnableDTROnOpen(bool enable) override { m_dtr = enable; }
    void setEnableRTSOnOpen(bool enable) override { m_rts = enable; }
    // Throws UserError "Cannot connect to COM3: REASON.": why, which the Qt port does not say.
    // When a line opened elsewhere was offered, it is taken instead.
    void open() override;
    void close() override;
    // The device to open, and the line's setup, for openLine on another thread.
    std::string resolvedPath() { return m_device.resolve(); }
    Line line() const { return Line{m_baud, m_dataWidth, m_parity, m_stopBits, m_dtr && m_rts, m_rs485}; }
    void setRs485(bool on) { m_rs485 = on; }
    // A line opened by openLine, for the next open to take.
    void offer(FileDescriptor fd) { m_offered = std::move(fd); }
    // Lets go of the descriptor without closing it here (see closeLine).
    FileDescriptor release() { return std::move(m_fd); }
    bool isOpen() const override { return m_fd.isOpen(); }
    void sendBytes(std::string_view) override {}
    void sendString(std::string_view) override {}
    void setConnectionLostHandler(std::function<void()> handler) override { m_onLost = std::move(handler); }

    int descriptor() const { return m_fd.get(); }
    // Called by whoever finds the device gone.
    void connectionLost()
    {
        if (m_onLost)
            m_onLost();
    }

private:
    DeviceChoice m_device;
    FileDescriptor m_fd;
    FileDescriptor m_offered;
    int m_baud = 9600;
    DataWidth m_dataWidth = DataWidth::Eight;
    Parity m_parity = Parity::None;
    StopBits m_stopBits = StopBits::One;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_rs485 = false;
    std::function<void()> m_onLost;
};
