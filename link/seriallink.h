#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class SerialPort;

// The port a program selects at start-up, before anyone chose one: COM1.
inline constexpr std::int32_t kStartupPortNumber = 1;

// What became of one command given to the link.
enum class Delivery {
    Sent,    // the driver took every byte
    Dropped, // the link was inactive
    Failed,  // the write failed or timed out; its bytes were discarded
};

struct LinkSettings {
    std::int32_t PortNumber = 0;
    bool PortActive = false;
    std::int32_t Baud = 0;
    std::int32_t DataBits = 0;
    std::string ParityLetter;
    std::int32_t StopBitCount = 0;
};

// The serial link: configures the port, opens it with DTR and RTS raised and greets the board
// with its format's greeting, sends commands only while active, and releases the port again.
class SerialLink {
public:
    SerialLink(SerialPort& port, std::string greeting);
    // The port's lost-connection callback points here, so the link is neither copied nor moved,
    // and it takes the callback back when it goes.
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Configures the closed port; a port number outside 1 ... 10, a data width other than 7 or
    // 8, a parity code outside 0 ... 4 and stop bits other than 1 or 2 leave that setting as it was.
    void OpenComm(std::int32_t portNumber, std::int32_t inputBufferSize, std::int32_t outputBufferSize,
                  std::int32_t baud, std::int32_t dataBits, std::int32_t parityCode, std::int32_t stopBitCount);
    // Opens the port and sends the greeting. Throws UserError "Cannot connect to COMn.".
    void PortActivate();
    // Lowers DTR, then RTS, and releases the port; does nothing while inactive.
    void CloseComm();
    // Sends the whole text in one write while active, drops it silently otherwise; never fails,
    // but says what became of the text.
    Delivery SendCommStr(std::string_view text);

    // Called after the link has become inactive because the device went away.
    void setConnectionLostObserver(std::function<void()> observer) { m_onConnectionLost = std::move(observer); }

    LinkSettings& settings() { return m_settings; }
    const LinkSettings& settings() const { return m_settings; }

private:
    std::string m_greeting;
    SerialPort& m_port;
    LinkSettings m_settings;
    std::function<void()> m_onConnectionLost;
};
