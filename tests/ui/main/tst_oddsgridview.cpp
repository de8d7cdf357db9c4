#include "market/marketstore.h"
#include "ui/common/theme.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/gridlayout.h"
#include "ui/main/gridspanner.h"
#include "ui/main/oddsdelegate.h"
#include "ui/main/oddsgridview.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QSignalSpy>

#include <algorithm>
#include <cstdlib>
#include <functional>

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

QString blockMatch(int i)
{
    return QStringLiteral("01-01 H%1 v A%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Matches of a three-way row and one or two ah lines each (so most blocks
// span rows), laid out and refitted as the main window does it.
struct Blocks
{
    MarketStore store;
    MarketTableModel model{&store};
    QWidget window;
    OddsGridView* view = new OddsGridView(&window);
    GridSpanner spanner;
    QTimer spanTimer;

    explicit Blocks(int matches)
    {
        for (int i = 0; i < matches; ++i)
            addMatch(i, i % 3 == 1 ? 2 : 1, true);
        openView(store, QStringLiteral("1x2+ah"));
        view->setModel(&model);
        view->horizontalHeader()->setDefaultSectionSize(48);
        connectSpanTimer(spanTimer, spanner);
        QObject::connect(&model, &QAbstractItemModel::modelReset,
                         [this] { applyGridLayout(view, &model, spanner, spanTimer); });
        QObject::connect(&model, &MarketTableModel::rowsReshaped,
                         [this] { refitGridRows(view, &model, spanner, spanTimer); });
        QObject::connect(view, &OddsGridView::rowsComingIntoView, [this] { spanner.reveal(view, &model); });
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(view);
        window.resize(900, 420);
        window.show();
        model.refresh(nowMs());
    }

    // Match `i` kicks off `i` ten-minute steps after the first.
    void addMatch(int i, int ahLines, bool threeWay)
    {
        const QString id = blockMatch(i);
        addMeta(store, id, 1800000000 + i * 600, QStringLiteral("L1"));
        if (threeWay)
            addQuote(store, id, QStringLiteral("1x2"), QStringLiteral("A"), 0, {2.1, 3.2, 3.5});
        for (int l = 0; l < ahLines; ++l)
            addQuote(store, id, QStringLiteral("ah"), l == 0 ? QStringLiteral("A") : QStringLiteral("B"), -0.5 - l * 0.25);
    }

    bool settled()
    {
        model.refresh(nowMs());
        return QTest::qWaitFor([this] { return !model.isBuilding() && !spanTimer.isActive(); }, 20000);
    }

    int firstRowOf(const QString& match) const
    {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.matchAt(r) == match)
                return r;
        return -1;
    }

    // The viewport as the window shows it, against a paint of all of it.
    QImage shown() const
    {
        const QWidget* port = view->viewport();
        const QPixmap all = window.screen()->grabWindow(window.winId());
        return all.toImage().copy(QRect(port->mapTo(&window, QPoint(0, 0)), port->size()))
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage repainted() const { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Every block on screen holds its span in the match columns.
    bool spansOnScreen() const
    {
        const int n = model.rowCount();
        int row = std::max(0, view->rowAt(0));
        while (row > 0 && model.spanAt(row) <= 0)
            --row;
        const int bottom = view->rowAt(view->viewport()->height() - 1);
        const int last = bottom < 0 ? n - 1 : bottom;
        for (; row <= last; ++row) {
            const int span = model.spanAt(row);
            for (int c = 0; c < 4 && span > 0; ++c)
                if (view->rowSpan(row, c) != std::min(span, n - row))
                    return false;
        }
        return true;
    }
};

using BlocksChange = std::function<void(Blocks&)>;

// Drops the paints of the widgets it watches.
class PaintHold : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return event->type() == QEvent::Paint || QObject::eventFilter(watched, event);
    }
};

// Two grids over one store, laid out as the main window does it: one
// prepares the texts a commit brings on screen, the other (the reference)
// does not. Their paints are held until `shown()`, so what the prepared one
// did ahead is all done before its first paint.
struct TwinGrids
{
    PaintHold hold;
    MarketStore store;
    MarketTableModel model{&store};
    MarketTableModel referenceModel{&store};
    QWidget window;
    OddsGridView* view = new OddsGridView(&window);
    OddsGridView* reference = new OddsGridView(&window);
    GridSpanner spanners[2];
    QTimer spanTimers[2];

    TwinGrids()
    {
        const QStringList names = {
            QStringLiteral("01-01 Alder 1 v Rovers 1"),
            // Cut at the teams column.
            QStringLiteral("01-01 Northern Riverside Athletic Football Club Reserves 2 v Wanderers 2"),
            QStringLiteral("01-01 广州城市足球俱乐部预备队青年二队 3 v 上海申花 3"),
        };
        for (int i = 0; i < 24; ++i) {
            const QString id = i < names.size() ? names.at(i) : QStringLiteral("01-01 H%1 v A%1").arg(i);
            addMeta(store, id, 1800000000 + i * 600, i % 2 ? QStringLiteral("英超") : QStringLiteral("L1"));
            for (int b = 0; b < 4; ++b) {
                const QString book = QStringLiteral("B%1").arg(b);
                addQuote(store, id, QStringLiteral("ah"), book, -0.25 * (i % 5), {1.80 + 0.01 * b, 2.01 - 0.01 * i});
                addQuote(store, id, QStringLiteral("ou"), book, 2.5 + 0.25 * (i % 3), {1.9, 1.92 + 0.01 * b});
                addQuote(store, id, QStringLiteral("ou"), book, 3 + 0.25 * (i % 3), {2.05, 1.75});
            }
        }
        openView(store, QStringLiteral("ah"));
        view->setModel(&model);
        reference->setModel(&referenceModel);
        referenceModel.setCommitPrep({});
        OddsGridView* views[] = {view, reference};
        MarketTableModel* models[] = {&model, &referenceModel};
        auto* layout = new QHBoxLayout(&window);
        for (int i = 0; i < 2; ++i) {
            OddsGridView* v = views[i];
            MarketTableModel* m = models[i];
            GridSpanner& spanner = spanners[i];
            QTimer& timer = spanTimers[i];
            connectSpanTimer(timer, spanner);
            QObject::connect(m, &QAbstractItemModel::modelReset, [v, m, &spanner, &timer] {
                applyGridLayout(v, m, spanner, timer);
            });
            QObject::connect(m, &MarketTableModel::rowsReshaped, [v, m, &spanner, &timer] {
                refitGridRows(v, m, spanner, timer);
            });
            QObject::connect(v, &OddsGridView::rowsComingIntoView, [v, m, &spanner] { spanner.reveal(v, m); });
            layout->addWidget(v);
        }
        window.resize(2000, 500);
        window.show();
    }

    // Builds both grids with their paints held.
    bool built()
    {
        for (OddsGridView* v : {view, reference})
            v->viewport()->installEventFilter(&hold);
        model.refresh(nowMs());
        referenceModel.refresh(nowMs());
        return QTest::qWaitFor(
            [this] {
                return !model.isBuilding() && !referenceModel.isBuilding() && !spanTimers[0].isActive()
                    && !spanTimers[1].isActive();
            },
            20000);
    }

    // The texts of the prepared grid's first rows that its delegate has laid
    // out: teams (at the width the paint elides them to), lines and prices.
    int preparedTexts(int rows, int& asked) const
    {
        const auto* delegate = qobject_cast<const OddsDelegate*>(view->itemDelegate());
        const int teamsWidth = view->columnWidth(3) - 12;
        int found = 0;
        asked = 0;
        const auto count = [&](bool known) {
            ++asked;
            found += known ? 1 : 0;
        };
        for (int r = 0; r < rows && r < model.rowCount(); ++r) {
            const GridRow* row = model.rowAt(r);
            if (row->groupSize > 0)
                count(delegate->hasLaidOut(row->teams.home, OddsDelegate::Plain13, teamsWidth));
            count(delegate->hasLaidOut(row->lineText, OddsDelegate::Plain13));
            for (const GridCell& cell : row->cells)
                for (const QString& price : cell.texts)
                    count(delegate->hasLaidOut(price, OddsDelegate::Price13)
                          || delegate->hasLaidOut(price, OddsDelegate::BestPrice13));
        }
        return found;
    }

    // Both viewports painted now, for the first time since the build.
    std::pair<QImage, QImage> shown()
    {
        for (OddsGridView* v : {view, reference})
            v->viewport()->removeEventFilter(&hold);
        const auto shot = [](OddsGridView* v) {
            return v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        return {shot(view), shot(reference)};
    }
};

using TwinChange = std::function<void(TwinGrids&)>;

} // namespace

Q_DECLARE_METATYPE(BlocksChange)
Q_DECLARE_METATYPE(TwinChange)

class TestOddsGridView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void backgroundBelowTheRows();
    void bandedScrollBarLooksLikeAPlainOne_data();
    void bandedScrollBarLooksLikeAPlainOne();
    void aChangedCellIsRepaintedAlone();
    void movedRowsRepaintFromTheFirst_data();
    void movedRowsRepaintFromTheFirst();
    void newRowsArePreparedAndLookTheSame_data();
    void newRowsArePreparedAndLookTheSame();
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

void TestOddsGridView::movedRowsRepaintFromTheFirst_data()
{
    QTest::addColumn<int>("scrollTo"); // the match at the top of the viewport
    QTest::addColumn<BlocksChange>("change");
    QTest::addColumn<int>("changed"); // the match whose block moved first
    QTest::addColumn<QString>("expect"); // "none", "below" or "whole"

    const auto hide = [](int i) {
        return BlocksChange([i](Blocks& b) {
            b.store.hiddenMatches.insert(blockMatch(i));
            b.store.touchView();
        });
    };
    QTest::newRow("match gone below the viewport") << 0 << hide(30) << 30 << "none";
    // The block above the first moved row is repainted too: a span there
    // may have changed.
    QTest::newRow("match gone on screen") << 0 << hide(2) << 1 << "below";
    QTest::newRow("match gone above the viewport") << 20 << hide(5) << 5 << "whole";
    // Its span waits until it comes into view.
    QTest::newRow("match added below the viewport")
        << 0 << BlocksChange([](Blocks& b) { b.addMatch(90, 1, true); }) << 30 << "none";
    QTest::newRow("match added above the viewport")
        << 20 << BlocksChange([](Blocks& b) { b.addMatch(-1, 1, false); }) << 0 << "whole";
    // The block's span shrinks: its upper rows change too.
    QTest::newRow("line gone from a block on screen")
        << 0 << BlocksChange([](Blocks& b) {
               b.store.applyDelta(item(blockMatch(1), QStringLiteral("ah"), QStringLiteral("B"), -0.75, {}), true);
           })
        << 1 << "below";
    // Qt drops the repaint of changed cells while a layout is pending.
    QTest::newRow("price moved above a match gone")
        << 0 << BlocksChange([hide](Blocks& b) {
               addQuote(b.store, blockMatch(0), QStringLiteral("ah"), QStringLiteral("A"), -0.5, {2.4, 1.6});
               hide(4)(b);
           })
        << 0 << "any";
    QTest::newRow("line added to a block on screen")
        << 0 << BlocksChange([](Blocks& b) { addQuote(b.store, blockMatch(3), QStringLiteral("ah"), QStringLiteral("B"), -1); })
        << 3 << "any";
}

// Rows inserted or removed repaint from the first row that moved, and what
// the window shows afterwards is what a paint of the whole viewport shows.
void TestOddsGridView::movedRowsRepaintFromTheFirst()
{
    QFETCH(int, scrollTo);
    QFETCH(BlocksChange, change);
    QFETCH(int, changed);
    QFETCH(QString, expect);

    Blocks b(40);
    QVERIFY(b.settled());
    // Activation and focus repaint the whole viewport.
    QVERIFY(QTest::qWaitForWindowActive(&b.window));
    QTRY_VERIFY(b.view->hasFocus());
    QVERIFY(b.model.rowCount() > 80);
    b.view->scrollTo(b.model.index(b.firstRowOf(blockMatch(scrollTo)), 0), QAbstractItemView::PositionAtTop);
    QTest::qWait(50);
    QCOMPARE(b.shown(), b.repainted());
    QVERIFY(b.spansOnScreen());
    const QWidget* port = b.view->viewport();
    const int changedTop = b.view->rowViewportPosition(b.firstRowOf(blockMatch(changed)));

    PaintedRegion painted;
    b.view->viewport()->installEventFilter(&painted);
    QSignalSpy resets(&b.model, &QAbstractItemModel::modelReset);
    change(b);
    QVERIFY(b.settled());
    QTest::qWait(50);
    QCOMPARE(resets.count(), 0);
    b.view->viewport()->removeEventFilter(&painted); // a grab paints too

    const QRegion all(port->rect());
    if (expect == QLatin1String("none")) {
        QVERIFY(painted.region.isEmpty());
    } else if (expect == QLatin1String("whole")) {
        QCOMPARE(painted.region.intersected(all), all);
    } else if (expect == QLatin1String("below")) {
        QVERIFY(changedTop > 0);
        const QRect fromChanged(0, changedTop, port->width(), port->height() - changedTop);
        QCOMPARE(painted.region.intersected(fromChanged), QRegion(fromChanged));
        QVERIFY(!painted.region.intersects(QRect(0, 0, port->width(), changedTop)));
    }
    QCOMPARE(b.shown(), b.repainted());
    QVERIFY(b.spansOnScreen());

    // Scrolled to the end, every block there has its span.
    b.view->scrollToBottom();
    QTest::qWait(50);
    QVERIFY(b.spansOnScreen());
}

void TestOddsGridView::newRowsArePreparedAndLookTheSame_data()
{
    QTest::addColumn<TwinChange>("change");
    QTest::newRow("first rows") << TwinChange();
    QTest::newRow("view change to ah+ou, three lines") << TwinChange([](TwinGrids& g) {
        g.store.marketKey = QStringLiteral("ah+ou");
        g.store.numLines = 3;
        g.store.touchView();
    });
    // Texts prepared for one build and changed by the next: new prices and a
    // new league for the match at the top.
    QTest::newRow("texts changed after they were prepared") << TwinChange([](TwinGrids& g) {
        const QString id = g.model.matchAt(0);
        for (int b = 0; b < 4; ++b)
            addQuote(g.store, id, QStringLiteral("ah"), QStringLiteral("B%1").arg(b), 0, {2.37 + 0.01 * b, 1.63});
        addMeta(g.store, id, 1800000000, QStringLiteral("西甲"));
    });
}

// A build's last slices prepare what its commit brings on screen; the grid
// then paints exactly what a grid that prepared nothing paints, elided names
// and CJK texts included.
void TestOddsGridView::newRowsArePreparedAndLookTheSame()
{
    QFETCH(TwinChange, change);
    TwinGrids g;
    QVERIFY(QTest::qWaitForWindowExposed(&g.window));
    QVERIFY(g.built());
    QImage before;
    if (change) {
        auto [shot, referenceShot] = g.shown();
        QCOMPARE(shot, referenceShot);
        before = shot;
        change(g);
        QVERIFY(g.built());
    }
    QVERIFY(g.model.rowCount() > 20);
    int asked = 0;
    const int prepared = g.preparedTexts(6, asked);
    QCOMPARE(prepared, asked);
    QVERIFY(asked > 30);
    const auto [shot, referenceShot] = g.shown();
    QCOMPARE(shot, referenceShot);
    if (change)
        QVERIFY(shot != before);
}

QTEST_MAIN(TestOddsGridView)
#include "tst_oddsgridview.moc"
