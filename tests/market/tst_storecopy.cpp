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
    void batchTrimsHistories_data();
    void batchTrimsHistories();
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

void TestStoreCopy::batchTrimsHistories_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<int>("points");
    QTest::addColumn<qint64>("stepMs"); // between points; the newest is 1 s old
    QTest::addColumn<int>("width");     // prices of the stored points
    QTest::addColumn<int>("size");      // after three more points
    QTest::addColumn<int>("oldest");    // the first stored point kept, -1 a new one
    QTest::newRow("empty") << "ah" << 0 << qint64(1000) << 2 << 3 << -1;
    QTest::newRow("one point") << "ah" << 1 << qint64(1000) << 2 << 4 << 0;
    QTest::newRow("past its block") << "ou" << 5 << qint64(1000) << 2 << 8 << 0;
    QTest::newRow("wrapped ring at the cap") << "ah" << 80 << qint64(1000) << 2 << 80 << 3;
    QTest::newRow("ladder ring at the cap") << "ah_all" << 80 << qint64(1000) << 2 << 80 << 3;
    // 45 minutes back from the new stamps: the points 15 steps or more old go.
    QTest::newRow("aged") << "ou" << 20 << qint64(186000) << 2 << 18 << 5;
    QTest::newRow("aged but the newest") << "ou" << 5 << qint64(3600000) << 2 << 4 << 4;
    QTest::newRow("wider points") << "1x2" << 6 << qint64(1000) << 3 << 9 << 0;
}

// A quote's history as batches meet it (empty, in a block about to grow, a
// ring that wrapped at its cap, points past the age bound, points wider than
// the new ones) trims and grows the same through a batch's walk and the
// general way, and keeps the points it should.
void TestStoreCopy::batchTrimsHistories()
{
    QFETCH(QString, market);
    QFETCH(int, points);
    QFETCH(qint64, stepMs);
    QFETCH(int, width);
    QFETCH(int, size);
    QFETCH(int, oldest);
    const bool ladder = market.endsWith(QLatin1String("_all"));
    const QString match = QStringLiteral("m1");
    const QString book = QStringLiteral("B");
    const QString key = match + QLatin1Char('|') + market + QLatin1Char('|') + book
        + (ladder ? QStringLiteral("|0.5") : QString());
    const qint64 now = nowMs();

    // Ten older points went first, so that the ring starts past its first
    // slot, and at the cap it wraps.
    QList<qint64> times;
    PointList history;
    for (int i = -10; i < points; ++i) {
        if (history.size() == 80)
            history.removeFirst(1);
        const qint64 t = now - 1000 - (points - 1 - i) * stepMs;
        QList<double> prices;
        for (int k = 0; k < width; ++k)
            prices << 1.5 + i * 0.001 + k;
        history.append(prices.constData(), prices.size(), 0.5, t, 80);
        if (i >= 0)
            times << t;
    }
    history.removeFirst(history.size() - points);
    QCOMPARE(history.size(), qsizetype(points));

    Quote stored;
    stored.match = match;
    stored.market = market;
    stored.book = book;
    stored.line = 0.5;
    stored.prices = PriceList(width, 1.5);
    stored.moves = MoveList(width, 0);
    stored.serial = 1;
    stored.history = history;
    MarketStore walked;
    MarketStore copied;
    auto filler = [&](int k, int round) {
        Quote q;
        q.match = QStringLiteral("m2");
        q.market = QStringLiteral("ou");
        q.book = QStringLiteral("F%1").arg(k);
        q.line = 2.5;
        q.prices = {1.8 + round * 0.01, 2.0};
        q.time = now + round;
        return q;
    };
    for (MarketStore* s : {&walked, &copied}) {
        (ladder ? s->allQuotes : s->quotes).insert(key, stored);
        for (int k = 0; k < 8; ++k)
            s->applyDelta(filler(k, 0), true);
    }

    for (int round = 1; round <= 3; ++round) {
        QList<Quote> batch;
        for (int k = 0; k < 8; ++k)
            batch << filler(k, round);
        Quote item = stored;
        item.history = {};
        item.prices = {2.0 + round * 0.01, 1.7};
        item.time = now + round;
        batch << item;
        walked.applyDeltas(batch, true);
        const std::shared_ptr<const MarketStore> copy = copied.cloneMarket();
        copied.applyDeltas(batch, true);
    }
    QCOMPARE(writtenState(walked), writtenState(copied));

    const PointList kept = (ladder ? walked.allQuotes : walked.quotes).value(key).history;
    QCOMPARE(kept.size(), qsizetype(size));
    QCOMPARE(kept.timeAt(0), oldest < 0 ? now + 1 : times.at(oldest));
    QCOMPARE(kept.last().time, now + 3);
    QCOMPARE(kept.last().prices, PriceList({2.0 + 3 * 0.01, 1.7}));
    if (oldest >= 0)
        QCOMPARE(kept.priceCountAt(0), qsizetype(width));
}

QTEST_APPLESS_MAIN(TestStoreCopy)
#include "tst_storecopy.moc"
