#include "ui/common/theme.h"
#include "ui/match/techchart.h"

#include <QImage>
#include <QTest>

#include <cmath>

using namespace lumo;

namespace {

constexpr int kHeight = 300;
constexpr double kBaseline = kHeight - 44;
constexpr double kPlot = kBaseline - 10;
constexpr int kTeam = 7;

// Antialiased strokes blend into the background: a pixel belongs to a
// stroke of `colour` when it lies on the way from the background to it, at
// least a quarter of the way.
bool stroke(QColor pixel, QColor colour)
{
    const QColor base = currentTheme().base;
    const double d[3] = {double(colour.red() - base.red()), double(colour.green() - base.green()),
                         double(colour.blue() - base.blue())};
    const double p[3] = {double(pixel.red() - base.red()), double(pixel.green() - base.green()),
                         double(pixel.blue() - base.blue())};
    const double a = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (a < 0.25 || a > 1.05)
        return false;
    double off = 0;
    for (int i = 0; i < 3; ++i)
        off += std::abs(p[i] - a * d[i]);
    return off < 14;
}

int strokePixels(const QImage& image, const QColor& colour, QRect area)
{
    area &= image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            n += stroke(image.pixelColor(x, y), colour) ? 1 : 0;
    }
    return n;
}

QImage render(TechChart& chart, int width = 600)
{
    chart.resize(width, kHeight);
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    chart.render(&image);
    return image;
}

double xAt(int j, int n, int width = 600)
{
    const double right = width - 96;
    return n >= 2 ? 8 + j * (right - 8) / (n - 1) : 8 + (right - 8) * 0.5;
}

double yAt(double v, double top)
{
    return kBaseline - kPlot * 0.92 * std::min(v / top, 1.0);
}

TechStat stat(int kind)
{
    for (const TechStat& s : techStatCatalogue()) {
        if (s.kind == kind)
            return s;
    }
    return {};
}

// Games newest first, as the server lists them; values[kind] oldest first,
// NaN for a game without one. The viewed team plays at home.
struct Fixture
{
    QList<TeamGame> games;
    TeamTechs techs;

    explicit Fixture(int n, int res = 1)
    {
        for (int j = 0; j < n; ++j) {
            TeamGame g;
            g.mid = 1000 + j;
            g.hid = kTeam;
            g.res = res;
            g.d = QStringLiteral("24-05-%1").arg(10 + j);
            games.prepend(g);
        }
    }

    void set(int kind, const QList<double>& oldestFirst)
    {
        for (qsizetype j = 0; j < oldestFirst.size(); ++j) {
            if (!std::isnan(oldestFirst.at(j)))
                techs[int(1000 + j)][kind] = {oldestFirst.at(j), 0};
        }
    }

    void load(TechChart& chart, const QList<int>& kinds) const
    {
        QList<TechStat> stats;
        for (int k : kinds)
            stats << stat(k);
        chart.setData(games, kTeam, techs, stats);
    }
};

const QColor kWinMark(0xE0403A);
const QColor kDrawMark(0xF0C03C);
const QColor kLossMark(0x3FA052);

} // namespace

class TestTechChart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void onlyBackground_data();
    void onlyBackground();
    void oneGameInTheMiddle_data();
    void oneGameInTheMiddle();
    void bridgesMissingValues();
    void eachIndicatorToItsOwnMaximum();
    void nothingForEmptyIndicators_data();
    void nothingForEmptyIndicators();
    void dateLabels_data();
    void dateLabels();
};

void TestTechChart::init()
{
    setCurrentTheme(QStringLiteral("light"));
}

void TestTechChart::onlyBackground_data()
{
    QTest::addColumn<int>("games");
    QTest::addColumn<bool>("withStats");
    QTest::newRow("no games") << 0 << true;
    QTest::newRow("no indicator") << 5 << false;
}

void TestTechChart::onlyBackground()
{
    QFETCH(int, games);
    QFETCH(bool, withStats);
    Fixture f(games);
    f.set(5, {1, 2, 3, 4, 5});
    TechChart chart;
    QCOMPARE(chart.minimumHeight(), 240);
    f.load(chart, withStats ? QList<int>{5} : QList<int>{});
    const QImage image = render(chart);
    const QColor base = currentTheme().base;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, y), base);
    }
}

void TestTechChart::oneGameInTheMiddle_data()
{
    QTest::addColumn<int>("res");
    QTest::addColumn<QColor>("mark");
    QTest::newRow("won") << 1 << kWinMark;
    QTest::newRow("won by 3") << 3 << kWinMark;
    QTest::newRow("draw") << 0 << kDrawMark;
    QTest::newRow("lost") << -1 << kLossMark;
}

void TestTechChart::oneGameInTheMiddle()
{
    QFETCH(int, res);
    QFETCH(QColor, mark);
    Fixture f(1, res);
    f.set(5, {6});
    TechChart chart;
    f.load(chart, {5});
    const QImage image = render(chart);
    const int x = int(xAt(0, 1));
    // The mark sits under the game, 16 x 14 from the baseline down.
    const QRect box(x - 8, int(kBaseline) + 1, 16, 14);
    QVERIFY(strokePixels(image, mark, box) > 100);
    QCOMPARE(strokePixels(image, mark, QRect(0, 0, x - 12, kHeight)), 0);
    QCOMPARE(strokePixels(image, mark, QRect(x + 12, 0, 600, kHeight)), 0);
    // Its point at the top, on its own mean line, its label to the right;
    // nothing of its colour below them.
    const QColor colour = stat(5).color;
    const int top = int(yAt(6, 6));
    QVERIFY(strokePixels(image, colour, QRect(x - 3, top - 3, 7, 7)) > 4);
    QVERIFY(strokePixels(image, colour, QRect(10, top - 1, x - 20, 3)) > 20);
    QVERIFY(strokePixels(image, colour, QRect(x + 6, top - 10, 80, 16)) > 20);
    QCOMPARE(strokePixels(image, colour, QRect(0, top + 8, 600, int(kBaseline) - top - 8)), 0);
}

void TestTechChart::bridgesMissingValues()
{
    // Oldest first: 1, none, 4, 4. The maximum 4 stands at 92 %; the mean 3.
    Fixture f(4);
    f.set(6, {1, std::nan(""), 4, 4});
    TechChart chart;
    f.load(chart, {6});
    const QImage image = render(chart);
    const QColor colour = stat(6).color;

    // Over the game without a value the line runs on from the first point to
    // the third, crossing halfway between them.
    const int x1 = int(std::lround(xAt(1, 4)));
    const double bridge = (yAt(1, 4) + yAt(4, 4)) / 2;
    QVERIFY(strokePixels(image, colour, QRect(x1, int(bridge) - 2, 1, 5)) > 0);
    QVERIFY(std::abs(bridge - yAt(3, 4)) > 20);

    // The mean line is dashed across the whole plot at y(3).
    const int meanRow = int(std::lround(yAt(3, 4)));
    int on = 0;
    const int from = 10, to = int(xAt(3, 4)) - 2;
    for (int x = from; x <= to; ++x)
        on += strokePixels(image, colour, QRect(x, meanRow - 1, 1, 3)) > 0 ? 1 : 0;
    QVERIFY2(on > (to - from) / 4 && on < (to - from) * 9 / 10, qPrintable(QString::number(on)));

    // The end label after the last point, in the indicator's colour.
    const QRect label(int(xAt(3, 4)) + 6, int(yAt(4, 4)) - 10, 90, 16);
    QVERIFY(strokePixels(image, colour, label) > 20);
}

void TestTechChart::eachIndicatorToItsOwnMaximum()
{
    // Shots peak at 10 in the first game, attacks at 100 in the last: both
    // peaks stand at 92 % of the plot.
    Fixture f(3);
    f.set(5, {10, 5, 5});
    f.set(6, {50, 80, 100});
    TechChart chart;
    f.load(chart, {5, 6});
    const QImage image = render(chart);
    const int top = int(std::lround(yAt(1, 1)));
    QVERIFY(strokePixels(image, stat(5).color, QRect(int(xAt(0, 3)) - 3, top - 3, 7, 7)) > 4);
    QVERIFY(strokePixels(image, stat(6).color, QRect(int(xAt(2, 3)) - 3, top - 3, 7, 7)) > 4);
    // Half of its maximum puts a point at 46 %.
    const int half = int(std::lround(yAt(1, 2)));
    QVERIFY(strokePixels(image, stat(5).color, QRect(int(xAt(1, 3)) - 3, half - 3, 7, 7)) > 4);
}

void TestTechChart::nothingForEmptyIndicators_data()
{
    QTest::addColumn<QList<double>>("values");
    const double none = std::nan("");
    QTest::newRow("all missing") << QList<double>{none, none, none};
    QTest::newRow("all zero") << QList<double>{0, 0, 0};
    QTest::newRow("zero and missing") << QList<double>{0, none, 0};
}

void TestTechChart::nothingForEmptyIndicators()
{
    QFETCH(QList<double>, values);
    Fixture f(3);
    f.set(6, values);
    f.set(5, {1, 2, 3});
    TechChart chart;
    f.load(chart, {6, 5});
    const QImage image = render(chart);
    // No line, mean line or label of it; the other indicator is drawn.
    QCOMPARE(strokePixels(image, stat(6).color, image.rect()), 0);
    QVERIFY(strokePixels(image, stat(5).color, image.rect()) > 100);
    // Its games still get their marks.
    for (int j = 0; j < 3; ++j)
        QVERIFY(strokePixels(image, kWinMark, QRect(int(xAt(j, 3)) - 8, int(kBaseline) + 1, 16, 14)) > 100);
}

void TestTechChart::dateLabels_data()
{
    QTest::addColumn<int>("games");
    QTest::addColumn<int>("step");
    QTest::newRow("13 games: every second") << 13 << 2;
    QTest::newRow("5 games: every one") << 5 << 1;
    QTest::newRow("12 games: every second") << 12 << 2;
    QTest::newRow("11 games: every one") << 11 << 1;
    QTest::newRow("18 games: every third") << 18 << 3;
}

void TestTechChart::dateLabels()
{
    QFETCH(int, games);
    QFETCH(int, step);
    constexpr int width = 1000; // games far enough apart for their labels
    Fixture f(games);
    f.set(5, QList<double>(games, 3.0));
    TechChart chart;
    f.load(chart, {5});
    const QImage image = render(chart, width);
    const QColor secondary = currentTheme().textSecondary;
    for (int j = 0; j < games; ++j) {
        const QRect box(int(xAt(j, games, width)) - 26, int(kBaseline) + 16, 52, 14);
        const bool labelled = j % step == 0;
        QVERIFY2((strokePixels(image, secondary, box) > 10) == labelled, qPrintable(QString::number(j)));
    }
}

QTEST_MAIN(TestTechChart)
#include "tst_techchart.moc"
