/*
 * Checks the steps between a history reply and what the user reads, without a server or a window:
 * JSON is parsed into time-ordered points, the points become chart series or rows of the change
 * table, and request paths are built for a match. Where a test has a `_data` partner, the partner
 * fills in inputs and expected values, and the test body runs once for each row. The table tests
 * push points through setContent and read cells back by row and column. Their column numbers
 * depend on the bookmaker argument: naming one removes the bookmaker column and moves the others
 * left.
 */
#include "market/marketstore.h"
#include "ui/match/changetablemodel.h"
#include "ui/match/histpoint.h"
#include "ui/match/requestpaths.h"

#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>

using namespace lumo;

namespace {

// The date prefix and the " v " matter: the handicap headings are cut out of this id and must come
// out as "Alder" and "Brook".
const QString kMatch = QStringLiteral("05-01 Alder v Brook");

HistPoint point(const QString& b, qint64 t, double l, const QList<double>& p)
{
    return HistPoint{b, t, l, p};
}

// The change table's rows as texts, colours and bold flags.
struct Table
{
    // Must stay declared before the model, whose initialiser takes its address. Members are built
    // in this order and destroyed in reverse, so the model never outlives its store.
    MarketStore store;
    ChangeTableModel model{&store};

    // An index outside the table reads as an empty string, just like an empty cell, so a test that
    // expects empty text should also check rowCount().
    QString text(int row, int column) const { return model.index(row, column).data().toString(); }
    // A cell without a foreground gives an invalid QColor, which equals QColor(). The tests use
    // that value to mean "no colour".
    QColor colour(int row, int column) const { return model.index(row, column).data(Qt::ForegroundRole).value<QColor>(); }
    bool bold(int row, int column) const
    {
        return model.index(row, column).data(Qt::FontRole).value<QFont>().weight() == QFont::Bold;
    }
};

} // namespace

// A test function has to be declared under the private slots to be run. A `_data` slot is not a
// test itself: it is called before the slot of the same name without the suffix.
class TestHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsePoint_data();
    void parsePoint();
    void parseReply_data();
    void parseReply();
    void series();
    void arrows_data();
    void arrows();
    void columns_data();
    void columns();
    void requestPaths();

    void changeRowsOrderAndPredecessors();
    void changeRowColours_data();
    void changeRowColours();
    void scoreAndRedCards_data();
    void scoreAndRedCards();
    void shortPointAndLabels();
};

void TestHistory::parsePoint_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("b");
    QTest::addColumn<qint64>("t");
    QTest::addColumn<double>("l");
    QTest::addColumn<QList<double>>("p");

    // Times are milliseconds read through a JSON double. 1700000000123 is far below 2^53, so it
    // arrives exact to the last digit.
    QTest::newRow("all fields") << QByteArray(R"({"b":"皇冠","t":1700000000123,"l":-0.25,"p":[1.9,1.95]})")
                                << QStringLiteral("皇冠") << qint64(1700000000123) << -0.25 << QList<double>{1.9, 1.95};
    QTest::newRow("numeric b is its text") << QByteArray(R"({"b":3,"t":5,"p":[2]})") << QStringLiteral("3")
                                           << qint64(5) << 0.0 << QList<double>{2};
    QTest::newRow("nothing given") << QByteArray("{}") << QString() << qint64(0) << 0.0 << QList<double>{};
    // Text is not converted: "12" as a time and "x" as a line both read 0, the same as a missing
    // key.
    QTest::newRow("null b, text t") << QByteArray(R"({"b":null,"t":"12","l":"x"})") << QString() << qint64(0)
                                    << 0.0 << QList<double>{};
    // Truncation goes toward zero, so -1999.9 gives -1999; rounding down would give -2000.
    QTest::newRow("fractional t truncated") << QByteArray(R"({"t":-1999.9})") << QString() << qint64(-1999) << 0.0
                                            << QList<double>{};
    // Converting a double that does not fit in qint64 is undefined in C++, so the value has to be
    // limited first. The limit lies just under the type's maximum of about 9.223e18.
    QTest::newRow("absurd t clamped") << QByteArray(R"({"t":1e300})") << QString() << qint64(9200000000000000000LL)
                                      << 0.0 << QList<double>{};
    // An unreadable price becomes 0 but keeps its place. If it were dropped, 2.5 would slide from
    // the third column into the first.
    QTest::newRow("bad prices read 0") << QByteArray(R"({"p":["1.9",null,2.5,{}]})") << QString() << qint64(0) << 0.0
                                       << QList<double>{0, 0, 2.5, 0};
    QTest::newRow("p not an array") << QByteArray(R"({"p":1.9})") << QString() << qint64(0) << 0.0 << QList<double>{};
}

void TestHistory::parsePoint()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, b);
    QFETCH(qint64, t);
    QFETCH(double, l);
    QFETCH(QList<double>, p);
    const HistPoint point = HistPoint::fromJson(QJsonDocument::fromJson(json).object());
    QCOMPARE(point.b, b);
    QCOMPARE(point.t, t);
    QCOMPARE(point.l, l);
    QCOMPARE(point.p, p);
}

void TestHistory::parseReply_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("order"); // b of each point, as parsed

    QTest::newRow("no points") << QByteArray(R"({"items":[]})") << QStringList{};
    QTest::newRow("points not an array") << QByteArray(R"({"points":{"b":"x"}})") << QStringList{};
    QTest::newRow("non-objects skipped")
        << QByteArray(R"({"points":[1,"a",null,[],{"b":"x","t":1}]})") << QStringList{QStringLiteral("x")};
    QTest::newRow("sorted by time")
        << QByteArray(R"({"points":[{"b":"c","t":30},{"b":"a","t":10},{"b":"b","t":20}]})")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // Needs a stable sort. The three points at t=10 are named so that a tie broken by name (x1,
    // x2, x3) or a reversed one (x3, x1, x2) would show. The change table depends on this order to
    // decide which of two equal-time points came first.
    QTest::newRow("equal times keep the server's order")
        << QByteArray(R"({"points":[{"b":"late","t":50},{"b":"x2","t":10},{"b":"x1","t":10},{"b":"x3","t":10},{"b":"first","t":5}]})")
        << QStringList{QStringLiteral("first"), QStringLiteral("x2"), QStringLiteral("x1"), QStringLiteral("x3"),
                       QStringLiteral("late")};
}

void TestHistory::parseReply()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, order);
    QStringList got;
    for (const HistPoint& p : parseHistoryPoints(QJsonDocument::fromJson(json).object()))
        got << p.b;
    QCOMPARE(got, order);
}

void TestHistory::series()
{
    const QList<HistPoint> points = {
        point(QStringLiteral("a"), 1000, 0, {1.9, 2.0}),
        point(QStringLiteral("b"), 2000, 0, {1.8}), // short: adds to the first series only
        point(QStringLiteral("a"), 3500, 0, {1.7, 2.2}),
    };
    // Stands in for the conversion to the display format; doubling makes it visible that the
    // function was applied to each price.
    const auto twice = [](double v) { return v * 2; };

    const QList<QList<QPointF>> all = historySeries(points, QString(), 2, twice);
    QCOMPARE(all.size(), 2);
    // x is minus the time in seconds: 3500 ms becomes -3.5. y is the converted price, so 1.7
    // becomes 3.4.
    QCOMPARE(all.at(0), (QList<QPointF>{{-1.0, 3.8}, {-2.0, 3.6}, {-3.5, 3.4}}));
    // The short point leaves a gap here, not a zero: this series goes from -1.0 straight to -3.5.
    QCOMPARE(all.at(1), (QList<QPointF>{{-1.0, 4.0}, {-3.5, 4.4}}));

    const QList<QList<QPointF>> onlyA = historySeries(points, QStringLiteral("a"), 2, twice);
    QCOMPARE(onlyA.at(0).size(), 2);
    QCOMPARE(onlyA.at(1).last(), QPointF(-3.5, 4.4));

    // More prices than columns: the extra ones are not charted.
    const QList<QList<QPointF>> one = historySeries(points, QString(), 1, twice);
    QCOMPARE(one.size(), 1);
    QCOMPARE(one.at(0).size(), 3);
    // An unknown bookmaker still yields one empty list per column, so the number of series depends
    // on the columns asked for and not on the data.
    QCOMPARE(historySeries(points, QStringLiteral("nobody"), 3, twice), (QList<QList<QPointF>>(3)));
    // A column count of 0 is raised to one list, which stays empty although the points have
    // prices.
    QCOMPARE(historySeries(points, QString(), 0, twice), (QList<QList<QPointF>>(1)));
}

void TestHistory::arrows_data()
{
    QTest::addColumn<double>("steps");
    QTest::addColumn<QString>("arrow");
    QTest::newRow("up") << 2.0 << QStringLiteral(" \u25B2");
    QTest::newRow("down") << -0.5 << QStringLiteral(" \u25BC");
    QTest::newRow("zero") << 0.0 << QStringLiteral(" \u21C4");
    // NaN is neither above nor below zero, so it must end up with the same arrow as no movement.
    QTest::newRow("NaN") << std::nan("") << QStringLiteral(" \u21C4");
}

void TestHistory::arrows()
{
    QFETCH(double, steps);
    QFETCH(QString, arrow);
    QCOMPARE(moveArrow(steps), arrow);
}

void TestHistory::columns_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("match");
    QTest::addColumn<QStringList>("names");
    const QStringList three = {QStringLiteral("主胜"), QStringLiteral("平"), QStringLiteral("客胜")};
    const QStringList totals = {QStringLiteral("大球"), QStringLiteral("小球")};
    const QStringList teams = {QStringLiteral("Alder"), QStringLiteral("Brook")};
    QTest::newRow("1x2") << QStringLiteral("1x2") << kMatch << three;
    QTest::newRow("1x2_ht") << QStringLiteral("1x2_ht") << kMatch << three;
    QTest::newRow("hh") << QStringLiteral("hh") << kMatch << three;
    QTest::newRow("ou") << QStringLiteral("ou") << kMatch << totals;
    QTest::newRow("ou_ht") << QStringLiteral("ou_ht") << kMatch << totals;
    // Market keys are compared whole and with their case. A test on the "ou" prefix would wrongly
    // give this row the two totals headings.
    QTest::newRow("ou_all is not a total key") << QStringLiteral("ou_all") << kMatch << teams;
    QTest::newRow("1X2 is case-sensitive") << QStringLiteral("1X2") << kMatch << teams;
    QTest::newRow("ah") << QStringLiteral("ah") << kMatch << teams;
    // Without the date prefix the id is not split, even though it contains " v ". It becomes the
    // first name whole and the second stays empty, so there are still two columns.
    QTest::newRow("odd match id") << QStringLiteral("ah") << QStringLiteral("Alder v Brook")
                                  << QStringList{QStringLiteral("Alder v Brook"), QString()};
}

void TestHistory::columns()
{
    QFETCH(QString, market);
    QFETCH(QString, match);
    QFETCH(QStringList, names);
    QCOMPARE(priceColumnNames(market, match), names);
}

void TestHistory::requestPaths()
{
    // The plus has to be sent as %2B because a bare one is commonly decoded as a space in a query.
    // The space itself goes out as %20, and other text as the percent-encoded bytes of its UTF-8
    // form.
    QCOMPARE(historyPath(QStringLiteral("05-01 皇马 v 巴萨"), QStringLiteral("ah+ou"), 6),
             QStringLiteral("/api/history?match=05-01%20%E7%9A%87%E9%A9%AC%20v%20%E5%B7%B4%E8%90%A8&market=ah%2Bou&hours=6"));
    // "%2" in an id is data, not a placeholder.
    QCOMPARE(scoreLogPath(QStringLiteral("a%2b&c=d~._-"), 72),
             QStringLiteral("/api/history?match=a%252b%26c%3Dd~._-&market=scorelog&hours=72"));
}

void TestHistory::changeRowsOrderAndPredecessors()
{
    Table table;
    table.store.bookLabels.insert(QStringLiteral("b1"), QStringLiteral("皇冠"));
    // Ascending, as parsed; b2 and the two b1 points at t=2000 share a time.
    const QList<HistPoint> points = {
        point(QStringLiteral("b1"), 1000, -0.5, {1.90, 1.95}),
        point(QStringLiteral("b2"), 2000, -0.5, {1.80, 2.05}),
        point(QStringLiteral("b1"), 2000, -0.5, {1.95, 1.90}),
        point(QStringLiteral("b1"), 2000, -0.5, {1.85, 2.00}),
    };
    // The empty list is the score log and the empty string means every bookmaker. Points must be
    // handed over in ascending order; the model turns them round for display.
    table.model.setContent(points, {}, QString(), QStringLiteral("1x2"), kMatch);
    // This fixes the column numbers used below: 0 bookmaker, 1 line, 2 to 4 prices, 5 score, 6 red
    // cards, 7 time.
    QCOMPARE(table.model.headers(), (QStringList{QStringLiteral("公司"), QStringLiteral("盘口"), QStringLiteral("主胜"),
                                                 QStringLiteral("平"), QStringLiteral("客胜"), QStringLiteral("比分"),
                                                 QStringLiteral("红牌"), QStringLiteral("更新时间")}));
    QCOMPARE(table.model.rowCount(), 4);
    // Newest first; a label where the store has one.
    QCOMPARE(table.text(0, 0), QStringLiteral("皇冠"));
    // Rows 0 and 1 are the two b1 points at t=2000, with first prices 1.85 and 1.95. Row 0 fell
    // from 1.95; row 1 rose from the 1.90 of t=1000, skipping the b2 point between them.
    QCOMPARE(table.text(1, 0), QStringLiteral("皇冠"));
    QCOMPARE(table.text(2, 0), QStringLiteral("b2"));
    // 1x2 has no line text; the third price is missing from every point.
    QCOMPARE(table.text(0, 1), QString());
    QCOMPARE(table.text(0, 4), QStringLiteral("\u2014"));
    // The later of the two equal-time b1 points compares with the earlier one.
    QCOMPARE(table.colour(0, 2), ChangeTableModel::fallColour);
    QCOMPARE(table.colour(1, 2), ChangeTableModel::riseColour);
    // Each bookmaker's first point has no colour, whatever came before it.
    QCOMPARE(table.colour(2, 2), QColor());
    QCOMPARE(table.colour(3, 2), QColor());
    // t=1000 is one second after the epoch, given here as UTC. The cell shows month, day and time
    // but no year.
    QCOMPARE(table.text(3, 7), QStringLiteral("01-01 00:00:01"));

    // One bookmaker: no bookmaker column, only its rows.
    table.model.setContent(points, {}, QStringLiteral("b2"), QStringLiteral("ah"), kMatch);
    // The line is now column 0 and the prices start at column 1. Tests that pass a bookmaker count
    // from there.
    QCOMPARE(table.model.headers().first(), QStringLiteral("盘口"));
    QCOMPARE(table.model.headers().at(1), QStringLiteral("Alder"));
    QCOMPARE(table.model.rowCount(), 1);
    QCOMPARE(table.text(0, 0), QStringLiteral("-0.5"));
}

// Each row describes two successive points of one bookmaker and the cells expected for the newer
// one. Prices are decimal, so 0.95 + 1 is a Hong Kong price of 0.95.
void TestHistory::changeRowColours_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<double>("lineBefore");
    QTest::addColumn<double>("lineAfter");
    QTest::addColumn<QList<double>>("before");
    QTest::addColumn<QList<double>>("after");
    QTest::addColumn<QString>("lineCell");
    QTest::addColumn<QColor>("lineColour");
    QTest::addColumn<QList<QColor>>("priceColours");

    const QColor up = ChangeTableModel::riseColour;
    const QColor down = ChangeTableModel::fallColour;
    const QColor none;
    QTest::newRow("price falls, line kept") << QStringLiteral("ah") << 0.5 << 0.5 << QList<double>{0.95 + 1, 1.9}
                                            << QList<double>{0.90 + 1, 1.9} << QStringLiteral("0.5") << none
                                            << QList<QColor>{down, none};
    // Handicaps are compared by size without the sign: 0.25 to 0.75 counts as a rise, although
    // -0.75 is the smaller number.
    QTest::newRow("handicap grows") << QStringLiteral("ah") << -0.25 << -0.75 << QList<double>{1.9, 1.9}
                                    << QList<double>{2.0, 1.8} << QStringLiteral("-0.5/1 \u25B2") << up
                                    << QList<QColor>{up, down};
    // The sizes are equal at 0.25, so there is no direction and no colour. The line did change,
    // though, and the sideways arrow says so; an unchanged line gets no arrow.
    QTest::newRow("handicap sign flips: no steps") << QStringLiteral("ah") << -0.25 << 0.25 << QList<double>{1.9, 1.9}
                                                   << QList<double>{1.9, 1.9} << QStringLiteral("0/0.5 \u21C4") << none
                                                   << QList<QColor>{none, none};
    QTest::newRow("total falls") << QStringLiteral("ou") << 2.5 << 2.25 << QList<double>{1.9, 1.9}
                                 << QList<double>{1.9, 1.9} << QStringLiteral("2/2.5 \u25BC") << down
                                 << QList<QColor>{none, none};
    // Totals are compared as signed numbers, so -1 to 1 is a rise. By the handicap rule this would
    // count as no movement.
    QTest::newRow("negative total keeps its sign") << QStringLiteral("ou") << -1.0 << 1.0 << QList<double>{1.9, 1.9}
                                                   << QList<double>{1.9, 1.9} << QStringLiteral("1 \u25B2") << up
                                                   << QList<QColor>{none, none};
    // Prices are paired by position. The first still compares 1.9 with 1.8, while the second has
    // no earlier value and therefore no colour.
    QTest::newRow("previous point shorter") << QStringLiteral("ah") << 0.0 << 0.0 << QList<double>{1.9}
                                            << QList<double>{1.8, 2.0} << QStringLiteral("0") << none
                                            << QList<QColor>{down, none};
}

void TestHistory::changeRowColours()
{
    QFETCH(QString, market);
    QFETCH(double, lineBefore);
    QFETCH(double, lineAfter);
    QFETCH(QList<double>, before);
    QFETCH(QList<double>, after);
    QFETCH(QString, lineCell);
    QFETCH(QColor, lineColour);
    QFETCH(QList<QColor>, priceColours);

    Table table;
    table.store.oddsFormat = QStringLiteral("hk");
    const QString b = QStringLiteral("b");
    table.model.setContent({point(b, 1000, lineBefore, before), point(b, 2000, lineAfter, after)}, {}, b, market,
                           kMatch);
    QCOMPARE(table.text(0, 0), lineCell);
    QCOMPARE(table.colour(0, 0), lineColour);
    // Price cells are bold whether or not they carry a colour.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(table.colour(0, 1 + i), priceColours.at(i));
        QVERIFY(table.bold(0, 1 + i));
    }
    // The first point: no arrow, no colour.
    QVERIFY(!table.text(1, 0).contains(QLatin1Char(' ')));
    QCOMPARE(table.colour(1, 0), QColor());
    QCOMPARE(table.colour(1, 1), QColor());
    // Bold is for prices: the line cell stays normal even in the rows where it is coloured.
    QVERIFY(!table.bold(0, 0));
}

// In a score-log point the first two prices are the goals and the third packs the red cards as
// home times 100 plus away: 102 is 1-2, and 201.7 is cut to 201 and reads 2-1. A packed value of
// 0, or none, leaves the red card cell empty.
void TestHistory::scoreAndRedCards_data()
{
    QTest::addColumn<qint64>("scoreTime");
    QTest::addColumn<QList<double>>("score");
    QTest::addColumn<QString>("scoreCell");
    QTest::addColumn<QString>("redCell");

    QTest::newRow("score, no reds") << qint64(5000) << QList<double>{1, 2, 0} << QStringLiteral("1-2") << QString();
    QTest::newRow("one home red") << qint64(5000) << QList<double>{0, 0, 100} << QStringLiteral("0-0")
                                  << QStringLiteral("1-0");
    QTest::newRow("one home, two away") << qint64(5000) << QList<double>{2, 1, 102} << QStringLiteral("2-1")
                                        << QStringLiteral("1-2");
    QTest::newRow("two prices only") << qint64(5000) << QList<double>{3, 0} << QStringLiteral("3-0") << QString();
    QTest::newRow("one number: away reads 0") << qint64(5000) << QList<double>{4} << QStringLiteral("4-0") << QString();
    QTest::newRow("fractions truncated") << qint64(5000) << QList<double>{1.9, 0.5, 201.7} << QStringLiteral("1-0")
                                         << QStringLiteral("2-1");
    // Score and odds are joined on the exact millisecond. The odds point is at 5000, so a log
    // entry at 5001 fills neither cell.
    QTest::newRow("a millisecond apart") << qint64(5001) << QList<double>{1, 1, 100} << QString() << QString();
}

void TestHistory::scoreAndRedCards()
{
    QFETCH(qint64, scoreTime);
    QFETCH(QList<double>, score);
    QFETCH(QString, scoreCell);
    QFETCH(QString, redCell);

    Table table;
    const QString b = QStringLiteral("b");
    // An earlier score-log point of the same time is replaced by the later one.
    const QList<HistPoint> log = {point(QString(), scoreTime, 0, {9, 9, 909}), point(QString(), scoreTime, 0, score)};
    // If the stale log entry won, both cells would read 9-9.
    table.model.setContent({point(b, 5000, 0, {1.9, 1.9})}, log, b, QStringLiteral("ah"), kMatch);
    QCOMPARE(table.text(0, 3), scoreCell);
    QCOMPARE(table.text(0, 4), redCell);
    QCOMPARE(table.colour(0, 4), redCell.isEmpty() ? QColor() : ChangeTableModel::redCardColour);
}

// Row 0 is the newer, short point. In the Malay format decimal 1.5 is 0.50, while 3.1 has a profit
// of 2.1, above 1, and is shown as -1/2.1, which rounds to -0.48.
void TestHistory::shortPointAndLabels()
{
    Table table;
    table.store.oddsFormat = QStringLiteral("my");
    const QString b = QStringLiteral("b");
    table.model.setContent({point(b, 1000, 0, {1.5, 3.2}), point(b, 2000, 0, {3.1})}, {}, b, QStringLiteral("ah"),
                           kMatch);
    // Prices in the display format; a missing one is a dash without colour.
    QCOMPARE(table.text(0, 1), QStringLiteral("-0.48"));
    QCOMPARE(table.text(0, 2), QStringLiteral("\u2014"));
    QCOMPARE(table.colour(0, 2), QColor());
    QCOMPARE(table.text(1, 1), QStringLiteral("0.50"));
    QCOMPARE(table.model.data(table.model.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    // Two points give rows 0 and 1, so row 2 must be refused.
    QVERIFY(!table.model.index(2, 0).isValid());
}

// Creates the application object before running the slots. The include after it is needed because
// a Q_OBJECT class defined in a source file has its generated code compiled in there.
QTEST_MAIN(TestHistory)
#include "tst_history.moc"
