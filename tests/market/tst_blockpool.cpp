#include "market/blockpool.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace lumo;

namespace {

unsigned char patternOf(std::size_t block)
{
    return static_cast<unsigned char>(block * 131 + 7);
}

bool holdsPattern(const void* p, std::size_t bytes, unsigned char v)
{
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (c[i] != v)
            return false;
    }
    return true;
}

} // namespace

class TestBlockPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blocksKeepTheirBytes_data();
    void blocksKeepTheirBytes();
    void blocksFreedOnAnotherThreadComeBack();
    void regionsArePreparedAhead();
};

void TestBlockPool::blocksKeepTheirBytes_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("align");
    QTest::newRow("smallest") << 1 << 16;
    QTest::newRow("a first history block") << 72 << 16;
    QTest::newRow("a whole number of lines") << 192 << 64;
    QTest::newRow("largest pooled: many regions") << int(blockpool::largest) << 64;
    QTest::newRow("from the heap") << int(blockpool::largest) + 1 << 1;
}

// Every block written with its own pattern, across batch and region
// boundaries, then half freed and taken again: no block may overlap another
// or come back while in use.
void TestBlockPool::blocksKeepTheirBytes()
{
    QFETCH(int, bytes);
    QFETCH(int, align);
    const std::size_t size = std::size_t(bytes);
    const std::size_t count = std::clamp<std::size_t>(3 * blockpool::regionBytes / size / 2, 300, 20000);
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        void* p = blockpool::allocate(size);
        QVERIFY(p);
        QCOMPARE(reinterpret_cast<std::uintptr_t>(p) % std::uintptr_t(align), std::uintptr_t(0));
        std::memset(p, patternOf(i), size);
        blocks.push_back(p);
    }
    for (std::size_t i = 0; i < count; i += 2) {
        blockpool::release(blocks[i], size);
        blocks[i] = nullptr;
    }
    for (std::size_t i = 0; i < count; i += 2) {
        blocks[i] = blockpool::allocate(size);
        std::memset(blocks[i], patternOf(i), size);
    }
    for (std::size_t i = 0; i < count; ++i)
        QVERIFY2(holdsPattern(blocks[i], size, patternOf(i)), qPrintable(QString::number(i)));
    const QSet<void*> distinct(blocks.begin(), blocks.end());
    QCOMPARE(qsizetype(distinct.size()), qsizetype(count));
    for (void* p : blocks)
        blockpool::release(p, size);
}

// Blocks freed by a thread that then ends are handed back and serve another
// thread (here, a size no other test uses, so nothing else holds them).
void TestBlockPool::blocksFreedOnAnotherThreadComeBack()
{
    constexpr std::size_t size = 4000;
    constexpr int count = 100;
    std::vector<void*> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(blockpool::allocate(size));
    const QSet<void*> freed(blocks.begin(), blocks.end());
    std::thread([&blocks] {
        for (void* p : blocks)
            blockpool::release(p, size);
    }).join();
    QSet<void*> again;
    for (int i = 0; i < count; ++i)
        again.insert(blockpool::allocate(size));
    QCOMPARE(again, freed);
    for (void* p : again)
        blockpool::release(p, size);
}

// Once the pool's thread has regions ready, a thread that goes through a
// region and more faults none in itself.
void TestBlockPool::regionsArePreparedAhead()
{
    (void)blockpool::allocate(64); // starts the pool's thread, if no test did
    QTRY_VERIFY_WITH_TIMEOUT(blockpool::stats().ready >= 2, 20000);
    blockpool::Stats seen;
    std::thread([&seen] {
        constexpr std::size_t size = 8192;
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < blockpool::regionBytes / size + 10; ++i)
            blocks.push_back(blockpool::allocate(size));
        seen = blockpool::stats();
        for (void* p : blocks)
            blockpool::release(p, size);
    }).join();
    QCOMPARE(seen.takenHere, qint64(2));
    QCOMPARE(seen.preparedHere, qint64(0));
}

QTEST_GUILESS_MAIN(TestBlockPool)
#include "tst_blockpool.moc"
