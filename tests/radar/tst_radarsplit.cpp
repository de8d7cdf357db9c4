/*
 * Checks the money arithmetic behind two-way and three-way bets, from price conversion and stake
 * rounding up to complete splits with rebates and fees. In the table-driven tests a slot ending in
 * _data fills rows, and the slot of the same name runs once per row, calls a lumo function and
 * compares the outcome with numbers worked out in the row. Two plain tests cover impossible
 * three-way input and the choice of odds format. misCeilingHolds works differently: it sweeps a
 * grid of lines and prices and checks a relation between two functions instead of fixed results.
 * The tests share no members, so they do not depend on their order.
 */
#include "market/marketstore.h"
#include "radar/radarsplit.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace lumo;

namespace {

using Map = QVariantMap;
using Doubles = QList<double>;

// The tolerance is absolute, not relative, so callers choose it to suit the size of the amounts
// they compare. A NaN result fails as well, because the comparison with the tolerance is then
// false.
void compareNear(double actual, double expected, double tolerance = 1e-6)
{
    // A failed check returns from this helper, not from the test that called it. The test is
    // marked as failed but goes on with its remaining statements.
    QVERIFY2(std::fabs(actual - expected) <= tolerance,
             qPrintable(QStringLiteral("%1 differs from %2").arg(actual, 0, 'g', 17).arg(expected, 0, 'g', 17)));
}

// Compares position by position, so the order in which a test lists its result fields must match
// the order of the expected values in its rows.
void compareList(const Doubles& actual, const Doubles& expected, double tolerance)
{
    // Leaves before the loop when the lengths differ, which keeps expected.at(i) within range.
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i)
        compareNear(actual.at(i), expected.at(i), tolerance);
}

// Builds a full rule with neutral settings: stake 1000 fixed on A, ratios of 1, no rebates and no
// rounding. A row then names just the settings it is about.
Map misRule(const Map& over = {})
{
    Map r = {{"disp", "hk"},      {"stake", 1000.0}, {"fixedMode", "A"},  {"ratioA", 1.0},
             {"ratioB", 1.0},     {"rebA", 0.0},     {"rebB", 0.0},       {"calculatorPercent", false},
             {"roundBase", 0.0},  {"roundMode", "round"}};
    // insert replaces the value of an existing key, so an override wins over the default above.
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

} // namespace

// QtTest finds the private slots through the meta object and pairs a test with its data by name:
// prices() reads the rows of prices_data(). Renaming one of a pair without the other leaves the
// test without its rows.
class TestRadarSplit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void prices_data();
    void prices();
    void asianResult_data();
    void asianResult();
    void roundStake_data();
    void roundStake();
    void dashSplit_data();
    void dashSplit();
    void misSplit_data();
    void misSplit();
    void misCeilingHolds_data();
    void misCeilingHolds();
    void euSplit_data();
    void euSplit();
    void euSplitImpossible();
    void oddsFormatPerBook();
};

// One table serves five functions: "what" selects the function, and b and mode are fillers where
// that function takes no such argument. The row operator asserts that a value has its column's
// type, so a double needs 0.0 and not 0.
void TestRadarSplit::prices_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("expected");

    // round2: the Hong Kong price of a quote of 1.90 is 0.8999..., which must count as 0.90.
    QTest::newRow("round2 just below a hundredth") << "round2" << 1.90 - 1 << 0.0 << "" << 0.90;
    QTest::newRow("round2 down") << "round2" << 0.894 << 0.0 << "" << 0.89;
    QTest::newRow("round2 half away from zero") << "round2" << -0.125 << 0.0 << "" << -0.13;
    QTest::newRow("malay shown") << "display" << 1.25 << 0.0 << "my" << -0.8;
    // -1 / 1.3 is -0.769..., shown as -0.77; the row above divides evenly and would not reveal
    // missing rounding.
    QTest::newRow("malay rounded") << "display" << 1.3 << 0.0 << "my" << -0.77;
    QTest::newRow("malay at 1 stays") << "display" << 1.0 << 0.0 << "my" << 1.0;
    QTest::newRow("hong kong stays") << "display" << 1.25 << 0.0 << "hk" << 1.25;
    QTest::newRow("mix stays") << "display" << 1.25 << 0.0 << "mix" << 1.25;
    // A negative Malay price states what one unit loses, so at -0.8 the unit wins 1 and loses 0.8.
    // A positive price is the reverse: it is the win, and the loss is 1.
    QTest::newRow("win unit malay") << "win" << -0.8 << 0.0 << "" << 1.0;
    QTest::newRow("win unit hk") << "win" << 0.95 << 0.0 << "" << 0.95;
    QTest::newRow("loss unit malay") << "loss" << -0.8 << 0.0 << "" << 0.8;
    QTest::newRow("loss unit hk") << "loss" << 0.95 << 0.0 << "" << 1.0;
    QTest::newRow("total add") << "total" << 0.95 << 0.98 << "add" << 1.93;
    QTest::newRow("total other mode adds") << "total" << 0.95 << 0.95 << "" << 1.90;
    QTest::newRow("total mul rounds the product") << "total" << 0.95 << 0.95 << "mul" << 1.90;
    // The negative price is turned back into its Hong Kong value before adding: 1 / 0.8 = 1.25,
    // and 1.25 + 0.95 = 2.20.
    QTest::newRow("total of a malay price") << "total" << -0.8 << 0.95 << "add" << 2.20;
    // 0.954 becomes 0.95 twice, giving 1.90. Adding first would give 1.908, which rounds to 1.91.
    QTest::newRow("total rounds each price first") << "total" << 0.954 << 0.954 << "add" << 1.90;
}

void TestRadarSplit::prices()
{
    QFETCH(QString, what);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(QString, mode);
    QFETCH(double, expected);
    double actual = 0;
    // The last branch takes any other word as a total, so a misspelled "what" in a row would run
    // pairTotal without a warning.
    if (what == "round2")
        actual = round2(a);
    else if (what == "display")
        actual = displayWater(mode, a);
    else if (what == "win")
        actual = winUnit(a);
    else if (what == "loss")
        actual = lossUnit(a);
    else
        actual = pairTotal(a, b, mode);
    compareNear(actual, expected, 1e-12);
}

// h is the handicap on the backed side and d its goal difference. The result is profit per unit
// staked at the price 0.9 that the test passes: 0.9 for a win, 0 for a returned stake and -1 for a
// loss.
void TestRadarSplit::asianResult_data()
{
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("d");
    QTest::addColumn<double>("expected");

    // A quarter line is two half bets on the lines a quarter to either side. For -0.25 these are
    // 0, which pushes on a draw, and -0.5, which loses: (0 - 1) / 2 = -0.5.
    QTest::newRow("quarter below, draw: half lost") << -0.25 << 0.0 << -0.5;
    QTest::newRow("quarter below, win by one") << -0.25 << 1.0 << 0.9;
    // The halves stand on -0.5 and -1. A win by one wins the first and pushes on the second: (0.9
    // + 0) / 2 = 0.45.
    QTest::newRow("three quarters, win by one: half won") << -0.75 << 1.0 << 0.45;
    QTest::newRow("level, draw: stake back") << 0.0 << 0.0 << 0.0;
    QTest::newRow("plus half, lose by one") << 0.5 << -1.0 << -1.0;
    QTest::newRow("plus quarter, draw: half won") << 0.25 << 0.0 << 0.45;
    QTest::newRow("whole line pushes") << -1.0 << 1.0 << 0.0;
    QTest::newRow("huge line is whole") << 1e300 << 0.0 << 0.9;
    // Off the grid: an eighth counts as a quarter line, half on each neighbour.
    QTest::newRow("an eighth, draw") << 0.125 << 0.0 << -0.05;
    // The halves lie at 0.125 and -0.375, so a draw wins one and loses the other: (0.9 - 1) / 2 =
    // -0.05. The row above has 0.375 and -0.125 and ends the same way.
    QTest::newRow("minus an eighth, draw") << -0.125 << 0.0 << -0.05;
    QTest::newRow("not a number loses") << std::nan("") << 0.0 << -1.0;
}

void TestRadarSplit::asianResult()
{
    QFETCH(double, h);
    QFETCH(double, d);
    QFETCH(double, expected);
    // The namespace prefix is needed: inside this member function the plain name finds the test
    // slot, which takes no arguments.
    compareNear(lumo::asianResult(h, d, 0.9), expected, 1e-12);
}

// The modes differ in how they treat the quotient x / unit: 1234 / 100 = 12.34 goes to 13 with
// ceil and to 12 with floor, and the result is multiplied back by the unit.
void TestRadarSplit::roundStake_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("unit");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("expected");

    QTest::newRow("ceil") << 1234.0 << 100.0 << "ceil" << 1300.0;
    QTest::newRow("floor") << 1234.0 << 100.0 << "floor" << 1200.0;
    QTest::newRow("round half up") << 1250.0 << 100.0 << "round" << 1300.0;
    // 12.5 lies midway between 12 and 13 and goes to the even 12; 13.5 in the next row goes to the
    // even 14. Both rows are needed, since either alone would also fit a mode that simply sends
    // halves down or up.
    QTest::newRow("bankers half to even, down") << 1250.0 << 100.0 << "bankers" << 1200.0;
    QTest::newRow("bankers half to even, up") << 1350.0 << 100.0 << "bankers" << 1400.0;
    QTest::newRow("bankers off the half rounds") << 1260.0 << 100.0 << "bankers" << 1300.0;
    QTest::newRow("bankers negative half") << -1350.0 << 100.0 << "bankers" << -1400.0;
    QTest::newRow("round negative half away from zero") << -1250.0 << 100.0 << "round" << -1300.0;
    // Mode names are case sensitive. "Ceil" falls back to ordinary rounding; 1250 gives 1300 under
    // either reading, so this row does not tell the two apart.
    QTest::newRow("unknown mode rounds") << 1250.0 << 100.0 << "Ceil" << 1300.0;
    // A unit of zero or less switches rounding off, which also avoids a division by zero.
    QTest::newRow("unit 0 keeps") << 1234.5 << 0.0 << "ceil" << 1234.5;
    QTest::newRow("negative unit keeps") << 1234.5 << -10.0 << "round" << 1234.5;
    QTest::newRow("infinite keeps") << std::numeric_limits<double>::infinity() << 100.0 << "ceil"
                                    << std::numeric_limits<double>::infinity();
}

void TestRadarSplit::roundStake()
{
    QFETCH(double, x);
    QFETCH(double, unit);
    QFETCH(QString, mode);
    QFETCH(double, expected);
    QCOMPARE(lumo::roundStake(x, unit, mode), expected);
}

// "amount" is the stake on the side named by fixSide; the other stake is computed so that both
// outcomes give the same result before rounding. A scaled stake is the stake times its ratio, and
// the win and loss figures are worked from the scaled stakes.
void TestRadarSplit::dashSplit_data()
{
    QTest::addColumn<double>("priceA");
    QTest::addColumn<double>("priceB");
    QTest::addColumn<QString>("fixSide");
    QTest::addColumn<double>("amount");
    QTest::addColumn<Doubles>("ratiosAndRebates"); // ratioA, ratioB, rebA, rebB
    QTest::addColumn<int>("round");
    QTest::addColumn<Doubles>("expected"); // stakeA, stakeB, scaledA, scaledB, rebateA, rebateB, winA, winB

    // Whichever side wins, 1000 * 0.95 - 1000 = -50: two prices that add up to less than 2 cost
    // money even when balanced.
    QTest::newRow("even prices") << 0.95 << 0.95 << "A" << 1000.0 << Doubles{1, 1, 0, 0} << 0
                                 << Doubles{1000, 1000, 1000, 1000, 0, 0, -50, -50};
    // Both rebates are paid whatever the outcome, so each result rises by 10 + 10, from -50 to
    // -30.
    QTest::newRow("one percent rebates") << 0.95 << 0.95 << "A" << 1000.0 << Doubles{1, 1, 0.01, 0.01} << 0
                                         << Doubles{1000, 1000, 1000, 1000, 10, 10, -30, -30};
    // The given 1234.5 stays as entered and the computed stake alone goes to the nearest 10, here
    // 1230. That unbalances the results: 617.25 - 1230 = -612.75 and 615 - 1234.5 = -619.5.
    QTest::newRow("computed stake rounds down") << 0.5 << 0.5 << "A" << 1234.5 << Doubles{1, 1, 0, 0} << 10
                                                << Doubles{1234.5, 1230, 1234.5, 1230, 0, 0, -612.75, -619.5};
    QTest::newRow("computed stake rounds half up") << 0.5 << 0.5 << "A" << 1235.0 << Doubles{1, 1, 0, 0} << 10
                                                   << Doubles{1235, 1240, 1235, 1240, 0, 0, -622.5, -615};
    QTest::newRow("no rounding") << 0.5 << 0.5 << "A" << 1234.5 << Doubles{1, 1, 0, 0} << 0
                                 << Doubles{1234.5, 1234.5, 1234.5, 1234.5, 0, 0, -617.25, -617.25};
    // Malay -0.8: a unit wins 1 and loses 0.8, so both results come out alike.
    QTest::newRow("malay leg") << -0.8 << 0.95 << "A" << 1000.0 << Doubles{1, 1, 0, 0} << 0
                               << Doubles{1000, 1800 / 1.95, 1000, 1800 / 1.95, 0, 0, 1000 - 1800 / 1.95,
                                          1800 / 1.95 * 0.95 - 800};
    // B's 1000 counts as 500 at ratio 0.5. A must count as 500 * 2 / 1.9 = 526.32 to balance it,
    // and dividing by A's ratio of 2 gives a stake of 263.16.
    QTest::newRow("fixed B with ratios") << 0.9 << 1.0 << "B" << 1000.0 << Doubles{2, 0.5, 0, 0} << 0
                                         << Doubles{1000 * 0.5 * 2 / 1.9 / 2, 1000, 1000 * 0.5 * 2 / 1.9, 500, 0, 0,
                                                    1000 * 0.5 * 2 / 1.9 * 0.9 - 500, 500 - 1000 * 0.5 * 2 / 1.9};
    // Unusable input yields plain zeros and not NaN, so a caller can add or display the result.
    QTest::newRow("bad ratios and amount") << 0.95 << 0.95 << "A" << -5.0 << Doubles{0, std::nan(""), 0, 0} << 0
                                           << Doubles{0, 0, 0, 0, 0, 0, 0, 0};
}

void TestRadarSplit::dashSplit()
{
    QFETCH(double, priceA);
    QFETCH(double, priceB);
    QFETCH(QString, fixSide);
    QFETCH(double, amount);
    QFETCH(Doubles, ratiosAndRebates);
    QFETCH(int, round);
    QFETCH(Doubles, expected);
    DashSplitParams p;
    p.ratioA = ratiosAndRebates.at(0);
    p.ratioB = ratiosAndRebates.at(1);
    p.rebA = ratiosAndRebates.at(2);
    p.rebB = ratiosAndRebates.at(3);
    p.fixSide = fixSide;
    p.amount = amount;
    p.round = round;
    const DashSplit s = dashStakeSplit(priceA, priceB, p);
    // The order here repeats the one noted beside the "expected" column; change the two together.
    compareList({s.stakeA, s.stakeB, s.scaledA, s.scaledB, s.rebateA, s.rebateB, s.winA, s.winB}, expected, 1e-9);
}

// For handicaps both lines are given from the home side, so B backs the away team at the opposite
// of lineB. "worst" and "best" are the lowest and highest total profit over the possible scores.
void TestRadarSplit::misSplit_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<Doubles>("legs"); // lineA, priceA, lineB, priceB
    QTest::addColumn<Map>("rule");
    QTest::addColumn<Doubles>("expected"); // stakeA, stakeB, worst, best

    // Over 2.5 against under 2.75. Both candidate ratios net 0 at their
    // extreme; on the tie the later one (B = A) is taken.
    QTest::newRow("total, quarter under") << "ou" << Doubles{2.5, 0.9, 2.75, 1.0} << misRule()
                                          << Doubles{1000, 1000, -100, 400};
    // Home -0.25 against away +0.5 (home line -0.5).
    QTest::newRow("handicap, quarter home") << "ah" << Doubles{-0.25, 0.95, -0.5, 1.0} << misRule()
                                            << Doubles{1000, 1000, -50, 500};
    // Here the fixed stake is rounded too, unlike the given amount in dashSplit: 1000 becomes 900
    // on both sides. A home win gives 855 - 900 = -45, and a draw gives -450 + 900 = 450.
    QTest::newRow("handicap, floored to 300") << "ah"
                                              << Doubles{-0.25, 0.95, -0.5, 1.0}
                                              << misRule({{"roundBase", 300.0}, {"roundMode", "floor"}})
                                              << Doubles{900, 900, -45, 450};
    // Rebates as fractions: the first ratio (B twice A) beats the second.
    QTest::newRow("rebates as fractions") << "ah" << Doubles{-0.5, 0.75, -0.5, 0.5}
                                          << misRule({{"rebA", 0.25}, {"rebB", 0.5}}) << Doubles{1000, 2000, 0, 1250};
    // With the flag set, 25 and 50 are read as 0.25 and 0.5, so the result equals that of the row
    // above. The flag is the integer 1 to show that it need not be stored as a boolean.
    QTest::newRow("rebates in percent, flag as number") << "ah" << Doubles{-0.5, 0.75, -0.5, 0.5}
                                                        << misRule({{"rebA", 25}, {"rebB", 50}, {"calculatorPercent", 1}})
                                                        << Doubles{1000, 2000, 0, 1250};
    // With B fixed the second ratio does better and A's stake follows from it.
    QTest::newRow("rebates, B fixed") << "ah_ht" << Doubles{-0.5, 0.75, -0.5, 0.5}
                                      << misRule({{"rebA", 0.25}, {"rebB", 0.5}, {"fixedMode", "B"}})
                                      << Doubles{4000.0 / 3, 1000, 0, 2500.0 / 3};
    // Malay money math: Hong Kong 1.25 is -0.8 (wins 1, loses 0.8).
    QTest::newRow("malay units") << "ah" << Doubles{-0.5, 1.25, -0.5, 1.0} << misRule({{"disp", "my"}})
                                 << Doubles{1000, 800, 0, 200};
    // No Malay conversion takes place: a home win gives 1250 - 1000 = 250 and any other score
    // gives -1000 + 1000 = 0. The same prices under "my" need 800 on B.
    QTest::newRow("mix uses hong kong") << "ah" << Doubles{-0.5, 1.25, -0.5, 1.0} << misRule({{"disp", "mix"}})
                                        << Doubles{1000, 1000, 0, 250};
    QTest::newRow("stake 0") << "ah" << Doubles{-0.5, 0.9, -0.5, 0.9} << misRule({{"stake", 0}})
                             << Doubles{0, 0, 0, 0};
    QTest::newRow("ratio 0") << "ah" << Doubles{-0.5, 0.9, -0.5, 0.9} << misRule({{"ratioB", 0}})
                             << Doubles{0, 0, 0, 0};
    QTest::newRow("line not a number") << "ah" << Doubles{std::nan(""), 0.9, -0.5, 0.9} << misRule()
                                       << Doubles{0, 0, 0, 0};
}

void TestRadarSplit::misSplit()
{
    QFETCH(QString, market);
    QFETCH(Doubles, legs);
    QFETCH(Map, rule);
    QFETCH(Doubles, expected);
    const MisSplit s = misStakeSplit(market, legs.at(0), legs.at(1), legs.at(2), legs.at(3), rule);
    compareList({s.stakeA, s.stakeB, s.worst, s.best}, expected, 1e-9);
}

// Fees and rebates are fractions per leg in the order home, draw, away, and an empty list means
// none. The total to spread is the 1000 passed by euSplit().
void TestRadarSplit::euSplit_data()
{
    QTest::addColumn<Doubles>("odds");
    QTest::addColumn<Map>("rule");
    QTest::addColumn<Doubles>("fees");
    QTest::addColumn<Doubles>("rebates");
    QTest::addColumn<Doubles>("stakes");
    QTest::addColumn<Doubles>("profits");
    QTest::addColumn<double>("cost");

    // The inverse odds add up to 1.0357, so 1000 buys a payout of 965.52 whatever the outcome, a
    // loss of 34.48. Each leg takes a share proportional to its inverse odds.
    const Doubles odds = {2, 3.5, 4};
    const double inv = 0.5 + 1 / 3.5 + 0.25;
    const double even = 1000 / inv; // the payout of every leg
    QTest::newRow("equal payouts") << odds << Map{} << Doubles{} << Doubles{}
                                   << Doubles{500 / inv, 1000 / 3.5 / inv, 250 / inv}
                                   << Doubles{even - 1000, even - 1000, even - 1000} << 1000.0;
    // The equal shares 482.76, 275.86 and 241.38 go to 480, 280 and 240. They still add up to
    // 1000, but the payouts are now 960, 980 and 960.
    QTest::newRow("rounded to 10") << odds << Map{{"roundBase", 10}, {"roundMode", "round"}} << Doubles{}
                                   << Doubles{} << Doubles{480, 280, 240} << Doubles{-40, -20, -40} << 1000.0;
    // With 500 tied to the home leg, the other two share the remaining 500 in their old
    // proportion. They had 517.24 together, so k is about 0.967.
    const double k = 500 / (1000 / 3.5 / inv + 250 / inv);
    QTest::newRow("home fixed, total first")
        << odds << Map{{"fixSide", "H"}, {"fixAmt", 500}, {"prio", "bank"}} << Doubles{} << Doubles{}
        << Doubles{500, k * 1000 / 3.5 / inv, k * 250 / inv}
        << Doubles{1000 - 1000, k * 1000 / inv - 1000, k * 1000 / inv - 1000} << 1000.0;
    // With "fixed" the total gives way instead: 500 at odds of 2 pays 1000, the other legs are
    // sized to pay 1000 as well, and the cost grows to 1035.71.
    QTest::newRow("home fixed first") << odds << Map{{"fixSide", "H"}, {"fixAmt", 500}, {"prio", "fixed"}}
                                      << Doubles{} << Doubles{} << Doubles{500, 1000 / 3.5, 250}
                                      << Doubles{250 - 1000 / 3.5, 250 - 1000 / 3.5, 250 - 1000 / 3.5}
                                      << 750 + 1000 / 3.5;
    // The away leg is fixed, so the draw takes up the rounding.
    QTest::newRow("balanced by the draw")
        << odds << Map{{"fixSide", "A"}, {"fixAmt", 250}, {"roundBase", 100}, {"roundMode", "floor"}, {"balance", true}}
        << Doubles{} << Doubles{} << Doubles{400, 400, 200} << Doubles{-200, 400, -200} << 1000.0;
    // The first two legs are floored to 400 and 200, and the away leg takes what is left of 1000,
    // which is 400. The flag is given as text here, so both spellings must switch balancing on.
    QTest::newRow("balanced by the away leg")
        << odds << Map{{"roundBase", 100}, {"roundMode", "floor"}, {"balance", "true"}} << Doubles{} << Doubles{}
        << Doubles{400, 200, 400} << Doubles{-200, -300, 600} << 1000.0;
    // Fees add to the cost: 4.8 + 4.8 on stakes of 1000 makes 1009.6. The rebate of 2.4 is not
    // taken off the cost but added to the profit of every leg.
    QTest::newRow("fees and rebates") << odds << Map{{"roundBase", 10}} << Doubles{0.01, 0, 0.02}
                                      << Doubles{0.005, 0, 0} << Doubles{480, 280, 240}
                                      << Doubles{960 - 1009.6 + 2.4, 980 - 1009.6 + 2.4, 960 - 1009.6 + 2.4} << 1009.6;
}

void TestRadarSplit::euSplit()
{
    QFETCH(Doubles, odds);
    QFETCH(Map, rule);
    QFETCH(Doubles, fees);
    QFETCH(Doubles, rebates);
    QFETCH(Doubles, stakes);
    QFETCH(Doubles, profits);
    QFETCH(double, cost);
    const EuSplit s = euStakeSplit(odds, 1000, rule, fees, rebates);
    compareList(s.stakes, stakes, 1e-6);
    compareList(s.profits, profits, 1e-6);
    Doubles payouts;
    // Builds the expected payouts from the row's own lists, which have three entries, so a result
    // that is too short cannot cause an index out of range here. Payouts are gross: stake times
    // odds, without rebates.
    for (qsizetype i = 0; i < 3; ++i)
        payouts.append(stakes.at(i) * odds.at(i));
    compareList(s.payouts, payouts, 1e-6);
    compareNear(s.cost, cost);
    compareNear(s.worst, *std::min_element(profits.cbegin(), profits.cend()));
    compareNear(s.best, *std::max_element(profits.cbegin(), profits.cend()));
}

void TestRadarSplit::euSplitImpossible()
{
    // The wrong number of odds gives empty lists, whereas three odds of which one is unusable give
    // lists of three zeros. Callers can thus index the legs whenever they passed three odds.
    const EuSplit two = euStakeSplit({2, 3}, 1000, {}, {}, {});
    QVERIFY(two.stakes.isEmpty() && two.payouts.isEmpty() && two.profits.isEmpty());
    QCOMPARE(two.cost, 0.0);
    // A bad odds, or a balancing leg left with nothing: three zeros.
    const Map balance = {{"balance", true}, {"roundBase", 1000}, {"roundMode", "ceil"}};
    // In the last case ceil lifts the home and draw stakes to 1000 each, which leaves the away leg
    // 1000 - 2000, below zero.
    for (const auto& [odds, rule] : {std::pair{Doubles{2, 1.0, 4}, Map{}}, std::pair{Doubles{2, std::nan(""), 4}, Map{}},
                                     std::pair{Doubles{2, 3.5, 4}, balance}}) {
        const EuSplit zero = euStakeSplit(odds, 1000, rule, {}, {});
        QCOMPARE(zero.stakes, Doubles(3, 0.0));
        QCOMPARE(zero.profits, Doubles(3, 0.0));
        QCOMPARE(zero.cost, 0.0);
        QCOMPARE(zero.worst, 0.0);
        QCOMPARE(zero.best, 0.0);
    }
}

// Under "mix" a book's own format comes first, then the format of the store, and "hk" if that is
// not "my". Another display choice overrides the book.
void TestRadarSplit::oddsFormatPerBook()
{
    MarketStore store;
    store.oddsFormat = QStringLiteral("mix");
    store.bookFormats.insert(QStringLiteral("b1"), QStringLiteral("my"));
    QCOMPARE(oddsFormatFor(store, "mix", "b1"), QStringLiteral("my"));
    QCOMPARE(oddsFormatFor(store, "mix", "b2"), QStringLiteral("hk"));
    QCOMPARE(oddsFormatFor(store, "my", "b2"), QStringLiteral("my"));
    QCOMPARE(oddsFormatFor(store, "hk", "b1"), QStringLiteral("hk"));
    // The comparison is case sensitive: "MY" counts as an unknown format and reads as "hk", even
    // for a book set to "my".
    QCOMPARE(oddsFormatFor(store, "MY", "b1"), QStringLiteral("hk"));
    store.oddsFormat = QStringLiteral("my");
    QCOMPARE(oddsFormatFor(store, "mix", "b2"), QStringLiteral("my"));
}

void TestRadarSplit::misCeilingHolds_data()
{
    QTest::addColumn<QVariantMap>("rule");
    const QVariantMap base = {{"stake", 1000}, {"ratioA", 1}, {"ratioB", 1}, {"disp", "hk"}};
    const auto with = [&base](const QVariantMap& over) {
        QVariantMap r = base;
        for (auto it = over.cbegin(); it != over.cend(); ++it)
            r.insert(it.key(), it.value());
        return r;
    };
    QTest::newRow("plain") << base;
    QTest::newRow("malay units") << with({{"disp", "my"}});
    QTest::newRow("ratios and rebates") << with({{"ratioA", 0.8}, {"ratioB", 1.3}, {"rebA", 1.5}, {"rebB", 0.5},
                                                 {"calculatorPercent", true}});
    QTest::newRow("fixed B, rounded") << with({{"fixedMode", "B"}, {"roundBase", 50}, {"roundMode", "ceil"}});
}

// The ceiling lets a scan skip pairs unsplit: no split may ever beat it, or
// hits would be lost.
void TestRadarSplit::misCeilingHolds()
{
    QFETCH(QVariantMap, rule);
    // Parses the map once per row; the loops below then reuse the parsed values for thousands of
    // splits.
    const MisSplitParams params = MisSplitParams::from(rule);
    const QList<double> prices = {0.05, 0.5, 0.8, 0.95, 1.0, 1.08, 1.3, 2.4};
    int bounded = 0;
    for (const bool ou : {false, true}) {
        // Steps of 0.25 are exact in binary, so the loop reaches 3 without drift. Totals start at
        // 0.25 and handicaps at -2.
        for (double lineA = ou ? 0.25 : -2; lineA <= 3; lineA += 0.25) {
            for (double gap = 0; gap <= 1.5; gap += 0.25) {
                // The gap opens in the direction that lets both bets win on some scores: an under
                // line above the over line, or more goals given to the away side.
                const double lineB = ou ? lineA + gap : lineA - gap;
                for (const double a : prices) {
                    for (const double b : prices) {
                        const MisSplit s = misStakeSplit(ou, lineA, a, lineB, b, params);
                        const auto ceiling = misRateCeiling(ou, lineA, a, lineB, b, params);
                        // Without a ceiling there is nothing to compare, and the stakes must be
                        // positive because the rate divides by their sum.
                        if (!ceiling || !(s.stakeA > 0 && s.stakeB > 0))
                            continue;
                        ++bounded;
                        const double rate = s.worst / (s.stakeA + s.stakeB);
                        QVERIFY2(rate <= *ceiling + 1e-12,
                                 qPrintable(QStringLiteral("%1 %2@%3 %4@%5: %6 > %7")
                                                .arg(ou ? "ou" : "ah")
                                                .arg(lineA)
                                                .arg(a)
                                                .arg(lineB)
                                                .arg(b)
                                                .arg(rate)
                                                .arg(*ceiling)));
                    }
                }
            }
        }
    }
    // Guards against an empty pass: if nearly all pairs were skipped above, the loops would
    // succeed without having checked anything. The grid has 14784 pairs.
    QVERIFY(bounded > 1000);
    // Overs at 0.25 or below have no whole loss to bound them.
    QVERIFY(!misRateCeiling(true, 0.25, 0.9, 0.5, 0.9, params));
}

// Runs the class without creating an application object, which suffices as these tests need no
// event loop.
QTEST_APPLESS_MAIN(TestRadarSplit)
#include "tst_radarsplit.moc"
