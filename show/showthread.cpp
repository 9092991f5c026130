#include "showthread.h"

#include "show.h"
#include "usererror.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <type_traits>

namespace {

constexpr int kRealTimePriority = 1;
constexpr int kHighestNice = -10;
constexpr int kLoweredNice = 5;

} // namespace

std::optional<std::string> raiseThisThreadsPriority()
{
    // A real-time thread wakes on its deadline ahead of every ordinary one; allowed to root, to
    // CAP_SYS_NICE, and to a user whose real-time limit (LimitRTPRIO=, rtprio) permits it.
    sched_param parameter{};
    parameter.sched_priority = kRealTimePriority;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameter) == 0)
        return std::nullopt;
    // Else the best nice value the nice limit (LimitNICE=, nice) permits.
    const pid_t thread = ::gettid();
    for (int nice = kHighestNice; nice < 0; ++nice)
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0)
            return std::nullopt;
    return std::string("the show's thread keeps the normal priority, and requests and MQTT run at a lower one instead; "
                       "to raise it, allow the player a real-time priority: for a user, a line '<user> - rtprio 1' in "
                       "/etc/security/limits.d/pellago.conf; in a service, LimitRTPRIO=1 with RestrictRealtime=no and "
                       "SystemCallFilter=sched_setscheduler (the example service forbids both)");
}

void lowerThisThreadsPriority()
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLoweredNice);
}

template <typename Work>
auto ShowThread::onShow(Work work)
{
    using Result = std::invoke_result_t<Work>;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(m_show, [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }, Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        Result result{};
        QMetaObject::invokeMethod(m_show, [&] {
            try {
                result = work();
            } catch (...) {
                failure = std::current_exception();
            }
        }, Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return result;
    }
}

ShowThread::ShowThread(ShowSettings settings, ShowLog& log, std::function<void()> onChanged, std::function<void(ShowEnd)> onEnded)
    : m_onChanged(std::move(onChanged)), m_onEnded(std::move(onEnded)), m_anchor(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("show"));
    m_anchor->moveToThread(&m_thread);
    m_thread.start();
    std::optional<std::string> failure;
    // Built on its own thread, so its timers, notifiers and port belong there.
    QMetaObject::invokeMethod(m_anchor.get(), [&] {
        m_priorityNote = raiseThisThreadsPriority();
        Show::Hooks hooks;
        hooks.published = [this](const ShowSnapshot& shown) { published(shown); };
        hooks.ended = [this](ShowEnd end) {
            QMetaObject::invokeMethod(&m_receiver, [this, end] { m_onEnded(end); }, Qt::QueuedConnection);
        };
        try {
            m_show = new Show(std::move(settings), log, std::move(hooks));
            m_latest = m_show->snapshot();
        } catch (const UserError& error) {
            failure = error.message();
        }
    }, Qt::BlockingQueuedConnection);
    if (m_priorityNote)
        lowerThisThreadsPriority();
    if (failure) {
        m_thread.quit();
        m_thread.wait();
        throw UserError(*failure);
    }
}

ShowThread::~ShowThread()
{
    if (m_show != nullptr)
        QMetaObject::invokeMethod(m_show, [this] { delete m_show; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ShowThread::published(const ShowSnapshot& shown)
{
    {
        const std::lock_guard lock(m_latestLock);
        m_latest = shown;
    }
    // One call waits at a time: a busy owner never finds a queue of them.
    if (!m_changePosted.exchange(true))
        QMetaObject::invokeMethod(&m_receiver, [this] {
            m_changePosted = false;
            m_onChanged();
        }, Qt::QueuedConnection);
}

ShowSnapshot ShowThread::snapshot() const
{
    const std::lock_guard lock(m_latestLock);
    return m_latest;
}

std::optional<std::string> ShowThread::open()
{
    return onShow([this] { return m_show->open(); });
}

void ShowThread::close()
{
    onShow([this] { m_show->close(); });
}

void ShowThread::run(const std::optional<StepTable>& table, std::int32_t repeatTarget)
{
    onShow([&] { m_show->run(table, repeatTarget); });
}

void ShowThread::stopOnSignal(int signalNumber)
{
    onShow([&] { m_show->stopOnSignal(signalNumber); });
}

ShowSnapshot ShowThread::play(const StepTable& table, std::int32_t repeatTarget)
{
    return onShow([&] { return m_show->play(table, repeatTarget); });
}

ShowSnapshot ShowThread::playAt(const StepTable& table, std::int32_t repeatTarget, WallTime at)
{
    return onShow([&] { return m_show->playAt(table, repeatTarget, at); });
}

ShowSnapshot ShowThread::stop()
{
    return onShow([this] { return m_show->stop(); });
}

ShowSnapshot ShowThread::switchRelays(RelaySet relays)
{
    return onShow([&] { return m_show->switchRelays(relays); });
}
