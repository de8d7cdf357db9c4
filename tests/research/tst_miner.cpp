/*
 * Tests rule mining from its arithmetic up to complete runs: throttling, outcome statistics,
 * ranking and candidate ranges first, then RuleMiner::mine. The complete runs use generated
 * samples with a known edge in one indicator, so the rules that ought to appear are known
 * beforehand. statsOver() works out a rule's figures again from the raw samples, without the
 * miner's own statistics code. Nothing is read from or written to disk.
 */
#include "research/ruleminer.h"
#include "support/researchsamples.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <cmath>

using namespace lumo::research;
using namespace lumo::test;

namespace {

// The pointer leads into the rule's own list, so it is valid only as long as that rule exists
// unchanged. It is null when the rule has no condition on the key.
const RuleCondition* conditionOn(const Rule& r, const QString& key)
{
    for (const RuleCondition& c : r.conds)
        if (c.k == key)
            return &c;
    return nullptr;
}

// The statistics of a rule over one part of a segment, worked out from the
// samples alone: every match once, with its earliest sample inside the rule.
RuleStats statsOver(const QList<Sample>& samples, const Rule& rule, bool training, const QString& goal = "win")
{
    // Matches in the order of their first appearance, which stands for their age, so the samples
    // must come oldest first.
    QStringList order;
    for (const Sample& s : samples)
        if (s.segmentKey() == rule.seg && !order.contains(s.m))
            order << s.m;
    // The split is made by match and not by sample, so no match is in both parts. With 500
    // matches, the first 300 are for training.
    const int trainMatches = int(std::lround(order.size() * 0.6));
    QSet<QString> seen;
    QList<double> xs;
    for (const Sample& s : samples) {
        if (s.segmentKey() != rule.seg || (order.indexOf(s.m) < trainMatches) != training || seen.contains(s.m))
            continue;
        bool all = true;
        // A missing indicator is read as NaN. Comparisons with NaN are false, so a bounded range
        // does not hold for it.
        for (const RuleCondition& c : rule.conds)
            all = all && c.holds(s.i.value(c.k, std::nan("")));
        if (!all)
            continue;
        // Marked only after the conditions hold, so a match whose first sample fails can still
        // count with a later one.
        seen.insert(s.m);
        xs << (goal == "loss" ? -s.u : s.u);
    }
    // Fills in the count and the mean return, the two figures the tests compare. The other fields
    // keep their defaults.
    RuleStats st;
    st.n = int(xs.size());
    double sum = 0;
    for (double x : xs)
        sum += x;
    // Without this check an empty list would divide zero by zero.
    st.roi = xs.isEmpty() ? 0 : sum / xs.size();
    return st;
}

} // namespace

class TestMiner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void throttle_data();
    void throttle();
    void pacingSleepsOffTheDutyCycle();
    void stats_data();
    void stats();
    void rankScores();
    void cutPoints();
    void candidateGates_data();
    void candidateGates();
    void directionalRangesKeepToOneSide();
    void findsAndVerifiesAPlantedRule();
    void ruleOfOlderMatchesOnlyIsRejected();
    void lossGoalNegatesOutcomes();
    void customRunCombinesExactlyThePickedKeys();
    void stopsBetweenAndInsideSegments();
};

// The sleep follows from 40 ms of work and the wanted share: 40 × (100 − cpu) / cpu, rounded. For
// 6 percent that is 626.7, hence 627, and for 30 percent 93.3, hence 93. Values outside 5 to 90
// are moved to the nearer end.
void TestMiner::throttle_data()
{
    QTest::addColumn<int>("cpu");
    QTest::addColumn<int>("sleepMs");
    QTest::newRow("0 counts as 5") << 0 << 760;
    QTest::newRow("5") << 5 << 760;
    QTest::newRow("6 stays 6") << 6 << 627;
    QTest::newRow("30") << 30 << 93;
    QTest::newRow("50") << 50 << 40;
    QTest::newRow("90") << 90 << 4;
    QTest::newRow("100 counts as 90") << 100 << 4;
}

void TestMiner::throttle()
{
    QFETCH(int, cpu);
    QFETCH(int, sleepMs);
    const MiningThrottle t = cpuThrottle(cpu);
    QCOMPARE(t.workMs, 40);
    QCOMPARE(t.sleepMs, sleepMs);
    // The throttle comes without a stop function, so a caller who wants to interrupt a run has to
    // set one.
    QVERIFY(!t.shouldStop);
}

void TestMiner::pacingSleepsOffTheDutyCycle()
{
    PlantedOptions o;
    o.matches = 120;
    o.noiseIndicators = 1;
    const QList<Sample> samples = plantedSamples(o);
    // No work allowance: every evaluated child is followed by a sleep.
    MiningThrottle t;
    t.workMs = 0;
    t.sleepMs = 2;
    int checks = 0;
    // Stops at the 25th question. The count therefore also shows that the search does not ask
    // again once it has been told to stop.
    t.shouldStop = [&] { return ++checks >= 25; };
    QElapsedTimer clock;
    clock.start();
    RuleMiner::searchSegment("pre|ah|crown|strong", samples, MiningParams(), &t, nullptr, "win");
    QCOMPARE(checks, 25);
    // 25 sleeps of 2 ms each give at least 50 ms. There is no upper bound, as a busy machine may
    // take longer.
    QVERIFY2(clock.elapsed() >= 25 * 2, qPrintable(QString::number(clock.elapsed())));
}

// In the first row, index 3 gives match 0 the outcome 0.5, index 0 is skipped as a repeat, and
// then −1 and 0.9 follow. The mean is 0.4 / 3 = 0.133, the standard error about 0.578, and two of
// three outcomes are positive.
void TestMiner::stats_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QList<double>>("outcomes");
    QTest::addColumn<QList<int>>("ordinals");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("roi");
    QTest::addColumn<double>("se");
    QTest::addColumn<double>("win");
    // Match 0 is counted with the sample met first (index 3), not index 0.
    QTest::newRow("each match once, first met wins")
        << QList<int> {3, 0, 1, 2} << QList<double> {0.9, -1, 0.9, 0.5} << QList<int> {0, 1, 2, 0} << 3
        << (0.5 - 1 + 0.9) / 3 << std::sqrt(((0.25 + 1 + 0.81) - 3 * std::pow(0.4 / 3, 2)) / 2 / 3) << 2.0 / 3;
    // One match says nothing about the spread, so the standard error is set to 1 rather than 0,
    // which would look like certainty.
    QTest::newRow("one match") << QList<int> {1, 0} << QList<double> {0.7, 0.7} << QList<int> {4, 4} << 1 << 0.7
                               << 1.0 << 0.0;
    QTest::newRow("none") << QList<int> {} << QList<double> {} << QList<int> {} << 0 << 0.0 << 1.0 << 0.0;
    // With three matches the spread can be measured, and here it really is zero.
    QTest::newRow("equal outcomes: no spread") << QList<int> {0, 1, 2} << QList<double> {0.9, 0.9, 0.9}
                                               << QList<int> {0, 1, 2} << 3 << 0.9 << 0.0 << 1.0;
}

void TestMiner::stats()
{
    QFETCH(QList<int>, indexes);
    QFETCH(QList<double>, outcomes);
    QFETCH(QList<int>, ordinals);
    const RuleStats s = outcomeStats(indexes, outcomes, ordinals);
    QTEST(s.n, "n");
    QFETCH(double, roi);
    QFETCH(double, se);
    QFETCH(double, win);
    QVERIFY(std::fabs(s.roi - roi) < 1e-12);
    // Wider than the other tolerances: for equal outcomes a rounding residue near 1e-16 may
    // remain, and its square root is about 1e-8.
    QVERIFY2(std::fabs(s.se - se) < 1e-7, qPrintable(QString::number(s.se)));
    QVERIFY(std::fabs(s.win - win) < 1e-12);
}

void TestMiner::rankScores()
{
    Rule a;
    a.tr = {100, 0.10, 0.04, 0.5};
    a.va = {50, 0.08, 0.05, 0.5};
    Rule b;
    b.tr = {100, 0.20, 0.10, 0.5};
    b.va = {50, 0.03, 0.02, 0.5};
    QVERIFY(std::fabs(rankScore(a) - 0.042) < 1e-12);
    QVERIFY(std::fabs(rankScore(b) - 0.046) < 1e-12);
}

void TestMiner::cutPoints()
{
    std::vector<double> values;
    for (int v = 99; v >= 0; --v)
        values.push_back(v); // any order: the ranges come from the sorted values
    const QList<RuleCondition> ranges = candidateRanges("x", values, 40);
    // The nine deciles of the sorted values 0 to 99. The position is 99 times the share, rounded:
    // 9.9 gives 10, 49.5 gives 50 and 59.4 gives 59, which is why the steps change after 50.
    const QList<double> cuts {10, 20, 30, 40, 50, 59, 69, 79, 89};
    QList<RuleCondition> expected;
    // Every cut gives two one-sided ranges, closed off with the largest or the smallest value seen
    // instead of being left open.
    for (double c : cuts) {
        expected << RuleCondition {"x", true, true, c, 99};
        expected << RuleCondition {"x", true, true, 0, c};
    }
    // Two-sided ranges span at most three steps between cuts, which leaves out the very wide ones.
    for (qsizetype a = 0; a < cuts.size(); ++a)
        for (qsizetype b = a + 1; b < cuts.size() && b <= a + 3; ++b)
            expected << RuleCondition {"x", true, true, cuts[a], cuts[b]};
    QCOMPARE(ranges, expected);
    // Nine cuts give 18 one-sided ranges, and pairs one, two and three steps apart add 8 + 7 + 6 =
    // 21.
    QCOMPARE(ranges.size(), 18 + 21);
}

void TestMiner::candidateGates_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<bool>("any");
    QList<double> few;
    for (int i = 0; i < 39; ++i)
        few << i;
    QTest::newRow("39 distinct values") << few << false;
    // Enough samples, but a single value offers nothing to separate, so the number of values alone
    // is not sufficient.
    QTest::newRow("one value only") << QList<double>(100, 2.5) << false;
    // Adds the value 39 as the fortieth, which just reaches the minimum passed to
    // candidateRanges().
    few << 39;
    QTest::newRow("40 distinct values") << few << true;
}

void TestMiner::candidateGates()
{
    QFETCH(QList<double>, values);
    QFETCH(bool, any);
    QCOMPARE(!candidateRanges("x", std::vector<double>(values.cbegin(), values.cend()), 40).isEmpty(), any);
}

void TestMiner::directionalRangesKeepToOneSide()
{
    // Five levels from −0.5 to 0.5, each 20 times, so the same cuts arise for both indicators and
    // the name alone makes the difference.
    std::vector<double> values;
    for (int i = 0; i < 100; ++i)
        values.push_back((i % 5 - 2) * 0.25); // -0.5 .. 0.5
    const QList<RuleCondition> line = candidateRanges("lineMove", values, 40);
    const QList<RuleCondition> plain = candidateRanges("lineGap", values, 40);
    // A range over both signs would mix movements in opposite directions, which would make a rule
    // on such an indicator meaningless.
    const RuleCondition across {"lineMove", true, true, -0.5, 0.5};
    QVERIFY(!line.contains(across));
    QVERIFY(plain.contains(RuleCondition {"lineGap", true, true, -0.5, 0.5}));
    QVERIFY(line.contains(RuleCondition {"lineMove", true, true, 0, 0.5}));
    QVERIFY(line.contains(RuleCondition {"lineMove", true, true, -0.5, 0}));
    // Zero itself may be the border on either side, as the two ranges checked above show.
    for (const RuleCondition& c : line)
        QVERIFY(c.lo >= 0 || c.hi <= 0);
}

void TestMiner::findsAndVerifiesAPlantedRule()
{
    PlantedOptions o;
    o.segments = {"pre|ah|crown|strong", "live|ou|crown|over"};
    o.matches = 500;
    const QList<Sample> samples = plantedSamples(o);
    QStringList progress;
    // The null arguments and the empty filter stand for a run without a throttle, without picked
    // indicators and over all samples.
    const QList<Rule> rules = RuleMiner::mine(samples, MiningParams(), nullptr,
                                              [&](const QString& t) { progress << t; }, nullptr, "win", {});
    QCOMPARE(progress, QStringList({"正在研究 1/2：赛前 让球 · crown · 买强队", "正在研究 2/2：滚球 大小球 · crown · 买大球"}));
    QVERIFY(!rules.isEmpty());
    QVERIFY(rules.size() <= 6);
    // Rules from both segments are sorted together by score, not segment by segment.
    for (qsizetype i = 1; i < rules.size(); ++i)
        QVERIFY(rankScore(rules[i - 1]) >= rankScore(rules[i]));
    QSet<QString> segments;
    for (const Rule& r : rules) {
        segments.insert(r.seg);
        QCOMPARE(r.g, QString("win"));
        // The miner leaves the identity, the time and the custom-run flag unset. An id appears
        // once finalize() is called.
        QVERIFY(r.id.isEmpty() && r.ts == 0 && !r.pk);
        QVERIFY(r.conds.size() >= 1 && r.conds.size() <= 3);
        // Every rule found rests on the planted range ...
        const RuleCondition* dash = conditionOn(r, "dashRate");
        // finalize() is called on a copy, made just to obtain a readable id for the failure
        // message.
        QVERIFY2(dash, qPrintable(Rule(r).finalize(0, nullptr).id));
        // The cuts come from the deciles of the data, so the lower end lies near the planted
        // border and not exactly on it.
        QVERIFY2(dash->lo >= 0.45 && dash->lo <= 0.75, qPrintable(QString::number(dash->lo)));
        // ... and its statistics are those of the samples: training on the
        // older 60% of the segment's matches, verification on the rest.
        const RuleStats tr = statsOver(samples, r, true);
        const RuleStats va = statsOver(samples, r, false);
        QCOMPARE(r.tr.n, tr.n);
        QCOMPARE(r.va.n, va.n);
        QVERIFY(std::fabs(r.tr.roi - tr.roi) < 1e-9);
        QVERIFY(std::fabs(r.va.roi - va.roi) < 1e-9);
        // Smallest match counts for the two parts, below which a return says too little.
        QVERIFY(r.tr.n >= 40 && r.va.n >= 20);
        QVERIFY(r.tr.roi > 0.2 && r.va.roi > 0.2);
    }
    QCOMPARE(segments.size(), 2);
}

void TestMiner::ruleOfOlderMatchesOnlyIsRejected()
{
    PlantedOptions o;
    o.matches = 500;
    // The edge ends exactly where the training part does, so rules look good in training and have
    // to fail in verification.
    o.edgeUntil = 0.6; // the newer 40% have no edge
    o.baseWin = 0.35;
    const QList<Sample> samples = plantedSamples(o);
    QCOMPARE(RuleMiner::mine(samples, MiningParams(), nullptr, {}, nullptr, "win", {}), QList<Rule>());
    // Beyond the end of the data, so the edge lasts throughout. This shows that the rejection
    // above was due to the missing edge and not to the other options.
    o.edgeUntil = 2.0;
    QVERIFY(!RuleMiner::mine(plantedSamples(o), MiningParams(), nullptr, {}, nullptr, "win", {}).isEmpty());
}

void TestMiner::lossGoalNegatesOutcomes()
{
    PlantedOptions o;
    o.matches = 500;
    o.edgeWin = 0.1; // the planted range loses
    o.baseWin = 0.6;
    const QList<Sample> samples = plantedSamples(o);
    const QList<Rule> losses = RuleMiner::mine(samples, MiningParams(), nullptr, {}, nullptr, "loss", {});
    QVERIFY(!losses.isEmpty());
    for (const Rule& r : losses) {
        QCOMPARE(r.g, QString("loss"));
        // Returns are stored with the sign turned, so a rule that finds losses has a positive
        // value.
        QVERIFY(r.tr.roi > 0 && r.va.roi > 0);
        const RuleStats va = statsOver(samples, r, false, "loss");
        QVERIFY(std::fabs(r.va.roi - va.roi) < 1e-9);
    }
    // This list may be empty, in which case the loop has nothing to check.
    const QList<Rule> wins = RuleMiner::mine(samples, MiningParams(), nullptr, {}, nullptr, "win", {});
    for (const Rule& r : wins) {
        const RuleCondition* dash = conditionOn(r, "dashRate");
        QVERIFY(!dash || dash->hi < 0.6); // no winning rule inside the losing range
    }
}

void TestMiner::customRunCombinesExactlyThePickedKeys()
{
    PlantedOptions o;
    o.matches = 500;
    o.segments = {"pre|ah|crown|strong", "pre|ah|crown|weak"};
    QList<Sample> samples = plantedSamples(o);
    // The second segment never sees "x1".
    for (Sample& s : samples)
        if (s.sd == "weak")
            s.i.remove("x1");
    const QSet<QString> only {"dashRate", "x1"};
    const QList<Rule> rules = RuleMiner::mine(samples, MiningParams(), nullptr, {}, &only, "win", {});
    QVERIFY(!rules.isEmpty());
    QVERIFY(rules.size() <= 5);
    for (const Rule& r : rules) {
        QCOMPARE(r.seg, QString("pre|ah|crown|strong"));
        // A custom run uses all picked indicators together, so rules with just one of them do not
        // appear. This also rules out the segment without "x1".
        QCOMPARE(r.conds.size(), 2);
        QVERIFY(conditionOn(r, "dashRate") && conditionOn(r, "x1"));
        // Marks rules from a custom run; the ordinary run above leaves it false.
        QVERIFY(r.pk);
    }
    // The filter drops samples before the segments are formed.
    const QList<Rule> none = RuleMiner::mine(samples, MiningParams(), nullptr, {}, &only, "win",
                                             [](const Sample& s) { return s.sd == "weak"; });
    // Just the weak segment passes the filter, and it lacks one of the two indicators, so nothing
    // can be found.
    QCOMPARE(none, QList<Rule>());
}

void TestMiner::stopsBetweenAndInsideSegments()
{
    PlantedOptions o;
    o.matches = 600;
    o.segments = {"pre|ah|crown|strong", "pre|ou|crown|over", "live|ah|crown|weak"};
    const QList<Sample> samples = plantedSamples(o);
    // A complete run as the reference for the interrupted ones below.
    const QList<Rule> all = RuleMiner::mine(samples, MiningParams(), nullptr, {}, nullptr, "win", {});

    // A stop before the second segment keeps the first segment's rules, sorted.
    std::atomic<bool> stop = false;
    MiningThrottle t;
    t.shouldStop = [&] { return stop.load(); };
    // The progress text comes before the search of a segment, so setting the flag at "2/" ends the
    // run before the second segment is searched.
    QList<Rule> first = RuleMiner::mine(samples, MiningParams(), &t,
                                        [&](const QString& text) { stop = text.startsWith("正在研究 2/"); }, nullptr,
                                        "win", {});
    QList<Rule> expected;
    for (const Rule& r : all)
        if (r.seg == "pre|ah|crown|strong")
            expected << r;
    // Without this check two empty lists would pass as equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(first, expected);

    // A stop inside a segment returns after a few candidates.
    int checks = 0;
    t.shouldStop = [&] { return ++checks > 10; };
    const QList<Rule> partial = RuleMiner::mine(samples, MiningParams(), &t, {}, nullptr, "win", {});
    // The interrupted segment contributes nothing, as its candidates were not fully compared.
    QCOMPARE(partial, QList<Rule>());
    QCOMPARE(checks, 12); // the eleventh ends the segment, the twelfth the run
}

QTEST_GUILESS_MAIN(TestMiner)
#include "tst_miner.moc"
