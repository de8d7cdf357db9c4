/*
 * Checks the containers behind the market store against plain QList values holding what they
 * should contain. Each test appends, drops, copies or resizes, then compares sizes, order and
 * content, so a container may change its layout as long as it reads back the same. Point times and
 * row serials come from running counters, which makes a lost, repeated or misplaced element show
 * up as a wrong number. The copy tests write to one holder and then read the other.
 */
#include "market/eventjournal.h"
#include "market/inlinelist.h"
#include "market/pointlist.h"

#include <QTest>

#include <cmath>

using namespace lumo;

namespace {

// Match and price derive from the serial, so a row can be rebuilt for comparison: row(300) has
// match "m300" and prices {1.3, 2.0}.
EventRow row(qint64 seq)
{
    EventRow r;
    r.seq = seq;
    r.kind = QStringLiteral("water");
    r.match = QStringLiteral("m%1").arg(seq);
    r.prices = {1.0 + double(seq) / 1000, 2.0};
    return r;
}

QList<qint64> serials(const EventJournal& j)
{
    QList<qint64> out;
    for (const EventRow& r : j)
        out << r.seq;
    return out;
}

// Both ends are included, and a start past the end gives an empty list.
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 i = from; i <= to; ++i)
        out << i;
    return out;
}

} // namespace

class TestStoreContainers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void inlineListSpills();
    void pointRingKeepsOrder();
    void pointWidthsPerPoint();
    void pointCopiesShareUntilWritten();
    void journalDropsAndAppends();
    void journalCopyKeepsItsRows();
};

void TestStoreContainers::inlineListSpills()
{
    PriceList p{1.5, 2.5};
    PriceList q = p;
    for (int i = 0; i < 10; ++i)
        q.append(i);
    QCOMPARE(p, (QList<double>{1.5, 2.5}));
    QCOMPARE(q.size(), 12);
    // The two copied prices take indexes 0 and 1, so the appended 0 to 9 sit at 2 to 11.
    QCOMPARE(q.at(11), 9.0);
    PriceList moved = std::move(q);
    QCOMPARE(moved.size(), 12);
    QCOMPARE(moved.toList().mid(0, 3), (QList<double>{1.5, 2.5, 0.0}));
    // A moved-from list must still accept an assignment; q is not read between the move and this
    // line.
    q = p;
    QCOMPARE(q, p);
    // Compared as QList compares: a NaN differs from itself.
    const PriceList nan{std::nan("")};
    QVERIFY(nan != nan);
    MoveList m(3, 0);
    // The fill value goes only to the two new slots; the three existing zeros stay.
    m.resize(5, 1);
    QCOMPARE(m, (QList<int>{0, 0, 0, 1, 1}));
}

// Appends and drops around the ring's end, with the growth capped at the
// caller's bound, keep every point and its order.
void TestStoreContainers::pointRingKeepsOrder()
{
    PointList h;
    QList<qint64> expected;
    for (int i = 0; i < 300; ++i) {
        // Dropping 3 at 10 keeps the size between 7 and 10 from then on, while 300 points pass
        // through.
        if (h.size() == 10) {
            h.removeFirst(3);
            expected.remove(0, 3);
        }
        h.append(PricePoint{{1.0 + i, 2.0}, i * 0.25, i});
        expected << i;
        QCOMPARE(h.size(), expected.size());
    }
    QList<qint64> times;
    for (const PricePoint& p : h)
        times << p.time;
    QCOMPARE(times, expected);
    QCOMPARE(h.last().line, 299 * 0.25);
    QCOMPARE(h.last().prices, (QList<double>{300.0, 2.0}));

    PointList capped;
    const double prices[2] = {1.0, 2.0};
    for (int i = 0; i < 80; ++i)
        capped.append(prices, 2, 0, i, 80);
    const qsizetype full = capped.blockBytes();
    capped.removeFirst();
    // One slot was freed from 80 points, so this append must fit without the block growing. Times
    // then run from 1 to 80.
    capped.append(PricePoint{{1.0, 2.0}, 0, 80});
    QCOMPARE(capped.blockBytes(), full);
    QCOMPARE(capped.first().time, 1);
    QCOMPARE(capped.last().time, 80);
}

void TestStoreContainers::pointWidthsPerPoint()
{
    PointList h{PricePoint{{1.9, 1.95}, -0.5, 1}};
    h.append(PricePoint{{2.1, 3.2, 3.3}, 0, 2});
    h.append(PricePoint{{4.0}, 0.25, 3});
    // A point without prices still counts as a point and keeps its line and time.
    h.append(PricePoint{{}, 0.5, 4});
    QCOMPARE(h.size(), 4);
    QCOMPARE(h.at(0).prices, (QList<double>{1.9, 1.95}));
    QCOMPARE(h.at(1).prices, (QList<double>{2.1, 3.2, 3.3}));
    QCOMPARE(h.at(2).prices, (QList<double>{4.0}));
    QVERIFY(h.at(3).prices.isEmpty());
    QCOMPARE(h.at(0).line, -0.5);
    QCOMPARE(h.at(3).time, 4);
    const QList<PricePoint> list = h;
    QCOMPARE(PointList(list), h);
}

void TestStoreContainers::pointCopiesShareUntilWritten()
{
    PointList a{PricePoint{{1.5, 2.5}, 0, 1}, PricePoint{{1.6, 2.4}, 0, 2}};
    const PointList b = a;
    QCOMPARE(a.blockBytes(), b.blockBytes());
    a.append(PricePoint{{1.7, 2.3}, 0, 3});
    PointList c = b;
    c.removeFirst();
    QCOMPARE(a.size(), 3);
    QCOMPARE(b.size(), 2);
    QCOMPARE(b.first().time, 1);
    QCOMPARE(c.size(), 1);
    QCOMPARE(c.first().time, 2);
    // Clearing one holder must give up its block without disturbing b, which is read afterwards.
    c.clear();
    QVERIFY(c.isEmpty() && c.blockBytes() == 0);
    QCOMPARE(b.last().prices, (QList<double>{1.6, 2.4}));
}

void TestStoreContainers::journalDropsAndAppends()
{
    EventJournal j;
    qint64 seq = 0;
    for (int i = 0; i < 700; ++i)
        j.append(row(++seq));
    j.removeFirst(300); // inside the second block
    QCOMPARE(serials(j), range(301, 700));
    for (int i = 0; i < 1000; ++i)
        j.append(row(++seq));
    j.removeFirst(1); // one row, at a block's edge or not
    j.removeFirst(511);
    // 300 + 1 + 511 = 812 rows are gone, so 888 remain, starting at serial 813; index 100 is then
    // serial 913.
    QCOMPARE(j.size(), 1700 - 812);
    QCOMPARE(j.first().seq, 813);
    QCOMPARE(j.last().seq, 1700);
    QCOMPARE(j.at(100).match, QStringLiteral("m913"));
    QCOMPARE(serials(j), range(813, 1700));
    // Asking for more rows than the 888 held empties the journal, and it must still take new rows
    // afterwards.
    j.removeFirst(5000);
    QVERIFY(j.isEmpty());
    j.append(row(++seq));
    QCOMPARE(serials(j), QList<qint64>{1701});
}

void TestStoreContainers::journalCopyKeepsItsRows()
{
    EventJournal j;
    for (int i = 1; i <= 300; ++i)
        j.append(row(i));
    const EventJournal copy = j;
    for (int i = 301; i <= 600; ++i)
        j.append(row(i));
    // The drop reaches into rows the copy also holds: serials 1 to 290 leave j but must stay
    // readable in the copy.
    j.removeFirst(290);
    QCOMPARE(serials(copy), range(1, 300));
    QCOMPARE(copy.last().prices, row(300).prices);
    QCOMPARE(serials(j), range(291, 600));
}

QTEST_APPLESS_MAIN(TestStoreContainers)
#include "tst_storecontainers.moc"
