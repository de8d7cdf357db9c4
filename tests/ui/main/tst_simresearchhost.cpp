/*
 * Checks the adapter that lets the research code use the simulation: plan drafts become plans,
 * finished matches give results, scans run on the thread pool and bets become samples. Small cases
 * use an empty store and hand-made records, while the scan cases use a synthetic market on a fixed
 * clock. The main scan check runs each draft a second time through the engine directly and expects
 * the same hits in the same order. Scan results come back through the event loop, so the tests
 * have to wait for them, also when none should arrive.
 */
#include "market/marketstore.h"
#include "research/researcher.h"
#include "sim/simengine.h"
#include "support/syntheticmarket.h"
#include "ui/main/simresearchhost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <climits>
#include <memory>

using namespace lumo;
using research::PlanDraft;
using research::ResearchHit;

namespace {

constexpr qint64 kNow = 1'741'060'800'000; // 2025-03-04 04:00 UTC

// A synthetic market in a store, with a simulation over it on a fixed clock.
struct Scene
{
    // The order matters: the constructor reads the market to fill the store, and the engine is
    // given the store's address.
    test::SyntheticMarket market;
    MarketStore store;
    sim::SimEngine engine {&store, QString()};

    // The options are filled in a lambda because the market takes them at construction. Seed and
    // base time are fixed, so repeated runs see the same matches.
    explicit Scene(int matches)
        : market([matches] {
              test::SyntheticOptions o;
              o.matches = matches;
              o.books = 6;
              o.seed = 11;
              o.liveShare = 0.5;
              o.baseMs = kNow;
              o.ladderLines = 0;
              o.openingShare = 0.6;
              o.techShare = 0.7;
              o.cardsAndCorners = true;
              return o;
          }())
    {
        store.applyDeltas(market.snapshotItems(), false);
        // Stamps all live states with the fixed time, so none of them looks old to a scan at kNow.
        for (LiveState& l : store.liveStates)
            l.stamp = kNow;
        store.allBooks = market.books();
        // Without this the engine would read the real clock, and the fixed market would lie far in
        // the past.
        engine.wallClock = [] { return kNow; };
    }
};

// Drafts for one book over 2 modes, 4 markets and 2 sides, 16 in all. The first is live, "ah",
// strong.
QList<PlanDraft> passOf(const QString& book)
{
    QList<PlanDraft> out;
    for (const char* mode : {"live", "pre"})
        for (const char* mk : {"ah", "ou", "ah_ht", "ou_ht"}) {
            // The half-time markets share the prefix, so "ou_ht" also gets over and under, while
            // "ah" and "ah_ht" get strong and weak.
            const bool ou = QByteArray(mk).startsWith("ou");
            for (const char* side : {ou ? "over" : "strong", ou ? "under" : "weak"}) {
                PlanDraft d;
                d.id = "~";
                d.mode = mode;
                d.market = mk;
                d.book = book;
                d.side = side;
                // Lifts the limit per match, so it cannot hide hits from the comparison.
                d.maxPerMatch = INT_MAX;
                out << d;
            }
        }
    return out;
}

// Puts a hit into one line of text, so that two lists can be compared as strings and a mismatch
// can be read in the output.
QString describe(const ResearchHit& h)
{
    QStringList ind;
    // 17 significant digits tell any two different doubles apart, so even a tiny difference in an
    // indicator shows.
    for (auto it = h.ind.constBegin(); it != h.ind.constEnd(); ++it)
        ind << it.key() + "=" + QString::number(it.value(), 'g', 17);
    return QString("%1 %2 %3 %4 %5 %6 [%7]")
        .arg(h.m, h.side)
        .arg(h.line)
        .arg(h.price)
        .arg(h.kick)
        .arg(h.live)
        .arg(ind.join(','));
}

// A match at 2:1 with 1:0 at half-time. With ht false the half-time goals are still filled in, but
// marked as not known.
sim::LiveTrack track(double minute, int period, qint64 updatedMs, bool ht = true)
{
    sim::LiveTrack t;
    t.updatedMs = updatedMs;
    t.home = 2;
    t.away = 1;
    t.period = period;
    t.minute = minute;
    t.htKnown = ht;
    t.htHome = 1;
    t.htAway = 0;
    return t;
}

} // namespace

class TestSimResearchHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void planFromARuleDraft();
    void addPlanTakesTheFirstFreeLetter();
    void result_data();
    void result();
    void scanMatchesTheSimulationsOwnResearchScan();
    void scanEndingAfterTheHostIsGone();
    void samplesOfTheBets();
};

void TestSimResearchHost::planFromARuleDraft()
{
    research::Rule r;
    // The segment holds mode, market, book and side, split by bars, and each part is checked in
    // the plan below.
    r.seg = "pre|ou_ht|sbo|under";
    // Each condition has a name, two flags for its lower and upper bound, then the bounds.
    // "dashRate" has just a lower bound of 0.25, and "minute" runs from 10 to 30.
    r.conds = {{"dashRate", true, false, 0.25, 0}, {"minute", true, true, 10, 30}};
    // A rule on the losing side becomes a reversed plan, which the name marks as well.
    r.g = "loss";
    const plan::Plan p = planFromDraft(research::planFromRule(r, QString(), 3));
    const plan::Plan defaults;
    // A draft with no id keeps the default plan's id. The scan draft below has one, "~", and keeps
    // that instead.
    QCOMPARE(p.id, defaults.id);
    QCOMPARE(p.name, QString("#3 赛前 半场大小 · sbo · 买小球（反投）"));
    QVERIFY(p.reverse && !p.enabled);
    QCOMPARE(p.mode, QString("pre"));
    QCOMPARE(p.market, QString("ou_ht"));
    QCOMPARE(p.book, QString("sbo"));
    QCOMPARE(p.side, QString("under"));
    QCOMPARE(p.maxPerMatch, defaults.maxPerMatch);
    QCOMPARE(p.stake, defaults.stake);
    QCOMPARE(p.days, defaults.days);
    // The default plan's own condition is there, switched off.
    QVERIFY(p.cond.contains("price") && !p.cond.value("price").on);
    const plan::Condition dash = p.cond.value("dashRate");
    QVERIFY(dash.on && dash.hasMin && !dash.hasMax);
    QCOMPARE(dash.min, 0.25);
    QCOMPARE(dash.mode, QString("range"));
    QCOMPARE(dash.dir, QString("any"));
    const plan::Condition minute = p.cond.value("minute");
    QVERIFY(minute.on && minute.hasMin && minute.hasMax);
    QCOMPARE(minute.max, 30.0);
    // Two conditions from the rule and the default "price" condition.
    QCOMPARE(p.cond.size(), 3);

    const plan::Plan scan = planFromDraft(passOf("皇冠").first());
    QCOMPARE(scan.id, QString("~"));
    QCOMPARE(scan.maxPerMatch, INT_MAX);
    // A draft without conditions must not filter, so the defaults have to be switched off here as
    // well.
    QVERIFY(std::none_of(scan.cond.cbegin(), scan.cond.cend(), [](const plan::Condition& c) { return c.on; }));
}

void TestSimResearchHost::addPlanTakesTheFirstFreeLetter()
{
    // Declared before the engine and so removed after it, because the engine saves into this
    // folder.
    QTemporaryDir dir;
    MarketStore store;
    sim::SimEngine engine(&store, dir.path());
    // Leaves a gap at C, so that taking the first free letter differs from taking the one after
    // the last.
    for (const char* id : {"A", "B", "D"}) {
        plan::Plan p;
        p.id = id;
        engine.plans << p;
    }
    QStringList told;
    engine.onPlansChanged = [&](const QString& id) { told << id; };
    SimResearchHost host(&engine, &store);
    PlanDraft draft;
    // The draft's own id is ignored: the new plan becomes C, not Q.
    draft.id = "Q";
    draft.name = "#1 x";
    QVERIFY(host.addPlan(draft));
    QCOMPARE(engine.plans.size(), 4);
    QCOMPARE(engine.plans.last().id, QString("C"));
    QCOMPARE(engine.plans.last().name, QString("#1 x"));
    QCOMPARE(told, QStringList({"C"}));
    // Saved: the plans file holds it once the background save is done.
    QTRY_VERIFY(!engine.saveRunning());
    QFile file(dir.path() + "/plans.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"#1 x\""));

    // There are 4 plans by now, so 22 more calls fill the letters up to Z. The next call finds
    // none free, returns false and adds nothing.
    while (engine.plans.size() < 26) {
        QVERIFY(host.addPlan(draft));
    }
    QCOMPARE(engine.plans.last().id, QString("Z"));
    QVERIFY(!host.addPlan(draft));
    QCOMPARE(engine.plans.size(), 26);
    // A background save may still be writing, so it has to end before the engine and the folder
    // go.
    QTRY_VERIFY(!engine.saveRunning());
}

// A result is known when the match has left the live table, was last updated more than 120 s ago,
// had reached minute 80 and has a half-time score. Each failing row breaks at least one of these.
void TestSimResearchHost::result_data()
{
    QTest::addColumn<sim::LiveTrack>("track");
    QTest::addColumn<bool>("stillLive");
    QTest::addColumn<bool>("known");
    QTest::newRow("over, quiet for 121 s") << track(85, 3, kNow - 121'000) << false << true;
    // The limit itself is not enough: 120 s gives no result, 121 s does.
    QTest::newRow("quiet for exactly 120 s") << track(85, 3, kNow - 120'000) << false << false;
    QTest::newRow("still in the live table") << track(85, 3, kNow - 121'000) << true << false;
    QTest::newRow("minute 79.5 at half-time code") << track(79.5, 2, kNow - 200'000) << false << false;
    QTest::newRow("left mid-second half") << track(60, 3, kNow - 200'000) << false << false;
    QTest::newRow("no half-time score") << track(88, 3, kNow - 200'000, false) << false << false;
    // Here the limit counts: minute 80 is enough, while 79.5 above is not.
    QTest::newRow("minute 80") << track(80, 3, kNow - 200'000) << false << true;
}

void TestSimResearchHost::result()
{
    QFETCH(sim::LiveTrack, track);
    QFETCH(bool, stillLive);
    QFETCH(bool, known);
    MarketStore store;
    sim::SimEngine engine(&store, QString());
    engine.liveTracks.insert("M", track);
    // The track alone would pass in this row. The entry in the live table is what holds the result
    // back.
    if (stillLive)
        store.liveStates.insert("M", LiveState {85, {2, 1, 3}, kNow});
    SimResearchHost host(&engine, &store);
    const std::optional<QList<int>> r = host.result("M", kNow);
    QCOMPARE(r.has_value(), known);
    // Full-time goals home and away, then the half-time goals: 2, 1, 1, 0.
    if (known)
        QCOMPARE(*r, QList<int>({2, 1, 1, 0}));
    // A match without a track gives no result, whatever the row.
    QCOMPARE(host.result("other", kNow), std::nullopt);
}

void TestSimResearchHost::scanMatchesTheSimulationsOwnResearchScan()
{
    Scene scene(80);
    sim::SimEngine& engine = scene.engine;
    SimResearchHost host(&engine, &scene.store);
    const QList<PlanDraft> plans = passOf(scene.market.books().first());

    // Every other match is refused, as a recent sample would be.
    const research::ResearchHost::AcceptFilter accept = [](const PlanDraft&, const QString& text) {
        // Hashes the first part of the text and refuses odd values. It keeps no state, so it
        // answers the same for both scans, whichever thread asks.
        return qHash(text.section('|', 0, 0)) % 2 == 0;
    };
    QList<QList<ResearchHit>> got;
    bool done = false;
    // The callback writes to locals by reference, so the function must not return before it has
    // run.
    host.scan(plans, kNow, accept, [&](const QList<QList<ResearchHit>>& hits) {
        got = hits;
        done = true;
    });
    QVERIFY(!done); // the pass runs on the pool
    QTRY_VERIFY(done);
    QCOMPARE(got.size(), plans.size());

    int total = 0;
    for (qsizetype n = 0; n < plans.size(); ++n) {
        QStringList expected;
        const sim::AcceptFilter a = [&](const QString& text) { return accept(plans[n], text); };
        // Copies the simulation's hit into the research type, so both sides go through the same
        // describe().
        const sim::HitCallback h = [&](const sim::ResearchHit& x) {
            expected << describe({x.m, x.side, x.line, x.price, x.ind, x.kick, x.live});
        };
        engine.scanPlan(planFromDraft(plans[n]), kNow, &a, &h);
        QStringList actual;
        for (const ResearchHit& x : got[n])
            actual << describe(x);
        // Compares whole lists, so order and repeated hits matter as well as content.
        QCOMPARE(actual, expected);
        total += int(actual.size());
    }
    // Two empty lists would be equal too. This makes sure the market gave enough hits for the
    // comparison to mean something.
    QVERIFY2(total > 20, qPrintable(QString::number(total)));
    // A research scan looks for hits without placing bets in the simulation.
    QVERIFY(engine.bets.isEmpty());
}

void TestSimResearchHost::scanEndingAfterTheHostIsGone()
{
    // More matches than above, which keeps the pass busy longer while the host goes away. The
    // scene sits outside the block and outlives the pass.
    Scene scene(200);
    bool called = false;
    {
        SimResearchHost host(&scene.engine, &scene.store);
        host.scan(passOf(scene.market.books().first()), kNow, [](const PlanDraft&, const QString&) { return true; },
                  [&](const QList<QList<ResearchHit>>&) { called = true; });
    }
    // Ends the pass first. The short wait then runs the event loop, where a result posted for the
    // destroyed host would be delivered.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QVERIFY(!called);
}

void TestSimResearchHost::samplesOfTheBets()
{
    MarketStore store;
    sim::SimEngine engine(&store, QString());
    sim::BetRecord b;
    b.m = "M";
    b.mk = "ou";
    b.book = "sbo";
    b.sk = "over";
    b.status = "settled";
    b.stake = 100;
    b.profit = -100;
    // Minute 30 stands among the indicators of the snapshot, yet the expected segment is still
    // "pre".
    b.snap = {{"ind", QJsonObject {{"minute", 30}}}};
    // The second bet is a default record, not settled, and must not become a sample.
    engine.bets << b << sim::BetRecord();
    SimResearchHost host(&engine, &store);
    const research::ResearchHost::SampleSource source = host.simSamples();
    engine.bets.clear(); // the source holds its own copy
    const QList<research::Sample> samples = source();
    QCOMPARE(samples.size(), 1);
    QCOMPARE(samples[0].segmentKey(), QString("pre|ou|sbo|over")); // no plan mode, minute 0
    // Profit per unit staked: -100 / 100 = -1.
    QCOMPARE(samples[0].u, -1.0);
}

QTEST_MAIN(TestSimResearchHost)
#include "tst_simresearchhost.moc"
