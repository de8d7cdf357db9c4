#include "ui/common/theme.h"
#include "ui/match/chartview.h"

#include <QImage>
#include <QTest>

#include <cmath>

using namespace lumo;

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 260;
// The plot inside the widget: 44 px left, 16 px top, 46 px right, 24 px below.
constexpr int kPlotLeft = 44;
constexpr int kPlotTop = 16;
constexpr int kPlotWidth = kWidth - 90;
constexpr int kPlotHeight = kHeight - 40;

QImage render(ChartView& chart)
{
    chart.resize(kWidth, kHeight);
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    chart.render(&image);
    return image;
}

int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return distance(a, b) <= tolerance;
}

// Antialiased strokes blend into the background: a pixel belongs to a stroke
// of `colour` when it is nearer to it than to the background.
bool stroke(QColor pixel, QColor colour)
{
    const QColor base = currentTheme().base;
    return distance(pixel, colour) < distance(pixel, base) && distance(pixel, base) > 30;
}

int pixelsNear(const QImage& image, const QColor& colour, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            n += near(image.pixelColor(x, y), colour) ? 1 : 0;
    }
    return n;
}

// The rows of the plot column x where a line of that colour passes.
QList<int> lineRows(const QImage& image, int x, const QColor& colour)
{
    QList<int> rows;
    for (int y = kPlotTop; y <= kPlotTop + kPlotHeight; ++y) {
        if (stroke(image.pixelColor(x, y), colour))
            rows << y;
    }
    return rows;
}

// n points one minute apart, oldest first, as historySeries makes them.
QList<QPointF> flat(int n, double y, double newestSeconds = 1.7e9)
{
    QList<QPointF> s;
    for (int i = n - 1; i >= 0; --i)
        s << QPointF(-(newestSeconds - 60.0 * i), y);
    return s;
}

const QColor kLightFirst(0x3F6FD8);
const QColor kLightSecond(0x9E2A3A);

} // namespace

class TestChartView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanupTestCase();

    void keepsTheNewest();
    void nothingToDraw();
    void fewerThanTwoPoints();
    void singlePointTwoPrices();
    void flatPricesWidened_data();
    void flatPricesWidened();
    void oldestAtTheLeft();
};

void TestChartView::init()
{
    setCurrentTheme(QStringLiteral("light"));
}

void TestChartView::cleanupTestCase()
{
    setCurrentTheme(QStringLiteral("light"));
}

void TestChartView::keepsTheNewest()
{
    ChartView chart;
    QList<QPointF> hundred;
    for (int i = 0; i < 100; ++i)
        hundred << QPointF(-1000.0 + i, 1.0 + i / 100.0);
    chart.setSeries({hundred, flat(30, 2.0)});
    QCOMPARE(chart.series.size(), 2);
    QCOMPARE(chart.series.at(0).size(), ChartView::kMaxPoints);
    QCOMPARE(chart.series.at(0).first(), hundred.at(40));
    QCOMPARE(chart.series.at(0).last(), hundred.last());
    QCOMPARE(chart.series.at(1), flat(30, 2.0));
    QCOMPARE(chart.sizeHint(), QSize(560, 220));
}

void TestChartView::nothingToDraw()
{
    ChartView chart;
    const QImage image = render(chart);
    const QRect all(0, 0, kWidth, kHeight);
    QCOMPARE(pixelsNear(image, currentTheme().base, all), kWidth * kHeight);
}

void TestChartView::fewerThanTwoPoints()
{
    ChartView chart;
    chart.names = {QStringLiteral("主"), QStringLiteral("客")};
    chart.setSeries({flat(1, 1.9), {}});
    const QImage image = render(chart);
    // The message in muted text around the middle, no grid, no line.
    QVERIFY(pixelsNear(image, currentTheme().textMuted, QRect(kWidth / 2 - 60, kHeight / 2 - 10, 120, 20)) > 10);
    QCOMPARE(pixelsNear(image, currentTheme().base, QRect(kPlotLeft, kPlotTop - 1, kPlotWidth, 3)), kPlotWidth * 3);
    QCOMPARE(pixelsNear(image, kLightFirst, QRect(0, 0, kWidth, kHeight)), 0);
}

void TestChartView::singlePointTwoPrices()
{
    ChartView chart;
    chart.setSeries({flat(1, 1.90), flat(1, 1.95)});
    const QImage image = render(chart);
    // Grid lines, and both value labels outlined in their series colours...
    QVERIFY(pixelsNear(image, currentTheme().base, QRect(kPlotLeft, kPlotTop - 1, kPlotWidth, 3)) < kPlotWidth * 2);
    QVERIFY(pixelsNear(image, kLightFirst, QRect(0, 0, kWidth, kHeight)) > 20);
    QVERIFY(pixelsNear(image, kLightSecond, QRect(0, 0, kWidth, kHeight)) > 20);
    // ...but no line: nothing of either colour away from the labels at the left edge.
    const QRect right(kPlotLeft + 40, kPlotTop, kPlotWidth - 40, kPlotHeight);
    QCOMPARE(pixelsNear(image, kLightFirst, right), 0);
    QCOMPARE(pixelsNear(image, kLightSecond, right), 0);
}

void TestChartView::flatPricesWidened_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("light") << QStringLiteral("light") << kLightFirst;
    QTest::newRow("dark") << QStringLiteral("dark") << QColor(0x7CA6F0);
}

void TestChartView::flatPricesWidened()
{
    QFETCH(QString, theme);
    QFETCH(QColor, colour);
    setCurrentTheme(theme);
    ChartView chart;
    chart.setSeries({flat(10, 1.9)});
    const QImage image = render(chart);
    // A price that never moves is a level line through the middle of the plot.
    const int middle = kPlotTop + kPlotHeight / 2;
    for (const double share : {0.15, 0.45, 0.85}) {
        const QList<int> rows = lineRows(image, kPlotLeft + int(kPlotWidth * share), colour);
        QVERIFY2(!rows.isEmpty(), qPrintable(QStringLiteral("no line at %1").arg(share)));
        // The lowest: value labels sit above the points.
        QVERIFY(std::abs(rows.last() - middle) <= 2);
    }
}

void TestChartView::oldestAtTheLeft()
{
    ChartView chart;
    // Oldest first (x is minus the time): flat, then rising to the newest point.
    chart.setSeries({QList<QPointF>{{-1000, 1.80}, {-2000, 1.80}, {-3000, 2.00}}});
    const QImage image = render(chart);
    const QList<int> left = lineRows(image, kPlotLeft + kPlotWidth / 4, kLightFirst);
    const QList<int> right = lineRows(image, kPlotLeft + kPlotWidth * 3 / 4, kLightFirst);
    QVERIFY(!left.isEmpty() && !right.isEmpty());
    // The flat older stretch lies low at the left; the rise is on the right.
    QVERIFY(left.first() > kPlotTop + kPlotHeight * 3 / 4);
    QVERIFY(right.first() < left.first() - kPlotHeight / 4);
}

QTEST_MAIN(TestChartView)
#include "tst_chartview.moc"
