#pragma once

#include <QMutex>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace lumo::research {

// One background thread for the research store's file work, shared by every
// engine of the process: jobs run one at a time in the order they were
// posted, so a wipe, a folder copy or a key lookup never overlaps a
// preparation of the same folder, also across an engine that is replaced at
// a new login. Jobs still queued when the application ends are run before
// it is gone.
class StoreQueue
{
public:
    static StoreQueue& instance();

    // Returns the job's ticket; tickets grow by one per job.
    quint64 post(std::function<void()> job);
    // Until every job up to `ticket` has run, or `stop` (may be empty) says so.
    void waitFor(quint64 ticket, const std::function<bool()>& stop = {});
    void waitIdle();
    bool isIdle();
    quint64 posted();

    ~StoreQueue();

private:
    StoreQueue() = default;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_jobs;
    quint64 m_posted = 0;
    quint64 m_finished = 0;
    bool m_quit = false;
    std::thread m_thread;
};

// The way back to the GUI thread for a job's result: a delivery runs on the
// receiver's thread, in posting order, unless the receiver closed the box.
class Mailbox
{
public:
    explicit Mailbox(QObject* receiver) : m_receiver(receiver) {}
    void deliver(std::function<void()> fn);
    void close();

private:
    QMutex m_mutex;
    QObject* m_receiver;
};

// Runs work() on the store queue and hands its result to done() on the
// mailbox's thread. An exception in work() delivers a default result.
template <class Work, class Done>
quint64 runInBackground(const std::shared_ptr<Mailbox>& mailbox, Work work, Done done)
{
    using Result = std::invoke_result_t<Work&>;
    return StoreQueue::instance().post([mailbox, work = std::move(work), done = std::move(done)]() mutable {
        Result result {};
        try {
            result = work();
        } catch (...) {
            result = Result {};
        }
        mailbox->deliver([done, result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

} // namespace lumo::research
