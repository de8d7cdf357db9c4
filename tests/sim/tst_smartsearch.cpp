/*
 * Checks the search for condition sets that pick out winning or losing bets, along with its
 * building blocks: the training split, cut points, scoring, pacing, labels and machine limits. The
 * helpers build datasets with a known pattern and recompute training rows and hits on their own,
 * so the picks of search() are judged against the data and not against its own figures. Most tests
 * are tables in which a _data() method fills the rows and its partner runs once per row. Clocks
 * and sleeps are passed in as functions, so the pacing tests need no real time.
 */
#include "sim/metriccatalogue.h"
#include "sim/smartsearch.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>

using namespace lumo;
using namespace lumo::smart;

namespace {

// Settled bets with "price", "minute" and "dashRate" drawn at random; bets
// with price >= 0.9 and minute <= 44 win 90 % of the time, the rest 40 %.
// "totalWater" copies "price", so conditions on either hit the same bets.
Dataset plantedBets(int n, quint32 seed = 7)
{
    // The fixed seed makes runs repeatable. Each row draws price, minute, outcome and dashRate in
    // that order, so adding or moving a draw changes all rows after it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    Dataset d;
    d.keys = {QStringLiteral("price"), QStringLiteral("totalWater"), QStringLiteral("dashRate"),
              QStringLiteral("minute")};
    // Row i is placed in minute (i * 7919) % n. For the sizes used here 7919 shares no factor with
    // n, so no two bets share a time: with n = 1000, rows 0, 1 and 2 fall in minutes 0, 919 and
    // 838.
    for (int i = 0; i < n; ++i) {
        const double price = 0.70 + 0.01 * int(unit(rng) * 41);
        const double minute = int(unit(rng) * 90);
        // The tolerance is needed because 0.70 + 0.01 * 20 comes out just below 0.9 in doubles,
        // which would leave the 0.90 bets out of the box.
        const bool planted = price >= 0.9 - 1e-9 && minute <= 44;
        const double p = planted ? 0.9 : 0.4;
        const double u = unit(rng);
        d.values.append({{QStringLiteral("price"), price},
                         {QStringLiteral("totalWater"), price},
                         {QStringLiteral("dashRate"), std::round(unit(rng) * 2000) / 100},
                         {QStringLiteral("minute"), minute}});
        // One draw decides all three outcomes: inside the box 90 % win, 7 % lose and 3 % push;
        // outside it is 40, 57 and 3.
        d.outcomes.append(u < p ? 1 : (u < 0.97 ? -1 : 0));
        // Placed out of dataset order, so the split must sort by time.
        d.placedAt.append(1'700'000'000'000LL + qint64((i * 7919) % n) * 60'000);
    }
    return d;
}

// The training rows of the search: the oldest trainCount(n), stably by time.
QList<int> trainingRows(const Dataset& d)
{
    // Row numbers are sorted and not the rows, so the result still indexes `d`.
    QList<int> order(d.outcomes.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return d.placedAt[a] < d.placedAt[b]; });
    order.resize(trainCount(int(order.size())));
    return order;
}

// A row is hit when it meets all conditions of the pick. Hits keep the order of `rows`, so two
// picks with the same hits give equal lists.
QList<int> hitRows(const SmartPick& pick, const Dataset& d, const QList<int>& rows)
{
    QList<int> out;
    for (int r : rows) {
        bool ok = true;
        for (auto it = pick.conds.cbegin(); ok && it != pick.conds.cend(); ++it) {
            const auto v = d.values[r].constFind(it.key());
            const double x = v == d.values[r].cend() ? 0 : v.value();
            // A missing metric is passed as null and not as 0, which would be a real value to
            // compare.
            ok = it.value().matches(v == d.values[r].cend() ? nullptr : &x, plan::isDirectionalMetric(it.key()));
        }
        if (ok)
            out.append(r);
    }
    return out;
}

// Keys are sorted so that the order inside the container cannot change the text. The result serves
// both to compare two runs and as a failure message.
QStringList describe(const QList<SmartPick>& picks)
{
    QStringList out;
    for (const SmartPick& p : picks) {
        QStringList parts;
        QStringList keys = p.conds.keys();
        keys.sort();
        for (const QString& k : keys)
            parts << k + QLatin1Char(':') + conditionKey(p.conds.value(k));
        out << parts.join(QLatin1Char(' ')) + QStringLiteral(" %1 %2").arg(p.score, 0, 'g', 12).arg(p.reverse);
    }
    return out;
}

// A dataset with one indicator of the given distinct values, each used
// twice, and alternating outcomes.
Dataset oneIndicator(int distinct)
{
    Dataset d;
    d.keys = {QStringLiteral("price")};
    // At least 40 rows keep the search above its minimum of bets; 10 distinct values then appear
    // four times each.
    const int n = std::max(40, distinct * 2);
    for (int i = 0; i < n; ++i) {
        d.values.append({{QStringLiteral("price"), double(i % distinct)}});
        d.outcomes.append(i % 2 ? 1 : -1);
        d.placedAt.append(i);
    }
    return d;
}

} // namespace

class TestSmartSearch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void plantedSetIsFound();
    void picksRespectLimits_data();
    void picksRespectLimits();
    void tooFewBets_data();
    void tooFewBets();
    void stopEndsTheSearch();
    void slowModePausesEvery32Candidates_data();
    void slowModePausesEvery32Candidates();
    void pacerKeepsTheShareLow();
    void splitAndSupportAreExact_data();
    void splitAndSupportAreExact();
    void scores_data();
    void scores();
    void candidateCuts_data();
    void candidateCuts();
    void makeConditionDirections_data();
    void makeConditionDirections();
    void labels_data();
    void labels();
    void machineCaps_data();
    void machineCaps();
};

// Exactly two conditions are asked for, matching the two edges of the planted box.
void TestSmartSearch::plantedSetIsFound()
{
    const Dataset d = plantedBets(1000);
    const QList<SmartPick> picks = search(d, QStringLiteral("high"), 2, 2, 15, false, false);
    QVERIFY(!picks.isEmpty());
    const SmartPick& best = picks.first();
    QCOMPARE(best.conds.size(), 2);
    QVERIFY(best.conds.contains(QStringLiteral("minute")));
    // Both keys hold the same numbers, so either may stand for the price edge.
    QVERIFY(best.conds.contains(QStringLiteral("price")) || best.conds.contains(QStringLiteral("totalWater")));
    const plan::Condition minute = best.conds.value(QStringLiteral("minute"));
    // Price and minute have too many distinct values for each to be a cut point, so the edges
    // found lie near 44 and 0.9 and need not equal them.
    QVERIFY2(minute.hasMax && minute.max >= 35 && minute.max <= 50, qPrintable(describe(picks).join(QLatin1Char('\n'))));
    const plan::Condition price = best.conds.contains(QStringLiteral("price"))
                                      ? best.conds.value(QStringLiteral("price"))
                                      : best.conds.value(QStringLiteral("totalWater"));
    QVERIFY(price.hasMin && price.min >= 0.85 && price.min <= 0.95 && !price.hasMax);
    QVERIFY(!best.reverse);

    // The same input gives the same picks in the same order.
    QCOMPARE(describe(search(d, QStringLiteral("high"), 2, 2, 15, false, false)), describe(picks));

    // The loss goal finds the other side: bets outside the box lose more.
    const QList<SmartPick> loss = search(d, QStringLiteral("mid"), 1, 2, 15, true, false);
    QVERIFY(!loss.isEmpty());
    for (const SmartPick& p : loss)
        QVERIFY(p.reverse);
    const QList<int> rows = trainingRows(d);
    const auto lossShare = [&](const QList<int>& of) {
        int wins = 0, losses = 0;
        for (int r : of) {
            wins += d.outcomes[r] > 0;
            losses += d.outcomes[r] < 0;
        }
        // Pushes count on neither side, so `of` must hold at least one decided bet.
        return double(losses) / (wins + losses);
    };
    QVERIFY(lossShare(hitRows(loss.first(), d, rows)) > lossShare(rows));
}

void TestSmartSearch::picksRespectLimits_data()
{
    QTest::addColumn<QString>("preference");
    QTest::addColumn<int>("minConds");
    QTest::addColumn<int>("maxConds");
    QTest::addColumn<int>("maxPicks");
    QTest::addColumn<bool>("loss");
    QTest::newRow("mid 1-2") << "mid" << 1 << 2 << 15 << false;
    QTest::newRow("more 1-3") << "more" << 1 << 3 << 15 << false;
    QTest::newRow("high 2-3 loss") << "high" << 2 << 3 << 15 << true;
    QTest::newRow("few picks") << "mid" << 1 << 3 << 4 << false;
}

// Whatever the settings: picks lie within the condition limits, scores fall,
// no two picks hit the same training bets, at most three share a key set,
// and each pick keeps at least the preference's share of decided bets.
void TestSmartSearch::picksRespectLimits()
{
    QFETCH(QString, preference);
    QFETCH(int, minConds);
    QFETCH(int, maxConds);
    QFETCH(int, maxPicks);
    QFETCH(bool, loss);
    // The copied price column offers different conditions with the same hits, which gives the
    // duplicate check below something to catch.
    const Dataset d = plantedBets(500, 11);
    const QList<SmartPick> picks = search(d, preference, minConds, maxConds, maxPicks, loss, false);
    QVERIFY(!picks.isEmpty());
    QVERIFY(picks.size() <= maxPicks);
    const QList<int> rows = trainingRows(d);
    // The support limit is a share of the decided training bets, so pushes and the newer bets are
    // left out here.
    int decided = 0;
    for (int r : rows)
        decided += d.outcomes[r] != 0;
    QSet<QList<int>> hitSets;
    QHash<QString, int> perSet;
    for (int i = 0; i < picks.size(); ++i) {
        const SmartPick& p = picks[i];
        QVERIFY(p.conds.size() >= minConds && p.conds.size() <= maxConds);
        QCOMPARE(p.reverse, loss);
        if (i > 0)
            QVERIFY(picks[i - 1].score >= p.score);
        for (const plan::Condition& c : p.conds) {
            QVERIFY(c.on);
            QCOMPARE(c.mode, QStringLiteral("range"));
            QVERIFY(c.picks.isEmpty());
        }
        const QList<int> hits = hitRows(p, d, rows);
        // Both lists follow the order of `rows`, so list equality means the same set of bets.
        QVERIFY2(!hitSets.contains(hits), qPrintable(describe({p}).first()));
        hitSets.insert(hits);
        int hitDecided = 0;
        for (int r : hits)
            hitDecided += d.outcomes[r] != 0;
        QVERIFY(hitDecided >= minSupport(decided, preference));
        QStringList keys = p.conds.keys();
        keys.sort();
        // The sorted, joined keys name the set whatever the order of its conditions; a fourth pick
        // on the same keys fails here.
        QVERIFY(++perSet[keys.join(QLatin1Char('+'))] <= 3);
    }
}

// With 19 bets, 13 decided ones are in training and still nothing is found, so the total has its
// own minimum of 20. The last row has 28 decided bets, ample data, and fails on its limits alone.
void TestSmartSearch::tooFewBets_data()
{
    QTest::addColumn<int>("bets");
    QTest::addColumn<int>("decidedInTraining");
    QTest::addColumn<int>("minConds");
    QTest::addColumn<int>("maxConds");
    QTest::addColumn<bool>("found");
    QTest::newRow("19 bets") << 19 << 13 << 1 << 2 << false;
    QTest::newRow("20 bets") << 20 << 14 << 1 << 2 << true;
    QTest::newRow("9 decided of the oldest") << 40 << 9 << 1 << 2 << false;
    QTest::newRow("10 decided of the oldest") << 40 << 10 << 1 << 2 << true;
    QTest::newRow("min above max") << 40 << 28 << 3 << 2 << false;
}

// The newest bets are all wins: only the oldest 70 % count, and with fewer
// than 10 decided among them nothing is searched.
void TestSmartSearch::tooFewBets()
{
    QFETCH(int, bets);
    QFETCH(int, decidedInTraining);
    QFETCH(int, minConds);
    QFETCH(int, maxConds);
    QFETCH(bool, found);
    // Training bets: wins at odd time ranks, losses at even ones, pushes from
    // `decidedInTraining` on; every win and all losses but the first sit at
    // price 1, so "price 1" beats the base rate with enough decided bets.
    Dataset d;
    d.keys = {QStringLiteral("price")};
    const int train = trainCount(bets);
    for (int i = 0; i < bets; ++i) {
        const int t = bets - 1 - i; // dataset order is newest first
        int outcome = 1;
        double price = 1;
        if (t < train) {
            outcome = t >= decidedInTraining ? 0 : (t % 2 ? 1 : -1);
            // With 10 decided bets, rank 0 is a loss at 0.5, and price 1 holds 5 wins and 4
            // losses: 5 of 9 beats the base rate of 5 of 10. Without that one loss elsewhere,
            // price 1 would only equal the base rate.
            price = outcome == 0 || t == 0 ? 0.5 : 1.0;
        }
        d.values.append({{QStringLiteral("price"), price}});
        d.outcomes.append(outcome);
        d.placedAt.append(1000 + t);
    }
    // In the row with 9 decided, the 12 newest wins would bring the total to 21, so a search that
    // counted the whole dataset would fail here.
    QCOMPARE(!search(d, QStringLiteral("mid"), minConds, maxConds, 15, false, false).isEmpty(), found);
}

void TestSmartSearch::stopEndsTheSearch()
{
    const Dataset d = plantedBets(400);
    std::atomic<bool> stop{true};
    SearchControl stopped;
    // The control holds a plain pointer, so the flag must outlive the search.
    stopped.stop = &stop;
    QVERIFY(search(d, QStringLiteral("mid"), 1, 3, 15, false, false, stopped).isEmpty());

    // Stopped from outside while it runs (the first slow pause stands in for
    // the other thread).
    std::atomic<bool> late{false};
    int pauses = 0;
    SearchControl midway;
    midway.stop = &late;
    // Slow mode calls this in place of a real sleep, which gives the test a point inside the
    // running search at which to raise the flag.
    midway.sleep = [&](int) {
        ++pauses;
        late = true;
    };
    QVERIFY(search(d, QStringLiteral("mid"), 1, 3, 15, false, true, midway).isEmpty());
    // A single pause shows that the flag is noticed before the next one. The empty result above
    // shows that a stopped search returns no partial picks.
    QCOMPARE(pauses, 1);
    // The same data gives picks when nothing stops it, so the empty results above come from the
    // flag.
    QVERIFY(!search(d, QStringLiteral("mid"), 1, 3, 15, false, false).isEmpty());
}

// With k cut points there are k(k+1)/2 closed ranges, k lower and k upper bounds, less the 3 that
// cover everything. For k = 10 that is 55 + 20 - 3 = 72, for k = 12 it is 78 + 24 - 3 = 99. A
// pause after every 32 gives 2 and 3. At 13 values the count drops back to that of 10 cut points.
void TestSmartSearch::slowModePausesEvery32Candidates_data()
{
    QTest::addColumn<int>("distinct");
    QTest::addColumn<int>("candidateCount");
    QTest::addColumn<int>("pauses");
    QTest::newRow("10 cut points") << 10 << 72 << 2;
    QTest::newRow("12 cut points") << 12 << 99 << 3;
    QTest::newRow("13 values, deciles") << 13 << 72 << 2;
}

void TestSmartSearch::slowModePausesEvery32Candidates()
{
    QFETCH(int, distinct);
    QFETCH(int, candidateCount);
    QFETCH(int, pauses);
    const Dataset d = oneIndicator(distinct);
    QList<double> training;
    for (int r : trainingRows(d))
        training.append(d.values[r].value(QStringLiteral("price")));
    // The pause count rests on this number, so it is checked first; a change in the cut points
    // then fails here and not in the pacing.
    QCOMPARE(candidates(QStringLiteral("price"), training).size(), candidateCount);

    // A clock that never moves: only the count rule pauses.
    QList<int> slept;
    SearchControl control;
    control.sleep = [&](int ms) { slept.append(ms); };
    control.clock = [] { return qint64(0); };
    search(d, QStringLiteral("mid"), 1, 2, 15, false, true, control);
    // Each pause by count lasts 4 ms. There is one indicator, so allowing two conditions adds no
    // further pauses.
    QCOMPARE(slept, QList<int>(pauses, 4));
    slept.clear();
    search(d, QStringLiteral("mid"), 1, 2, 15, false, false, control);
    QVERIFY(slept.isEmpty());
}

// Work units of 1 to 9 ms on a fake clock: the rests add up to about three
// times the work, so the run takes a quarter of the core or less.
void TestSmartSearch::pacerKeepsTheShareLow()
{
    qint64 now = 0;
    qint64 slept = 0;
    // The fake sleep also moves the clock, as a real one would, so the pacer must not take its own
    // rest for work.
    Pacer pacer(true, [&](int ms) { slept += ms, now += ms; }, [&] { return now; });
    qint64 worked = 0;
    for (int i = 0; i < 2000; ++i) {
        // 7 and 9 share no factor, so each run of nine units has every length from 1 to 9 once, 5
        // ms on average.
        const int unit = 1 + (i * 7) % 9;
        now += unit;
        worked += unit;
        pacer.tick();
    }
    // The limit is slightly above a quarter, which leaves room for work at the end that has not
    // been rested for yet.
    QVERIFY2(double(worked) / double(worked + slept) <= 0.26,
             qPrintable(QStringLiteral("worked %1 slept %2").arg(worked).arg(slept)));

    // Fast units: no rest before 4 ms of work have passed.
    qint64 quickSlept = 0;
    qint64 t = 0;
    Pacer quick(true, [&](int ms) { quickSlept += ms; }, [&] { return t; });
    for (int i = 0; i < 3; ++i) {
        ++t;
        quick.tick();
    }
    QCOMPARE(quickSlept, 0);
    // The fourth millisecond reaches the threshold and brings a rest of 3 * 4 = 12 ms.
    ++t;
    quick.tick();
    QCOMPARE(quickSlept, 12);
    // This clock jumps 100 ms per reading, so an active pacer would rest at once. Switched off,
    // neither tick() nor rest() may sleep, and the total stays at 12.
    Pacer off(false, [&](int ms) { quickSlept += ms; }, [&] { return t += 100; });
    off.tick();
    off.rest(4);
    QCOMPARE(quickSlept, 12);
}

// Exact halves go up: 35 gives 24.5 and then 25, 85 gives 59.5 and then 60. 29 gives 20.3 and goes
// down to 20.
void TestSmartSearch::splitAndSupportAreExact_data()
{
    QTest::addColumn<int>("bets");
    QTest::addColumn<int>("train");
    QTest::newRow("35 rounds half up") << 35 << 25;
    QTest::newRow("29") << 29 << 20;
    QTest::newRow("20") << 20 << 14;
    // 45 * 0.7 is 31.499999999999996 in doubles.
    QTest::newRow("45 is 31.5 exactly") << 45 << 32;
    QTest::newRow("85") << 85 << 60;
    QTest::newRow("100000") << 100000 << 70000;
    QTest::newRow("none") << 0 << 0;
}

void TestSmartSearch::splitAndSupportAreExact()
{
    QFETCH(int, bets);
    QFETCH(int, train);
    QCOMPARE(trainCount(bets), train);
}

// "mid" measures the lead over the base rate in standard errors: (0.8 - 0.5) / sqrt(0.25 / 10) =
// 1.897. "high" is the Wilson lower bound with z = 1, (0.85 - sqrt(0.0185)) / 1.1 = 0.649. Too
// little support, or a rate that only equals the base, gives no score.
void TestSmartSearch::scores_data()
{
    QTest::addColumn<int>("wins");
    QTest::addColumn<int>("decided");
    QTest::addColumn<int>("support");
    QTest::addColumn<double>("base");
    QTest::addColumn<QString>("preference");
    QTest::addColumn<double>("expected"); // NaN: no score
    const double none = std::nan("");
    QTest::newRow("high 8 of 10") << 8 << 10 << 8 << 0.5 << "high" << 0.649;
    QTest::newRow("mid 8 of 10") << 8 << 10 << 8 << 0.5 << "mid" << 1.897;
    QTest::newRow("below support") << 7 << 7 << 8 << 0.5 << "mid" << none;
    QTest::newRow("base not beaten") << 5 << 10 << 8 << 0.5 << "more" << none;
    // The variance has a floor of 0.01: here 0.99 * 0.01 = 0.0099 is raised to it. The unraised
    // value would give 0.3178 and not 0.3162, a gap wider than the tolerance of the test.
    QTest::newRow("narrow base") << 10 << 10 << 8 << 0.99 << "mid" << 0.01 / std::sqrt(0.01 / 10);

    // These rows test minSupport() and reuse `decided` and `expected`. Shares round up: half of 41
    // gives 21 and a tenth of 131 gives 14. A quarter of 20 would be 5, but "mid" does not go
    // below 8.
    QTest::newRow("support mid 40") << 0 << 40 << 0 << 0.0 << "support mid" << 10.0;
    QTest::newRow("support mid 20") << 0 << 20 << 0 << 0.0 << "support mid" << 8.0;
    QTest::newRow("support more 41") << 0 << 41 << 0 << 0.0 << "support more" << 21.0;
    QTest::newRow("support high 130") << 0 << 130 << 0 << 0.0 << "support high" << 13.0;
    QTest::newRow("support high 131") << 0 << 131 << 0 << 0.0 << "support high" << 14.0;
}

void TestSmartSearch::scores()
{
    QFETCH(int, wins);
    QFETCH(int, decided);
    QFETCH(int, support);
    QFETCH(double, base);
    QFETCH(QString, preference);
    QFETCH(double, expected);
    // The prefix is 8 characters long, so mid(8) leaves the bare preference name.
    if (preference.startsWith(QLatin1String("support "))) {
        QCOMPARE(minSupport(decided, preference.mid(8)), int(expected));
        return;
    }
    const double s = score(wins, decided, support, base, preference);
    // A missing score is minus infinity, which ranks below any real score. The other expected
    // values are mostly given to three decimals, hence the tolerance.
    if (std::isnan(expected))
        QVERIFY(std::isinf(s) && s < 0);
    else
        QVERIFY2(std::fabs(s - expected) < 5e-4, qPrintable(QString::number(s, 'g', 10)));
}

// Order matters here: for each cut point, ascending, come the lower bound, the upper bound and
// then the ranges that start at it. Bounds that would take in every value are left out, so cuts 1
// and 2 give no "≥ 1", "≤ 2" or "1 to 2".
void TestSmartSearch::candidateCuts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two cut points")
        << "price" << QList<double>{2, 1, 1, 2, 1}
        << QStringList{"any|-|1.000000", "any|1.000000|1.000000", "any|2.000000|-", "any|2.000000|2.000000"};
    // Five values are enough, as the row above shows, but four give nothing even when all differ.
    // Equal values give nothing either, since no cut can divide them.
    QTest::newRow("four values") << "price" << QList<double>{1, 2, 3, 4} << QStringList{};
    QTest::newRow("one value") << "price" << QList<double>{3, 3, 3, 3, 3, 3} << QStringList{};
    // A directional key folds both sides of 0 into magnitudes: (−1, 1)
    // becomes 相差 0..1 like ≤ 1 and is made once.
    QTest::newRow("directional")
        << "lineMove" << QList<double>{-1, -1, 1, 1, 1}
        << QStringList{"down|1.000000|-", "down|1.000000|1.000000", "up|1.000000|-", "up|1.000000|1.000000"};
    // (−1, 1) folds into the magnitude band 0..1 that −1 alone made already.
    QTest::newRow("directional duplicate")
        << "lineMove" << QList<double>{1, -1, -2, -1, 1}
        << QStringList{"down|2.000000|-",        "down|2.000000|2.000000", "down|1.000000|2.000000",
                       "any|0.000000|1.000000",  "down|1.000000|-",        "down|1.000000|1.000000",
                       "up|1.000000|-",          "up|1.000000|1.000000"};
}

void TestSmartSearch::candidateCuts()
{
    QFETCH(QString, key);
    QFETCH(QList<double>, values);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const plan::Condition& c : candidates(key, values)) {
        QVERIFY(c.on);
        got << conditionKey(c);
    }
    QCOMPARE(got, expected);
}

// A directional key is "up" when the lower bound is 0 or more and "down" when the upper bound is
// negative. Going down, the signs drop and the bounds change places: -2 to -1 becomes 1 to 2.
// Other ranges become a distance from 0 to the larger magnitude, so -0.5 to 0.25 gives 0 to 0.5. A
// plain key keeps its signs.
void TestSmartSearch::makeConditionDirections_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("lower"); // NaN: absent
    QTest::addColumn<double>("upper");
    QTest::addColumn<QString>("expected");
    const double none = std::nan("");
    QTest::newRow("plain both") << "price" << 0.5 << 1.0 << "any|0.500000|1.000000";
    QTest::newRow("plain lower only") << "price" << -1.0 << none << "any|-1.000000|-";
    QTest::newRow("up") << "lineMove" << 0.25 << 0.5 << "up|0.250000|0.500000";
    QTest::newRow("up open") << "lineMove" << 0.0 << none << "up|0.000000|-";
    QTest::newRow("down") << "lineMove" << -2.0 << -1.0 << "down|1.000000|2.000000";
    QTest::newRow("down open") << "lineMove" << none << -0.5 << "down|0.500000|-";
    QTest::newRow("lower -1 alone") << "lineMove" << -1.0 << none << "any|0.000000|1.000000";
    QTest::newRow("across zero") << "lineMove" << -0.5 << 0.25 << "any|0.000000|0.500000";
    QTest::newRow("upper above zero alone") << "lineMove" << none << 0.75 << "any|0.000000|0.750000";
}

void TestSmartSearch::makeConditionDirections()
{
    QFETCH(QString, key);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(QString, expected);
    // Test columns hold plain doubles, so NaN marks an absent bound and 0 stays usable as a real
    // one.
    const auto opt = [](double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); };
    const plan::Condition c = makeCondition(key, opt(lower), opt(upper));
    QVERIFY(c.on);
    QCOMPARE(c.mode, QStringLiteral("range"));
    QCOMPARE(conditionKey(c), expected);
}

void TestSmartSearch::labels_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<QString>("expected");
    const double none = std::nan("");
    QTest::newRow("lower only") << "price" << 1.5 << none << "投注赔率(港) ≥ 1.5";
    QTest::newRow("upper only") << "price" << none << 0.925 << "投注赔率(港) ≤ 0.925";
    QTest::newRow("single value") << "minute" << 2.0 << 2.0 << "比赛分钟 = 2";
    // A bound of 0 is still a bound: it must be shown and not taken for an absent one.
    QTest::newRow("zero") << "minute" << 0.0 << 0.0 << "比赛分钟 = 0";
    QTest::newRow("range") << "price" << 0.5 << 1.0 << "投注赔率(港) 0.5～1";
    QTest::newRow("up") << "lineMove" << 0.25 << 0.5 << "盘口变化 升 0.25～0.5";
    // An upper bound of -0.5 reads as a fall of at least 0.5, so the comparison sign turns round
    // with the direction.
    QTest::newRow("down") << "lineMove" << none << -0.5 << "盘口变化 降 ≥ 0.5";
    QTest::newRow("either way") << "lineMove" << -0.25 << 0.25 << "盘口变化 相差 0～0.25";
    // A key without a known label is shown as it is.
    QTest::newRow("unknown key") << "zzz" << 1.0 << 3.0 << "zzz 1～3";
}

void TestSmartSearch::labels()
{
    QFETCH(QString, key);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(QString, expected);
    const auto opt = [](double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); };
    QCOMPARE(conditionLabel(key, makeCondition(key, opt(lower), opt(upper))), expected);
}

// Few cores or little memory is enough by itself for the lowest cap: 2 cores with 16 GB and 8
// cores with 3 GB both get 5.
void TestSmartSearch::machineCaps_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("ram");
    QTest::addColumn<int>("bets");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QString>("text");
    QTest::newRow("2 cores") << 2 << 16 << 100 << 5 << "本机 2 核 / 16 GB 内存";
    QTest::newRow("small memory") << 8 << 3 << 100 << 5 << "本机 8 核 / 3 GB 内存";
    QTest::newRow("8 cores 16 GB") << 8 << 16 << 100 << 10 << "本机 8 核 / 16 GB 内存";
    QTest::newRow("8 cores 6 GB") << 8 << 6 << 100 << 8 << "本机 8 核 / 6 GB 内存";
    QTest::newRow("4 cores") << 4 << 16 << 100 << 8 << "本机 4 核 / 16 GB 内存";
    // Memory of 0 means unknown, and the text then leaves it out.
    QTest::newRow("unknown memory, many bets") << 8 << 0 << 250000 << 6 << "本机 8 核";
    QTest::newRow("8 GB, very many bets") << 8 << 8 << 600000 << 8 << "本机 8 核 / 8 GB 内存";
}

void TestSmartSearch::machineCaps()
{
    QFETCH(int, cores);
    QFETCH(int, ram);
    QFETCH(int, bets);
    QFETCH(int, cap);
    QFETCH(QString, text);
    const MachineInfo m{cores, ram};
    QCOMPARE(suggestMaxConditions(m, bets), cap);
    QCOMPARE(machineText(m), text);
    // This part reads the real machine, so it checks lower limits and no exact values.
    const MachineInfo here = probeMachine();
    QVERIFY(here.cores >= 1);
    QVERIFY(here.ramGb >= 1); // Linux tells
}

QTEST_GUILESS_MAIN(TestSmartSearch)
#include "tst_smartsearch.moc"
