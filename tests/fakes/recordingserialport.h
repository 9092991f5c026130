/*
 * Turns the calls that configure, open, close and send into lines of one log, so a test can check
 * their order as well as their values. The only port state kept is the number and whether it is
 * open, which both kinds of send check first. Asking for that state leaves no entry.
 */
#pragma once

#include "serialport.h"
#include "usererror.h"

#include <string>
#include <vector>

// Logs every call to the serial-port component; can be told to refuse the next open.
class RecordingSerialPort : public SerialPort {
public:
    void setPort(int comNumber) override
    {
        m_port = comNumber;
        log.push_back("port " + std::to_string(comNumber));
    }
    int port() const override { return m_port; }
    void setInputBuffer(int bytes) override { log.push_back("input " + std::to_string(bytes)); }
    void setOutputBuffer(int bytes) override { log.push_back("output " + std::to_string(bytes)); }
    void setBaudRate(int baud) override { log.push_back("baud " + std::to_string(baud)); }
    void setDataWidth(DataWidth width) override { log.push_back(width == DataWidth::Seven ? "data 7" : "data 8"); }
    void setParity(Parity parity) override { log.push_back("parity " + std::to_string(static_cast<int>(parity))); }
    void setStopBits(StopBits stopBits) override { log.push_back(stopBits == StopBits::Two ? "stop 2" : "stop 1"); }
    void setEnableDTROnOpen(bool enable) override { log.push_back(enable ? "dtr on" : "dtr off"); }
    void setEnableRTSOnOpen(bool enable) override { log.push_back(enable ? "rts on" : "rts off"); }
    void open() override
    {
        log.emplace_back("open");
        // The attempt is already logged when it is refused, and m_open stays as it was. The flag
        // is not cleared here, so opens keep failing until the test resets it.
        if (refuseOpen)
            throw UserError("Cannot connect to " + portName(m_port) + ".");
        m_open = true;
    }
    void close() override
    {
        log.emplace_back("close");
        m_open = false;
    }
    bool isOpen() const override { return m_open; }
    void sendBytes(std::string_view bytes) override
    {
        if (!m_open)
            throw UserError(portName(m_port) + " is not open.");
        log.push_back("bytes " + std::string(bytes));
        // A failed write still leaves its entry in the log, whereas a send on a closed port throws
        // before anything is logged.
        if (failSends)
            throw UserError("write failed");
    }
    void sendString(std::string_view text) override
    {
        if (!m_open)
            throw UserError(portName(m_port) + " is not open.");
        log.push_back("string " + std::string(text));
    }
    // Kept so that a test can call it to play a lost connection.
    void setConnectionLostHandler(std::function<void()> handler) override { onLost = std::move(handler); }

    // The bytes of each send since the last call, in order; the log is cleared.
    std::vector<std::string> takeSent()
    {
        std::vector<std::string> bytes;
        // Only entries from sendBytes are returned, without their six-character prefix: "bytes @00
        // WR 2" gives "@00 WR 2". Clearing the log also drops the opens, settings and strings.
        for (const std::string& entry : log)
            if (entry.starts_with("bytes "))
                bytes.push_back(entry.substr(6));
        log.clear();
        return bytes;
    }

    std::vector<std::string> log;
    bool refuseOpen = false;
    bool failSends = false;
    std::function<void()> onLost;

private:
    int m_port = kDefaultComPort;
    bool m_open = false;
};
