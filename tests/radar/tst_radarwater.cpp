/*
 * Drives the water radar through a scripted rig and checks which price moves become hits. Most
 * tests feed timed quotes into the rig's store, where they land in a journal, and then tick the
 * hub, which reads the new rows, tests them against the water rule and passes hits to its list,
 * the history, the push messages and the sounds. Quotes must be in the store before the tick that
 * should see them, and a quote needs an earlier one to be measured against. Prices go in as
 * decimal odds, while the bands and the message text use Hong Kong odds, which are lower by 1.
 */
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "radar/radarwater.h"
#include "radarmovesrig.h"

#include <QSignalSpy>
#include <QTest>

using namespace lumo;
using namespace lumo::radarrec;
using lumo::test::MovesRig;
using lumo::test::rigMatch;

namespace {

using Map = QVariantMap;
using List = QVariantList;

// Key of the radar kind under test: rules are set, notified keys looked up and history rows
// labelled with it.
const QString water = QStringLiteral("water");
const QString b1 = QStringLiteral("b1");

// Lays the given keys over the default rule, so a test row names just what differs from the
// defaults. The result goes in as "allRule", the rule shared by the books.
Map bookRule(const Map& keys)
{
    return test::overlaid(defaultWaterRule(QStringLiteral("*")), keys);
}

// A quote of b1 at `from` on both sides, then side `side` moved to `to`.
void moveOnce(MovesRig& rig, const QString& market, double line, int side, double from, double to)
{
    QList<double> prices{from, from};
    // Dated one second before the rig's clock, so the second update is the later one and has this
    // quote as its previous price.
    rig.update(market, b1, line, prices, rig.now - 1000);
    prices[side] = to;
    rig.update(market, b1, line, prices);
}

} // namespace

// Qt Test runs these slots in the order of declaration. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row with a rig of its own, so no row sees
// quotes or hits left by another.
class TestRadarWater : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test, so the settings are chosen before a rig or
    // hub exists.
    void initTestCase() { test::useTestSettings("radarwater"); }
    void rowTests_data();
    void rowTests();
    void bands_data();
    void bands();
    void hitAndWhatItHandsOut();
    void suspensions();
    void lookBack_data();
    void lookBack();
    void bookRuleChoice_data();
    void bookRuleChoice();
    void recheck_data();
    void recheck();
    void listKeepsNewest600();
    void burstInSlices();
    void sounds_data();
    void sounds();
};

// "rule" holds keys of the radar rule and "book" holds keys of the book rule laid over the
// defaults. One price then goes from "from" to "to", and "raised" tells whether that gives a hit.
// With both maps empty the default th of 0.02 applies.
void TestRadarWater::rowTests_data()
{
    QTest::addColumn<Map>("rule");
    QTest::addColumn<Map>("book");
    QTest::addColumn<QString>("market");
    QTest::addColumn<double>("line");
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("raised");

    const QString ah = QStringLiteral("ah");
    const QString ou = QStringLiteral("ou");
    const Map none;
    QTest::newRow("change equal to th") << none << none << ah << -0.5 << 0 << 1.90 << 1.92 << false << true;
    // In doubles 2.3 - 2.0 comes out slightly below 0.3, so a plain >= against th would miss this
    // move. The comparison needs a small tolerance.
    QTest::newRow("change of th that falls short in binary")
        << none << Map{{"th", 0.3}} << ah << -0.5 << 0 << 2.0 << 2.3 << false << true;
    // The change is 0.0199 against 0.02. It bounds the tolerance from above: one as large as
    // 0.0001 would wrongly let this through.
    QTest::newRow("change below th") << none << none << ah << -0.5 << 0 << 1.90 << 1.9199 << false << false;
    QTest::newRow("larger th") << none << Map{{"th", 0.05}} << ah << -0.5 << 0 << 1.90 << 1.94 << false << false;
    QTest::newRow("rise switched off") << none << Map{{"up", false}} << ah << -0.5 << 0 << 1.90 << 1.95 << false << false;
    QTest::newRow("fall with rise off") << none << Map{{"up", false}} << ah << -0.5 << 0 << 1.95 << 1.90 << false << true;
    // Only a stored boolean false switches a direction off; the number 0 is not read as false.
    // Reading the key with a plain toBool() would break this row.
    QTest::newRow("up stored as 0 still reports") << none << Map{{"up", 0}} << ah << -0.5 << 0 << 1.90 << 1.95 << false << true;
    QTest::newRow("fall switched off") << none << Map{{"down", false}} << ah << -0.5 << 0 << 1.95 << 1.90 << false << false;
    const Map fast{{"fast", true}, {"fastMax", 0.25}};
    // fastMax is an inclusive upper limit on the size of the change: 0.25 passes here and 0.3 in
    // the next row does not.
    QTest::newRow("fast: exactly fastMax") << fast << none << ah << -0.5 << 0 << 2.0 << 2.25 << false << true;
    QTest::newRow("fast: above fastMax") << fast << none << ah << -0.5 << 0 << 2.0 << 2.3 << false << false;
    // The counterpart of the "up" row: "fast" has to be a boolean true to take effect, so with the
    // number 1 a change of 0.3 passes a limit of 0.25.
    QTest::newRow("fast stored as 1 limits nothing")
        << Map{{"fast", 1}, {"fastMax", 0.25}} << none << ah << -0.5 << 0 << 2.0 << 2.3 << false << true;
    QTest::newRow("over off") << none << Map{{"over", false}} << ou << 2.5 << 0 << 1.90 << 1.95 << false << false;
    QTest::newRow("under with over off") << none << Map{{"over", false}} << ou << 2.5 << 1 << 1.90 << 1.95 << false << true;
    QTest::newRow("under off") << none << Map{{"under", false}} << ou << 2.5 << 1 << 1.90 << 1.95 << false << false;
    QTest::newRow("home off") << none << Map{{"home", false}} << ah << -0.5 << 0 << 1.90 << 1.95 << false << false;
    QTest::newRow("away off") << none << Map{{"away", false}} << ah << -0.5 << 1 << 1.90 << 1.95 << false << false;
    // The home and away switches belong to the handicap market. Side 0 of a totals market is over,
    // so "home" must not touch it.
    QTest::newRow("home off leaves totals") << none << Map{{"home", false}} << ou << 2.5 << 0 << 1.90 << 1.95 << false << true;
    // A negative line means that home gives the handicap, which makes side 0 the favourite; a
    // positive line turns this round. The next rows check both signs from both sides.
    QTest::newRow("line -0.5: home is the favourite")
        << none << Map{{"fav", false}} << ah << -0.5 << 0 << 1.90 << 1.95 << false << false;
    QTest::newRow("line -0.5: away is the underdog")
        << none << Map{{"fav", false}} << ah << -0.5 << 1 << 1.90 << 1.95 << false << true;
    QTest::newRow("line 0.5: away is the favourite")
        << none << Map{{"fav", false}} << ah << 0.5 << 1 << 1.90 << 1.95 << false << false;
    QTest::newRow("line 0.5: home is the underdog")
        << none << Map{{"dog", false}} << ah << 0.5 << 0 << 1.90 << 1.95 << false << false;
    QTest::newRow("line 0: fav off alone drops nothing")
        << none << Map{{"fav", false}} << ah << 0.0 << 1 << 1.90 << 1.95 << false << true;
    QTest::newRow("line 0: fav and dog off")
        << none << Map{{"fav", false}, {"dog", false}} << ah << 0.0 << 0 << 1.90 << 1.95 << false << false;
    QTest::newRow("line 0 uses the favourite's band")
        << none << Map{{"preFav", List{0.1, 0.5}}} << ah << 0.0 << 1 << 1.90 << 1.95 << false << false;
    // Bounds stored in the wrong order still work: 1.90 is 0.90 in Hong Kong odds, which lies
    // between 0.8 and 0.95.
    QTest::newRow("reversed band inside") << none << Map{{"preFav", List{0.95, 0.8}}} << ah << -0.5 << 0 << 1.85 << 1.90
                                          << false << true;
    // The new price is the one tested. The old 0.90 lies inside the band, but 0.97 is above 0.95,
    // so there is no hit.
    QTest::newRow("reversed band above") << none << Map{{"preFav", List{0.95, 0.8}}} << ah << -0.5 << 0 << 1.90 << 1.97
                                         << false << false;
    QTest::newRow("band without lower bound") << none << Map{{"preFav", List{0, 0.9}}} << ah << -0.5 << 0 << 1.80 << 1.85
                                              << false << true;
    QTest::newRow("band upper bound") << none << Map{{"preFav", List{0, 0.9}}} << ah << -0.5 << 0 << 1.85 << 1.92
                                      << false << false;
    // An upper bound of 0 means no limit, and it must be recognised before reversed bounds are put
    // in order. Swapped to 0 to 0.9, the band would admit 0.85; read as 0.9 and up, it rejects it.
    QTest::newRow("band without upper bound") << none << Map{{"preFav", List{0.9, 0}}} << ah << -0.5 << 0 << 1.80 << 1.85
                                              << false << false;
    QTest::newRow("underdog band") << none << Map{{"preDog", List{0.1, 0.5}}} << ah << -0.5 << 1 << 1.90 << 1.95
                                   << false << false;
    // The pre and live bands are separate: in play the preFav band is ignored, while the liveFav
    // band of the next row rejects the same move.
    QTest::newRow("pre band off in play") << none << Map{{"preFav", List{0.1, 0.5}}} << ah << -0.5 << 0 << 1.90 << 1.95
                                          << true << true;
    QTest::newRow("live band in play") << none << Map{{"liveFav", List{0.1, 0.5}}} << ah << -0.5 << 0 << 1.90 << 1.95
                                       << true << false;
    QTest::newRow("over band") << none << Map{{"preOver", List{0.5, 0.8}}} << ou << 2.5 << 0 << 1.90 << 1.95 << false
                               << false;
    QTest::newRow("under band leaves over") << none << Map{{"preUnder", List{0.5, 0.8}}} << ou << 2.5 << 0 << 1.90
                                            << 1.95 << false << true;
    // An entry of "types" joins the phase and the market, so "pre_ou" alone leaves out a pre-match
    // handicap move.
    QTest::newRow("market type off") << Map{{"types", List{"pre_ou"}}} << none << ah << -0.5 << 0 << 1.90 << 1.95
                                     << false << false;
    // The ladder market "ah_all" has no entry of its own here; it is let through by the type of
    // its main market, "pre_ah".
    QTest::newRow("ladder of an enabled type") << Map{{"types", List{"pre_ah"}}} << none << "ah_all" << -0.5 << 0 << 1.90
                                               << 1.95 << false << true;
    QTest::newRow("in-play type only") << Map{{"types", List{"live_ah"}}} << none << ah << -0.5 << 0 << 1.90 << 1.95
                                       << false << false;
    QTest::newRow("1x2 is not a water market") << none << none << "1x2" << 0.0 << 0 << 1.90 << 1.95 << false << false;
    QTest::newRow("league not listed") << Map{{"leagueOnly", true}, {"leagues", List{"西甲"}}} << none << ah << -0.5 << 0
                                       << 1.90 << 1.95 << false << false;
    QTest::newRow("league listed") << Map{{"leagueOnly", true}, {"leagues", List{test::rigLeague}}} << none << ah << -0.5
                                   << 0 << 1.90 << 1.95 << false << true;
    QTest::newRow("outside the pre-match window") << Map{{"preMin", 30.0}} << none << ah << -0.5 << 0 << 1.90 << 1.95
                                                  << false << false;
    QTest::newRow("outside the kick-off ranges") << Map{{"ranges", List{"live"}}} << none << ah << -0.5 << 0 << 1.90
                                                 << 1.95 << false << false;
}

// Plays one table row: a single move, one tick, and then either one hit or none.
void TestRadarWater::rowTests()
{
    QFETCH(Map, rule);
    QFETCH(Map, book);
    QFETCH(QString, market);
    QFETCH(double, line);
    QFETCH(int, side);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, live);
    QFETCH(bool, raised);

    MovesRig rig;
    // A live state for the match puts it in play. Without one the match counts as pre-match, and
    // the "pre" types and bands apply.
    if (live)
        rig.store.liveStates.insert(rigMatch, LiveState{30, {0, 0, 1}, rig.now});
    rule.insert(QStringLiteral("allRule"), bookRule(book));
    rig.rule(water, rule);
    moveOnce(rig, market, line, side, from, to);
    rig.tick();
    // The hub's list and the history must agree: a rejected move may not leave a trace in either.
    QCOMPARE(rig.hub.waterHits().size(), raised ? 1 : 0);
    QCOMPARE(rig.history->added.size(), raised ? 1 : 0);
}

// Tests the band check by itself, without a hub. The "hk" value is already in Hong Kong odds, and
// "favourite" is given directly instead of being derived from the line.
void TestRadarWater::bands_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<List>("band");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("total");
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("favourite");
    QTest::addColumn<double>("hk");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("inside") << "preOver" << List{0.8, 0.95} << false << true << 0 << false << 0.9 << true;
    // The bounds allow an error of 1e-9, so a price that is 5e-10 below 0.8 still counts as being
    // on the bound.
    QTest::newRow("at the low bound, within 1e-9") << "preOver" << List{0.8, 0.95} << false << true << 0 << false
                                                   << 0.8 - 5e-10 << true;
    QTest::newRow("below") << "preOver" << List{0.8, 0.95} << false << true << 0 << false << 0.79 << false;
    // The band is set for over while the side is under, so 0.5 passes although it is far below
    // 0.8.
    QTest::newRow("under side has its own band") << "preOver" << List{0.8, 0.95} << false << true << 1 << false << 0.5
                                                 << true;
    QTest::newRow("in play") << "liveUnder" << List{0.8, 0.95} << true << true << 1 << false << 0.5 << false;
    // For handicaps the favourite flag selects the band, not the side: side 1 as the favourite is
    // tested against liveFav.
    QTest::newRow("handicap favourite") << "liveFav" << List{0.8, 0.95} << true << false << 1 << true << 0.5 << false;
    QTest::newRow("handicap underdog") << "preDog" << List{0.8, 0.95} << false << false << 0 << false << 1.0 << false;
    // A band needs two numbers. With a single one there is no limit, so 1.0 passes.
    QTest::newRow("a band of one number is open") << "preDog" << List{0.8} << false << false << 0 << false << 1.0
                                                  << true;
    QTest::newRow("reversed") << "preFav" << List{0.95, 0.8} << false << false << 0 << true << 0.85 << true;
}

void TestRadarWater::bands()
{
    QFETCH(QString, key);
    QFETCH(List, band);
    QFETCH(bool, live);
    QFETCH(bool, total);
    QFETCH(int, side);
    QFETCH(bool, favourite);
    QFETCH(double, hk);
    QFETCH(bool, allowed);
    const Map rule = bookRule({{key, band}});
    // The check exists twice, once on the stored map and once on the parsed rule. Both must give
    // the same answer, so a change to one has to be made in the other.
    QCOMPARE(waterBandAllows(rule, live, total, side, favourite, hk), allowed);
    QCOMPARE(WaterBookRule::from(rule).bandAllows(live, total, side, favourite, hk), allowed);
}

// Follows one hit to the places it reaches: the hub's list, the history, the day's log and the
// push message. A second tick then must not hand it out again.
void TestRadarWater::hitAndWhatItHandsOut()
{
    MovesRig rig;
    // "notify" is set because the test expects a push, and th differs from the default 0.02, so
    // that hit.th shows which rule was applied.
    rig.rule(water, {{"allRule", bookRule({{"notify", true}, {"th", 0.03}})}});
    rig.store.bookLabels.insert(b1, QStringLiteral("皇冠"));
    moveOnce(rig, QStringLiteral("ah"), -0.5, 1, 1.90, 1.95);
    // The newest journal row is the move to 1.95. Its serial becomes part of the push key checked
    // below.
    const EventRow row = rig.store.journal.at(rig.store.journal.size() - 1);
    rig.tick();

    QCOMPARE(rig.hub.waterHits().size(), 1);
    const WaterHit hit = rig.hub.waterHits().first();
    QCOMPARE(hit.t, rig.now);
    QCOMPARE(hit.since, rig.now); // against the previous price
    QCOMPARE(hit.m, rigMatch);
    QCOMPARE(hit.mk, QStringLiteral("ah"));
    QCOMPARE(hit.b, b1);
    QCOMPARE(hit.line, -0.5);
    QCOMPARE(hit.side, 1);
    QCOMPARE(hit.price, 1.95);
    QCOMPARE(hit.base, 1.90);
    QCOMPARE(hit.change, 1.95 - 1.90);
    QCOMPARE(hit.th, 0.03);
    QVERIFY(hit.row.valid);
    QCOMPARE(hit.row.p, (QList<double>{1.90, 1.95}));
    QCOMPARE(hit.row.i, -1);

    // The history row and the day's log.
    QCOMPARE(rig.history->added.size(), 1);
    QCOMPARE(rig.history->added.first().kind, water);
    // The history receives the hit in the same JSON form that toJson() gives, so a changed field
    // shows up in the stored rows too.
    QCOMPARE(rig.history->added.first().hit, hit.toJson());
    QCOMPARE(rig.history->added.first().info.league, test::rigLeague);
    QCOMPARE(rig.hub.waterLog().size(), 1);
    QCOMPARE(rig.hub.waterLog().first().why, QStringLiteral("命中"));

    // One push per row, keyed by serial, book and side, with the hit's text.
    QCOMPARE(rig.pushes.size(), 1);
    const QStringList lines = rig.pushes.first().split(QLatin1Char('\n'));
    QCOMPARE(lines.at(0), QStringLiteral("升降水雷达"));
    QCOMPARE(lines.at(1), QStringLiteral("升降水雷达"));
    QVERIFY(!rig.pushes.first().contains(QStringLiteral("设置组")));
    QVERIFY(lines.contains(QStringLiteral("公司：皇冠")));
    QVERIFY(lines.contains(QStringLiteral("方向：升水  客队 受让0.5")));
    // Decimal 1.90 and 1.95 less 1, written with three decimals.
    QVERIFY(lines.contains(QStringLiteral("水位：0.900（香港盘） → 0.950（香港盘）")));
    QVERIFY(lines.contains(QStringLiteral("变化：0.050")));
    // Together the three parts tell apart the two sides of one row and the rows of different
    // books.
    const QString key = QStringLiteral("%1|b1|1").arg(row.seq);
    QCOMPARE(rig.hub.notified().value(water), QSet<QString>{key});
    QVERIFY(rig.sounds.isEmpty()); // "snd" is off by default

    // No new rows have come in, so the hit still in the list must not cause a second push or
    // history row.
    rig.tick();
    QCOMPARE(rig.pushes.size(), 1);
    QCOMPARE(rig.history->added.size(), 1);
}

// Moves that arrive during a suspension raise no hit, whether it covers one book or the whole
// match.
void TestRadarWater::suspensions()
{
    MovesRig rig;
    rig.rule(water, {});
    const QString ah = QStringLiteral("ah");
    const QString b2 = QStringLiteral("b2");
    const auto moveBoth = [&](double to) {
        rig.update(ah, b1, -0.5, {to, 1.90});
        rig.update(ah, b2, -0.5, {to, 1.90});
    };
    moveBoth(1.90);
    // The suspension has to be in the store before the prices move. Only b1 is suspended, so of
    // two equal moves b2's alone is reported.
    rig.store.applyDelta(test::item(rigMatch, QStringLiteral("susp"), b1, 0, {1}, QStringLiteral("book")), true);
    moveBoth(1.95);
    rig.tick();
    QCOMPARE(rig.history->added.size(), 1);
    QCOMPARE(rig.hub.waterHits().first().b, b2);

    rig.store.applyDelta(test::item(rigMatch, QStringLiteral("susp"), QStringLiteral("all"), 0, {1},
                                    QStringLiteral("match")),
                         true);
    // Both books fall by 0.05, which is above the default th. The match-wide suspension is what
    // keeps the history at one row.
    moveBoth(1.90);
    rig.tick();
    QCOMPARE(rig.history->added.size(), 1);
}

// "minutes" sets how far back the comparison price lies. With 0 it is the previous price;
// otherwise it is the newest update at least that old, or the oldest one kept if none is. For 5
// minutes and ages of 540, 360 and 120 seconds, that is the update of 360 seconds ago, number 1,
// at 1.51.
void TestRadarWater::lookBack_data()
{
    QTest::addColumn<double>("minutes");
    QTest::addColumn<QList<double>>("ages"); // seconds before now of the recorded updates, oldest first
    QTest::addColumn<bool>("narrow");         // the earlier updates carry one price only
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("base");
    QTest::addColumn<double>("sinceAge");

    // Update k is priced 1.50 + k / 100 on both sides.
    QTest::newRow("previous price") << 0.0 << QList<double>{540, 360, 120} << false << 0 << 1.52 << 0.0;
    QTest::newRow("the update of 6 minutes ago") << 5.0 << QList<double>{540, 360, 120} << false << 0 << 1.51 << 360.0;
    QTest::newRow("none old enough: the oldest kept") << 5.0 << QList<double>{180, 60} << false << 0 << 1.50 << 180.0;
    // The store drops updates older than 45 minutes when the move arrives.
    QTest::newRow("45-minute trim") << 60.0 << QList<double>{3000, 2640, 1800} << false << 0 << 1.51 << 2640.0;
    // The ages run from 85 seconds down to 1. Dropping the six oldest of 86 leaves update 6 as the
    // oldest, priced 1.56 and 79 seconds old, and none reaches 10 minutes.
    QList<double> many;
    for (int k = 0; k < 85; ++k)
        many << 85 - k;
    // 85 kept, the move makes 86 and the store keeps the newest 80.
    QTest::newRow("80-update trim") << 10.0 << many << false << 0 << 1.56 << 79.0;
    // The update of 360 seconds ago has no price for side 1. The base then falls back to the
    // previous price, 1.52, while "since" keeps the time of the update that was found.
    QTest::newRow("baseline without the side") << 5.0 << QList<double>{540, 360, 120} << true << 1 << 1.52 << 360.0;
}

void TestRadarWater::lookBack()
{
    QFETCH(double, minutes);
    QFETCH(QList<double>, ages);
    QFETCH(bool, narrow);
    QFETCH(int, side);
    QFETCH(double, base);
    QFETCH(double, sinceAge);

    MovesRig rig;
    rig.rule(water, {{"minutes", minutes}});
    QList<PricePoint> points;
    for (qsizetype k = 0; k < ages.size(); ++k) {
        const double price = 1.50 + double(k) / 100;
        // The last update carries both prices even in a narrow row, because the move below is made
        // by indexing into it with "side".
        const bool last = k == ages.size() - 1;
        const QList<double> prices = narrow && !last ? QList<double>{price} : QList<double>{price, price};
        points.append(PricePoint{prices, -0.5, rig.now - qint64(ages.at(k) * 1000)});
    }
    rig.seed(QStringLiteral("ah"), b1, points);
    QList<double> moved = points.last().prices;
    // The step of 0.5 is far above the default th, so the move raises a hit whichever baseline is
    // chosen.
    moved[side] += 0.5;
    rig.update(QStringLiteral("ah"), b1, -0.5, moved);
    rig.tick();

    QCOMPARE(rig.hub.waterHits().size(), 1);
    const WaterHit hit = rig.hub.waterHits().first();
    QCOMPARE(hit.base, base);
    QCOMPARE(hit.since, rig.now - qint64(sinceAge * 1000));
    QCOMPARE(hit.change, hit.price - base);
}

// "same" decides between one rule for all books and a list of rules per book; a missing key counts
// as true. A th of -1 means that no rule is found, so the book is not watched.
void TestRadarWater::bookRuleChoice_data()
{
    QTest::addColumn<QVariant>("same");
    QTest::addColumn<bool>("withAllRule");
    QTest::addColumn<QString>("book");
    QTest::addColumn<double>("th"); // of the rule found; -1 none

    QTest::newRow("one rule for all") << QVariant(true) << true << "b9" << 0.07;
    QTest::newRow("no same key: one rule for all") << QVariant() << true << "b9" << 0.07;
    // An empty rule for all does not switch the radar off; the defaults with th 0.02 take its
    // place.
    QTest::newRow("empty rule for all: the defaults") << QVariant(true) << false << "b9" << 0.02;
    // Unlike the strict switches of the book rule, "same" also accepts the text "false".
    QTest::newRow("same as text false: per book") << QVariant(QStringLiteral("false")) << true << "b2" << 0.04;
    QTest::newRow("per book: the first of a book") << QVariant(false) << true << "b1" << 0.03;
    QTest::newRow("per book: a book without a rule") << QVariant(false) << true << "b9" << -1.0;
    QTest::newRow("per book: case counts") << QVariant(false) << true << "B1" << -1.0;
}

// Checks the choice twice: by asking the hub directly, and by a move of exactly th that must carry
// the chosen rule's th in its hit.
void TestRadarWater::bookRuleChoice()
{
    QFETCH(QVariant, same);
    QFETCH(bool, withAllRule);
    QFETCH(QString, book);
    QFETCH(double, th);

    MovesRig rig;
    Map rule = rig.hub.rule(water);
    if (same.isValid())
        rule.insert(QStringLiteral("same"), same);
    else
        rule.remove(QStringLiteral("same"));
    rule.insert(QStringLiteral("allRule"), withAllRule ? bookRule({{"th", 0.07}}) : Map());
    Map first = defaultWaterRule(QStringLiteral("b1"));
    first.insert(QStringLiteral("th"), 0.03);
    // A copy still keyed to b1, so the list has two rules for one book. The first, with 0.03, must
    // win over this one with 0.05.
    Map second = first;
    second.insert(QStringLiteral("th"), 0.05);
    Map other = defaultWaterRule(QStringLiteral("b2"));
    other.insert(QStringLiteral("th"), 0.04);
    rule.insert(QStringLiteral("rules"), List{first, second, other});
    rule.insert(QStringLiteral("on"), true);
    rig.hub.setRule(water, rule);

    const std::optional<Map> found = rig.hub.waterRuleFor(book);
    QCOMPARE(found.has_value(), th >= 0);
    // Without a rule there is no th to build a move from, so these rows end here.
    if (!found)
        return;
    QCOMPARE(found->value(QStringLiteral("th")).toDouble(), th);

    // A row of that book is tested against it: a move of exactly th passes.
    QList<double> prices{1.50, 1.80};
    // Only the over price moves later on; under stays at 1.80, so exactly one hit can come of it.
    Quote q = test::item(rigMatch, QStringLiteral("ou"), book, 2.5, prices);
    q.time = rig.now - 1000;
    rig.store.applyDelta(q, true);
    q.prices = QList<double>{1.50 + th, 1.80};
    q.time = rig.now;
    rig.store.applyDelta(q, true);
    rig.tick();
    QCOMPARE(rig.hub.waterHits().size(), 1);
    QCOMPARE(rig.hub.waterHits().first().th, th);
}

// Each tick tests the listed hits again. Without "keep" a hit goes once its price or line no
// longer bears it out. With "keep" it survives that, but not a change of the rule that shuts out
// its market type or kick-off range.
void TestRadarWater::recheck_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("stays");

    QTest::newRow("still moved") << false << "nothing" << true;
    QTest::newRow("price back") << false << "back" << false;
    // At 1.85 the price is 0.05 from the baseline of 1.90, more than th, but on the other side.
    // The recheck must look at the direction and not only at the distance.
    QTest::newRow("price past the baseline") << false << "cross" << false;
    // 1.93 is still above the baseline, but only by 0.03 where th is 0.04.
    QTest::newRow("less than th away") << false << "half" << false;
    QTest::newRow("line moved") << false << "line" << false;
    QTest::newRow("quote gone") << false << "gone" << false;
    QTest::newRow("market type off") << false << "type" << false;
    QTest::newRow("keep: price back") << true << "back" << true;
    QTest::newRow("keep: line moved") << true << "line" << true;
    QTest::newRow("keep: market type off") << true << "type" << false;
    QTest::newRow("keep: outside the ranges") << true << "ranges" << false;
}

void TestRadarWater::recheck()
{
    QFETCH(bool, keep);
    QFETCH(QString, then);
    QFETCH(bool, stays);

    MovesRig rig;
    // Falls raise nothing, so that moving back adds no hit of its own.
    rig.rule(water, {{"keep", keep}, {"allRule", bookRule({{"down", false}, {"th", 0.04}})}});
    moveOnce(rig, QStringLiteral("ah"), -0.5, 0, 1.90, 1.95);
    rig.tick();
    QCOMPARE(rig.hub.waterHits().size(), 1);

    const QString ah = QStringLiteral("ah");
    // The steps change one condition at a time. The "line" step, for one, leaves the price at
    // 1.95, so only the new line can remove the hit. "nothing" matches no branch.
    if (then == QLatin1String("back"))
        rig.update(ah, b1, -0.5, {1.90, 1.90});
    else if (then == QLatin1String("cross"))
        rig.update(ah, b1, -0.5, {1.85, 1.90});
    else if (then == QLatin1String("half"))
        rig.update(ah, b1, -0.5, {1.93, 1.90});
    else if (then == QLatin1String("line"))
        rig.update(ah, b1, -0.75, {1.95, 1.90});
    else if (then == QLatin1String("gone"))
        rig.update(ah, b1, -0.5, {});
    else if (then == QLatin1String("type"))
        rig.rule(water, {{"types", List{"pre_ou"}}});
    else if (then == QLatin1String("ranges"))
        rig.rule(water, {{"ranges", List{"live"}}});
    rig.tick();
    QCOMPARE(rig.hub.waterHits().size(), stays ? 1 : 0);
    QCOMPARE(rig.history->added.size(), 1); // a removed hit stays in the history
}

// The list may hold 800 hits, and the next one cuts it back to the newest 600. The history is not
// cut and keeps all 801.
void TestRadarWater::listKeepsNewest600()
{
    MovesRig rig;
    // The price keeps swinging back to its baseline, so without "keep" the recheck would remove
    // hits and the counts would not hold.
    rig.rule(water, {{"keep", true}});
    const QString ah = QStringLiteral("ah");
    rig.update(ah, b1, -0.5, {1.90, 1.90}, rig.now - 5000);
    // Odd steps go to 1.95 and even ones back to 1.90, so each update is a move of 0.05 and gives
    // one hit. Step 800 ends at 1.90, which makes the later 1.95 a move as well.
    for (int i = 1; i <= 800; ++i)
        rig.update(ah, b1, -0.5, {i % 2 ? 1.95 : 1.90, 1.90}, rig.now - 5000 + i);
    rig.tick();
    QCOMPARE(rig.hub.waterHits().size(), 800);
    const QList<WaterHit> before = rig.hub.waterHits();

    rig.update(ah, b1, -0.5, {1.95, 1.90}, rig.now - 5000 + 801);
    rig.tick();
    QCOMPARE(rig.hub.waterHits().size(), 600);
    // 801 hits less 600 leaves 201 to drop, so the hit at index 201 becomes the first.
    QCOMPARE(rig.hub.waterHits().first().t, before.at(201).t);
    QCOMPARE(rig.hub.waterHits().last().t, rig.now - 5000 + 801);
    QCOMPARE(rig.history->added.size(), 801);
}

// A large backlog is worked off in slices between events. The test checks that the slices keep the
// order, stop at the rows present when the tick began, and end in a single change signal and a
// single sound.
void TestRadarWater::burstInSlices()
{
    MovesRig rig;
    rig.rule(water, {{"keep", true}, {"snd", true}});
    const QString ah = QStringLiteral("ah");
    const int burst = 12000;
    // The 12010 updates are 1 ms apart and so span about 12 seconds; starting 60 seconds back
    // keeps them all before the rig's clock.
    const qint64 from = rig.now - 60000;
    rig.update(ah, b1, -0.5, {1.90, 1.90}, from);
    for (int i = 1; i <= burst; ++i)
        rig.update(ah, b1, -0.5, {i % 2 ? 1.95 : 1.90, 1.90}, from + i);
    // The serial the tick has to reach, taken before more rows are added.
    const quint64 last = quint64(rig.store.journalSerial);
    QSignalSpy changed(&rig.hub, &RadarHub::changed);

    // Far more than one slice of work: the tick returns with rows left.
    rig.hub.tick(rig.now);
    QVERIFY(rig.hub.tickPending());
    QVERIFY(rig.hub.lastSerial() < last);
    QCOMPARE(changed.count(), 0);
    const quint64 reached = rig.hub.lastSerial();
    // While a tick is pending, another call must neither start a second pass nor move the first
    // one on.
    rig.hub.tick(rig.now); // a tick meanwhile adds nothing
    QCOMPARE(rig.hub.lastSerial(), reached);

    // Rows that come in meanwhile wait for the next tick, and the journal
    // keeps the unread ones through its trims.
    for (int i = 1; i <= 10; ++i)
        rig.update(ah, b1, -0.5, {i % 2 ? 1.95 : 1.90, 1.90}, from + burst + i);
    // qWaitFor runs the event loop, which the remaining slices need in order to proceed.
    QVERIFY(QTest::qWaitFor([&] { return !rig.hub.tickPending(); }, 60000));
    // The ten rows added meanwhile have higher serials and are still unread, so the pending tick
    // kept to the end it started with.
    QCOMPARE(rig.hub.lastSerial(), last);
    QCOMPARE(rig.history->added.size(), burst);
    for (int i = 0; i < burst; ++i) {
        // Update i + 1 was stamped from + 1 + i, so the time shows a missing, repeated or swapped
        // row at its exact place.
        if (rig.history->added.at(i).hit.value(QStringLiteral("t")).toInteger() != from + 1 + i)
            QFAIL(qPrintable(QStringLiteral("row %1 handed over out of order").arg(i)));
    }
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.sounds, QStringList{"ding"}); // one tick, one sound

    // The burst ended at 1.90, so the ten late rows start with a move to 1.95 and give ten more
    // hits.
    rig.tick();
    QCOMPARE(rig.history->added.size(), burst + 10);
    QCOMPARE(rig.hub.lastSerial(), quint64(rig.store.journalSerial));
}

// The book rule's sound comes first, then the kind's, then "ding". Two ticks bring hits, so a row
// with sound on expects its name twice.
void TestRadarWater::sounds_data()
{
    QTest::addColumn<QVariant>("snd");
    QTest::addColumn<QString>("bookSound");
    QTest::addColumn<QString>("kindSound");
    QTest::addColumn<QStringList>("played");

    QTest::newRow("off by default") << QVariant() << "coin" << "chime" << QStringList();
    // "snd" is as strict as "fast": only a boolean true turns sound on.
    QTest::newRow("snd stored as 1 is off") << QVariant(1) << "coin" << "chime" << QStringList();
    QTest::newRow("the book rule's sound") << QVariant(true) << "coin" << "chime" << QStringList{"coin", "coin"};
    QTest::newRow("the kind's sound") << QVariant(true) << "" << "chime" << QStringList{"chime", "chime"};
    QTest::newRow("neither: ding") << QVariant(true) << "" << "" << QStringList{"ding", "ding"};
}

void TestRadarWater::sounds()
{
    QFETCH(QVariant, snd);
    QFETCH(QString, bookSound);
    QFETCH(QString, kindSound);
    QFETCH(QStringList, played);

    MovesRig rig;
    Map keys{{"sndId", kindSound}, {"keep", true}, {"allRule", bookRule({{"sndId", bookSound}})}};
    // An invalid QVariant leaves the key out, so that row tests the default and not a stored
    // value.
    if (snd.isValid())
        keys.insert(QStringLiteral("snd"), snd);
    rig.rule(water, keys);
    // Three hits in one tick sound once, the next tick's hit again.
    const QString ah = QStringLiteral("ah");
    // The first quote is just the baseline; the next three move by 0.05 up, down and up, giving
    // three hits. "keep" holds them in the list although the price returns to 1.90 in between.
    rig.update(ah, b1, -0.5, {1.90, 1.90}, rig.now - 1000);
    rig.update(ah, b1, -0.5, {1.95, 1.90}, rig.now - 900);
    rig.update(ah, b1, -0.5, {1.90, 1.90}, rig.now - 800);
    rig.update(ah, b1, -0.5, {1.95, 1.90}, rig.now - 700);
    rig.tick();
    QCOMPARE(rig.hub.waterHits().size(), 3);
    // A fall from 1.95, so the second tick has a new hit of its own and sounds again.
    rig.update(ah, b1, -0.5, {1.90, 1.90});
    rig.tick();
    QCOMPARE(rig.hub.waterHits().size(), 4);
    QCOMPARE(rig.sounds, played);
}

// Runs on a QCoreApplication, which gives the sliced tick its event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestRadarWater)
#include "tst_radarwater.moc"
