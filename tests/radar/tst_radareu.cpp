/*
 * Plants odds for one match in a store, runs the hub's "eu" radar under given rule groups and
 * checks which home, draw and away combinations come out as hits. The table test builds a fresh
 * Rig for each row, fills its store by the row's setup name, sets one group, ticks, and compares
 * the hits as sorted text. A second test follows a single hit through its fields, its push, a
 * later price change and a clear that lands during a scan.
 */
#include "radartablerig.h"

#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "market/numtext.h"
#include "radar/radarsplit.h"
#include "support/storefixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

using Map = QVariantMap;
using List = QVariantList;

const QString M = QStringLiteral("05-01 东京 v 大阪");

using test::Rig;

// Entries as "key books": the hit key and its home, draw and away books.
QStringList entries(const RadarHub& hub)
{
    QStringList out;
    for (const EuHit& h : hub.liveEu())
        out.append(h.key + QLatin1Char(' ') + h.a.b + QLatin1Char(',') + h.b.b + QLatin1Char(',') + h.c.b);
    // A row may yield several hits, so its expected list has to stand in this text order too:
    // "hh|-0.5" comes before "hh|-1".
    out.sort();
    return out;
}

QString entry(const QString& books, const QString& market = QStringLiteral("1x2"), double line = 0, int index = 0)
{
    // The index fills %1 first; the four-argument arg() then fills %2 to %5 in one pass, so a
    // percent sign inside a value is not taken for a place marker. The index is the group's
    // position in the rule, 0 for a rule of one group.
    return QStringLiteral("%1|%2|%3|%4 %5").arg(index).arg(M, market, numText(line), books);
}

// Best home at b1, best draw at b2, best away at b3: together about 4.6 %
// over the stake, no single book near that.
void threeBooks(MarketStore& s, const QString& market = QStringLiteral("1x2"), double line = 0)
{
    // 1/2.2 + 1/3.8 + 1/4.2 is about 0.956, which gives the 4.6 %. Without b3 the best away price
    // is b1's 3.9, the sum is about 0.974 and the gain about 2.7 %; the two-book rows rely on that
    // still being a hit.
    test::addQuote(s, M, market, QStringLiteral("b1"), line, {2.2, 3.4, 3.9});
    test::addQuote(s, M, market, QStringLiteral("b2"), line, {2.0, 3.8, 3.6});
    test::addQuote(s, M, market, QStringLiteral("b3"), line, {1.9, 3.3, 4.2});
}

} // namespace

class TestRadarEu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void combinations_data();
    void combinations();
    void hitFieldsAndPush();
};

void TestRadarEu::initTestCase()
{
    test::useOwnSettings(QStringLiteral("radareu"));
}

void TestRadarEu::init()
{
    // Runs before each data row too, so settings stored under one row are gone for the next.
    test::clearSettings();
}

void TestRadarEu::cleanupTestCase()
{
    test::removeSettings();
}

void TestRadarEu::combinations_data()
{
    // "setup" names the store contents that combinations() builds; a name without a quote branch
    // of its own there gets threeBooks.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Map>("group");
    QTest::addColumn<QStringList>("hits");

    const QStringList none;
    QTest::newRow("best price per outcome") << "three" << Map{} << QStringList{entry("b1,b2,b3")};
    QTest::newRow("rate below minRate") << "three" << Map{{"minRate", 5}} << none;
    // One leg is enough to drop the combination: the best home price, 2.2, is under 2.3 while the
    // other two are well above it.
    QTest::newRow("odds below low") << "three" << Map{{"low", 2.3}} << none;
    // With b3 not monitored, the away leg falls back to b1's 3.9, so b1 holds two of the three
    // legs.
    QTest::newRow("monitored books only") << "three" << Map{{"useCo", true}, {"cos", List{"b1", "b2"}}}
                                          << QStringList{entry("b1,b2,b1")};
    QTest::newRow("fee of every leg") << "three" << Map{{"fee", 10}} << none;
    // 4.6 % alone fails a minRate of 5, as the second row shows, so this hit appears only if the
    // rebate is counted in.
    QTest::newRow("rebate of every leg") << "three" << Map{{"minRate", 5}, {"rebate", 2}}
                                         << QStringList{entry("b1,b2,b3")};
    // Without "count" the group is in legacy mode: A and B do not narrow the books, so b3 still
    // supplies the away leg, and feeA and feeB take nothing off.
    QTest::newRow("legacy ignores named books' fees")
        << "three" << Map{{"A", "b1"}, {"B", "b2"}, {"feeA", 10}, {"feeB", 10}} << QStringList{entry("b1,b2,b3")};
    QTest::newRow("two books") << "three" << Map{{"count", "2"}, {"A", "b1"}, {"B", "b2"}}
                               << QStringList{entry("b1,b2,b1")};
    QTest::newRow("two books, fee of A") << "three" << Map{{"count", "2"}, {"A", "b1"}, {"B", "b2"}, {"feeA", 10}}
                                         << none;
    QTest::newRow("two books, fee of the other role")
        << "three" << Map{{"count", "2"}, {"A", "b1"}, {"B", "b2"}, {"feeC", 10}} << QStringList{entry("b1,b2,b1")};
    QTest::newRow("two books ignore C") << "three" << Map{{"count", "2"}, {"A", "b1"}, {"B", "b2"}, {"C", "b3"}}
                                        << QStringList{entry("b1,b2,b1")};
    // Each role needs a quoted book of its own: naming one book twice, naming one without quotes
    // or leaving C empty yields no hit at all, rather than a search with fewer books.
    QTest::newRow("two books, same book") << "three" << Map{{"count", "2"}, {"A", "b1"}, {"B", "b1"}} << none;
    QTest::newRow("two books, one unquoted") << "three" << Map{{"count", "2"}, {"A", "b1"}, {"B", "b9"}} << none;
    QTest::newRow("three books") << "three" << Map{{"count", "3"}, {"A", "b1"}, {"B", "b2"}, {"C", "b3"}}
                                 << QStringList{entry("b1,b2,b3")};
    QTest::newRow("three books, C empty") << "three" << Map{{"count", "3"}, {"A", "b1"}, {"B", "b2"}} << none;
    QTest::newRow("three books, two equal") << "three" << Map{{"count", "3"}, {"A", "b1"}, {"B", "b2"}, {"C", "b1"}}
                                            << none;
    // b1 is best on all three outcomes, and 1/2.5 + 1/3.9 + 1/4.5 is about 0.879, a gain near 14
    // %. So it is the single book that rules this out, not the rate.
    QTest::newRow("all best at one book") << "one book" << Map{} << none;
    QTest::newRow("all at one book allowed") << "one book" << Map{{"sameCo", true}} << QStringList{entry("b1,b1,b1")};
    QTest::newRow("home at even money") << "even home" << Map{{"low", 0}, {"minRate", -100}} << none;
    // This row and the next differ only in the live period, 2 here and 1 there.
    QTest::newRow("half time") << "half time" << Map{{"types", QStringList{"live_1x2"}}} << none;
    QTest::newRow("in play") << "live" << Map{{"types", QStringList{"live_1x2"}}} << QStringList{entry("b1,b2,b3")};
    QTest::newRow("kick-off past preMin") << "kick in 45" << Map{{"preMin", 30}} << none;
    // With b2 suspended the best draw is b1's 3.4; the sum is then about 0.987, a gain of some 1.3
    // % that the default rule still accepts.
    QTest::newRow("suspended match") << "suspended" << Map{} << QStringList{entry("b1,b1,b3")};
    QTest::newRow("handicap lines apart")
        << "hh" << Map{{"types", QStringList{"pre_hh"}}}
        << QStringList{entry("b1,b2,b3", "hh", -0.5), entry("b1,b2,b3", "hh", -1)};
}

void TestRadarEu::combinations()
{
    QFETCH(QString, setup);
    QFETCH(Map, group);
    QFETCH(QStringList, hits);
    Rig r;
    // Live state and kick-off are dated 30 s after the rig's starting clock, the same step the
    // last test adds by hand before its tick.
    const qint64 tickAt = r.now + 30000;
    if (setup == "one book") {
        test::addQuote(r.store, M, "1x2", "b1", 0, {2.5, 3.9, 4.5});
        test::addQuote(r.store, M, "1x2", "b2", 0, {2.0, 3.4, 3.6});
    } else if (setup == "even home") {
        test::addQuote(r.store, M, "1x2", "b1", 0, {1.0, 30, 40});
        test::addQuote(r.store, M, "1x2", "b2", 0, {1.0, 20, 20});
    } else if (setup == "hh") {
        threeBooks(r.store, "hh", -0.5);
        // The second line is quoted under "hh_all", yet its hit is expected under "hh" like the
        // first.
        test::addQuote(r.store, M, "hh_all", "b1", -1, {2.2, 3.4, 3.9});
        test::addQuote(r.store, M, "hh_all", "b2", -1, {2.0, 3.8, 3.6});
        test::addQuote(r.store, M, "hh_all", "b3", -1, {1.9, 3.3, 4.2});
    } else {
        threeBooks(r.store);
    }
    if (setup == "live" || setup == "half time")
        test::setLive(r.store, M, setup == "live" ? 1 : 2, tickAt);
    if (setup == "kick in 45")
        test::addMeta(r.store, M, (tickAt + 45 * 60000) / 1000, QStringLiteral("L1"));
    if (setup == "suspended")
        r.store.suspensions[M].insert(QStringLiteral("b2"), QStringLiteral("book"));
    r.setGroups("eu", {group});
    r.tick();
    QCOMPARE(entries(*r.hub), hits);
}

void TestRadarEu::hitFieldsAndPush()
{
    Rig r;
    threeBooks(r.store);
    const Map g = {{"stake", 0}, {"roundBase", 10}, {"notify", true}, {"rebA", 1}};
    // The disabled group still takes position 0, so the hit of the second group has a key that
    // begins with 1.
    r.setGroups("eu", {Map{{"enabled", false}}, g});
    r.tick();
    const QString k = QStringLiteral("1|%1|1x2|%2").arg(M, numText(0));
    QCOMPARE(r.hub->liveEu().keys(), QStringList{k});
    const EuHit h = r.hub->liveEu().value(k);
    QCOMPARE(h.m, M);
    QCOMPARE(h.mk, QStringLiteral("1x2"));
    QCOMPARE(h.line, 0.0);
    QCOMPARE(h.t, r.now);
    // "stake" 0 splits 1000; legacy mode reads "rebate", not "rebA".
    const Map split = effectiveGroups("eu", r.hub->rule("eu")).at(1).toMap();
    // The expected split comes from the same function the hub is meant to use, so this checks the
    // prices, total and group it is given, not its arithmetic.
    const EuSplit s = euStakeSplit({2.2, 3.8, 4.2}, 1000, split, {0, 0, 0}, {0, 0, 0});
    QCOMPARE(h.stakes, s.stakes);
    QCOMPARE(h.pnl, s.profits);
    QCOMPARE(h.minPnl, s.worst);
    QCOMPARE(h.rate, s.worst / s.cost);
    QVERIFY(h.rate > 0);
    QCOMPARE(r.pushes.size(), 1);
    QVERIFY(r.pushes.at(0).startsWith(QStringLiteral("胜平负雷达")));
    // The record of sent pushes joins the three books and the hit key but no price, so the same
    // books at 4.4 instead of 4.2 count as already notified.
    QVERIFY(r.hub->notified().value("eu").contains("b1|b2|b3|" + k));

    // A better price later: the same hit, its first-seen time kept, no new push.
    const qint64 first = r.now;
    test::addQuote(r.store, M, "1x2", "b3", 0, {1.9, 3.3, 4.4});
    r.tick();
    QCOMPARE(r.hub->liveEu().value(k).t, first);
    QCOMPARE(r.hub->liveEu().value(k).c.p.value(2), 4.4);
    QCOMPARE(r.pushes.size(), 1);
    QCOMPARE(r.hub->euLog().size(), 1);

    // Cleared while a scan is being read: that scan brings nothing back.
    r.now += 30000;
    r.hub->tick(r.now);
    // The clear follows the tick directly, before anything waits for the scan. The quotes are
    // still in the store, so a scan result let through afterwards would fill the list again.
    r.hub->clear(QStringLiteral("eu"));
    QVERIFY(QTest::qWaitFor([&r] { return !r.hub->tickPending() && !r.hub->scanning(); }, 20000));
    QVERIFY(r.hub->liveEu().isEmpty());
}

QTEST_GUILESS_MAIN(TestRadarEu)
#include "tst_radareu.moc"
