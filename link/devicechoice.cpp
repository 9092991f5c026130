#include "devicechoice.h"

#include "comportnames.h"

std::string DeviceChoice::resolve()
{
    if (!m_fixedDevice.empty())
        return devicePathOf(m_fixedDevice);
    const std::optional<std::string> mapped = mappedDevice(m_comNumber, portFolderFromEnvironment());
    if (mapped && m_allowed != DeviceKind::Fallback) {
        m_lastKind = DeviceKind::Mapped;
        return *mapped;
    }
    if (m_allowed == DeviceKind::Mapped)
        return {}; // opening nothing fails as a missing device does
    m_lastKind = DeviceKind::Fallback;
    return fallbackDevice(m_comNumber);
}

std::string DeviceChoice::displayName() const
{
    return m_fixedDevice.empty() ? SerialPort::portName(m_comNumber) : m_fixedDevice;
}
