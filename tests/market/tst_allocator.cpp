#include "market/allocator.h"

#include <QTest>

#include <cstddef>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The address sanitizer's allocator stands in for glibc's.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Frees enough small blocks to pass the per-thread cache, every other one
// first so that neighbours cannot merge, and counts the blocks glibc keeps in
// its fast lists afterwards.
size_t fastBlocksAfterSmallFrees()
{
    std::vector<void*> blocks(400);
    for (void*& b : blocks) {
        b = malloc(40);
        static_cast<volatile char*>(b)[0] = 1;
    }
    for (size_t i = 0; i < blocks.size(); i += 2)
        free(blocks[i]);
    const size_t kept = mallinfo2().smblks;
    for (size_t i = 1; i < blocks.size(); i += 2)
        free(blocks[i]);
    return kept;
}
#endif

} // namespace

class TestAllocator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void smallFreesSkipTheFastLists();
};

// Chunks the pool frees for the GUI thread must be merged by the freeing
// thread, not parked for the GUI thread's next large allocation.
void TestAllocator::smallFreesSkipTheFastLists()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // Before: glibc's default parks them (this also shows the count works).
    QVERIFY(fastBlocksAfterSmallFrees() >= 100);
    lumo::tuneAllocator();
    QCOMPARE(fastBlocksAfterSmallFrees(), size_t(0));
#else
    QSKIP("glibc's fast lists exist only under glibc's own allocator");
#endif
}

QTEST_APPLESS_MAIN(TestAllocator)
#include "tst_allocator.moc"
