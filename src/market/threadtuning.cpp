#include "market/threadtuning.h"

#include <QThread>
#include <QThreadPool>

#if defined(Q_OS_LINUX)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

namespace lumo {

#if defined(Q_OS_LINUX)
namespace {

// The kernel's struct sched_attr (its first version); its header clashes
// with the C library's <sched.h>.
struct SchedAttr
{
    quint32 size = sizeof(SchedAttr);
    quint32 policy = 0;
    quint64 flags = 0;
    qint32 nice = 0;
    quint32 priority = 0;
    quint64 runtime = 0; // the slice, for normal threads
    quint64 deadline = 0;
    quint64 period = 0;
};
constexpr quint64 kResetOnFork = 0x01;

bool readOwnAttr(SchedAttr& attr)
{
    return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

// A short slice lets the fair scheduler put a woken thread ahead of one
// that is running its longer slice out. Reset on fork: threads the GUI
// thread starts later (the socket thread, new pool threads) keep the
// default, or they would preempt it in turn.
void takeShortSlice()
{
    SchedAttr attr;
    if (!readOwnAttr(attr) || attr.policy != SCHED_OTHER)
        return; // the user chose another policy
    attr.size = sizeof attr;
    attr.flags = kResetOnFork;
    attr.runtime = kGuiSliceNs;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

// Qt maps thread priorities onto SCHED_OTHER's single level, so the pool's
// priority does nothing here; the nice value is per thread. Each of the
// pool's threads renices itself, and they never expire, since a new one
// would be started by (and take the priority of) whoever queues a task.
void lowerPoolThreads(QThreadPool& pool)
{
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable arrived;
        int waiting = 0;
    };
    const int count = pool.maxThreadCount();
    auto gate = std::make_shared<Gate>();
    errno = 0;
    const int nice = std::min(getpriority(PRIO_PROCESS, id_t(gettid())) + kPoolNiceStep, 19);
    if (errno != 0)
        return;
    pool.setExpiryTimeout(-1);
    for (int i = 0; i < count; ++i) {
        pool.start([gate, count, nice] {
            setpriority(PRIO_PROCESS, id_t(gettid()), nice);
            // Hold every thread until all have started, so each task lands
            // on a thread of its own; bounded, should a task be left queued.
            std::unique_lock lock(gate->mutex);
            if (++gate->waiting == count)
                gate->arrived.notify_all();
            gate->arrived.wait_for(lock, std::chrono::seconds(2), [&] { return gate->waiting == count; });
        });
    }
}

} // namespace
#endif

unsigned long long schedulerSliceNs()
{
#if defined(Q_OS_LINUX)
    SchedAttr attr;
    return readOwnAttr(attr) ? attr.runtime : 0;
#else
    return 0;
#endif
}

void tuneThreads()
{
    QThreadPool& pool = *QThreadPool::globalInstance();
    // Where priorities map onto the system's (Windows, macOS), this is all.
    pool.setThreadPriority(QThread::LowPriority);
#if defined(Q_OS_LINUX)
    lowerPoolThreads(pool);
    takeShortSlice();
#endif
}

} // namespace lumo
