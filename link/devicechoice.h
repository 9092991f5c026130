#pragma once

#include "serialport.h"

#include <string>

// Which device a COM port or a given path opens: a COM port through its mapping in the port
// folder, else the fallback device; a path as given (a by-id link followed afresh at each open).
// Shared by the port implementations, which each hold one.
class DeviceChoice {
public:
    void setPort(int comNumber) { m_comNumber = comNumber; }
    int port() const { return m_comNumber; }
    void setDevicePath(std::string path) { m_fixedDevice = std::move(path); }
    // From now on, a COM port opens only the kind of device its last open found: through its
    // mapping when it had one (a removed mapping is waited for, never replaced by the fallback
    // device), else the fallback device. For a player that reopens a port that went away.
    void keepDeviceKind() { m_allowed = m_lastKind; }
    // The device to open now; empty when a kept mapping is missing.
    std::string resolve();
    // The name that messages give the port: "COM3", or the device path.
    std::string displayName() const;

private:
    enum class DeviceKind { Any, Mapped, Fallback };
    int m_comNumber = kDefaultComPort;
    std::string m_fixedDevice;
    DeviceKind m_allowed = DeviceKind::Any;
    DeviceKind m_lastKind = DeviceKind::Any;
};

// A port whose device can be chosen by path and kept, and that names itself in messages.
class DevicePort : public SerialPort {
public:
    virtual void setDevicePath(std::string path) = 0;
    virtual void keepDeviceKind() = 0;
    virtual std::string displayName() const = 0;
};
