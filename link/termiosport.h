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
    void open() override;
    void close() override;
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
    int m_baud = 9600;
    DataWidth m_dataWidth = DataWidth::Eight;
    Parity m_parity = Parity::None;
    StopBits m_stopBits = StopBits::One;
    bool m_dtr = false;
    bool m_rts = false;
    std::function<void()> m_onLost;
};
