#include "market/threadtuning.h"

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

int ownNice()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(gettid()));
}

} // namespace

class TestThreadTuning : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void poolThreadsRunBelowTheCaller();
    void laterThreadsKeepTheDefaultSlice();

private:
    unsigned long long m_defaultSlice = 0;
    int m_nice = 0; // the test's own (it may run under nice)
};

void TestThreadTuning::initTestCase()
{
    m_defaultSlice = lumo::schedulerSliceNs();
    m_nice = ownNice();
    lumo::tuneThreads(); // before anything has used the pool
}

void TestThreadTuning::poolThreadsRunBelowTheCaller()
{
    // Many more tasks than threads, so that the pool's threads run several
    // each; none may run at the caller's priority, and no task may have run
    // on the caller.
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int tasks = pool.maxThreadCount() * 4;
    QMutex mutex;
    QSet<int> threads;
    QList<int> nices;
    const int caller = int(gettid());
    for (int i = 0; i < tasks; ++i) {
        pool.start([&] {
            const int nice = ownNice();
            QMutexLocker lock(&mutex);
            threads.insert(int(gettid()));
            nices.append(nice);
        });
    }
    QVERIFY(pool.waitForDone(10000));
    QCOMPARE(nices.size(), tasks);
    for (int nice : nices)
        QCOMPARE(nice, std::min(m_nice + lumo::kPoolNiceStep, 19));
    QVERIFY(!threads.contains(caller));
    QVERIFY(threads.size() <= pool.maxThreadCount());
    QCOMPARE(ownNice(), m_nice);
}

void TestThreadTuning::laterThreadsKeepTheDefaultSlice()
{
    // A kernel without slices for normal threads reports none: then only
    // the priorities count.
    if (m_defaultSlice != 0)
        QCOMPARE(lumo::schedulerSliceNs(), (unsigned long long)(lumo::kGuiSliceNs));
    std::atomic<unsigned long long> childSlice{0};
    std::atomic<int> childNice{-100};
    std::thread child([&] {
        childSlice = lumo::schedulerSliceNs();
        childNice = ownNice();
    });
    child.join();
    // The socket thread and the like must not preempt the GUI thread in
    // turn, nor run below it.
    QCOMPARE(childSlice.load(), m_defaultSlice);
    QCOMPARE(childNice.load(), m_nice);
}

QTEST_GUILESS_MAIN(TestThreadTuning)
#include "tst_threadtuning.moc"
