#include "terminationsignals.h"

#include "filedescriptor.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

FileDescriptor g_readEnd;
FileDescriptor g_writeEnd;
volatile std::sig_atomic_t g_received = 0;
volatile std::sig_atomic_t g_forcing = 0; // the signal that will end the program at once
timespec g_firstAt{};

void endNow(int)
{
    ::_exit(128 + g_forcing);
}

// Only async-signal-safe work here: the number goes through a pipe to the event loop. A second
// signal ends the program at once only when the first one's handling has hung (a write that
// does not return) for kHungAfter; sooner, it ends it when that time is up, unless the program
// has ended by then.
void forwardSignal(int signalNumber)
{
    if (g_received != 0) {
        g_forcing = signalNumber;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed = now.tv_sec - g_firstAt.tv_sec - (now.tv_nsec < g_firstAt.tv_nsec ? 1 : 0);
        const long hungAfter = TerminationSignals::kHungAfter.count();
        if (elapsed >= hungAfter)
            ::_exit(128 + signalNumber);
        ::alarm(static_cast<unsigned>(hungAfter - elapsed));
        return;
    }
    ::clock_gettime(CLOCK_MONOTONIC, &g_firstAt);
    g_received = 1;
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    const ssize_t ignored = ::write(g_writeEnd.get(), &byte, 1);
    static_cast<void>(ignored);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    g_received = 0;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The defaults stay: an ending signal still ends the program, only not the clean way.
        m_failure = std::string("ending signals end the program at once, without a clean stop (") +
                    std::strerror(errno) + ")";
        return;
    }
    g_readEnd.reset(ends[0]);
    g_writeEnd.reset(ends[1]);
    m_notifier = new QSocketNotifier(g_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    // One handler at a time: a second signal waits until the first one's handler has returned.
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kSignals)
        sigaddset(&action.sa_mask, signalNumber);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    action.sa_handler = endNow;
    ::sigaction(SIGALRM, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (m_notifier == nullptr)
        return;
    for (const int signalNumber : kSignals)
        std::signal(signalNumber, SIG_DFL);
    ::alarm(0);
    std::signal(SIGALRM, SIG_DFL);
    delete m_notifier;
    g_readEnd.reset();
    g_writeEnd.reset();
}

std::optional<int> TerminationSignals::takePending()
{
    unsigned char byte = 0;
    if (m_notifier != nullptr && ::read(g_readEnd.get(), &byte, 1) == 1)
        return byte;
    return std::nullopt;
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(g_readEnd.get(), &byte, 1) == 1)
        emit received(byte);
}
