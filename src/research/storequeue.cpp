/*
 * Runs posted jobs on one lazily started thread and sends results back through a mailbox. Tickets
 * are a running count of posted jobs; as jobs finish in posting order, comparing a ticket with the
 * finished count tells whether it has run. One mutex guards the queue and its counters but is
 * released during a job.
 */
#include "research/storequeue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>

#include <chrono>

namespace lumo::research {

namespace {

void drainAtExit()
{
    StoreQueue::instance().waitIdle();
}

} // namespace

StoreQueue& StoreQueue::instance()
{
    static StoreQueue queue;
    static const bool registered = [] {
        // Jobs use Qt's file classes: finish them while the application still exists.
        if (QCoreApplication::instance())
            qAddPostRoutine(drainAtExit);
        return true;
    }();
    Q_UNUSED(registered);
    return queue;
}

quint64 StoreQueue::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return ++m_posted;
}

void StoreQueue::waitFor(quint64 ticket, const std::function<bool()>& stop)
{
    std::unique_lock lock(m_mutex);
    while (m_finished < ticket) {
        // Called with m_mutex held, so stop must not call back into the queue.
        if (stop && stop())
            return;
        // The timeout makes sure stop is asked again even while a long job runs.
        m_done.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void StoreQueue::waitIdle()
{
    quint64 ticket;
    {
        std::lock_guard lock(m_mutex);
        // Jobs posted after this point are not waited for.
        ticket = m_posted;
    }
    waitFor(ticket);
}

bool StoreQueue::isIdle()
{
    std::lock_guard lock(m_mutex);
    // A running job still counts as unfinished.
    return m_finished == m_posted;
}

quint64 StoreQueue::posted()
{
    std::lock_guard lock(m_mutex);
    return m_posted;
}

StoreQueue::~StoreQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // run() leaves only once the queue is empty, so the join below waits for all remaining
        // jobs.
        m_quit = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void StoreQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // quitting with nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Lets other threads, and the job itself, post meanwhile.
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; nothing may end this thread.
        }
        job = nullptr; // captured data (a password copy among them) goes now
        lock.lock();
        ++m_finished;
        m_done.notify_all();
    }
}

void Mailbox::deliver(std::function<void()> fn)
{
    // Held while queueing, so close() cannot slip in between the test and the call. The receiver
    // must be closed here before it is destroyed.
    QMutexLocker lock(&m_mutex);
    if (m_receiver)
        QMetaObject::invokeMethod(m_receiver, std::move(fn), Qt::QueuedConnection);
}

void Mailbox::close()
{
    QMutexLocker lock(&m_mutex);
    m_receiver = nullptr;
}

} // namespace lumo::research
