/*
 * Drives a SimEngine by hand through score changes and checks what becomes of its bets: voided by
 * a goal, settled from the half-time score, or left pending. A Pass holds the store, the engine
 * and a fake clock; a test writes a live score into the store, then calls tickAt(), or
 * trackLiveScores() where no new scan is wanted. Bets come either from a plan scanned on a worker
 * or straight from addBet(). A score must be in the store before the call that should see it, and
 * a scan's bets arrive once the event loop runs.
 */
#include "sim/simengine.h"

#include "support/storefixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

using namespace lumo;
using namespace lumo::sim;
using lumo::test::addQuote;

namespace {

const QString kMatch = QStringLiteral("03-04 Alder v Rovers");
const QString kCrown = QStringLiteral("皇冠");
// The string has no zone, so it is read as local time. Expectations are offsets from this value,
// so the machine's zone does not matter.
const qint64 kStart = QDateTime::fromString(QStringLiteral("2025-03-04T14:00:00"), Qt::ISODate).toMSecsSinceEpoch();

// One match in play and an engine whose clock the test moves.
struct Pass
{
    // The engine is handed a pointer to the store, so the store is declared first: it is built
    // before the engine and destroyed after it.
    MarketStore store;
    SimEngine engine{&store, QString()};
    qint64 now = kStart;

    Pass()
    {
        // The lambda holds `this`, so a Pass must stay where it was built.
        engine.wallClock = [this] { return now; };
        addQuote(store, kMatch, QStringLiteral("ah"), kCrown, -0.5);
        live(0, 0, 1);
    }

    // Replaces the live state of the match and stamps it with the current `now`. A score set just
    // before tickAt() therefore carries the time of the previous step.
    void live(int home, int away, int period)
    {
        store.liveStates.insert(kMatch, LiveState{30, {double(home), double(away), double(period)}, now});
    }

    void betOn(const QByteArray& planJson)
    {
        engine.plans = {plan::Plan::fromJson(QJsonDocument::fromJson(planJson).object())};
    }

    // One pass at `now`, its scan included.
    bool tickAt(qint64 at)
    {
        // The clock moves first, so that wallClock() agrees with the time given to tick().
        now = at;
        engine.tick(at);
        // Waiting runs the event loop, which lets the worker's result come in. The result is false
        // after 20 seconds, so callers check it.
        return QTest::qWaitFor([this] { return !engine.scanPassRunning(); }, 20000);
    }

    // The reference points into engine.bets: use it at once, before another append or pass. The
    // status keeps its default, which the tests read back as "pending".
    BetRecord& addBet(const QString& mk, qint64 ts)
    {
        BetRecord b;
        // The list size keeps ids apart when several bets share a millisecond.
        b.id = ts * 1000 + engine.bets.size();
        b.m = kMatch;
        b.mk = mk;
        b.sk = QStringLiteral("home");
        b.line = -0.5;
        b.price = 1.9;
        b.stake = 100;
        b.ts = ts;
        engine.bets.append(b);
        return engine.bets.last();
    }
};

const QByteArray kPlan = R"({"id":"A","enabled":true,"side":"home","cond":{"price":{"on":false}}})";

} // namespace

class TestSimTick : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void goalJustAfterABetVoidsIt();
    void betOfAPassThatSpannedTheGoalIsVoided();
    void halfTimeScore_data();
    void halfTimeScore();
    void firstHalvesSettleFromTheBreak();
    void staleStoreScansNothing();
};

// The first bet is exactly 60000 ms old at the goal and is voided, so the limit is inclusive; the
// one added by hand is 60001 ms old and stays.
void TestSimTick::goalJustAfterABetVoidsIt()
{
    Pass p;
    p.live(1, 0, 1);
    p.betOn(kPlan);
    QVERIFY(p.tickAt(kStart));
    QCOMPARE(p.engine.bets.size(), 1);
    // First seen at 1:0: no goal.
    QCOMPARE(p.engine.liveTracks.value(kMatch).lastGoalMs, 0);
    QCOMPARE(p.engine.bets.at(0).status, QStringLiteral("pending"));
    p.addBet(QStringLiteral("ah"), kStart - 1); // more than 60 s before the goal below

    // With no plan left, later passes place nothing and the bet indexes below stay valid.
    p.engine.plans.clear();
    p.live(2, 0, 1);
    QVERIFY(p.tickAt(kStart + 60000));
    QCOMPARE(p.engine.bets.at(0).status, QStringLiteral("void"));
    QCOMPARE(p.engine.bets.at(0).result, QStringLiteral("作废(进球前1分钟内出单，已进球)"));
    QCOMPARE(p.engine.bets.at(1).status, QStringLiteral("pending"));
    QCOMPARE(p.engine.liveTracks.value(kMatch).lastGoalMs, kStart + 60000);
    QCOMPARE(p.engine.lastNotice, QStringLiteral("Alder 进球：1 张进球前 1 分钟内出的单已作废"));

    // A goal taken back moves the goal time and voids nothing.
    p.addBet(QStringLiteral("ah"), kStart + 61000);
    // The third bet is 1 s old when 2:0 falls to 1:0, well within the minute, so its age is not
    // what spares it.
    p.live(1, 0, 1);
    QVERIFY(p.tickAt(kStart + 62000));
    QCOMPARE(p.engine.liveTracks.value(kMatch).lastGoalMs, kStart + 62000);
    QCOMPARE(p.engine.bets.at(2).status, QStringLiteral("pending"));
}

// The scan runs on a worker: a goal seen while it ran voids the bet it
// brings back, which was placed on the market from before the goal.
void TestSimTick::betOfAPassThatSpannedTheGoalIsVoided()
{
    Pass p;
    p.betOn(kPlan);
    // No event loop runs between this call and qWaitFor(), so the goal is recorded before the bet
    // comes in, however fast the worker is.
    p.engine.tick(kStart);
    QVERIFY(p.engine.scanPassRunning());
    p.live(1, 0, 1);
    p.now = kStart + 900;
    p.engine.trackLiveScores(p.now);
    QVERIFY(p.engine.bets.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !p.engine.scanPassRunning(); }, 20000));
    QCOMPARE(p.engine.bets.size(), 1);
    QCOMPARE(p.engine.bets.at(0).status, QStringLiteral("void"));
    QCOMPARE(p.engine.bets.at(0).result, QStringLiteral("作废(进球前1分钟内出单，已进球)"));
}

// Period 2 gives the half-time score directly. On a jump from 1 to 3, a score still at 0:0 proves
// a goalless half; otherwise the first two statistics are taken if they are not both 0 and neither
// exceeds the current score. With 1:1 on the board, 1 and 0 give 1:0, while 2 and 0 are refused.
void TestSimTick::halfTimeScore_data()
{
    QTest::addColumn<QList<int>>("first");  // home, away, period of the first pass
    QTest::addColumn<QList<int>>("second"); // of the second pass
    QTest::addColumn<QList<double>>("stats");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("htHome");
    QTest::addColumn<int>("htAway");

    QTest::newRow("break seen") << QList<int>{1, 0, 2} << QList<int>{2, 1, 3} << QList<double>{} << true << 1 << 0;
    QTest::newRow("missed break, goalless") << QList<int>{0, 0, 1} << QList<int>{0, 0, 3} << QList<double>{5, 5} << true << 0 << 0;
    QTest::newRow("missed break, statistics fit") << QList<int>{0, 0, 1} << QList<int>{1, 1, 3} << QList<double>{1, 0, 44}
                                                  << true << 1 << 0;
    QTest::newRow("missed break, statistics too high") << QList<int>{0, 0, 1} << QList<int>{1, 1, 3}
                                                       << QList<double>{2, 0, 44} << false << 0 << 0;
    QTest::newRow("missed break, statistics 0:0") << QList<int>{0, 0, 1} << QList<int>{1, 1, 3}
                                                  << QList<double>{0, 0, 44} << false << 0 << 0;
    QTest::newRow("missed break, one statistic") << QList<int>{0, 0, 1} << QList<int>{1, 1, 3} << QList<double>{1}
                                                 << false << 0 << 0;
    // Seen at the break, later statistics change nothing.
    QTest::newRow("break then statistics") << QList<int>{0, 1, 2} << QList<int>{1, 1, 3} << QList<double>{1, 0} << true << 0 << 1;
}

void TestSimTick::halfTimeScore()
{
    QFETCH(QList<int>, first);
    QFETCH(QList<int>, second);
    QFETCH(QList<double>, stats);
    QFETCH(bool, known);
    QFETCH(int, htHome);
    QFETCH(int, htAway);

    Pass p;
    p.live(first.at(0), first.at(1), first.at(2));
    p.engine.trackLiveScores(kStart);
    if (!stats.isEmpty())
        p.store.stats.insert(kMatch, stats);
    // The statistics are stored between the two passes, so the second is the first to see them.
    p.live(second.at(0), second.at(1), second.at(2));
    p.engine.trackLiveScores(kStart + 1000);
    const LiveTrack t = p.engine.liveTracks.value(kMatch);
    QCOMPARE(t.htKnown, known);
    QCOMPARE(t.htHome, htHome);
    QCOMPARE(t.htAway, htAway);
    QCOMPARE(t.home, second.at(0));
    QCOMPARE(t.period, second.at(2));
    QCOMPARE(t.updatedMs, kStart + 1000);
}

// Home at -0.5 wins with 1:0. Both bets are over ten minutes old when that goal is seen, so it
// cannot void them.
void TestSimTick::firstHalvesSettleFromTheBreak()
{
    Pass p;
    p.addBet(QStringLiteral("ah_ht"), kStart - 600000);
    p.addBet(QStringLiteral("ah"), kStart - 600000);
    QVERIFY(p.tickAt(kStart));
    QCOMPARE(p.engine.bets.at(0).status, QStringLiteral("pending"));

    p.live(1, 0, 2);
    QVERIFY(p.tickAt(kStart + 120000));
    // Settled by the pass, before any server reply; the full-time bet waits.
    QCOMPARE(p.engine.bets.at(0).status, QStringLiteral("settled"));
    QCOMPARE(p.engine.bets.at(0).result, QStringLiteral("赢"));
    QCOMPARE(p.engine.bets.at(0).fh, 1);
    QCOMPARE(p.engine.bets.at(1).status, QStringLiteral("pending"));
    // A first-half bet placed in the break is settled at the next pass.
    p.addBet(QStringLiteral("ou_ht"), kStart + 120500).sk = QStringLiteral("under");
    p.engine.bets.last().line = 1.5;
    // The count covers newly settled bets: the first was settled by the pass above, and under 1.5
    // wins with one goal.
    QCOMPARE(p.engine.settleFirstHalves(), 1);
    QCOMPARE(p.engine.bets.at(2).result, QStringLiteral("赢"));
}

void TestSimTick::staleStoreScansNothing()
{
    Pass p;
    p.betOn(kPlan);
    const QString other = QStringLiteral("03-04 Cedar v Town");
    p.addBet(QStringLiteral("ah_ht"), kStart - 600000).m = other;
    // This match is already at the break but has no quote, so it gives settlement work and nothing
    // for the plan to bet on.
    p.store.liveStates.insert(other, LiveState{45, {0, 0, 2}, kStart});
    p.store.stale = true;
    QVERIFY(p.tickAt(kStart));
    // Scores followed and first halves settled, but no plan scanned.
    QCOMPARE(p.engine.bets.size(), 1);
    QCOMPARE(p.engine.bets.at(0).status, QStringLiteral("settled"));
    QVERIFY(p.engine.liveTracks.contains(kMatch));
    p.store.stale = false;
    QVERIFY(p.tickAt(kStart + 1000));
    QCOMPARE(p.engine.bets.size(), 2);
    QCOMPARE(p.engine.bets.at(1).m, kMatch);
}

QTEST_GUILESS_MAIN(TestSimTick)
#include "tst_simtick.moc"
