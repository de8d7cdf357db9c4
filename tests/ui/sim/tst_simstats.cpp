/*
 * Runs hand-made bets through computeStats and compares the groups, scope and totals with figures
 * worked out by hand. The grouping tests turn each StatsResult into one line of "label=count"
 * pairs, so a single comparison covers the labels, the counts and the order of the groups. Scope
 * and group entries are positions in the bet list passed in, so expected scopes are lists of
 * indexes. The slots ending in _data supply the rows for the slot of the same name.
 */
#include "betfixture.h"
#include "ui/sim/simstats.h"

#include <QTest>

using namespace lumo;
using test::BetSpec;
using test::makeBet;

namespace {

struct Row
{
    QString text;
    int count;
};

// Keeps the groups in the order computeStats gave them, since that order is part of what the tests
// check.
QList<Row> rowsOf(const StatsResult& r)
{
    QList<Row> out;
    for (const StatsGroup& g : r.groups)
        out.append({g.text, int(g.bets.size())});
    return out;
}

// Joins the rows as "1=8 2=8", so a failing comparison prints the whole grouping at once.
QString describe(const QList<Row>& rows)
{
    QStringList t;
    for (const Row& r : rows)
        t.append(QStringLiteral("%1=%2").arg(r.text).arg(r.count));
    return t.join(QLatin1Char(' '));
}

// Bets with "price" values; each value is one settled bet.
QList<sim::BetRecord> withValues(const QList<double>& values)
{
    QList<sim::BetRecord> bets;
    for (double v : values) {
        BetSpec s;
        s.ind = {{QStringLiteral("price"), v}};
        bets.append(makeBet(s));
    }
    return bets;
}

} // namespace

class TestSimStats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scopeKeepsSettledBetsOfTheFilters();
    void textGroupsSortByCodeUnits_data();
    void textGroupsSortByCodeUnits();
    void indicatorBins_data();
    void indicatorBins();
    void totalsAndTexts();
};

void TestSimStats::scopeKeepsSettledBetsOfTheFilters()
{
    QList<sim::BetRecord> bets;
    // Positions 1 and 2 are pending and void, which leaves 0, 3, 4 and 5 for the unfiltered scope.
    bets << makeBet({.profit = 90}) << makeBet({.status = QStringLiteral("pending")})
         << makeBet({.status = QStringLiteral("void")}) << makeBet({.plan = QStringLiteral("B"), .profit = -100})
         << makeBet({.mk = QStringLiteral("ou"), .profit = 0}) << makeBet({.profit = -50, .mode = QStringLiteral("pre")});
    StatsQuery q;
    QCOMPARE(computeStats(bets, q).scope, (QList<int>{0, 3, 4, 5}));
    q.plan = QStringLiteral("B");
    QCOMPARE(computeStats(bets, q).scope, QList<int>{3});
    // The query starts afresh before each filter, so that only one filter is active at a time.
    q = {};
    q.market = QStringLiteral("ou");
    QCOMPARE(computeStats(bets, q).scope, QList<int>{4});
    q = {};
    q.mode = QStringLiteral("pre");
    QCOMPARE(computeStats(bets, q).scope, QList<int>{5});

    const StatsResult all = computeStats(bets, {});
    QCOMPARE(all.totals.count, 4);
    QCOMPARE(all.totals.wins, 1);
    QCOMPARE(all.totals.losses, 2);
    QCOMPARE(all.totals.pushes, 1);
    // 90 - 100 + 0 - 50 gives -60, and -15.0% is that over 400 staked. The win rate is 1 of 3
    // because the push is left out of it.
    QCOMPARE(all.totals.profit, -60.0);
    QCOMPARE(returnText(all.totals), QStringLiteral("-15.0%"));
    QCOMPARE(winRateText(all.totals), QStringLiteral("33.3%"));
}

void TestSimStats::textGroupsSortByCodeUnits_data()
{
    QTest::addColumn<QString>("groupKey");
    QTest::addColumn<QList<sim::BetRecord>>("bets");
    QTest::addColumn<QString>("rows");

    QList<sim::BetRecord> days;
    for (int d = 1; d <= 7; ++d)
        days.append(makeBet({.weekday = d}));
    days.append(makeBet({.weekday = 9})); // counts as Sunday
    // Code unit order is not calendar order: 三 (U+4E09) sorts before 二 (U+4E8C), and 日 comes last.
    // Sunday has two bets, from the values 7 and 9.
    QTest::newRow("weekday") << QStringLiteral("weekday") << days
                             << QStringLiteral("周一=1 周三=1 周二=1 周五=1 周六=1 周四=1 周日=2");
    // 2025-03-05 12:00 UTC is a Wednesday wherever the test runs but far east or west.
    sim::BetRecord kicked = makeBet({});
    kicked.kick = 1741176000;
    QTest::newRow("weekday from kick-off") << QStringLiteral("weekday") << QList<sim::BetRecord>{kicked}
                                           << QStringLiteral("周三=1");
    // A bet with no league gets a label of its own, which sorts first because "(" precedes "A".
    QTest::newRow("league") << QStringLiteral("league")
                            << QList<sim::BetRecord>{makeBet({.league = QStringLiteral("德甲")}),
                                                     makeBet({.league = QString()}),
                                                     makeBet({.league = QStringLiteral("A-League")}),
                                                     makeBet({.league = QStringLiteral("德甲")})}
                            << QStringLiteral("(无联赛)=1 A-League=1 德甲=2");
    QTest::newRow("plan") << QStringLiteral("plan")
                          << QList<sim::BetRecord>{makeBet({.plan = QStringLiteral("B")}), makeBet({}),
                                                   makeBet({.plan = QStringLiteral("B")})}
                          << QStringLiteral("方案 A=1 方案 B=2");
    QTest::newRow("market") << QStringLiteral("mk")
                            << QList<sim::BetRecord>{makeBet({.mk = QStringLiteral("ou_ht")}), makeBet({})}
                            << QStringLiteral("半场大小=1 让球=1");
}

void TestSimStats::textGroupsSortByCodeUnits()
{
    QFETCH(QString, groupKey);
    QFETCH(QList<sim::BetRecord>, bets);
    QFETCH(QString, rows);
    StatsQuery q;
    q.groupKey = groupKey;
    QCOMPARE(describe(rowsOf(computeStats(bets, q))), rows);
}

void TestSimStats::indicatorBins_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("withoutValue");
    QTest::addColumn<QString>("rows");

    QList<double> five;
    for (int i = 0; i < 40; ++i)
        five.append(1 + i % 5);
    QTest::newRow("5 distinct values") << five << 0 << QStringLiteral("1=8 2=8 3=8 4=8 5=8");
    // The values are added from 40 down to 1, so the expected rows need sorting first. Their upper
    // ends are the sixths of 40, rounded: 7, 13, 20, 27, 33 and 40.
    QList<double> forty;
    for (int i = 40; i > 0; --i)
        forty.append(i);
    QTest::newRow("40 distinct values") << forty << 0
                                        << QStringLiteral("1 – 7=7 8 – 13=6 14 – 20=7 21 – 27=7 28 – 33=6 34 – 40=7");
    // The sixths at 7, 13, 20 and 27 all fall among the thirty bets at 0.5, so these share one
    // row. The value 8 occurs three times, which makes 4 to 8 hold seven bets.
    QList<double> ties(30, 0.5);
    for (int i = 1; i <= 10; ++i)
        ties.append(i > 8 ? 8 : i); // 9 distinct values in all
    QTest::newRow("ties never split") << ties << 0 << QStringLiteral("0.5=30 1 – 3=3 4 – 8=7");
    QTest::newRow("no data last") << QList<double>{2, 1} << 2 << QStringLiteral("1=1 2=1 无数据=2");
    QTest::newRow("no bet has it") << QList<double>{} << 3 << QStringLiteral("无数据=3");
}

void TestSimStats::indicatorBins()
{
    QFETCH(QList<double>, values);
    QFETCH(int, withoutValue);
    QFETCH(QString, rows);
    QList<sim::BetRecord> bets = withValues(values);
    for (int i = 0; i < withoutValue; ++i)
        bets.append(makeBet({}));
    StatsQuery q;
    q.groupKey = QStringLiteral("price");
    const StatsResult r = computeStats(bets, q);
    QCOMPARE(describe(rowsOf(r)), rows);
    for (const StatsGroup& g : r.groups) {
        // The group of bets without the value has an empty range key, so nobody can turn it into a
        // range on the indicator.
        QCOMPARE(g.range.key, g.text == QStringLiteral("无数据") ? QString() : QStringLiteral("price"));
        for (int i : g.bets) {
            if (const auto v = betIndicator(bets.at(i), QStringLiteral("price"))) {
                QVERIFY(*v >= g.range.lower && *v <= g.range.upper);
            }
        }
    }
}

void TestSimStats::totalsAndTexts()
{
    GroupTotals pushes;
    // A profit within half a thousandth of zero, on either side, counts as a push. With nothing
    // decided there is no win rate to show.
    pushes.add(makeBet({.profit = 0.0005}));
    pushes.add(makeBet({.profit = -0.0005, .stake = 0}));
    QCOMPARE(pushes.pushes, 2);
    QCOMPARE(winRateText(pushes), QStringLiteral("-"));
    GroupTotals noStake;
    // Without a stake there is nothing to divide the profit by, so the return is a dash. The win
    // rate counts bets and still works.
    noStake.add(makeBet({.profit = 5, .stake = 0}));
    QCOMPARE(returnText(noStake), QStringLiteral("-"));
    QCOMPARE(winRateText(noStake), QStringLiteral("100.0%"));
}

QTEST_GUILESS_MAIN(TestSimStats)
#include "tst_simstats.moc"
