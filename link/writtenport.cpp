#include "writtenport.h"

WrittenPort::WrittenPort(const BoardFormat& format, BoardSettings board, std::chrono::milliseconds gap,
                         std::function<void(const std::string&)> event, std::function<void(std::function<void()>)> post)
    : m_writer(format, board, gap,
               BoardWriter::Hooks{std::move(event), [this, post = std::move(post)] {
                                      post([this] {
                                          m_port.close();
                                          m_port.connectionLost();
                                      });
                                  }})
{
    m_port.setBaudRate(format.baud());
}

void WrittenPort::open()
{
    m_port.open();
    m_writer.attach(m_port.descriptor(), m_port.displayName());
}

void WrittenPort::close()
{
    if (m_port.isOpen())
        m_writer.detach(kLastFramesWithin);
    m_port.close();
}
