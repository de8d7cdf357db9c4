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

// Everything a batch writes: each quote with its moves, serial, history and
// trail, and each journal row.
QStringList writtenState(const MarketStore& s)
{
    auto numbers = [](const auto& list) {
        QStringList out;
        for (const auto v : list)
            out << QString::number(v, 'g', 17);
        return out.join(QLatin1Char(','));
    };
    auto pointsOf = [&numbers](const PointList& l) {
        QStringList out;
        for (qsizetype i = 0; i < l.size(); ++i)
            out << QStringLiteral("%1@%2:%3").arg(l.timeAt(i)).arg(l.lineAt(i)).arg(numbers(l.at(i).prices));
        return out.join(QLatin1Char(' '));
    };
    QStringList out;
    for (const QuoteTable* t : {&s.quotes, &s.allQuotes}) {
        for (auto it = t->cbegin(); it != t->cend(); ++it) {
            const Quote& q = *it;
            out << QStringList{it.key(), q.match, q.market, q.book, q.text, QString::number(q.line),
                               numbers(q.prices), numbers(q.moves), QString::number(q.changedAt),
                               QString::number(q.time), QString::number(q.lineMove), QString::number(q.serial),
                               pointsOf(q.history), pointsOf(q.lineTrail)}
                       .join(QLatin1Char('/'));
        }
    }
    out.sort();
    for (const EventRow& r : s.journal) {
        out << QStringList{QString::number(r.seq), r.kind, QString::number(r.time), r.match, r.market, r.book,
                           QString::number(r.line), QString::number(r.index), QString::number(r.oldValue),
                           QString::number(r.newValue), numbers(r.prices)}
                   .join(QLatin1Char('/'));
    }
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
    void batchesAgreeWithCopiesTaken();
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

// A batch writes a quote in place through its look-ahead walk, and goes the
// general way when a piece on that path is shared with a copy or the table
// changed shape since the walk. Both ways, fed the same batches (line moves
// that make and drop ladder quotes, goals, withdrawals, new quotes, names
// holding '|', items repeated within a batch), leave the same state.
void TestStoreCopy::batchesAgreeWithCopiesTaken()
{
    SyntheticMarket gen(smallMarket());
    // Server stamps on every item, so that both stores record the same times.
    qint64 stamp = nowMs();
    QList<Quote> items = gen.snapshotItems();
    for (Quote& q : items)
        q.time = stamp;
    MarketStore walked;
    MarketStore copied;
    for (MarketStore* s : {&walked, &copied}) {
        MarketStore snapshot;
        for (const Quote& q : std::as_const(items))
            snapshot.applyDelta(q, false);
        s->adoptSnapshot(snapshot, 1);
    }
    const QString match = gen.matchIds().at(3);
    const QString book = gen.books().at(2);
    for (int round = 0; round < 60; ++round) {
        QList<Quote> batch = gen.mixedUpdates(80, 0.1, 0.05);
        // The same quotes again later in the batch, with other prices.
        for (qsizetype i = 0; i < 12; ++i) {
            Quote again = batch.at(i * 5);
            for (double& p : again.prices)
                p += 0.01;
            batch.insert(20 + i * 4, again);
        }
        // A withdrawal of a quote the batch also prices before it, a new
        // ladder line and main quote, and names holding '|'.
        Quote gone = batch.at(7);
        gone.prices.clear();
        batch.insert(30, gone);
        Quote added;
        added.match = match;
        added.book = book;
        added.market = QStringLiteral("ou_all");
        added.line = 10.25 + round;
        added.prices = {1.9, 1.95};
        batch.insert(40, added);
        added.market = QStringLiteral("x%1").arg(round % 7);
        batch.insert(41, added);
        added.match = match + QStringLiteral("|odd");
        added.market = QStringLiteral("ah");
        batch.insert(10, added);
        added.match = match;
        added.book = book + QStringLiteral("|odd");
        added.market = QStringLiteral("ah_all");
        batch.insert(50, added);
        for (Quote& q : batch)
            q.time = ++stamp;

        walked.applyDeltas(batch, true);
        // Each round shares every piece of the second store with a copy, so
        // that its first write to each piece goes the general way.
        const std::shared_ptr<const MarketStore> copy = copied.cloneMarket();
        copied.applyDeltas(batch, true);
    }
    QVERIFY(walked.journal.size() > 1000);
    QCOMPARE(walked.quotes.size() + walked.allQuotes.size(), copied.quotes.size() + copied.allQuotes.size());
    QCOMPARE(writtenState(walked), writtenState(copied));
    QCOMPARE(test::marketDigest(walked), test::marketDigest(copied));
}

QTEST_APPLESS_MAIN(TestStoreCopy)
#include "tst_storecopy.moc"
