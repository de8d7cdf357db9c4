#include "market/marketstore.h"
#include "market/releaseelsewhere.h"
#include "support/marketdigest.h"
#include "support/syntheticmarket.h"

#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <thread>

using namespace lumo;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

SyntheticOptions smallMarket()
{
    SyntheticOptions o;
    o.matches = 40;
    o.books = 12;
    o.seed = 11;
    return o;
}

void fill(MarketStore& s, SyntheticMarket& gen)
{
    MarketStore snapshot;
    for (const Quote& q : gen.snapshotItems())
        snapshot.applyDelta(q, false);
    s.adoptSnapshot(snapshot, 1);
    for (int i = 0; i < 20; ++i)
        s.applyDeltas(gen.mixedUpdates(50, 0.05, 0.05), true);
}

QList<qint64> serials(const EventJournal& j)
{
    QList<qint64> out;
    for (const EventRow& r : j)
        out << r.seq;
    return out;
}

// Every history and trail point of the market, as "key|time|line" texts.
QStringList points(const MarketStore& s)
{
    QStringList out;
    for (const QuoteTable* t : {&s.quotes, &s.allQuotes}) {
        for (auto it = t->cbegin(); it != t->cend(); ++it) {
            for (const PointList* l : {&it->history, &it->lineTrail}) {
                for (const PricePoint& p : *l)
                    out << it.key() + QStringLiteral("|%1|%2").arg(p.time).arg(p.line);
            }
        }
    }
    out.sort();
    return out;
}

} // namespace

class TestStoreCopy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void copyKeepsItsMoment();
    void copyReadOnAnotherThread();
    void releasedOnAPoolThread();
};

// Whatever the live store takes after the copy (deltas with line moves and
// goals, a wrap of the journal, a snapshot, a clear), the copy keeps the
// market, journal and view of its moment.
void TestStoreCopy::copyKeepsItsMoment()
{
    SyntheticMarket gen(smallMarket());
    MarketStore live;
    fill(live, gen);
    live.onChanged = [] {};
    live.marketKey = QStringLiteral("ah+ou");
    live.numLines = 3;
    live.favourites = {gen.matchIds().first()};
    live.rows(nowMs());
    const QString digest = test::marketDigest(live);
    const QStringList history = points(live);
    const QList<qint64> journal = serials(live.journal);
    const qint64 revision = live.dataRevision;
    const qsizetype rows = live.rowCache.size();
    QVERIFY(!journal.isEmpty());

    const std::shared_ptr<const MarketStore> copy = live.cloneMarket();
    QVERIFY(!copy->onChanged);

    for (int i = 0; i < 100; ++i)
        live.applyDeltas(gen.mixedUpdates(60, 0.05, 0.05), true);
    QVERIFY(live.journalSerial > journal.last() + 4000); // the journal wrapped
    live.marketKey = QStringLiteral("1x2");
    live.touchView();
    live.rows(nowMs());
    QVERIFY(test::marketDigest(live) != digest);

    QCOMPARE(test::marketDigest(*copy), digest);
    QCOMPARE(points(*copy), history);
    QVERIFY(points(live) != history);
    QCOMPARE(serials(copy->journal), journal);
    QCOMPARE(copy->dataRevision, revision);
    QCOMPARE(copy->marketKey, QStringLiteral("ah+ou"));
    QCOMPARE(copy->numLines, 3);
    QCOMPARE(copy->favourites, QSet<QString>{gen.matchIds().first()});
    QCOMPARE(copy->rowCache.size(), rows);

    MarketStore other;
    for (const Quote& q : SyntheticMarket(smallMarket()).snapshotItems())
        other.applyDelta(q, false);
    live.adoptSnapshot(other, 9);
    live.clear();
    QVERIFY(live.quotes.isEmpty());
    QCOMPARE(test::marketDigest(*copy), digest);
}

// The copy is read on a worker while the GUI thread keeps writing the live
// store: no piece the worker reads may be written or freed under it.
void TestStoreCopy::copyReadOnAnotherThread()
{
    SyntheticMarket gen(smallMarket());
    MarketStore live;
    fill(live, gen);
    const QString digest = test::marketDigest(live);
    std::shared_ptr<const MarketStore> copy = live.cloneMarket();

    std::atomic<bool> done{false};
    QStringList seen;
    std::thread reader([copy = std::move(copy), &done, &seen] {
        // Until the writer is done, and at least twice.
        for (int i = 0; i < 2 || !done.load(); ++i)
            seen << test::marketDigest(*copy);
    });
    for (int i = 0; i < 200; ++i)
        live.applyDeltas(gen.mixedUpdates(40, 0.05, 0.05), true);
    live.clear();
    done = true;
    reader.join();

    QVERIFY(seen.size() >= 2);
    for (const QString& d : std::as_const(seen))
        QCOMPARE(d, digest);
}

void TestStoreCopy::releasedOnAPoolThread()
{
    // Records the thread that destroys the last holder of the value.
    struct Probe
    {
        std::shared_ptr<std::atomic<Qt::HANDLE>> where = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
        std::shared_ptr<std::atomic<Qt::HANDLE>> report = where;
        Probe() = default;
        Probe(Probe&& o) noexcept : where(std::move(o.where)) { }
        ~Probe()
        {
            if (where)
                where->store(QThread::currentThreadId());
        }
    };
    Probe probe;
    const auto where = probe.report;
    releaseElsewhere(std::move(probe));
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QVERIFY(where->load() != nullptr);
    QVERIFY(where->load() != QThread::currentThreadId());
}

QTEST_APPLESS_MAIN(TestStoreCopy)
#include "tst_storecopy.moc"
