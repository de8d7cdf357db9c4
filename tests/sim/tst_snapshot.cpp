/*
 * Checks the numbers SimEngine derives from a market state before a plan is judged. The tests fill
 * a MarketStore by hand with quotes, opening numbers, live numbers and technical records, then
 * pass a plan and a quote through snapshotMetrics and metricValues and look up the results by key.
 * A value that cannot be worked out must be missing from the map, not zero, so many checks are on
 * absence. Price tracks, which feed the movement values, are driven with explicit times instead of
 * the system clock. The two golden tests at the end compare the complete value map for one live
 * and one pre-match fixture of a seeded synthetic market.
 */
#include "sim/simengine.h"
#include "support/storefixture.h"
#include "support/syntheticmarket.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace lumo;
using namespace lumo::sim;
using lumo::test::addQuote;

namespace {

constexpr qint64 now = 1741060860000; // 2025-03-04 04:01 UTC
const QString M = QStringLiteral("03-04 Alder v Rovers");
const QString crown = QStringLiteral("皇冠");
const QString macau = QStringLiteral("澳门");

using Values = QMap<QString, double>;

// The numbers start with home goals, then away goals. A shorter list is allowed, and
// shortLiveNumbers relies on that. The state is stamped with now, so it has no age when values()
// reads it.
void setLive(MarketStore& s, const QString& m, QList<double> values, double minute = 30)
{
    s.liveStates.insert(m, LiveState{minute, std::move(values), now});
}

// Openings are keyed "match|book", without a market, because one list covers several markets. It
// starts with the handicap line and its two prices, followed by the total line and its two prices.
void setOpening(MarketStore& s, const QString& m, const QString& book, QList<double> numbers)
{
    s.openings.insert(m + QLatin1Char('|') + book, std::move(numbers));
}

// Looks the quote up under "match|market|book". A key that was never added yields a default Quote,
// whose match is not m, so add the quote before calling this.
Quote quoteOf(const MarketStore& s, const QString& m, const QString& mk, const QString& book)
{
    return s.quotes.value(m + QLatin1Char('|') + mk + QLatin1Char('|') + book);
}

// The mode matters to the results: with "pre" the recorded kick-off lines are not reported as
// values, as preMatchHasNoLiveValues checks.
plan::Plan planOn(const QString& market, const QString& book, const QString& mode = QStringLiteral("live"))
{
    plan::Plan p;
    p.market = market;
    p.book = book;
    p.mode = mode;
    return p;
}

// The match-level values and the side values, as the scan takes them.
MetricSnapshot values(const SimEngine& e, const plan::Plan& p, const Quote& q, int side)
{
    // A match without a live state is passed on as a null pointer, which is how the engine sees a
    // match that has not started.
    const LiveState* live = nullptr;
    const auto it = e.store->liveStates.constFind(q.match);
    if (it != e.store->liveStates.constEnd())
        live = &*it;
    // The side values go into the same map that snapshotMetrics returned, so this call comes
    // first. The live pointer refers to the entry inside the store, which must not change between
    // the two calls.
    MetricSnapshot s = e.snapshotMetrics(p, q, live, now);
    e.metricValues(q, side, s.values, p, now);
    return s;
}

// An absolute tolerance, because differences of prices such as 1.9 - 2.0 are not exact and many
// expected values are 0, where the relative comparison of QCOMPARE is too strict.
bool near(double a, double b)
{
    return std::fabs(a - b) < 1e-9;
}

} // namespace

class TestSnapshot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void strongSide_data();
    void strongSide();
    void preMatchHasNoLiveValues();
    void technicalRecord();
    void shortLiveNumbers();
    void lineGap();
    void otherBookmakers();
    void changeValues();
    void priceTracks();
    void goldenLiveMatch();
    void goldenPreMatch();
};

// The rows walk down the sources of the strong side: own recorded line, Crown's recorded line, own
// current handicap, opening line. A negative line means the home team gives goals and is strong; a
// positive one means away. In most rows a lower source points the other way, so a wrong order
// shows up as the wrong team.
void TestSnapshot::strongSide_data()
{
    QTest::addColumn<QString>("recordedOwn");   // "" for none
    QTest::addColumn<QString>("recordedCrown");
    QTest::addColumn<QString>("ownAhLine");
    QTest::addColumn<QString>("openingAhLine");
    QTest::addColumn<int>("strong"); // 1 home, 2 away, 0 undetermined
    QTest::newRow("recorded beats current") << "-0.5" << "0.75" << "0.25" << "" << 1;
    // A recorded 0 is a known level line, not a missing one. It ends the search with no strong
    // side, although the three sources below it all say -1.
    QTest::newRow("recorded 0 decides") << "0" << "-1" << "-1" << "-1" << 0;
    QTest::newRow("crown's record next") << "" << "0.75" << "-0.25" << "" << 2;
    QTest::newRow("own ah quote next") << "" << "" << "-0.25" << "0.5" << 1;
    QTest::newRow("opening last") << "" << "" << "" << "0.5" << 2;
    QTest::newRow("nothing") << "" << "" << "" << "" << 0;
}

void TestSnapshot::strongSide()
{
    QFETCH(QString, recordedOwn);
    QFETCH(QString, recordedCrown);
    QFETCH(QString, ownAhLine);
    QFETCH(QString, openingAhLine);
    QFETCH(int, strong);

    MarketStore s;
    SimEngine e(&s, QString());
    const QString book = QStringLiteral("bet365");
    // The plan is on totals, so the strong side cannot come from the quote under test and has to
    // be found among the handicap lines.
    addQuote(s, M, QStringLiteral("ou"), book, 2.5, {1.9, 1.9});
    if (!ownAhLine.isEmpty())
        addQuote(s, M, QStringLiteral("ah"), book, ownAhLine.toDouble(), {1.9, 1.9});
    if (!openingAhLine.isEmpty())
        setOpening(s, M, book, {openingAhLine.toDouble(), 1.9, 1.9, 2.5, 1.9, 1.9, 0, 2, 2, 0, 2, 2, 1, 2, 2, 0, 2, 2});
    // Recorded lines are kept per match under "market|book", unlike the store's quotes, whose key
    // also holds the match.
    if (!recordedOwn.isEmpty())
        e.preLines[M].insert(QStringLiteral("ah|bet365"), recordedOwn.toDouble());
    if (!recordedCrown.isEmpty())
        e.preLines[M].insert(QStringLiteral("ah|皇冠"), recordedCrown.toDouble());
    setLive(s, M, {0, 0, 1});

    const MetricSnapshot snap = values(e, planOn(QStringLiteral("ou"), book), quoteOf(s, M, "ou", book), 0);
    // strongHome has a meaning only while strongKnown is true, so it is not compared in the rows
    // without a strong side.
    QCOMPARE(snap.strongKnown, strong != 0);
    if (strong)
        QCOMPARE(snap.strongHome, strong == 1);
    // The kick-off line is the recorded line of the plan's own bookmaker.
    QCOMPARE(snap.values.contains(QStringLiteral("preAh")), !recordedOwn.isEmpty());
    // The value is the size of the line without its sign: -0.5 gives 0.5. The row with a recorded
    // 0 still has preAh, equal to 0, though it has no strong side.
    if (!recordedOwn.isEmpty())
        QCOMPARE(snap.values.value(QStringLiteral("preAh")), std::fabs(recordedOwn.toDouble()));
    // The score is known in every row, but goals cannot be assigned to a strong team when there is
    // none.
    QCOMPARE(snap.values.contains(QStringLiteral("goalsStrong")), strong != 0);
}

// No live state is set here, while a recorded line, opening numbers, a technical record and a
// price track are. It shows which values depend on the match being live and which do not.
void TestSnapshot::preMatchHasNoLiveValues()
{
    MarketStore s;
    SimEngine e(&s, QString());
    addQuote(s, M, QStringLiteral("ah"), crown, -0.5, {1.9, 2.0});
    addQuote(s, M, QStringLiteral("ou"), crown, 2.5, {1.8, 2.1});
    setOpening(s, M, crown, {-0.25, 1.95, 1.95, 2.75, 1.9, 2.0, 0, 2, 2, 0, 2, 2, 1, 2, 2, 0, 2, 2});
    s.techs.insert(M, QList<double>(24, 5));
    e.preLines[M].insert(QStringLiteral("ah|皇冠"), -0.75);
    e.priceTracks.insert(TrackKey{M, "ah", crown}, {{now - 600000, 1.95, 1.95, -0.25}, {now, 1.9, 2.0, -0.5}});

    const MetricSnapshot snap = values(e, planOn("ah", crown, "pre"), quoteOf(s, M, "ah", crown), 0);
    // preAh and preVsOpenAh must stay out even though a kick-off line of -0.75 has been recorded
    // for this bookmaker.
    for (const char* key : {"preAh", "preOu", "liveAh", "liveOu", "minute", "goalsTotal", "goalsSame", "lineGap",
                            "redStrong", "cornerTotal", "htTotal", "preVsOpenAh"})
        QVERIFY2(!snap.values.contains(QLatin1String(key)), key);
    // Lines are compared by size: nowVsOpen is 0.5 - 0.25, lineDiff is 0.5 - 0.75. Home is strong
    // at 1.9, so xOverAh is 1.8 - 1.9, xUnderAh 2.1 - 1.9 and xAhGap 1.9 - 2.0. The movements use
    // the ten-minute-old point: both prices together are unchanged, and the home price fell from
    // 1.95 to 1.9.
    const Values expected = {
        {"openAh", 0.25},   {"openOu", 2.75},    {"nowVsOpen", 0.25}, {"lineDiff", -0.25}, {"xAhGap", -0.1},
        {"xOverAh", -0.1},  {"xUnderAh", 0.2},   {"xOuGap", -0.3},   {"possStrong", 5},   {"shotTotal", 10},
        {"waterMove", -0.0}, {"lineMove", 0.25}, {"sideWaterMove", -0.05}, {"openSideWater", 0.95},
    };
    // This direction checks the expected keys and lets others pass; compareValues further down is
    // the strict form.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(snap.values.contains(it.key()), qPrintable(it.key()));
        QVERIFY2(near(snap.values.value(it.key()), it.value()), qPrintable(it.key()));
    }
    // The opening line differs from the current one: no side water against it.
    QVERIFY(!snap.values.contains(QStringLiteral("sideWaterVsOpen")));
}

void TestSnapshot::technicalRecord()
{
    MarketStore s;
    SimEngine e(&s, QString());
    addQuote(s, M, QStringLiteral("ah"), crown, -0.5);
    setLive(s, M, {0, 0, 1});
    const plan::Plan p = planOn("ah", crown);

    // One number short of 24 and the record is ignored as a whole, including the possession
    // figures that are there.
    s.techs.insert(M, QList<double>(23, 5));
    QVERIFY(!values(e, p, quoteOf(s, M, "ah", crown), 0).values.contains(QStringLiteral("possStrong")));

    // Home is strong; its possession is missing.
    QList<double> t(24, 2);
    // A negative entry marks a missing number. Entries come in home, away pairs, so this hides the
    // home possession; the away figure is still reported, while the difference, which needs both,
    // is not.
    t[0] = -1;
    t[1] = 40;
    t[6] = 7;  // home shots
    t[7] = 3;  // away shots
    s.techs.insert(M, t);
    const Values v = values(e, p, quoteOf(s, M, "ah", crown), 0).values;
    QVERIFY(!v.contains(QStringLiteral("possStrong")));
    QVERIFY(!v.contains(QStringLiteral("possDiff")));
    QCOMPARE(v.value(QStringLiteral("possWeak")), 40.0);
    QCOMPARE(v.value(QStringLiteral("shotStrong")), 7.0);
    QCOMPARE(v.value(QStringLiteral("shotWeak")), 3.0);
    QCOMPARE(v.value(QStringLiteral("shotDiff")), 4.0);
    QCOMPARE(v.value(QStringLiteral("shotTotal")), 10.0);
    // Neither key is offered at all: the attack numbers are present here, and the golden live
    // match has both possession figures yet no possTotal.
    QVERIFY(!v.contains(QStringLiteral("attDiff")));
    QVERIFY(!v.contains(QStringLiteral("possTotal")));
}

void TestSnapshot::shortLiveNumbers()
{
    MarketStore s;
    SimEngine e(&s, QString());
    addQuote(s, M, QStringLiteral("ah"), crown, 0.25);
    // Three numbers leave out cards and corners. Those values must then be 0 rather than absent,
    // unlike gaps in the technical record.
    setLive(s, M, {2, 1, 3}, 60);
    // The half-time score comes from the live track, not from the live numbers, and counts once
    // htKnown is set. At 0-1 with away strong, htStrong is 1 and htWeak 0.
    e.liveTracks[M].htKnown = true;
    e.liveTracks[M].htHome = 0;
    e.liveTracks[M].htAway = 1;
    const Values v = values(e, planOn("ah", crown), quoteOf(s, M, "ah", crown), 0).values;
    // Away gives a quarter: away is strong.
    QCOMPARE(v.value(QStringLiteral("goalsStrong")), 1.0);
    // Strong minus weak: away is strong, so 1 - 2. goalsSame is a flag, 0 here because the score
    // is not level.
    QCOMPARE(v.value(QStringLiteral("goalDiff")), -1.0);
    QCOMPARE(v.value(QStringLiteral("goalsSame")), 0.0);
    for (const char* key : {"redStrong", "redWeak", "yellowTotal", "yellowWeak", "cornerTotal", "cornerStrong"}) {
        QVERIFY2(v.contains(QLatin1String(key)), key);
        QCOMPARE(v.value(QLatin1String(key)), 0.0);
    }
    QCOMPARE(v.value(QStringLiteral("htTotal")), 1.0);
    QCOMPARE(v.value(QStringLiteral("htStrong")), 1.0);
    QCOMPARE(v.value(QStringLiteral("htWeak")), 0.0);
    QCOMPARE(v.value(QStringLiteral("minute")), 60.0);
}

void TestSnapshot::lineGap()
{
    MarketStore s;
    SimEngine e(&s, QString());
    addQuote(s, M, QStringLiteral("ou"), crown, 2.5);
    addQuote(s, M, QStringLiteral("ah"), crown, -0.5);
    setLive(s, M, {1, 0, 1});
    // The goals still needed to reach the total: 2.5 - (1 + 0) = 1.5. A handicap line has no such
    // gap, so the same match gives no lineGap for the handicap plan.
    QCOMPARE(values(e, planOn("ou", crown), quoteOf(s, M, "ou", crown), 0).values.value(QStringLiteral("lineGap")), 1.5);
    QVERIFY(!values(e, planOn("ah", crown), quoteOf(s, M, "ah", crown), 0).values.contains(QStringLiteral("lineGap")));
}

void TestSnapshot::otherBookmakers()
{
    MarketStore s;
    SimEngine e(&s, QString());
    s.allBooks = {crown, macau, QStringLiteral("沙巴"), QStringLiteral("马会"), QStringLiteral("bet365")};
    addQuote(s, M, QStringLiteral("ah"), crown, -0.5, {1.95, 1.9});
    addQuote(s, M, QStringLiteral("ah"), macau, -0.5, {1.9, 2.10});
    addQuote(s, M, QStringLiteral("ah"), QStringLiteral("沙巴"), -0.5, {2.00, 1.75});
    addQuote(s, M, QStringLiteral("ah"), QStringLiteral("马会"), -0.75, {2.5, 2.5});   // another line
    addQuote(s, M, QStringLiteral("ah"), QStringLiteral("bet365"), -0.5, {3.0, 3.0}); // suspended
    s.suspensions[M].insert(QStringLiteral("bet365"), QStringLiteral("book"));
    setLive(s, M, {0, 0, 1});
    const plan::Plan p = planOn("ah", crown);

    Values v = values(e, p, quoteOf(s, M, "ah", crown), 0).values;
    // Crown, Macau and the third book count. The other two would win every price comparison with
    // 2.5 and 3.0, so a wrongly included quote would also spoil the checks below.
    QCOMPARE(v.value(QStringLiteral("bookCount")), 3.0);
    // The home price 1.95 against the best on that side, 2.00.
    QVERIFY(near(v.value(QStringLiteral("priceVsBest")), -0.05));
    // The own price is paired with the best opposite price of the other books: 1 / (1/2.10 +
    // 1/1.95) is about 1.0111, a return of 1.11 percent.
    QVERIFY(near(v.value(QStringLiteral("dashRate")), (1.0 / (1.0 / 2.10 + 1.0 / 1.95) - 1.0) * 100.0));
    QVERIFY(std::fabs(v.value(QStringLiteral("dashRate")) - 1.11) < 0.005);

    // Only the plan's own quote on that line.
    s.allBooks = {crown};
    v = values(e, p, quoteOf(s, M, "ah", crown), 0).values;
    // The plan's own quote is counted, but with nothing to compare it with, the two comparing
    // values are left out instead of becoming 0.
    QCOMPARE(v.value(QStringLiteral("bookCount")), 1.0);
    QVERIFY(!v.contains(QStringLiteral("priceVsBest")));
    QVERIFY(!v.contains(QStringLiteral("dashRate")));

    // No list of all books: the shown books stand in.
    s.allBooks.clear();
    s.rowBooks = {crown, macau};
    addQuote(s, M, QStringLiteral("ah"), macau, -0.5, {1.90, 1.90});
    v = values(e, p, quoteOf(s, M, "ah", crown), 1).values;
    QCOMPARE(v.value(QStringLiteral("bookCount")), 2.0);
    // Backing away at 1.9 against Macau's home 1.90 returns 0.95, so -5 percent. Crown's own home
    // price of 1.95 is higher and must not be used as the opposite side.
    QVERIFY(near(v.value(QStringLiteral("dashRate")), -5.0 + (1.0 / (1.0 / 1.9 + 1.0 / 1.9) - 0.95) * 100.0));
}

void TestSnapshot::changeValues()
{
    MarketStore s;
    SimEngine e(&s, QString());
    addQuote(s, M, QStringLiteral("ah"), crown, -0.75, {1.92, 1.98});
    setLive(s, M, {0, 0, 1});
    plan::Plan p = planOn("ah", crown);
    const TrackKey key{M, QStringLiteral("ah"), crown};
    const Quote q = quoteOf(s, M, "ah", crown);

    // A single point gives no movement, even though it is six minutes old. Once a second point
    // follows, the same first point serves as the baseline.
    e.priceTracks.insert(key, {{now - 360000, 1.90, 1.95, -0.5}});
    QVERIFY(!values(e, p, q, 0).values.contains(QStringLiteral("waterMove")));

    e.priceTracks[key].append({now - 240000, 1.99, 1.99, -0.25});
    Values v = values(e, p, q, 1).values;
    // Water is the price minus 1, added over both sides: 1.90 now against 1.85 at the baseline, so
    // 0.05. sideWaterMove looks at the backed side alone, here away.
    QVERIFY(near(v.value(QStringLiteral("waterMove")), (0.92 + 0.98) - (0.90 + 0.95)));
    QVERIFY(near(v.value(QStringLiteral("lineMove")), 0.25));
    QVERIFY(near(v.value(QStringLiteral("sideWaterMove")), 1.98 - 1.95));

    // The baseline is the latest point at least waterMoveMin minutes old. With 3 it is the
    // four-minute-old point, so the line moved from 0.25 to 0.75. With 7 no point is old enough
    // and the value disappears.
    p.waterMoveMin = 3;
    QVERIFY(near(values(e, p, q, 0).values.value(QStringLiteral("lineMove")), 0.5));
    p.waterMoveMin = 7;
    QVERIFY(!values(e, p, q, 0).values.contains(QStringLiteral("lineMove")));
}

void TestSnapshot::priceTracks()
{
    MarketStore s;
    SimEngine e(&s, QString());
    const QString other = QStringLiteral("03-04 Brook v City");
    addQuote(s, M, QStringLiteral("ah"), crown, -0.5, {1.9, 1.9});
    addQuote(s, other, QStringLiteral("ah"), crown, 0.5, {1.8, 2.0});
    addQuote(s, M, QStringLiteral("ou"), crown, 2.5, {1.9, 1.9});
    s.suspensions[other].insert(QStringLiteral("match"), QStringLiteral("match"));
    plan::Plan p = planOn("ah", crown);
    p.enabled = true;
    // Two plans on the same market and bookmaker share one track. The exact list of times below
    // would show doubled points if each plan added its own.
    e.plans = {p, p};
    const TrackKey key{M, QStringLiteral("ah"), crown};
    const QString keyText = M + QStringLiteral("|ah|皇冠");

    // Unchanged prices: a point once the last is more than 5 s old.
    for (int second = 0; second <= 12; ++second)
        e.updatePriceTracks(now + second * 1000);
    QList<qint64> times;
    for (const PriceTrackPoint& pt : e.priceTracks.value(key))
        times << pt.t - now;
    // At second 5 the last point is exactly 5000 ms old, which is not enough; at second 6 it is.
    QCOMPARE(times, (QList<qint64>{0, 6000, 12000}));
    QVERIFY(!e.priceTracks.contains(TrackKey{other, "ah", crown})); // suspended
    QVERIFY(!e.priceTracks.contains(TrackKey{M, "ou", crown}));     // no plan on it

    // A change is recorded at once; points older than 70 minutes go.
    addQuote(s, M, QStringLiteral("ah"), crown, -0.5, {1.95, 1.85});
    e.updatePriceTracks(now + 13000);
    // The price changed one second after the last point, so the five-second spacing does not hold
    // this one back.
    QCOMPARE(e.priceTracks.value(key).size(), 4);
    // Seventy minutes before t1 lies at now + 12500. The points at 0, 6000 and 12000 fall out, the
    // one at 13000 stays, and t1 itself is added.
    const qint64 t1 = now + 12000 + 4200000 + 500;
    e.updatePriceTracks(t1);
    QCOMPARE(e.priceTracks.value(key).size(), 2);
    QCOMPARE(e.priceTracks.value(key).first().t, now + 13000);

    // After more than 70 minutes without a point the old baseline means
    // nothing: the track starts again.
    const qint64 t2 = t1 + 4200001;
    e.updatePriceTracks(t2);
    QCOMPARE(e.priceTracks.value(key).size(), 1);
    QCOMPARE(e.priceTracks.value(key).first().t, t2);
    e.updatePriceTracks(t2 + 6000);

    // A plan whose bookmaker is not listed does not keep tracks.
    s.allBooks = {macau};
    // Fourteen seconds after the last point, long enough for another one if the bookmaker were
    // still listed.
    const qint64 later = t2 + 20000;
    e.updatePriceTracks(later);
    QCOMPARE(e.priceTracks.value(key).last().t, t2 + 6000);

    // A track nobody updates for longer than any look-back is gone.
    QVERIFY(e.priceTrackPointAgo(keyText, 0, later));
    // The lookup refuses the stale track by its age, before dropIdleTracks has removed it. It
    // takes the key as text, while the map itself uses a TrackKey.
    QVERIFY(!e.priceTrackPointAgo(keyText, 0, later + 4200000 + 7000));
    e.dropIdleTracks(later + 4200000 + 7000);
    QVERIFY(!e.priceTracks.contains(key));
    e.liveTracks[M].updatedMs = later;
    e.liveTracks[other].updatedMs = later + 4200000;
    // The first match has now been idle two minutes beyond the limit and goes; the other was
    // updated seventy minutes later and stays.
    e.dropIdleTracks(later + SimEngine::liveTrackIdleMs + 120000);
    QCOMPARE(e.liveTracks.keys(), QStringList{other});
}

// The synthetic market of the tests, with a fixed clock: values worked out
// by hand from its quotes.
namespace {

// Builds one synthetic market and an engine on top of it. The store is declared before the engine
// because the engine is given its address when the members are initialised.
struct Golden
{
    MarketStore store;
    SimEngine engine{&store, QString()};
    test::SyntheticMarket market{options()};

    // The expected tables rest on these settings, above all the seed. Changing one can change the
    // generated quotes and means working the tables out again. It is static because it runs while
    // the members are still being initialised.
    static test::SyntheticOptions options()
    {
        test::SyntheticOptions o;
        o.matches = 24;
        o.books = 6;
        o.seed = 11;
        o.baseMs = now - 60000;
        o.ladderLines = 0;
        o.openingShare = 0.7;
        o.techShare = 0.8;
        o.cardsAndCorners = true;
        return o;
    }

    Golden()
    {
        store.applyDeltas(market.snapshotItems(), false);
        // Done after the deltas are applied, so that the live numbers are one minute old against
        // now whatever stamp they came with.
        for (LiveState& l : store.liveStates)
            l.stamp = now - 60000;
        store.allBooks = market.books();
        store.rowBooks = {crown, macau, QStringLiteral("沙巴"), QStringLiteral("bet365")};
    }
};

// Strict in both directions: an expected value must be present and near, and an unexpected one
// fails too, so a newly added metric has to be entered in the tables. A failed QVERIFY2 leaves
// this helper, not the calling test, so keep the call last in a test.
void compareValues(const Values& got, const Values& expected)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(got.contains(it.key()), qPrintable(it.key()));
        QVERIFY2(near(got.value(it.key()), it.value()),
                 qPrintable(QStringLiteral("%1: %2 instead of %3").arg(it.key()).arg(got.value(it.key())).arg(it.value())));
    }
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        QVERIFY2(expected.contains(it.key()), qPrintable(QStringLiteral("unexpected %1").arg(it.key())));
}

} // namespace

void TestSnapshot::goldenLiveMatch()
{
    Golden g;
    const QString m = QStringLiteral("03-03 Alder 1 v Rovers 1");
    // Guards the fixture itself: if the generated matches change, this fails first instead of a
    // long list of values.
    QVERIFY(g.store.liveStates.contains(m));
    g.engine.preLines[m] = {{QStringLiteral("ah|皇冠"), 1.0}, {QStringLiteral("ou|皇冠"), 2.75}};
    LiveTrack& track = g.engine.liveTracks[m];
    track.htKnown = true;
    track.htHome = 1;
    track.htAway = 0;
    g.engine.priceTracks.insert(TrackKey{m, "ah", crown},
                                {{now - 360000, 1.80, 2.00, 1.0}, {now - 240000, 1.79, 2.02, 1.25}});

    // Crown's handicap 1.25 at 1.78 / 2.03; the recorded kick-off line 1
    // makes the away team strong, so "strong" backs the away price.
    const MetricSnapshot snap = values(g.engine, planOn("ah", crown), quoteOf(g.store, m, "ah", crown), 1);
    QVERIFY(snap.strongKnown);
    QVERIFY(!snap.strongHome);
    Values v = snap.values;
    // values() does not fill in the price, so it is added here to make the map match the table.
    v.insert(QStringLiteral("price"), 2.03 - 1); // the scan's own
    // totalWater is 0.78 + 1.03. preVsOpenOu is 2.75 - 3.25. Half-time was 1-0 and away is strong,
    // so htStrong is 0. dashRate fits 2.03 against an opposite price of 2.15: 2.03 * 2.15 / 4.18
    // is about 1.0441. sideWaterVsOpen is absent because the line has moved from 1 to 1.25.
    compareValues(v, {
        {"price", 1.03},          {"totalWater", 1.81},     {"preAh", 1},            {"preOu", 2.75},
        {"liveAh", 1.25},         {"liveOu", 3},            {"lineDiff", 0.25},      {"openAh", 1},
        {"openOu", 3.25},         {"openSideWater", 0.74},  {"nowVsOpen", 0.25},     {"preVsOpenAh", 0},
        {"preVsOpenOu", -0.5},    {"waterMove", 0.01},      {"sideWaterMove", 0.03}, {"lineMove", 0.25},
        {"dashRate", 4.4138755980861255}, {"priceVsBest", -0.01}, {"bookCount", 4},  {"xOverAh", -0.25},
        {"xUnderAh", 0},          {"xAhGap", 0.25},         {"xOuGap", -0.25},       {"minute", 24},
        {"goalsTotal", 2},        {"goalsStrong", 1},       {"goalsWeak", 1},        {"goalDiff", 0},
        {"goalsSame", 1},         {"htTotal", 1},           {"htStrong", 0},         {"htWeak", 1},
        {"redStrong", 1},         {"redWeak", 1},           {"yellowTotal", 4},      {"yellowStrong", 2},
        {"yellowWeak", 2},        {"cornerTotal", 0},       {"cornerStrong", 0},     {"cornerWeak", 0},
        {"possStrong", 40},       {"possWeak", 60},         {"possDiff", -20},       {"attTotal", 39},
        {"attStrong", 16},        {"attWeak", 23},          {"dangTotal", 26},       {"dangDiff", 2},
        {"dangStrong", 14},       {"dangWeak", 12},         {"shotTotal", 18},       {"shotDiff", 0},
        {"shotStrong", 9},        {"shotWeak", 9},          {"onTotal", 20},         {"onDiff", 0},
        {"onStrong", 10},         {"onWeak", 10},           {"offTotal", 11},        {"offStrong", 11},
        {"offWeak", 0},
    });
}

void TestSnapshot::goldenPreMatch()
{
    Golden g;
    const QString m = QStringLiteral("03-06 Brook 2 v Rovers 2");
    QVERIFY(g.store.meta.contains(m) && !g.store.liveStates.contains(m));
    // Takes the kick-off lines from the current quotes instead of setting them by hand. Macau's
    // recorded handicap of 0.75 is what makes the away team strong below.
    g.engine.recordPreLines(now);
    QCOMPARE(g.engine.recordedPreLine(m, "ah", macau), 0.75);

    // Macau's total 2.75 at 1.95 / 1.84, backing the over; five other books
    // quote the same total.
    const MetricSnapshot snap = values(g.engine, planOn("ou", macau, "pre"), quoteOf(g.store, m, "ou", macau), 0);
    QVERIFY(snap.strongKnown);
    QVERIFY(!snap.strongHome);
    // totalWater is 0.95 + 0.84. The total still stands at its opening line, so sideWaterVsOpen is
    // present: 0.95 - 0.93. No price track exists, hence no movement values, and the recorded
    // lines show up only through lineDiff.
    compareValues(snap.values, {
        {"totalWater", 1.79},   {"lineDiff", 0},         {"openAh", 0.75},         {"openOu", 2.75},
        {"nowVsOpen", 0},       {"openSideWater", 0.93}, {"sideWaterVsOpen", 0.02}, {"dashRate", 1.342364532019702},
        {"priceVsBest", -0.23}, {"bookCount", 6},        {"xOverAh", 0.1},         {"xUnderAh", -0.01},
        {"xAhGap", -0.09},      {"xOuGap", 0.11},
    });
}

// Creates a main with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
