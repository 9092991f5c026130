#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class DataWidth { Seven, Eight };
enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, Two };

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 10;
// The component's own selection until the link first selects a port.
inline constexpr int kDefaultComPort = 2;

// The serial-port component the link drives: settings that take effect at the next open, the
// DTR and RTS lines, open, close and synchronous sends. Implemented over Qt's serial port, and
// by a recording fake in the tests.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // COM1 ... COM10; the port is named "COM" and the number in every message.
    virtual void setPort(int comNumber) = 0;
    virtual int port() const = 0;
    virtual void setInputBuffer(int bytes) = 0;
    virtual void setOutputBuffer(int bytes) = 0;
    // One of the standard rates (110 ... 256000); any other value leaves the rate as it was.
    virtual void setBaudRate(int baud) = 0;
    virtual void setDataWidth(DataWidth width) = 0;
    virtual void setParity(Parity parity) = 0;
    virtual void setStopBits(StopBits stopBits) = 0;
    // While closed: whether the line is raised at the next open. While open: at once.
    virtual void setEnableDTROnOpen(bool enable) = 0;
    virtual void setEnableRTSOnOpen(bool enable) = 0;

    // Throws UserError "Cannot connect to COMn." and stays closed when the port cannot be opened.
    virtual void open() = 0;
    // Releases the port; closing a closed port does nothing.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // One synchronous write of exactly these bytes, which returns once the driver has taken
    // them or the write time-out has passed. Throws UserError "COMn is not open." when closed,
    // and UserError when the time-out passed (the bytes are then discarded, never sent later).
    virtual void sendBytes(std::string_view bytes) = 0;
    virtual void sendString(std::string_view text) = 0;

    // Called once when an open device goes away (a USB adapter pulled out); the port is then
    // already closed.
    virtual void setConnectionLostHandler(std::function<void()> handler) = 0;

    static std::string portName(int comNumber) { return "COM" + std::to_string(comNumber); }
};
