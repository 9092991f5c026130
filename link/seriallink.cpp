#include "seriallink.h"

#include "serialport.h"

#include <utility>

SerialLink::SerialLink(SerialPort& port, std::string greeting) : m_greeting(std::move(greeting)), m_port(port)
{
    // A device that goes away leaves the link as a release does: inactive, sends dropped.
    m_port.setConnectionLostHandler([this] {
        m_settings.PortActive = false;
        if (m_onConnectionLost)
            m_onConnectionLost();
    });
}

SerialLink::~SerialLink()
{
    m_port.setConnectionLostHandler({});
}

void SerialLink::OpenComm(std::int32_t portNumber, std::int32_t inputBufferSize, std::int32_t outputBufferSize,
                          std::int32_t baud, std::int32_t dataBits, std::int32_t parityCode,
                          std::int32_t stopBitCount)
{
    m_port.close();
    if (portNumber >= kFirstComPort && portNumber <= kLastComPort)
        m_port.setPort(portNumber);
    m_port.setInputBuffer(inputBufferSize);
    m_port.setOutputBuffer(outputBufferSize);
    m_port.setBaudRate(baud);
    if (dataBits == 7)
        m_port.setDataWidth(DataWidth::Seven);
    else if (dataBits == 8)
        m_port.setDataWidth(DataWidth::Eight);
    constexpr Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd, Parity::Mark, Parity::Space};
    if (parityCode >= 0 && parityCode < 5)
        m_port.setParity(kParities[parityCode]);
    if (stopBitCount == 1)
        m_port.setStopBits(StopBits::One);
    else if (stopBitCount == 2)
        m_port.setStopBits(StopBits::Two);
}

void SerialLink::PortActivate()
{
    m_port.setEnableDTROnOpen(true);
    m_port.setEnableRTSOnOpen(true);
    m_port.open();
    m_settings.PortActive = true;
    if (!m_greeting.empty())
        m_port.sendString(m_greeting);
}

void SerialLink::CloseComm()
{
    if (!m_settings.PortActive)
        return;
    m_port.setEnableDTROnOpen(false);
    m_port.setEnableRTSOnOpen(false);
    m_settings.PortActive = false;
    m_port.close();
}

Delivery SerialLink::SendCommStr(std::string_view text)
{
    if (!m_settings.PortActive)
        return Delivery::Dropped;
    try {
        m_port.sendBytes(text);
    } catch (...) {
        // A send never reports a failure to the user: the bytes are lost and the program goes on.
        return Delivery::Failed;
    }
    return Delivery::Sent;
}
