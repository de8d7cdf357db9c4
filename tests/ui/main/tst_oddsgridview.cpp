#include "market/marketstore.h"
#include "ui/common/theme.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/oddsgridview.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QTest>
#include <QSignalSpy>

#include <algorithm>
#include <cstdlib>

#include "gridfixture.h"

using namespace lumo;
using namespace lumo::test;

namespace {

// `matches` matches of one ah line each, quoted by two books, in a shown view
// under the application's style sheet (as the window runs it).
struct Grid
{
    MarketStore store;
    MarketTableModel model{&store};
    QWidget window;
    OddsGridView* view = new OddsGridView(&window);
    // The same view with its scroll bars under the application's style.
    OddsGridView* plainView = new OddsGridView(&window);

    explicit Grid(int matches)
    {
        for (int i = 0; i < matches; ++i) {
            const QString id = QStringLiteral("01-01 H%1 v A%1").arg(i);
            addMeta(store, id, 0, QStringLiteral("L1"));
            addQuote(store, id, QStringLiteral("ah"), QStringLiteral("A"), -0.5);
            addQuote(store, id, QStringLiteral("ah"), QStringLiteral("B"), -0.5, {2.0, 1.8});
        }
        openView(store, QStringLiteral("ah"));
        view->setModel(&model);
        plainView->setModel(&model);
        plainView->verticalScrollBar()->setStyle(nullptr);
        plainView->horizontalScrollBar()->setStyle(nullptr);
        // Every column on screen.
        for (OddsGridView* v : {view, plainView})
            v->horizontalHeader()->setDefaultSectionSize(48);
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(view);
        layout->addWidget(plainView);
        window.resize(1000, 400);
        window.show();
        model.refresh(nowMs());
    }

    bool built() { return QTest::qWaitFor([this] { return !model.isBuilding(); }, 20000); }
};

} // namespace

class TestOddsGridView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void backgroundBelowTheRows();
    void bandedScrollBarLooksLikeAPlainOne_data();
    void bandedScrollBarLooksLikeAPlainOne();
    void aChangedCellIsRepaintedAlone();
};

void TestOddsGridView::initTestCase()
{
    setCurrentTheme(QStringLiteral("light"));
    applyThemePalette();
    qApp->setStyleSheet(themeStyleSheet());
}

// The viewport paints its own background (the view no longer lets Qt fill
// it): below the last row, and where rows are, nothing else shows through.
void TestOddsGridView::backgroundBelowTheRows()
{
    Grid g(2);
    QVERIFY(g.built());
    QCOMPARE(g.model.rowCount(), 2);
    QVERIFY(QTest::qWaitForWindowExposed(&g.window));
    const QImage shot = g.view->viewport()->grab().toImage();
    const Theme& t = currentTheme();
    QCOMPARE(shot.pixelColor(5, shot.height() - 5).name(), t.base.name());
    QCOMPARE(shot.pixelColor(shot.width() - 5, 100).name(), t.base.name());
    // The first row's ordinal cell: the odd match's stripe.
    QCOMPARE(shot.pixelColor(2, 2).name(), t.base.name());
    QCOMPARE(shot.pixelColor(2, g.model.rowHeightAt(0) + 2).name(), t.rowAlt.name());
}

void TestOddsGridView::bandedScrollBarLooksLikeAPlainOne_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("rangeShare"); // percent of the range kept
    QTest::newRow("top") << Qt::Vertical << 0 << 100;
    QTest::newRow("middle") << Qt::Vertical << 50 << 100;
    QTest::newRow("bottom") << Qt::Vertical << 100 << 100;
    QTest::newRow("middle of a shorter range") << Qt::Vertical << 50 << 40;
    QTest::newRow("horizontal, left") << Qt::Horizontal << 0 << 100;
    QTest::newRow("horizontal, right") << Qt::Horizontal << 100 << 100;
}

// The vertical bar is drawn in bands of rows; put together they must make
// the bar the style draws whole. The bands of the bar as first drawn are
// kept: a bar whose value or range moved since must not show them.
void TestOddsGridView::bandedScrollBarLooksLikeAPlainOne()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(int, value);
    QFETCH(int, rangeShare);
    Grid g(60);
    const bool vertical = orientation == Qt::Vertical;
    if (!vertical) {
        // Columns wider than the view.
        for (OddsGridView* v : {g.view, g.plainView})
            v->horizontalHeader()->setDefaultSectionSize(200);
    }
    QVERIFY(g.built());
    QVERIFY(QTest::qWaitForWindowExposed(&g.window));
    QScrollBar* banded = vertical ? g.view->verticalScrollBar() : g.view->horizontalScrollBar();
    QTRY_VERIFY(banded->isVisible());
    QVERIFY(vertical ? banded->height() > 2 * OddsGridView::bandHeight : banded->width() > 200);
    QScrollBar* plain = vertical ? g.plainView->verticalScrollBar() : g.plainView->horizontalScrollBar();
    QTRY_COMPARE(plain->size(), banded->size());
    const auto rgb = [](QScrollBar* bar) { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage first = rgb(banded);
    for (QScrollBar* bar : {banded, plain}) {
        bar->setMaximum(bar->minimum() + (bar->maximum() - bar->minimum()) * rangeShare / 100);
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * value / 100);
    }
    QCOMPARE(banded->value(), plain->value());
    QCOMPARE(banded->maximum(), plain->maximum());
    // Drawn band by band: the same pixels, up to rounding.
    const QImage a = rgb(banded);
    const QImage b = rgb(plain);
    QCOMPARE(a.size(), b.size());
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
    // A bar that moved looks different from the one first drawn.
    if (value > 0 || rangeShare < 100)
        QVERIFY(a != first);
}

// A price that moved repaints its cell; the row's other cells and the other
// rows stay as they were painted.
void TestOddsGridView::aChangedCellIsRepaintedAlone()
{
    Grid g(3);
    QVERIFY(g.built());
    QVERIFY(QTest::qWaitForWindowExposed(&g.window));
    int columnA = -1;
    int columnB = -1;
    for (int c = 0; c < g.model.columnCount(); ++c) {
        if (g.model.bookAt(c) == QStringLiteral("A"))
            columnA = c;
        if (g.model.bookAt(c) == QStringLiteral("B"))
            columnB = c;
    }
    QVERIFY(columnA >= 0 && columnB >= 0);
    QTest::qWait(50);
    PaintedRegion painted;
    g.view->viewport()->installEventFilter(&painted);

    const int row = 1;
    // B's second price moves and stays below A's: no best price changes.
    addQuote(g.store, g.model.matchAt(row), QStringLiteral("ah"), QStringLiteral("B"), -0.5, {2.0, 1.85});
    QSignalSpy spy(&g.model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&g.model, &QAbstractItemModel::modelReset);
    g.model.refresh(nowMs());
    QVERIFY(g.built());
    QCOMPARE(resets.count(), 0);
    QCOMPARE(spy.count(), 1);
    QVERIFY(g.model.index(row, columnB).data().toString().endsWith(QStringLiteral("0.85")));
    QTRY_VERIFY(!painted.region.isEmpty());
    const QRect cell = g.view->visualRect(g.model.index(row, columnB));
    QVERIFY(painted.region.contains(cell));
    QVERIFY(!painted.region.intersects(g.view->visualRect(g.model.index(row, columnA))));
    QVERIFY(!painted.region.intersects(g.view->visualRect(g.model.index(row - 1, columnB))));
    QVERIFY(!painted.region.intersects(g.view->visualRect(g.model.index(row, 0))));
}

QTEST_MAIN(TestOddsGridView)
#include "tst_oddsgridview.moc"
