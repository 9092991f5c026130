#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <string>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C, a closed terminal) into a
// signal on the event loop, so the program can end the normal way: ports closed, their locks
// released. A second signal, while the first is still being handled (a write that hangs),
// ends the program at once with status 128 + its number. Only one instance may exist at a
// time; the default handlers return with it.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    static constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

    // Why the signals are not watched (the system had no pipe to give), for the program to say
    // once; empty while they are.
    const std::string& failure() const { return m_failure; }

signals:
    // On the event loop, once for each signal that arrived.
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
    std::string m_failure;
};
