/*
 * Checks how a moved line becomes a hit, which earlier line it is measured from, and when it is
 * dropped again. A test sets the group rules, feeds quotes timed relative to rig.now, then ticks;
 * the tick turns the store's moves into hits, so rules and quotes must be in place before it. Hits
 * are read from the live list, which a recheck can shorten, or from the day's log and the history.
 * Steps are quarters of a goal.
 */
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "radarmovesrig.h"

#include <QTest>

using namespace lumo;
using namespace lumo::radarrec;
using lumo::test::MovesRig;
using lumo::test::rigMatch;

namespace {

using Map = QVariantMap;
using List = QVariantList;

const QString lineKind = QStringLiteral("line");
const QString b1 = QStringLiteral("b1");
const QList<double> flat{1.90, 1.90};

// Lays the given keys over a new group's defaults, so a row names just what it changes.
Map group(const Map& keys)
{
    return test::overlaid(newGroupRule(lineKind), keys);
}

// A main quote of b1 on `from`, then on `to`.
void moveLine(MovesRig& rig, const QString& market, double from, double to)
{
    // The first quote is a second old, which lets a test tell the time of the old line (since)
    // from that of the move (t).
    rig.update(market, b1, from, flat, rig.now - 1000);
    rig.update(market, b1, to, {1.85, 1.95});
}

} // namespace

class TestRadarLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::useTestSettings("radarline"); }
    void rowTests_data();
    void rowTests();
    void everyGroupMakesItsHit();
    void lookBack_data();
    void lookBack();
    void recheck_data();
    void recheck();
    void listKeepsNewest600();
    void sounds_data();
    void sounds();
};

void TestRadarLine::rowTests_data()
{
    QTest::addColumn<Map>("keys"); // of the one group
    QTest::addColumn<QString>("market");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("steps"); // 0: no hit
    QTest::addColumn<bool>("up");

    const QString ou = QStringLiteral("ou");
    const QString ah = QStringLiteral("ah");
    QTest::newRow("total up a quarter, thr 0") << Map() << ou << 2.5 << 2.75 << 1.0 << true;
    QTest::newRow("total up a quarter, thr 1") << Map{{"thr", 1.0}} << ou << 2.5 << 2.75 << 1.0 << true;
    QTest::newRow("total up a quarter, thr 2") << Map{{"thr", 2.0}} << ou << 2.5 << 2.75 << 0.0 << false;
    QTest::newRow("total up half a goal, thr 2") << Map{{"thr", 2.0}} << ou << 2.5 << 3.0 << 2.0 << true;
    QTest::newRow("total down") << Map() << ou << 2.5 << 2.25 << 1.0 << false;
    QTest::newRow("total down, falls off") << Map{{"dirDown", false}} << ou << 2.5 << 2.25 << 0.0 << false;
    // Even with thr 0 a move needs a full quarter: 0.1 is 0.4 of a step and raises nothing.
    QTest::newRow("move of 0.1") << Map() << ou << 2.5 << 2.6 << 0.0 << false;
    // A handicap is measured by its size: 0.25 on either side of 0 gives a difference of 0, while
    // -0.25 to -0.5 grows by 0.25 and counts as a rise of 1 step.
    QTest::newRow("handicap across 0 is no move") << Map() << ah << -0.25 << 0.25 << 0.0 << false;
    QTest::newRow("handicap by size: -0.25 to -0.5 rises") << Map() << ah << -0.25 << -0.5 << 1.0 << true;
    QTest::newRow("handicap 0.5 to 0.25 falls") << Map() << ah << 0.5 << 0.25 << 1.0 << false;
    // The number 1 does not count as true for a direction, so the rise is off. In the same way the
    // number 0 does not count as false for enabled, so that group further down still scans.
    QTest::newRow("dirUp stored as 1 is off") << Map{{"dirUp", 1}} << ou << 2.5 << 2.75 << 0.0 << false;
    QTest::newRow("another book's group") << Map{{"book", "b2"}} << ou << 2.5 << 2.75 << 0.0 << false;
    QTest::newRow("this book's group") << Map{{"book", "b1"}} << ou << 2.5 << 2.75 << 1.0 << true;
    QTest::newRow("group switched off") << Map{{"enabled", false}} << ou << 2.5 << 2.75 << 0.0 << false;
    QTest::newRow("enabled stored as 0 still scans") << Map{{"enabled", 0}} << ou << 2.5 << 2.75 << 1.0 << true;
    QTest::newRow("market type off") << Map{{"types", List{"pre_ah"}}} << ou << 2.5 << 2.75 << 0.0 << false;
    QTest::newRow("half-time market") << Map{{"scope", "half"}} << "ou_ht" << 1.0 << 1.25 << 1.0 << true;
    QTest::newRow("outside the pre-match window") << Map{{"preMin", 30.0}} << ou << 2.5 << 2.75 << 0.0 << false;
}

void TestRadarLine::rowTests()
{
    QFETCH(Map, keys);
    QFETCH(QString, market);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, steps);
    QFETCH(bool, up);

    MovesRig rig;
    rig.rule(lineKind, {{"groups", List{group(keys)}}});
    moveLine(rig, market, from, to);
    rig.tick();
    // The day's log: the recheck at the end of the tick may already have
    // removed a live hit that the row raised.
    QCOMPARE(rig.hub.lineLog().size(), steps > 0 ? 1 : 0);
    QCOMPARE(rig.history->added.size(), steps > 0 ? 1 : 0);
    if (steps == 0)
        return;
    const LineHit hit = rig.hub.lineLog().first();
    QCOMPARE(hit.steps, steps);
    QCOMPARE(hit.up, up);
    QCOMPARE(hit.base, from);
    QCOMPARE(hit.line, to);
}

// One move met by three groups: the one for b1 and the one with the default book raise a hit each,
// in group order, and the one for b2 raises none.
void TestRadarLine::everyGroupMakesItsHit()
{
    MovesRig rig;
    rig.store.bookLabels.insert(b1, QStringLiteral("皇冠"));
    const Map mine = group({{"book", "b1"}, {"notify", true}, {"thr", 1.0}, {"disp", "hk"}});
    const Map all = group({{"notify", true}});
    const Map other = group({{"book", "b2"}, {"notify", true}});
    rig.rule(lineKind, {{"groups", List{mine, all, other}}});
    moveLine(rig, QStringLiteral("ou"), 2.5, 2.75);
    // Taken before the tick because the row's seq is part of the keys under which the hub
    // remembers what it has announced.
    const EventRow row = rig.store.journal.at(rig.store.journal.size() - 1);
    rig.tick();

    QCOMPARE(rig.hub.lineHits().size(), 2);
    const LineHit hit = rig.hub.lineHits().first();
    QCOMPARE(hit.t, rig.now);
    QCOMPARE(hit.since, rig.now - 1000); // the update before the move
    QCOMPARE(hit.m, rigMatch);
    QCOMPARE(hit.mk, QStringLiteral("ou"));
    QCOMPARE(hit.b, b1);
    QCOMPARE(hit.line, 2.75);
    QCOMPARE(hit.base, 2.5);
    QCOMPARE(hit.thr, 1.0);
    QCOMPARE(hit.prices, (QList<double>{1.85, 1.95}));
    QVERIFY(!hit.halfTime);
    QVERIFY(hit.row.valid);
    QCOMPARE(hit.row.l, 2.75);
    QCOMPARE(hit.disp, QStringLiteral("hk"));
    QCOMPARE(rig.hub.lineHits().at(1).thr, 0.0);
    QCOMPARE(rig.hub.lineHits().at(1).disp, QStringLiteral("mix"));

    QCOMPARE(rig.history->added.size(), 2);
    QCOMPARE(rig.history->added.at(0).kind, lineKind);
    QCOMPARE(rig.history->added.at(0).hit, hit.toJson());
    QCOMPARE(rig.hub.lineLog().size(), 2);

    // An announced key is the group's zero-based index and the journal seq, so two groups can
    // announce the same move. The message counts groups from 1, so index 0 is shown as group 1.
    const QString first = QStringLiteral("0|%1").arg(row.seq);
    const QString second = QStringLiteral("1|%1").arg(row.seq);
    QCOMPARE(rig.hub.notified().value(lineKind), (QSet<QString>{first, second}));
    QCOMPARE(rig.pushes.size(), 2);
    const QStringList lines = rig.pushes.at(0).split(QLatin1Char('\n'));
    QCOMPARE(lines.at(0), QStringLiteral("升降盘雷达"));
    QVERIFY(lines.contains(QStringLiteral("设置组：1")));
    QVERIFY(lines.contains(QStringLiteral("公司：皇冠")));
    QVERIFY(lines.contains(QStringLiteral("方向：升盘  1个盘")));
    QVERIFY(lines.contains(QStringLiteral("盘口：2.5 → 2.5/3")));
    QVERIFY(rig.pushes.at(1).contains(QStringLiteral("设置组：2")));

    // No new journal row has come in, so the same move must not be pushed again.
    rig.tick();
    QCOMPARE(rig.pushes.size(), 2);
}

// Without a limit the base is the line just before the move. With one it is the newest point at
// least that many minutes old, or the oldest point there is when none is old enough. With 10
// minutes (600 s) the point 240 s old is too young and the one 1800 s old is taken.
void TestRadarLine::lookBack_data()
{
    QTest::addColumn<bool>("ladder");  // the points are a ladder's line trail, else a main quote's updates
    QTest::addColumn<double>("minutes"); // with "limit"; 0 without
    QTest::addColumn<QList<double>>("ages"); // seconds before now, oldest first
    QTest::addColumn<QList<double>>("lines");
    QTest::addColumn<double>("base");
    QTest::addColumn<double>("sinceAge");

    const QList<double> three{1.75, 2.0, 2.25};
    QTest::newRow("updates: previous line") << false << 0.0 << QList<double>{1800, 240} << QList<double>{2.0, 2.25}
                                            << 2.25 << 240.0;
    QTest::newRow("updates: the line of 30 minutes ago")
        << false << 10.0 << QList<double>{1800, 240} << QList<double>{2.0, 2.25} << 2.0 << 1800.0;
    QTest::newRow("updates: none old enough, the oldest kept")
        << false << 10.0 << QList<double>{300, 120} << QList<double>{2.0, 2.25} << 2.0 << 300.0;
    // The point at 3000 s is 50 minutes old, past the 45 that a trail keeps. This shows once the
    // limit is 60 minutes: no point is old enough then, and the oldest one left is 2.0 at 1800 s,
    // not 1.75.
    QTest::newRow("trail: previous line") << true << 0.0 << QList<double>{3000, 1800, 240} << three << 2.25 << 240.0;
    QTest::newRow("trail: the line of 30 minutes ago")
        << true << 10.0 << QList<double>{3000, 1800, 240} << three << 2.0 << 1800.0;
    // The store keeps only the moves of the last 45 minutes in a new trail.
    QTest::newRow("trail: 45-minute trim") << true << 60.0 << QList<double>{3000, 1800, 240} << three << 2.0 << 1800.0;
    QList<double> ages;
    QList<double> lines;
    for (int k = 0; k < 85; ++k) {
        ages << 85 - k;
        lines << 1.0 + 0.25 * (k % 4);
    }
    // Of 85 moves a new trail keeps the last 79 (from move 6) and the new one.
    QTest::newRow("trail: 79 moves kept") << true << 10.0 << ages << lines << 1.5 << 79.0;
}

void TestRadarLine::lookBack()
{
    QFETCH(bool, ladder);
    QFETCH(double, minutes);
    QFETCH(QList<double>, ages);
    QFETCH(QList<double>, lines);
    QFETCH(double, base);
    QFETCH(double, sinceAge);

    MovesRig rig;
    rig.rule(lineKind, {{"groups", List{group({{"limit", minutes > 0}, {"minutes", minutes}})}}});
    QList<PricePoint> points;
    for (qsizetype k = 0; k < ages.size(); ++k)
        points.append(PricePoint{flat, lines.at(k), rig.now - qint64(ages.at(k) * 1000)});
    // Above every seeded line, so the move is a rise whatever base is picked: 3 steps from 2.25, 4
    // from 2.0.
    const double to = 3.0;
    if (!ladder) {
        rig.seed(QStringLiteral("ou"), b1, points);
        rig.update(QStringLiteral("ou"), b1, to, flat);
    } else {
        // The ladder drops its lowest rung and gains one above: a line move
        // of the rungs that are not the main line.
        const QString ou = QStringLiteral("ou");
        const QString all = QStringLiteral("ou_all");
        const double from = lines.last();
        // The main quote arrives once and does not move, so it adds no hit beside the ladder's.
        rig.update(ou, b1, 2.5, flat, rig.now - 500);
        rig.seed(all, b1, {PricePoint{flat, from, rig.now - 500}}, points);
        // Both changes go in as one batch: the rung with empty prices is dropped, the one at 3.0
        // is gained, and together they make one line move.
        QList<Quote> batch{test::item(rigMatch, all, b1, from, {}), test::item(rigMatch, all, b1, to, flat)};
        batch[1].time = rig.now;
        rig.store.applyDeltas(batch, true);
        QCOMPARE(rig.store.journal.at(rig.store.journal.size() - 1).market, all);
    }
    rig.tick();

    QCOMPARE(rig.hub.lineHits().size(), 1);
    const LineHit hit = rig.hub.lineHits().first();
    QCOMPARE(hit.base, base);
    QCOMPARE(hit.since, rig.now - qint64(sinceAge * 1000));
    QCOMPARE(hit.steps, 4 * (to - base));
}

// Each row starts from a hit raised by a move from 2.5 to 3.0 and counts what is left after one
// more change. The hit stands while the current line is at least a quarter, and at least thr
// steps, from its base: 2.6 is 0.1 away and drops it, 2.75 is 1 step away and drops it for thr 2.
void TestRadarLine::recheck_data()
{
    QTest::addColumn<double>("thr");
    QTest::addColumn<QString>("then");
    QTest::addColumn<int>("left");

    QTest::newRow("still a quarter up") << 0.0 << "nothing" << 1;
    QTest::newRow("further up: a second hit") << 0.0 << "up" << 2;
    QTest::newRow("line back") << 0.0 << "back" << 0;
    QTest::newRow("less than a quarter away") << 0.0 << "near" << 0;
    QTest::newRow("quote gone") << 0.0 << "gone" << 0;
    QTest::newRow("group off") << 0.0 << "off" << 0;
    QTest::newRow("market type off") << 0.0 << "type" << 0;
    // The book setting decides which moves raise hits, not which hits stay, so handing the group
    // to b2 leaves b1's hit in the list.
    QTest::newRow("the group's book is not rechecked") << 0.0 << "book" << 1;
    QTest::newRow("thr 2: half a goal still away") << 2.0 << "nothing" << 1;
    QTest::newRow("thr 2: a quarter away") << 2.0 << "half" << 0;
}

void TestRadarLine::recheck()
{
    QFETCH(double, thr);
    QFETCH(QString, then);
    QFETCH(int, left);

    MovesRig rig;
    // Falls raise nothing, so that moving back adds no hit of its own.
    const Map keys{{"thr", thr}, {"dirDown", false}};
    rig.rule(lineKind, {{"groups", List{group(keys)}}});
    const QString ou = QStringLiteral("ou");
    moveLine(rig, ou, 2.5, 3.0);
    rig.tick();
    QCOMPARE(rig.hub.lineHits().size(), 1);

    Map changed = keys;
    if (then == QLatin1String("up"))
        rig.update(ou, b1, 3.25, flat);
    else if (then == QLatin1String("back"))
        rig.update(ou, b1, 2.5, flat);
    else if (then == QLatin1String("near"))
        rig.update(ou, b1, 2.6, flat);
    else if (then == QLatin1String("half"))
        rig.update(ou, b1, 2.75, flat);
    else if (then == QLatin1String("gone"))
        rig.update(ou, b1, 3.0, {});
    else if (then == QLatin1String("off"))
        changed.insert(QStringLiteral("enabled"), false);
    else if (then == QLatin1String("type"))
        changed.insert(QStringLiteral("types"), List{"pre_ah"});
    else if (then == QLatin1String("book"))
        changed.insert(QStringLiteral("book"), QStringLiteral("b2"));
    // Written before the tick, so that the recheck already works with the changed settings.
    rig.rule(lineKind, {{"groups", List{group(changed)}}});
    rig.tick();
    QCOMPARE(rig.hub.lineHits().size(), left);
}

// Hits made in one tick may pass 600: all 800 are there after the first. The next tick brings the
// 801st and the list is cut to 600 by dropping the oldest 201, so the hit that was at index 201
// comes first.
void TestRadarLine::listKeepsNewest600()
{
    MovesRig rig;
    rig.rule(lineKind, {});
    const QString ou = QStringLiteral("ou");
    // The moves that follow are stamped 1 ms apart, which lets t tell the hits apart.
    rig.update(ou, b1, 0.25, flat, rig.now - 5000);
    // Every move is up, so every hit still stands at the recheck.
    for (int i = 1; i <= 800; ++i)
        rig.update(ou, b1, 0.25 + 0.25 * i, flat, rig.now - 5000 + i);
    rig.tick();
    QCOMPARE(rig.hub.lineHits().size(), 800);
    const QList<LineHit> before = rig.hub.lineHits();

    rig.update(ou, b1, 0.25 + 0.25 * 801, flat, rig.now - 5000 + 801);
    rig.tick();
    QCOMPARE(rig.hub.lineHits().size(), 600);
    QCOMPARE(rig.hub.lineHits().first().t, before.at(201).t);
    QCOMPARE(rig.hub.lineHits().last().line, 0.25 + 0.25 * 801);
}

// A sound needs both the kind's switch and the group's. Within a tick an id plays once, however
// many moves or groups ask for it, so two groups with the id pop give it once per tick, twice over
// the two ticks.
void TestRadarLine::sounds_data()
{
    QTest::addColumn<bool>("kindSound");
    QTest::addColumn<List>("groups"); // {snd, sndId} of each group
    QTest::addColumn<QStringList>("played");

    QTest::newRow("the kind's switch off") << false << List{List{true, "pop"}} << QStringList();
    QTest::newRow("the group's switch off") << true << List{List{false, "pop"}} << QStringList();
    QTest::newRow("the group's sound") << true << List{List{true, "coin"}} << QStringList{"coin", "coin"};
    QTest::newRow("an empty id is played") << true << List{List{true, ""}} << QStringList{"", ""};
    QTest::newRow("two groups, one id") << true << List{List{true, "pop"}, List{true, "pop"}} << QStringList{"pop", "pop"};
    QTest::newRow("two groups, two ids")
        << true << List{List{true, "pop"}, List{true, "coin"}} << QStringList{"pop", "coin", "pop", "coin"};
}

void TestRadarLine::sounds()
{
    QFETCH(bool, kindSound);
    QFETCH(List, groups);
    QFETCH(QStringList, played);

    MovesRig rig;
    List made;
    for (const QVariant& g : groups) {
        const List s = g.toList();
        made << group({{"snd", s.at(0)}, {"sndId", s.at(1)}});
    }
    rig.rule(lineKind, {{"snd", kindSound}, {"groups", made}});
    // Two moves in one tick sound once, the next tick's move again.
    const QString ou = QStringLiteral("ou");
    rig.update(ou, b1, 2.0, flat, rig.now - 1000);
    rig.update(ou, b1, 2.25, flat, rig.now - 900);
    rig.update(ou, b1, 2.5, flat, rig.now - 800);
    rig.tick();
    rig.update(ou, b1, 2.75, flat);
    rig.tick();
    // The switches silence sounds, not hits: three rises give three hits per group in every row.
    QCOMPARE(rig.hub.lineHits().size(), 3 * groups.size());
    QCOMPARE(rig.sounds, played);
}

QTEST_GUILESS_MAIN(TestRadarLine)
#include "tst_radarline.moc"
