#pragma once

#include <pthread.h>

// A mutex whose holder runs at the priority of the highest thread waiting for it. The show's
// thread runs at a real-time priority where allowed, and the threads that serve requests at a
// lower one: with a plain mutex, a request thread that holds it (a snapshot being copied, a log
// line being queued) can be kept off the processor by everything else on the machine while the
// show waits behind it. Lockable, for std::lock_guard, std::unique_lock and
// std::condition_variable_any.
class PriorityInheritanceMutex {
public:
    PriorityInheritanceMutex()
    {
        pthread_mutexattr_t attributes;
        ::pthread_mutexattr_init(&attributes);
        ::pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        ::pthread_mutex_init(&m_mutex, &attributes);
        ::pthread_mutexattr_destroy(&attributes);
    }
    ~PriorityInheritanceMutex() { ::pthread_mutex_destroy(&m_mutex); }
    PriorityInheritanceMutex(const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator=(const PriorityInheritanceMutex&) = delete;

    void lock() { ::pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return ::pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { ::pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};
