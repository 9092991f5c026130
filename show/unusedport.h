#pragma once

#include "serialport.h"

// A port that is never opened: the session's link, when every board has a writer of its own.
class UnusedPort : public SerialPort {
public:
    void setPort(int comNumber) override { m_port = comNumber; }
    int port() const override { return m_port; }
    void setInputBuffer(int) override {}
    void setOutputBuffer(int) override {}
    void setBaudRate(int) override {}
    void setDataWidth(DataWidth) override {}
    void setParity(Parity) override {}
    void setStopBits(StopBits) override {}
    void setEnableDTROnOpen(bool) override {}
    void setEnableRTSOnOpen(bool) override {}
    void open() override {}
    void close() override {}
    bool isOpen() const override { return false; }
    void sendBytes(std::string_view) override {}
    void sendString(std::string_view) override {}
    void setConnectionLostHandler(std::function<void()>) override {}

private:
    int m_port = kDefaultComPort;
};
