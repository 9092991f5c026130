#pragma once

#include <QObject>

#include <array>
#include <chrono>
#include <optional>
#include <csignal>
#include <string>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C, a closed terminal) into a
// signal on the event loop, so the program can end the normal way: ports closed, their locks
// released. A second signal while the first is still being handled ends the program with status
// 128 + its number once the first has been handled for kHungAfter (a write that hangs): at
// once when that time has passed, else when it is up. Only one instance may exist at a time;
// the default handlers return with it.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    static constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
    static constexpr std::chrono::seconds kHungAfter{2};

    // A signal that arrived and was not yet delivered on the event loop, taken now: for a
    // program that must know before it touches anything (a port).
    std::optional<int> takePending();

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
