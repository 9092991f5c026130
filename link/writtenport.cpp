#include "writtenport.h"

WrittenPort::WrittenPort(const BoardFormat& format, BoardSettings board, std::chrono::milliseconds gap, Hooks hooks)
    : m_note(std::move(hooks.note)),
      m_writer(format, board, gap,
               BoardWriter::Hooks{std::move(hooks.event),
                                  [this, post = std::move(hooks.post)] {
                                      post([this] {
                                          // Never on the owner's thread, which keeps a clock.
                                          TermiosPort::closeLineApart(m_port.release());
                                          m_port.connectionLost();
                                      });
                                  },
                                  std::move(hooks.frame), std::move(hooks.operations)})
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
