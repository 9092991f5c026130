/*
 * Runs one port of a show: states go in through want and stop, while log lines, frames and a lost
 * connection come out through the hooks. A loss is only reported; the owner decides whether to
 * call retry. From then on a timer drives tryAgain, which opens the device on a separate thread,
 * and tried takes the result back on this object's thread and activates the link. The mailbox
 * shared with that thread guards the pointer to this object, so an attempt may outlive the port.
 */
#include "showport.h"

#include "linesettings.h"
#include "usererror.h"

#include <thread>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kRetryInterval{500};

} // namespace

ShowPort::ShowPort(int number, bool named, const ShowPortSettings& settings, ShowLog& log, Hooks hooks)
    : m_number(number),
      m_named(named),
      m_settings(settings),
      m_log(log),
      m_hooks(std::move(hooks)),
      m_device(*settings.format, settings.board, settings.gap,
               WrittenPort::Hooks{[this](const std::string& line) { m_log.event(m_named ? "port " + std::to_string(m_number) + ": " + line : line); },
                                  [this](std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); },
                                  [this] { return m_hooks.note(); },
                                  [this](const std::string& frame, bool sent, WriterNote note) {
                                      m_log.commandSent(note.tick, note.step, frame, sent ? Delivery::Sent : Delivery::Failed,
                                                        m_named ? "port " + std::to_string(m_number) : std::string());
                                  },
                                  [wear = settings.wear](RelaySet switchedOn, std::int64_t count) {
                                      if (wear)
                                          wear->add(switchedOn, count);
                                  }})
{
    m_mailbox->port = this;
    m_device.setRs485(settings.rs485);
    m_device.setAnswerWithin(settings.answerWithin);
    if (settings.device)
        m_device.setDevicePath(*settings.device);
    m_link.OpenComm(settings.com.value_or(kStartupPortNumber), kLineBufferSize, kLineBufferSize, kLineBaud, kLineDataBits,
                    kLineParityNone, kLineStopBits);
    m_link.setConnectionLostObserver([this] { connectionLost(); });
    m_retry.setInterval(kRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &ShowPort::tryAgain);
}

std::optional<std::string> ShowPort::open()
{
    try {
        m_link.PortActivate();
    } catch (const UserError& error) {
        return error.message();
    }
    m_device.keepDeviceKind();
    return std::nullopt;
}

void ShowPort::close()
{
    m_retry.stop();
    m_link.CloseComm();
}

void ShowPort::retry()
{
    m_lost = true;
    m_retry.start();
}

// Taking the mutex waits for an attempt that is just posting its result. One that finishes later
// finds null and closes its line itself.
ShowPort::~ShowPort()
{
    const std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->port = nullptr;
}

void ShowPort::tryAgain()
{
    // If opening takes 1.2 s, the timer fires twice more meanwhile and both calls return here.
    // Only tried clears the flag, so every outcome has to be posted, a failed one too.
    if (std::exchange(m_trying, true))
        return; // the last try is still under way
    // Path, line settings and name are copied here, on the port's own thread; the new thread
    // reaches the port only through the mailbox.
    std::thread([mailbox = m_mailbox, path = m_device.resolvedPath(), line = m_device.line(), name = m_device.displayName()] {
        auto opened = std::make_shared<std::optional<FileDescriptor>>();
        try {
            opened->emplace(TermiosPort::openLine(path, line, name));
        } catch (const UserError&) {
            // not back yet
        }
        // Held until the call is queued, so the port cannot be destroyed between the null check
        // and the posting.
        const std::lock_guard lock(mailbox->mutex);
        if (mailbox->port == nullptr) {
            if (*opened)
                TermiosPort::closeLine(std::move(**opened));
            return;
        }
        QMetaObject::invokeMethod(mailbox->port, [port = mailbox->port, opened] { port->tried(std::move(*opened)); },
                                  Qt::QueuedConnection);
    }).detach();
}

void ShowPort::tried(std::optional<FileDescriptor> line)
{
    m_trying = false;
    if (!line)
        return;
    // A running timer means the port is still wanted, since close stops it.
    if (!m_retry.isActive()) { // closed meanwhile
        TermiosPort::closeLineApart(std::move(*line));
        return;
    }
    // If activation fails after this, the timer is still running and m_lost still set, so the next
    // firing tries again.
    m_device.offer(std::move(*line));
    try {
        m_link.PortActivate();
    } catch (const UserError&) {
        return;
    }
    m_retry.stop();
    // Cleared before the back hook, whose receiver may read state() and would otherwise still see
    // Lost.
    m_lost = false;
    // The writer greets the board and sends it every relay of the state it was last handed.
    if (m_hooks.back)
        m_hooks.back();
}

void ShowPort::connectionLost()
{
    if (m_hooks.lost)
        m_hooks.lost();
}

void ShowPort::want(RelaySet relays, const WriterNote& note)
{
    // The windows' boards hear the whole value, as the windows send it, when theirs is the only port.
    const bool whole = !m_named && m_settings.firstRelay == 1;
    m_device.want(whole ? relays : m_settings.partOf(relays), ownMoment(note));
}

void ShowPort::stop(const WriterNote& note)
{
    m_device.stop(ownMoment(note));
}

// A tick's state is due on this port its latency before the tick. Ticks are handed over ahead of
// their deadline only when some port of the show has a latency: then each port waits for its own.
WriterNote ShowPort::ownMoment(WriterNote note) const
{
    // A note without a deadline belongs to no tick and passes unchanged. With a tick due at 1000
    // ms, a latency of 30 and a lead of 50, the state arrives at about 950 and both due and
    // notBefore become 970.
    if (!note.due)
        return note;
    *note.due -= m_settings.latency;
    if (m_lead > std::chrono::milliseconds(0))
        note.notBefore = note.due;
    return note;
}

std::string ShowPort::label() const
{
    return m_named ? "port " + std::to_string(m_number) + " (" + name() + ")" : name();
}

PortState ShowPort::state() const
{
    // Asked before the link, so a port being retried reports Lost rather than Closed, even if it
    // never opened.
    if (m_lost)
        return PortState::Lost;
    return m_link.settings().PortActive ? PortState::Open : PortState::Closed;
}

PortStatus ShowPort::status() const
{
    PortStatus shown;
    shown.name = name();
    shown.state = state();
    shown.board = BoardDescription{std::string(m_settings.format->name()), m_settings.board.relays};
    shown.firstRelay = m_settings.firstRelay;
    shown.frames = counters();
    shown.lateMs = m_device.latenessMs();
    return shown;
}
