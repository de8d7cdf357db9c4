/*
 * Checks which pairs of quotes from two books become hits, which 300 of them are kept, and what is
 * announced about them. Some tests fill a store, set the group rules and tick a rig, then read
 * live hits, pushes, sounds and history; others call readMisHits directly and compare the bounded
 * search with the one that tries every pair. A hit is known by a text key of group index, match,
 * market and both legs, which also settles the order among equal rates.
 */
#include "radartablerig.h"

#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "radar/radarmis.h"
#include "radar/radarrules.h"
#include "radar/radarsplit.h"
#include "support/storefixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

using Map = QVariantMap;
using List = QVariantList;

const QString M = QStringLiteral("05-01 东京 v 大阪");

using test::Rig;

// The live hits sit in a QHash, whose order is not defined, so the keys are sorted; expected lists
// must be sorted too.
QStringList liveKeys(const Rig& r)
{
    QStringList keys = r.hub->liveMis().keys();
    keys.sort();
    return keys;
}

// onlyGap is off because many tests put both books on the same line, a gap of 0 that would
// otherwise be refused. A key in over wins.
Map group(const Map& over = {})
{
    Map g = {{"onlyGap", false}};
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        g.insert(it.key(), it.value());
    return g;
}

// Rebuilds a hit's key: group index, match, market, then the home or over leg and the away or
// under leg with their lines as text. The market is named without _all even for a ladder quote,
// and a whole line keeps its decimal, as in 0|match|ou|b1|2.5|b2|3.0.
QString key(const QString& market, const QString& a, const QString& lineA, const QString& b, const QString& lineB,
            int index = 0, const QString& match = M)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7").arg(index).arg(match, market, a, lineA, b, lineB);
}

// Both books at even money on one line: every pair breaks even in the worst case.
void evenLine(MarketStore& s, const QString& match = M)
{
    test::addQuote(s, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.25, {2.0, 2.0});
    test::addQuote(s, match, QStringLiteral("ah"), QStringLiteral("b2"), -0.25, {2.0, 2.0});
}

// A seeded market: handicaps and totals (full time and first half) with a
// main line and four ladder lines per book, some books a quarter apart, prices
// to the hundredth (so that rates tie), some main quotes moved within the
// minute, totals of the half down to 0 and 0.25 (where no rate ceiling holds).
void randomMarket(MarketStore& s, quint32 seed, int matches, int books, qint64 now)
{
    QRandomGenerator rng(seed);
    const struct
    {
        const char* market;
        double base;
    } markets[] = {{"ah", -0.5}, {"ou", 2.5}, {"ah_ht", 0}, {"ou_ht", 0.5}};
    const auto price = [&rng](double centre) {
        return std::max(1.05, std::round((centre + (rng.bounded(17) - 8) / 100.0) * 100) / 100);
    };
    for (int m = 0; m < matches; ++m) {
        const QString match = QStringLiteral("05-03 H%1 v A%1").arg(m, 2, 10, QLatin1Char('0'));
        for (const auto& mk : markets) {
            const QString market = QString::fromLatin1(mk.market);
            const bool ou = market.startsWith(QLatin1String("ou"));
            const double main = mk.base + 0.25 * (rng.bounded(5) - 2);
            for (int b = 0; b < books; ++b) {
                const QString book = QStringLiteral("b%1").arg(b);
                // About one book in four sits a quarter higher, which opens gaps between books.
                const double shift = rng.bounded(4) == 0 ? 0.25 : 0;
                for (int k = -2; k <= 2; ++k) {
                    const double d = 0.25 * k + shift;
                    const double line = main + d;
                    // A total cannot be negative: with main at 0 the lines for k = -2 and -1 are
                    // left out, unless the shift lifts the second to 0.
                    if (ou && line < 0)
                        continue;
                    // The side giving more goals pays more.
                    const double lean = ou ? 0.3 * d : -0.3 * d;
                    // Only the middle line of an unshifted book is a main quote. A shifted book
                    // puts all its lines in the _all market, so it has no main quote and gets no
                    // move below.
                    const bool ladder = k != 0 || shift != 0;
                    test::addQuote(s, match, ladder ? market + QStringLiteral("_all") : market, book, line,
                                   {price(1.92 + lean), price(1.92 - lean)});
                    if (!ladder && rng.bounded(3) == 0) {
                        Quote& q = s.quotes[match + QLatin1Char('|') + market + QLatin1Char('|') + book];
                        // One side has moved by one and the other not at all, so the rise and fall
                        // filters must look at the side that a leg uses.
                        q.moves = rng.bounded(2) == 0 ? QList<qint32>{rng.bounded(2) ? 1 : -1, 0}
                                                      : QList<qint32>{0, rng.bounded(2) ? 1 : -1};
                        q.changedAt = now - 1000;
                    }
                }
            }
        }
    }
}

// As text, one comparison covers the order of the hits and every field that toJson writes.
QByteArray hitsText(const QList<MisHit>& hits)
{
    QJsonArray out;
    for (const MisHit& h : hits)
        out.append(h.toJson());
    return QJsonDocument(out).toJson(QJsonDocument::Indented);
}

} // namespace

class TestRadarMis : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void pairing_data();
    void pairing();
    void hitFields();
    void bestThreeHundred();
    void hitLifeCycle();
    void soundOfBestNewHit();
    void boundedSearchMatchesEveryPair_data();
    void boundedSearchMatchesEveryPair();
    void tiesAtTheCutGoByKey();
};

void TestRadarMis::initTestCase()
{
    test::useOwnSettings(QStringLiteral("radarmis"));
}

// QtTest calls this before each test and each data row, so no row sees settings that another one
// left.
void TestRadarMis::init()
{
    test::clearSettings();
}

void TestRadarMis::cleanupTestCase()
{
    test::removeSettings();
}

// The setup word picks the market that pairing() builds, over changes the group, and keys lists
// the expected hits in sorted order. In a key the book named first holds the home or over leg,
// whether it is A or B: with A = b1 on away only, the expected key names b2 first.
void TestRadarMis::pairing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Map>("over");
    QTest::addColumn<QStringList>("keys");

    const QString b1b2 = key("ah", "b1", "-0.25", "b2", "-0.25");
    const QString b2b1 = key("ah", "b2", "-0.25", "b1", "-0.25");
    const QStringList both = {b1b2, b2b1};
    const QStringList none;
    QTest::newRow("both orders") << "even" << Map{} << both;
    QTest::newRow("fixed books, both legs") << "even" << Map{{"A", "b1"}, {"B", "b2"}} << both;
    QTest::newRow("A on home only") << "even" << Map{{"A", "b1"}, {"B", "b2"}, {"legs", "home"}} << QStringList{b1b2};
    QTest::newRow("A on away only") << "even" << Map{{"A", "b1"}, {"B", "b2"}, {"legs", "away"}} << QStringList{b2b1};
    // Fixed books need both A and B, and two different ones; half a choice finds nothing and does
    // not fall back to free books.
    QTest::newRow("B missing") << "even" << Map{{"A", "b1"}} << none;
    QTest::newRow("A missing") << "even" << Map{{"B", "b2"}} << none;
    QTest::newRow("A equals B") << "even" << Map{{"A", "b1"}, {"B", "b1"}} << none;
    QTest::newRow("zero gap needs onlyGap off") << "even" << Map{{"onlyGap", true}} << none;
    QTest::newRow("rate below minRate") << "even" << Map{{"minRate", 0.5}} << none;
    QTest::newRow("monitored books") << "even" << Map{{"useCo", true}, {"cos", List{"b1", "b2"}}} << both;
    QTest::newRow("one book not monitored") << "even" << Map{{"useCo", true}, {"cos", List{"b1"}}} << none;
    // low is compared with the price less the stake: 2.0 counts as 1.0, which is below 1.01.
    QTest::newRow("price below low") << "even" << Map{{"low", 1.01}} << none;
    QTest::newRow("enabled as number 0 runs") << "even" << Map{{"enabled", 0}} << both;
    QTest::newRow("enabled false") << "even" << Map{{"enabled", false}} << none;
    QTest::newRow("suspended book") << "suspended" << Map{} << none;
    QTest::newRow("in play") << "live" << Map{{"types", QStringList{"live_ah"}}} << both;
    QTest::newRow("half time") << "half time" << Map{{"types", QStringList{"live_ah"}}} << none;
    QTest::newRow("in play, pre-match type only") << "live" << Map{{"types", QStringList{"pre_ah"}}} << none;
    // An unknown kick-off fails preMin, since the match can't be shown to be near, but passes
    // skipMin.
    QTest::newRow("preMin without kick-off") << "even" << Map{{"preMin", 30}} << none;
    QTest::newRow("skipMin without kick-off") << "even" << Map{{"skipMin", 30}} << both;
    QTest::newRow("kick-off past preMin") << "kick in 45" << Map{{"preMin", 30}} << none;
    QTest::newRow("kick-off inside preMin") << "kick in 45" << Map{{"preMin", 60}} << both;
    QTest::newRow("kick-off inside skipMin") << "kick in 45" << Map{{"skipMin", 60}} << none;
    QTest::newRow("league not chosen") << "league" << Map{} << none;

    // b1's home -0.25 against b2's away at -0.75 leaves half a goal: the
    // worst case of that split is a 10 % loss. The other order has no gap.
    const QStringList gapHit = {key("ah", "b1", "-0.25", "b2", "-0.75")};
    // maxLoss is inclusive, so 10 keeps the pair and 9.9 drops it. The gap is -0.25 - (-0.75) =
    // 0.5, above a maxGap of 0.25 and below a minGap of 0.75.
    QTest::newRow("gap within maxLoss") << "gap" << Map{{"maxLoss", 10}} << gapHit;
    QTest::newRow("gap past maxLoss") << "gap" << Map{{"maxLoss", 9.9}} << none;
    QTest::newRow("gap past maxGap") << "gap" << Map{{"maxLoss", 10}, {"maxGap", 0.25}} << none;
    QTest::newRow("gap under minGap") << "gap" << Map{{"maxLoss", 10}, {"onlyGap", true}, {"minGap", 0.75}} << none;
    // Over 2.5 and under 3 (a ladder quote) share the market without "_all".
    QTest::newRow("total gap from a ladder") << "totals" << Map{} << QStringList{key("ou", "b1", "2.5", "b2", "3.0")};

    // b1 rose on its first side, the home one. With b2 at home b1 serves as the away leg, which
    // did not move, so just the b1-home pair passes.
    QTest::newRow("rise wanted, home leg rose") << "rose" << Map{{"fUp", true}} << QStringList{b1b2};
    QTest::newRow("fall wanted, none fell") << "rose" << Map{{"fDown", true}} << none;
    QTest::newRow("rise or fall") << "rose" << Map{{"fUp", true}, {"fDown", true}} << QStringList{b1b2};
    QTest::newRow("any move") << "rose" << Map{{"fAny", true}} << QStringList{b1b2};
    QTest::newRow("move a minute old") << "rose a minute ago" << Map{{"fAny", true}} << none;
}

void TestRadarMis::pairing()
{
    QFETCH(QString, setup);
    QFETCH(Map, over);
    QFETCH(QStringList, keys);
    Rig r;
    Map kindKeys;
    // The scan is expected 30 s after r.now, so ages and kick-off are measured from then. Counted
    // from r.now, a change 59999 ms old would be 89999 ms old at the scan and no longer recent.
    const qint64 tickAt = r.now + 30000;
    if (setup == "gap") {
        test::addQuote(r.store, M, "ah", "b1", -0.25, {1.9, 1.9});
        test::addQuote(r.store, M, "ah", "b2", -0.75, {1.9, 1.9});
    } else if (setup == "totals") {
        test::addQuote(r.store, M, "ou", "b1", 2.5, {2.0, 2.0});
        test::addQuote(r.store, M, "ou_all", "b2", 3, {2.0, 2.0});
    } else {
        evenLine(r.store);
    }
    if (setup == "suspended")
        r.store.suspensions[M].insert(QStringLiteral("b2"), QStringLiteral("book"));
    if (setup == "live" || setup == "half time")
        test::setLive(r.store, M, setup == "live" ? 1 : 2, tickAt);
    if (setup == "kick in 45")
        test::addMeta(r.store, M, (tickAt + 45 * 60000) / 1000, QStringLiteral("L1"));
    if (setup == "league") {
        test::addMeta(r.store, M, 0, QStringLiteral("L1"));
        kindKeys = {{"leagueOnly", true}, {"leagues", QStringList{"L2"}}};
    }
    if (setup.startsWith("rose")) {
        Quote& q = r.store.quotes[M + QStringLiteral("|ah|b1")];
        q.moves = {1, 0};
        // A change counts as recent for less than a minute: 59999 ms passes, 60000 does not.
        q.changedAt = tickAt - (setup == "rose" ? 59999 : 60000);
        // b2's quote changed a second ago but neither side moved, which shows that a fresh time
        // without a move does not satisfy fAny.
        Quote& other = r.store.quotes[M + QStringLiteral("|ah|b2")];
        other.moves = {0, 0};
        other.changedAt = tickAt - 1000;
    }
    r.setGroups("mis", {group(over)}, kindKeys);
    r.tick();
    QCOMPARE(liveKeys(r), keys);
}

void TestRadarMis::hitFields()
{
    Rig r;
    test::addQuote(r.store, M, "ah", "b1", -0.25, {1.9, 1.95});
    test::addQuote(r.store, M, "ah_all", "b2", -0.75, {1.8, 1.95});
    const Map g = group({{"maxLoss", 20}, {"disp", "my"}, {"fixedMode", "B"}, {"stake", 500}, {"rebA", 1},
                         {"calculatorPercent", true}});
    // The first group keeps its defaults and finds nothing here; it makes the hit's group index 1,
    // so a search that numbered just the groups with hits would fail.
    r.setGroups("mis", {Map{}, g});
    r.tick();
    const QString k = key("ah", "b1", "-0.25", "b2", "-0.75", 1);
    QCOMPARE(liveKeys(r), QStringList{k});
    const MisHit h = r.hub->liveMis().value(k);
    QCOMPARE(h.m, M);
    QCOMPARE(h.mk, QStringLiteral("ah"));
    QCOMPARE(h.a.b, QStringLiteral("b1"));
    QCOMPARE(h.a.mk, QStringLiteral("ah"));
    QCOMPARE(h.b.b, QStringLiteral("b2"));
    QCOMPARE(h.b.mk, QStringLiteral("ah_all"));
    QCOMPARE(h.b.l, -0.75);
    // Prices are held less the stake and come from opposite sides: b1's home 1.9 and b2's away
    // 1.95.
    QCOMPARE(h.priceA, 1.9 - 1);
    QCOMPARE(h.priceB, 1.95 - 1);
    QCOMPARE(h.gap, 0.5);
    QCOMPARE(h.disp, QStringLiteral("my"));
    QCOMPARE(h.t, r.now);
    // B carries the fixed stake; the split is the group's, as read.
    QCOMPARE(h.stakeB, 500.0);
    // The group is read with its defaults filled in and split by the function whose results the
    // hit should carry. This checks that the right prices, lines and options reach it, not its
    // arithmetic.
    const Map split = effectiveGroups("mis", r.hub->rule("mis")).at(1).toMap();
    const MisSplit s = misStakeSplit("ah", -0.25, 1.9 - 1, -0.75, 1.95 - 1, split);
    QCOMPARE(h.stakeA, s.stakeA);
    QCOMPARE(h.minPnl, s.worst);
    QCOMPARE(h.maxPnl, s.best);
    QCOMPARE(h.rate, s.worst / (s.stakeA + s.stakeB));
    QVERIFY(h.rate < 0);
}

void TestRadarMis::bestThreeHundred()
{
    // 350 matches with one pair each; the away price, and so the worst case,
    // differs from match to match.
    Rig r;
    QList<std::pair<double, QString>> rates;
    r.setGroups("mis", {group({{"notify", true}, {"minRate", -20}})});
    const Map split = effectiveGroups("mis", r.hub->rule("mis")).at(0).toMap();
    for (int i = 0; i < 350; ++i) {
        const QString m = QStringLiteral("05-02 H%1 v A").arg(i, 3, 10, QLatin1Char('0'));
        // 37 and 350 share no factor, so i * 37 % 350 takes every value from 0 to 349 once: the
        // away prices all differ, from 1.90 to 1.9698, and do not follow the match order.
        const double away = 1.90 + ((i * 37) % 350) * 0.0002;
        // The 1.01 sides leave a single pair per match: with b2 at home either leg wins just 0.01,
        // so the worst case loses about half the stakes, far past the minRate of -20.
        test::addQuote(r.store, m, "ah", "b1", -0.25, {1.95, 1.01});
        test::addQuote(r.store, m, "ah", "b2", -0.25, {1.01, away});
        const MisSplit s = misStakeSplit("ah", -0.25, 0.95, -0.25, away - 1, split);
        rates.append({s.worst / (s.stakeA + s.stakeB), key("ah", "b1", "-0.25", "b2", "-0.25", 0, m)});
    }
    std::sort(rates.begin(), rates.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    // A tie across the cut would leave the expected set open, so the 300th and 301st rates must
    // differ.
    QVERIFY(rates.at(299).first > rates.at(300).first);
    r.tick();
    const QHash<QString, MisHit>& live = r.hub->liveMis();
    QCOMPARE(live.size(), 300);
    for (int i = 0; i < 350; ++i)
        QCOMPARE(live.contains(rates.at(i).second), i < 300);
    QCOMPARE(r.pushes.size(), 300);
    QCOMPARE(r.hub->misLog().size(), 300);
}

void TestRadarMis::hitLifeCycle()
{
    Rig r;
    evenLine(r.store);
    r.setGroups("mis", {group({{"A", "b1"}, {"B", "b2"}, {"legs", "home"}, {"notify", true}})});
    const QString k = key("ah", "b1", "-0.25", "b2", "-0.25");
    r.tick();
    const qint64 first = r.now;
    QCOMPARE(liveKeys(r), QStringList{k});
    QCOMPARE(r.pushes.size(), 1);
    QVERIFY(r.pushes.at(0).startsWith(QStringLiteral("错盘雷达")));
    QVERIFY(r.hub->notified().value("mis").contains("b1|b2|" + k));

    // Still qualifying: same first-seen time, no second push or history row.
    test::addQuote(r.store, M, "ah", "b2", -0.25, {2.0, 2.02});
    r.tick();
    // t is when the hit was first seen and stays, while the price is refreshed: 2.02 less the
    // stake is 1.02.
    QCOMPARE(r.hub->liveMis().value(k).t, first);
    QCOMPARE(r.hub->liveMis().value(k).priceB, 1.02);
    QCOMPARE(r.pushes.size(), 1);
    QCOMPARE(r.hub->misLog().size(), 1);
    QFile history(QDir(r.hub->historyDir()).filePath("mis.jsonl"));
    QVERIFY(history.open(QIODevice::ReadOnly));
    QCOMPARE(history.readAll().count('\n'), 1);
    history.close();

    // Gone: dropped at the next scan with its announced key; back: pushed again.
    r.store.suspensions[M].insert(QStringLiteral("b2"), QStringLiteral("book"));
    // The suspension is written straight into the store's map, so the revision is raised by hand
    // to mark the change.
    r.store.viewRevision++;
    r.tick();
    QVERIFY(r.hub->liveMis().isEmpty());
    QVERIFY(r.hub->notified().value("mis").isEmpty());
    r.store.suspensions.clear();
    r.store.viewRevision++;
    r.tick();
    QCOMPARE(liveKeys(r), QStringList{k});
    // A hit that comes back is a new one, with a fresh time and a second push.
    QCOMPARE(r.hub->liveMis().value(k).t, r.now);
    QCOMPARE(r.pushes.size(), 2);

    // Notify off: no push, and the key is forgotten so that turning it on pushes once.
    r.setGroups("mis", {group({{"A", "b1"}, {"B", "b2"}, {"legs", "home"}})});
    r.tick();
    QCOMPARE(r.pushes.size(), 2);
    QVERIFY(r.hub->notified().value("mis").isEmpty());
}

void TestRadarMis::soundOfBestNewHit()
{
    for (const bool kindSound : {true, false}) {
        Rig r;
        // b2 pays more away than b1 does: the b1-home pair has the better rate.
        test::addQuote(r.store, M, "ah", "b1", -0.25, {2.0, 1.99});
        test::addQuote(r.store, M, "ah", "b2", -0.25, {1.99, 2.05});
        const Map home = group({{"A", "b1"}, {"B", "b2"}, {"legs", "home"}, {"snd", true}, {"sndId", "home"}});
        const Map away = group({{"A", "b1"}, {"B", "b2"}, {"legs", "away"}, {"snd", true}, {"sndId", "away"}});
        // The away group comes first although its pair is worse, 1.99 with 1.99 against 2.0 with
        // 2.05, so picking the sound by group order would fail.
        r.setGroups("mis", {away, home}, {{"snd", kindSound}});
        r.tick();
        QCOMPARE(r.hub->liveMis().size(), 2);
        QCOMPARE(r.sounds, kindSound ? QStringList{"home"} : QStringList{});
        // Nothing new: no sound.
        r.tick();
        QCOMPARE(r.sounds.size(), kindSound ? 1 : 0);
    }
}

void TestRadarMis::boundedSearchMatchesEveryPair_data()
{
    QTest::addColumn<List>("groups");
    QTest::addColumn<bool>("full"); // the best 300 cut, not all pairs kept

    // Wide enough that neither loss nor rate rules a pair out, which leaves the choice to the
    // ranking.
    const Map open = {{"onlyGap", false}, {"maxLoss", 100}, {"minRate", -100}};
    const auto with = [](Map g, const Map& over) {
        for (auto it = over.cbegin(); it != over.cend(); ++it)
            g.insert(it.key(), it.value());
        return g;
    };
    // Alike groups tie pair for pair; the disabled one keeps its index.
    QTest::newRow("free books, any gap or loss") << List{open, with(open, {{"enabled", false}}), open, open} << true;
    QTest::newRow("default limits") << List{Map{}, with(Map{}, {{"maxGap", 0.5}, {"low", 0.8}})} << true;
    QTest::newRow("fixed books") << List{with(open, {{"A", "b0"}, {"B", "b1"}}),
                                         with(open, {{"A", "b2"}, {"B", "b3"}, {"legs", "home"}, {"fixedMode", "B"}}),
                                         with(open, {{"A", "b1"}, {"B", "b0"}, {"legs", "away"}, {"ratioA", 0.8},
                                                     {"rebB", 0.4}})}
                                 << true;
    QTest::newRow("Malay prices, rounded stakes, rebates")
        << List{with(open, {{"disp", "my"}, {"roundBase", 50}, {"roundMode", "ceil"}, {"rebA", 0.6}, {"rebB", 0.2},
                            {"calculatorPercent", true}, {"maxLoss", 20}}),
                with(open, {{"disp", "my"}, {"roundBase", 30}, {"roundMode", "bankers"}, {"ratioB", 1.5}})}
        << true;
    QTest::newRow("books, moves, no pair within a book")
        << List{with(open, {{"useCo", true}, {"cos", List{"b0", "b1", "b2", "b4", "b5"}}, {"sameCo", false}}),
                with(open, {{"fAny", true}}), with(open, {{"fUp", true}}), with(open, {{"fDown", true}})}
        << true;
    QTest::newRow("narrow gaps, few hits")
        << List{Map{{"low", 0.85}, {"minGap", 0.5}, {"maxGap", 0.75}, {"maxLoss", 9}}} << false;
}

// The search over every pair is the reference: the bounded one may skip work but must return the
// same hits in the same order, ties included.
void TestRadarMis::boundedSearchMatchesEveryPair()
{
    QFETCH(List, groups);
    QFETCH(bool, full);
    Map rule = defaultRule("mis");
    rule.insert("groups", groups);
    const List effective = effectiveGroups("mis", rule);
    for (const quint32 seed : {1u, 2u, 3u}) {
        MarketStore store;
        const qint64 now = nowMs();
        randomMarket(store, seed, 24, 8, now);
        const QList<MisHit> every = readMisHits(store, effective, rule, now, MisSearch::EveryPair);
        const QList<MisHit> bounded = readMisHits(store, effective, rule, now, MisSearch::Bounded);
        // Two empty lists would compare equal and prove nothing.
        QVERIFY(!every.isEmpty());
        // Exactly 300 hits show that the cut came into play; the row with narrow gaps must end
        // below it, so that an uncut list is compared too.
        QCOMPARE(every.size() == 300, full);
        QCOMPARE(hitsText(bounded), hitsText(every));
    }
}

void TestRadarMis::tiesAtTheCutGoByKey()
{
    // 350 matches with the same pair: one rate, so the 300 with the lowest
    // keys stay, whichever way the pairs are met.
    MarketStore store;
    QStringList keys;
    for (int i = 0; i < 350; ++i) {
        // 137 and 350 share no factor, so each number from 000 to 349 comes once but out of order.
        // Padding to three digits makes text order equal number order, so the lowest 300 keys are
        // H000 to H299.
        const QString m = QStringLiteral("05-02 H%1 v A").arg((i * 137) % 350, 3, 10, QLatin1Char('0'));
        test::addQuote(store, m, "ah", "b1", -0.25, {1.95, 1.01});
        test::addQuote(store, m, "ah", "b2", -0.25, {1.01, 1.95});
        keys.append(key("ah", "b1", "-0.25", "b2", "-0.25", 0, m));
    }
    keys.sort();
    keys.resize(300);
    Map rule = defaultRule("mis");
    rule.insert("groups", List{group({{"minRate", -20}})});
    const List groups = effectiveGroups("mis", rule);
    const qint64 now = nowMs();
    for (const MisSearch search : {MisSearch::Bounded, MisSearch::EveryPair}) {
        const QList<MisHit> hits = readMisHits(store, groups, rule, now, search);
        QStringList got;
        for (const MisHit& h : hits) {
            QCOMPARE(h.rate, hits.at(0).rate);
            got.append(h.key);
        }
        // got is not sorted first, so hits of equal rate must also come out in key order.
        QCOMPARE(got, keys);
    }
}

QTEST_GUILESS_MAIN(TestRadarMis)
#include "tst_radarmis.moc"
