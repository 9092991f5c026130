#pragma once

#include "priorityinheritancemutex.h"
#include "showcontrol.h"
#include "showsettings.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class Show;
class ShowLog;

// The show on a thread of its own, so that nothing a client or a broker does can delay a
// tick. Its owner's thread talks to it only through this: each command runs on the show's
// thread while the caller waits (the show never waits for the caller), and the show's state
// comes back as the newest snapshot, with a queued call to onChanged that never piles up.
class ShowThread : public ShowControl {
public:
    // onChanged and onEnded run on the thread that builds this. Throws UserError when the show
    // cannot be built (no timer).
    ShowThread(ShowSettings settings, ShowLog& log, std::function<void()> onChanged, std::function<void(ShowEnd)> onEnded);
    ~ShowThread() override;
    ShowThread(const ShowThread&) = delete;
    ShowThread& operator=(const ShowThread&) = delete;

    // Where the show's thread could not be given a higher priority: what to say once.
    const std::optional<std::string>& priorityNote() const { return m_priorityNote; }

    std::optional<std::string> open();
    void close();
    void run(const std::optional<StepTable>& table, std::int32_t repeatTarget);
    void stopOnSignal(int signalNumber);

    ShowSnapshot snapshot() const override;
    ShowSnapshot play(const StepTable& table, std::int32_t repeatTarget) override;
    ShowSnapshot playAt(const StepTable& table, std::int32_t repeatTarget, WallTime at) override;
    ShowSnapshot stop() override;
    ShowSnapshot switchRelays(RelaySet relays) override;

private:
    template <typename Work>
    auto onShow(Work work);
    void published(const ShowSnapshot& shown);

    std::function<void()> m_onChanged;
    std::function<void(ShowEnd)> m_onEnded;
    QObject m_receiver; // on the owner's thread: where the show's news is delivered
    QThread m_thread;
    std::unique_ptr<QObject> m_anchor; // on the show's thread until the show exists
    Show* m_show = nullptr;
    std::optional<std::string> m_priorityNote;
    mutable PriorityInheritanceMutex m_latestLock; // the show publishes under it, the main thread copies out
    ShowSnapshot m_latest;
    std::atomic<bool> m_changePosted{false};
};

// Gives the calling thread a higher scheduling priority than the others where the system lets
// an unprivileged process do so (a real-time limit or a nice limit); otherwise the reason.
std::optional<std::string> raiseThisThreadsPriority();
// Lowers the calling thread's priority a little, which needs no privilege.
void lowerThisThreadsPriority();
