/*
 * Checks the texts and numbers shown for lines, prices, match clocks, days and team names. Nearly
 * every test is a table: the _data slot lists inputs with exact results, and its partner passes a
 * row to the function and compares. Most of the functions are free and work from their arguments
 * alone; the price conversions are members of MarketStore, because they depend on the odds format
 * set there and, in one mode, on the book.
 */
#include "market/lines.h"
#include "market/marketstore.h"
#include "market/markettexts.h"

#include <QTest>

#include <limits>

using namespace lumo;

// Several slots have the same name as the free function they test. Inside the class the slot hides
// that function, so those calls are written with lumo:: in front and would not compile without it.
class TestMarketTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineText_data();
    void lineText();
    void numTextFixed2_data();
    void numTextFixed2();
    void lineSteps_data();
    void lineSteps();
    void convertPrice_data();
    void convertPrice();
    void oddsModeFollowsFormat();
    void matchClock_data();
    void matchClock();
    void dayDiff_data();
    void dayDiff();
    void teams_data();
    void teams();
};

// A line halfway between two half goals is shown as both of them: 0.75 becomes "0.5/1". Other
// lines are shown as one number. The split works on the size, and a minus sign is put in front
// once, so -0.75 gives "-0.5/1".
void TestMarketTexts::lineText_data()
{
    QTest::addColumn<double>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0";
    // Negative zero loses its sign here, but -0.25 keeps it in front of a zero half, as "-0/0.5",
    // because the sign belongs to the whole line.
    QTest::newRow("-0") << -0.0 << "0";
    QTest::newRow("0.25") << 0.25 << "0/0.5";
    QTest::newRow("-0.25") << -0.25 << "-0/0.5";
    QTest::newRow("0.5") << 0.5 << "0.5";
    QTest::newRow("-0.5") << -0.5 << "-0.5";
    QTest::newRow("0.75") << 0.75 << "0.5/1";
    QTest::newRow("-0.75") << -0.75 << "-0.5/1";
    QTest::newRow("1") << 1.0 << "1";
    QTest::newRow("-1") << -1.0 << "-1";
    QTest::newRow("-1.25") << -1.25 << "-1/1.5";
    QTest::newRow("2.25") << 2.25 << "2/2.5";
    QTest::newRow("2.5") << 2.5 << "2.5";
    QTest::newRow("2.75") << 2.75 << "2.5/3";
    QTest::newRow("3") << 3.0 << "3";
    // Off the quarter grid the halves are plain double arithmetic on the
    // value (0.3 - 0.25 is not 0.05), not derived from q.
    QTest::newRow("0.3 odd q") << 0.3 << "0.04999999999999999/0.55";
    // The nearest quarter to 0.1 is zero, an even count, so the value is shown unsplit. For 0.3 it
    // is one quarter, which is odd and causes the split.
    QTest::newRow("0.1 even q") << 0.1 << "0.1";
}

void TestMarketTexts::lineText()
{
    QFETCH(double, line);
    QFETCH(QString, text);
    QCOMPARE(lumo::lineText(line), text);
}

// Rounds to two decimals and then drops zeros at the end of the fraction, but not those of a whole
// number such as 10. 0.125 is exact in binary and rounds up; 1.005 is stored slightly below its
// written value and so falls to 1. Unlike a line text, a tiny negative keeps its sign as "-0".
void TestMarketTexts::numTextFixed2_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.5") << 1.5 << "1.5";
    QTest::newRow("2") << 2.0 << "2";
    QTest::newRow("10 keeps its zero") << 10.0 << "10";
    QTest::newRow("100.1") << 100.1 << "100.1";
    QTest::newRow("0.125 up") << 0.125 << "0.13";
    QTest::newRow("1.005 below") << 1.005 << "1";
    QTest::newRow("-0.004") << -0.004 << "-0";
    QTest::newRow("0") << 0.0 << "0";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NaN";
}

void TestMarketTexts::numTextFixed2()
{
    QFETCH(double, x);
    QFETCH(QString, text);
    QCOMPARE(lumo::numTextFixed2(x), text);
}

// Steps are quarters. The ou markets are compared with their sign, others by size: ah from -0.5 to
// -1 grows by 0.5, which is 2 steps, and a change from -0.75 to 0.75 is none. signedTo is what
// signedLine gives for the target under the same rule.
void TestMarketTexts::lineSteps_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("steps");
    QTest::addColumn<double>("signedTo");
    QTest::newRow("ah by size") << "ah" << -0.5 << -1.0 << 2.0 << 1.0;
    QTest::newRow("ah sign flip is no step") << "ah" << -0.75 << 0.75 << 0.0 << 0.75;
    QTest::newRow("ou down") << "ou" << 2.5 << 2.25 << -1.0 << 2.25;
    QTest::newRow("ou_ht keeps sign") << "ou_ht" << 0.0 << -1.5 << -6.0 << -1.5;
    QTest::newRow("half step rounds away") << "ah" << 0.0 << 0.125 << 1.0 << 0.125;
    QTest::newRow("negative half away") << "ou" << 0.0 << -0.125 << -1.0 << -0.125;
    // Market names are matched by case, so "Ou" falls under the rule by size and gives 2 instead
    // of -2.
    QTest::newRow("Ou is not ou") << "Ou" << 0.0 << -0.5 << 2.0 << 0.5;
}

void TestMarketTexts::lineSteps()
{
    QFETCH(QString, market);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, steps);
    QFETCH(double, signedTo);
    QCOMPARE(lumo::lineSteps(market, from, to), steps);
    QCOMPARE(lumo::signedLine(market, to), signedTo);
}

// Prices come in as decimal odds. "hk" takes off the stake, so 1.92 becomes 0.92. "my" does the
// same up to 1 and turns a higher result into its negative inverse: 2.25 gives 1.25 and then -1 /
// 1.25 = -0.8. The 1x2 and hh markets stay decimal in either format.
void TestMarketTexts::convertPrice_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("market");
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("shown");
    QTest::addColumn<QString>("text");
    QTest::newRow("hk") << "hk" << "ah" << 1.92 << 0.92 << "0.92";
    QTest::newRow("my above even") << "my" << "ah" << 2.25 << -0.8 << "-0.80";
    QTest::newRow("my at even stays") << "my" << "ah" << 2.0 << 1.0 << "1.00";
    QTest::newRow("my ou") << "my" << "ou" << 2.5 << -1.0 / 1.5 << "-0.67";
    QTest::newRow("my below even") << "my" << "ou_ht" << 1.8 << 0.8 << "0.80";
    QTest::newRow("below 1 negative hk") << "hk" << "ah" << 0.9 << 0.9 - 1.0 << "-0.10";
    QTest::newRow("1x2 decimal") << "my" << "1x2" << 3.1 << 3.1 << "3.10";
    QTest::newRow("1x2_ht decimal") << "hk" << "1x2_ht" << 2.0 << 2.0 << "2.00";
    QTest::newRow("hh decimal") << "my" << "hh" << 1.85 << 1.85 << "1.85";
    QTest::newRow("unknown mode is hk") << "xx" << "ah" << 2.5 << 1.5 << "1.50";
}

void TestMarketTexts::convertPrice()
{
    QFETCH(QString, format);
    QFETCH(QString, market);
    QFETCH(double, price);
    QFETCH(double, shown);
    QFETCH(QString, text);
    // Book "b" has no format of its own, so the store's setting decides.
    MarketStore store;
    store.oddsFormat = format;
    QCOMPARE(store.convertPrice(market, price, QStringLiteral("b")), shown);
    QCOMPARE(store.priceText(market, price, QStringLiteral("b")), text);
}

// The same price of 2.25 is shown under changing settings. With "hk" or "my" the store's format
// holds for every book; with "mix" a book's own entry is used, and a book without one falls back
// to "hk".
void TestMarketTexts::oddsModeFollowsFormat()
{
    MarketStore store;
    store.bookFormats.insert(QStringLiteral("A"), QStringLiteral("my"));
    // A per-book entry counts only in "mix".
    QCOMPARE(store.oddsModeFor(QStringLiteral("A")), QStringLiteral("hk"));
    QCOMPARE(store.priceText(QStringLiteral("ah"), 2.25, QStringLiteral("A")), QStringLiteral("1.25"));
    store.oddsFormat = QStringLiteral("my");
    QCOMPARE(store.oddsModeFor(QStringLiteral("B")), QStringLiteral("my"));
    store.oddsFormat = QStringLiteral("mix");
    QCOMPARE(store.oddsModeFor(QStringLiteral("A")), QStringLiteral("my"));
    QCOMPARE(store.oddsModeFor(QStringLiteral("B")), QStringLiteral("hk"));
    QCOMPARE(store.priceText(QStringLiteral("ah"), 2.25, QStringLiteral("A")), QStringLiteral("-0.80"));
    QCOMPARE(store.priceText(QStringLiteral("ah"), 2.25, QStringLiteral("B")), QStringLiteral("1.25"));
}

// The clock adds the time since the stamp to the minute received and stops at 45 in period 1 and
// at 90 in period 3. Period 2 stands at 45 and period 4 at 90. The text names the minute being
// played, one more than the full minutes: 8.0 reads "9'". At the cap it becomes "45+" or "90+".
void TestMarketTexts::matchClock_data()
{
    QTest::addColumn<double>("minute");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("clock");
    QTest::addColumn<QString>("text");
    const QList<double> p1{0, 0, 1}, p2{0, 0, 2}, p3{1, 0, 3}, p4{1, 1, 4};
    QTest::newRow("first half") << 30.0 << p1 << qint64(59999) << 30.0 + 59.999 / 60 << "31'";
    QTest::newRow("first half cap") << 44.5 << p1 << qint64(30000) << 45.0 << "45+";
    QTest::newRow("first half just below cap") << 44.0 << p1 << qint64(59999) << 44.0 + 59.999 / 60 << "45'";
    QTest::newRow("half time") << 45.0 << p2 << qint64(600000) << 45.0 << "中场";
    QTest::newRow("second half") << 89.0 << p3 << qint64(59000) << 89.0 + 59.0 / 60 << "90'";
    QTest::newRow("second half at 90") << 90.0 << p3 << qint64(0) << 90.0 << "90+";
    QTest::newRow("second half cap") << 88.0 << p3 << qint64(600000) << 90.0 << "90+";
    QTest::newRow("extra time") << 100.0 << p4 << qint64(0) << 90.0 << "加时";
    // The stamp lies two minutes ahead of now, so the clock runs back from 10 to 8 rather than
    // being held at the minute received.
    QTest::newRow("stamp in the future") << 10.0 << p1 << qint64(-120000) << 8.0 << "9'";
    QTest::newRow("not running") << 10.0 << QList<double>{0, 0, 0} << qint64(0) << 0.0 << "";
    QTest::newRow("period -1") << 10.0 << QList<double>{0, 0, -1} << qint64(0) << 0.0 << "";
    // The period is rounded before it is used, so 0.6 counts as period 1. With fewer than three
    // values there is no period, and the clock stays at 0 with no text.
    QTest::newRow("period rounds") << 10.0 << QList<double>{0, 0, 0.6} << qint64(0) << 10.0 << "11'";
    QTest::newRow("two values") << 30.0 << QList<double>{1, 0} << qint64(0) << 0.0 << "";
    // Whatever minute the feed sends, the texts stay in range (and the sums defined).
    QTest::newRow("NaN minute") << qQNaN() << p1 << qint64(0) << 0.0 << "1'";
    QTest::newRow("minute -1e300") << -1e300 << p3 << qint64(0) << 0.0 << "1'";
    QTest::newRow("minute 1e300") << 1e300 << p1 << qint64(0) << 45.0 << "45+";
    QTest::newRow("minute 1e18") << 1e18 << p3 << qint64(0) << 90.0 << "90+";
    QTest::newRow("negative minute") << -3.0 << p1 << qint64(0) << 0.0 << "1'";
}

void TestMarketTexts::matchClock()
{
    QFETCH(double, minute);
    QFETCH(QList<double>, values);
    QFETCH(qint64, elapsedMs);
    QFETCH(double, clock);
    QFETCH(QString, text);
    const qint64 stamp = 1797307200000;
    const LiveState s{minute, values, stamp};
    QCOMPARE(matchClockMinutes(s, stamp + elapsedMs), clock);
    QCOMPARE(s.minuteText(stamp + elapsedMs), text);
}

// A day runs from 04:00 UTC to the next 04:00, and the result is the difference between two such
// days. The kickoff is in seconds but now is in milliseconds. A kickoff 23 hours after at4 is
// still today, and one 24 hours after it is tomorrow.
void TestMarketTexts::dayDiff_data()
{
    QTest::addColumn<qint64>("kickoff");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("days");
    const qint64 at4 = 1797307200000; // 04:00:00 UTC
    QTest::newRow("03:59:59 same date is yesterday") << qint64(1797307199) << at4 << -1;
    QTest::newRow("04:00 same date is today") << qint64(1797307200) << at4 << 0;
    QTest::newRow("03:00 next date is today") << qint64(1797390000) << at4 << 0;
    QTest::newRow("04:00 next date is tomorrow") << qint64(1797393600) << at4 << 1;
    QTest::newRow("now before 04:00 sees the previous day")
        << qint64(1797307200) << at4 - 1 << 1;
    QTest::newRow("a week ahead") << qint64(1797307200 + 7 * 86400) << at4 << 7;
    // Kickoff 0 lies four hours before the first day boundary. Its day number must be floored to
    // -1; cutting toward zero would give 0 and report today.
    QTest::newRow("floors below zero") << qint64(0) << qint64(14400000) << -1;
}

void TestMarketTexts::dayDiff()
{
    QFETCH(qint64, kickoff);
    QFETCH(qint64, now);
    QFETCH(int, days);
    QCOMPARE(lumo::dayDiff(kickoff, now), days);
}

// The id is a date, the home team, " v " and the away team. The last " v " divides the names, so
// "A v B v C" gives "A v B" and "C". An id that does not fit this form is returned whole as the
// home team, with an empty away team.
void TestMarketTexts::teams_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("away");
    QTest::newRow("usual") << "03-14 Alder v Rovers" << "Alder" << "Rovers";
    QTest::newRow("greedy home") << "12-15 A v B v C" << "A v B" << "C";
    QTest::newRow("chinese") << "01-02 北京国安 v 上海申花" << "北京国安" << "上海申花";
    QTest::newRow("no date") << "Alder v Rovers" << "Alder v Rovers" << "";
    QTest::newRow("vs") << "03-14 Alder vs Rovers" << "03-14 Alder vs Rovers" << "";
    QTest::newRow("upper V") << "03-14 Alder V Rovers" << "03-14 Alder V Rovers" << "";
}

void TestMarketTexts::teams()
{
    QFETCH(QString, id);
    QFETCH(QString, home);
    QFETCH(QString, away);
    QCOMPARE(homeTeam(id), home);
    QCOMPARE(awayTeam(id), away);
}

QTEST_APPLESS_MAIN(TestMarketTexts)
#include "tst_markettexts.moc"
