/*
 * Checks the column widths, row heights and row spans that the layout code gives a table view over
 * the market model. The store is filled with synthetic or hand-written quotes, model.refresh
 * builds the rows, and the tests wait for isBuilding to clear before they lay anything out.
 * GridSpanner then works in chunks: begin handles the first rows, step continues until it returns
 * true, and reveal extends the spans further down. In the program's manner of use a timer drives
 * step, which some tests reproduce with connectSpanTimer and others replace with a plain loop.
 */
#include "market/marketstore.h"
#include "support/syntheticmarket.h"
#include "ui/main/gridlayout.h"
#include "ui/main/gridspanner.h"
#include "ui/main/markettablemodel.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

#include "gridfixture.h"

using namespace lumo;
using namespace lumo::test;

namespace {

// A view whose viewport is exactly `width` pixels wide.
void shape(QTableView& view, int width)
{
    // The frame, the row header and the scroll bars would each take pixels from the viewport, and
    // the expected column widths are worked out from its exact width.
    view.setFrameShape(QFrame::NoFrame);
    view.verticalHeader()->hide();
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(width, 300);
    view.show();
}

// The snapshot holds three markets whatever the key is; the key only selects which of them the
// view shows.
void fillSynthetic(MarketStore& s, int matches, int books, const QString& key)
{
    SyntheticOptions o;
    o.matches = matches;
    o.books = books;
    o.baseMs = nowMs();
    o.markets = QStringList{"ah", "ou", "1x2"};
    s.applyDeltas(SyntheticMarket(o).snapshotItems(), true);
    openView(s, key);
}

QList<int> widths(const QTableView& view, int columns)
{
    QList<int> out;
    for (int c = 0; c < columns; ++c)
        out << view.columnWidth(c);
    return out;
}

// Rows whose height the pass has applied (a default-sized section is one it
// has not reached).
bool applied(const QTableView& view, const MarketTableModel& m, int row)
{
    // Proves something only if the view's default section size differs from the row's own height.
    // Tests that look for untouched rows therefore set the default to 23 first.
    return view.verticalHeader()->sectionSize(row) == m.rowHeightAt(row);
}

// The first row of each block that holds its span in every match column,
// and of each that holds none.
void spanState(const QTableView& view, const MarketTableModel& m, QList<int>& spanned, QList<int>& bare)
{
    for (int r = 0; r < m.rowCount(); ++r) {
        // A block of one row has a span of 1 whether or not the pass has reached it, so it tells
        // nothing and is left out.
        if (m.spanAt(r) <= 1)
            continue;
        int full = 0;
        int none = 0;
        for (int c = 0; c < 4; ++c) {
            // The expected span is cut at the end of the model: a span of 3 starting at row 8 of
            // 10 can only cover 2 rows.
            full += view.rowSpan(r, c) == std::min(m.spanAt(r), m.rowCount() - r) ? 1 : 0;
            none += view.rowSpan(r, c) == 1 ? 1 : 0;
        }
        // A block spanned in only some of the four match columns goes into neither list.
        if (full == 4)
            spanned << r;
        else if (none == 4)
            bare << r;
    }
}

} // namespace

class TestGridLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void columnWidths_data();
    void columnWidths();
    void spansAndHeights();
    void spannerChunks();
    void layoutStartsTheSpanTimer();
    void reshapedRowsMatchAFreshLayout();
    void spansReachTheViewportEnd();
    void missingViewOrModel();
};

void TestGridLayout::columnWidths_data()
{
    QTest::addColumn<int>("viewport");
    QTest::addColumn<int>("books");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<int>>("fixed");
    QTest::addColumn<int>("bookWidth");

    // These add up to 540. A viewport of 1000 leaves 460, and 460 / 5 gives the 92 pixels expected
    // for each of five books.
    const QList<int> single{34, 86, 56, 236, 64, 64};
    const QList<int> combined{34, 86, 56, 236, 58, 64, 64};
    QTest::newRow("5 books") << 1000 << 5 << "ah" << single << 92;
    // 460 / 20 is only 23, so the minimum of 80 applies. With two books, 460 / 2 is 230 and the
    // maximum of 150 applies.
    QTest::newRow("20 books, narrow") << 1000 << 20 << "ah" << single << 80;
    QTest::newRow("2 books, capped") << 1000 << 2 << "ah" << single << 150;
    // 464 / 5 is 92.8, and the fraction is dropped.
    QTest::newRow("fraction cut") << 1004 << 5 << "ah" << single << 92;
    // The additional 58-pixel column raises the fixed part to 598, and 1058 - 598 leaves 460
    // again.
    QTest::newRow("combined") << 1058 << 5 << "ah+ou" << combined << 92;
    // The fixed columns alone are wider than this viewport, so the remainder is negative and the
    // minimum has to hold.
    QTest::newRow("viewport below fixed") << 400 << 3 << "ah" << single << 80;
}

void TestGridLayout::columnWidths()
{
    QFETCH(int, viewport);
    QFETCH(int, books);
    QFETCH(QString, key);
    QFETCH(QList<int>, fixed);
    QFETCH(int, bookWidth);

    MarketStore s;
    fillSynthetic(s, 4, books, key);
    MarketTableModel model(&s);
    model.refresh(nowMs());
    // A loaded machine may not finish even a small grid in one slice.
    QTRY_VERIFY(!model.isBuilding());
    QCOMPARE(model.bookCount(), books);

    QTableView view;
    view.setModel(&model);
    shape(view, viewport);
    // Guards the arithmetic: if the platform gave the viewport another width, the expected numbers
    // below would not apply.
    QCOMPARE(view.viewport()->width(), viewport);
    GridSpanner spanner;
    QTimer timer;
    applyGridLayout(&view, &model, spanner, timer);

    QList<int> expected = fixed;
    for (int i = 0; i < books; ++i)
        expected << bookWidth;
    QCOMPARE(widths(view, model.columnCount()), expected);
    QCOMPARE(view.horizontalHeader()->height(), 28);
}

void TestGridLayout::spansAndHeights()
{
    MarketStore s;
    addQuote(s, "01-01 A v B", "1x2", "皇冠", 0, {2.1, 3.2, 3.5});
    addQuote(s, "01-01 A v B", "ah", "皇冠", -0.5);
    addQuote(s, "01-01 A v B", "ah", "澳门", -0.25);
    addQuote(s, "01-02 C v D", "ah", "皇冠", 0);
    openView(s, "1x2+ah");
    MarketTableModel model(&s);
    model.refresh(nowMs());
    QTRY_VERIFY(!model.isBuilding());
    // The first match has one 1x2 row and two ah rows, because its books quote different lines
    // (-0.5 and -0.25). The second match adds one row, which makes 4.
    QCOMPARE(model.rowCount(), 4);

    QTableView view;
    view.setModel(&model);
    // begin has to clear this span, although no block of the new layout covers it.
    view.setSpan(3, 6, 1, 2); // left over from an earlier layout
    GridSpanner spanner;
    spanner.begin(&view, &model, 400);

    for (int c = 0; c < 4; ++c) {
        QCOMPARE(view.rowSpan(0, c), 3);
        QCOMPARE(view.columnSpan(0, c), 1);
    }
    // Only the first four columns describe the match; from column 4 on each row stands for itself.
    QCOMPARE(view.rowSpan(0, 4), 1);
    QCOMPARE(view.rowSpan(3, 0), 1);
    QCOMPARE(view.columnSpan(3, 6), 1);
    const QHeaderView* rows = view.verticalHeader();
    // The three-way row is 58 high and the handicap rows are 40.
    QCOMPARE((QList<int>{rows->sectionSize(0), rows->sectionSize(1), rows->sectionSize(2), rows->sectionSize(3)}),
             (QList<int>{58, 40, 40, 40}));
    // The first chunk of up to 400 rows already covered all four, so the pass reports that it is
    // done.
    QVERIFY(spanner.step(4096));
}

void TestGridLayout::spannerChunks()
{
    MarketStore s;
    fillSynthetic(s, 400, 4, "ah+ou+1x2");
    MarketTableModel model(&s);
    model.refresh(nowMs());
    QTRY_VERIFY(!model.isBuilding());
    const int n = model.rowCount();
    // The checks below reach row 656 and expect rows still to be left after it.
    QVERIFY(n > 1000);

    QTableView view;
    view.setModel(&model);
    // A height that the tested rows do not use, so applied can tell a finished row from an
    // untouched one.
    view.verticalHeader()->setDefaultSectionSize(23);
    GridSpanner spanner;

    // A small first chunk is raised to 64 rows.
    spanner.begin(&view, &model, 10);
    QVERIFY(applied(view, model, 63));
    QVERIFY(!applied(view, model, 64));

    // Starting again with 400 covers rows 0 to 399, whatever the shorter pass before had reached.
    spanner.begin(&view, &model, 400);
    QVERIFY(applied(view, model, 399));
    QVERIFY(!applied(view, model, 400));
    // A chunk is at least 256 rows.
    QVERIFY(!spanner.step(10));
    // The request for 10 rows was raised to 256, so this step covered rows 400 to 655.
    QVERIFY(applied(view, model, 655));
    QVERIFY(!applied(view, model, 656));
    while (!spanner.step(256)) {
    }
    for (int r = 0; r < n; ++r)
        QVERIFY2(applied(view, model, r), qPrintable(QString::number(r)));
    // Calling step after the end is allowed and keeps returning true.
    QVERIFY(spanner.step(256));
}

void TestGridLayout::layoutStartsTheSpanTimer()
{
    MarketStore s;
    fillSynthetic(s, 300, 3, "ah+ou+1x2");
    MarketTableModel model(&s);
    model.refresh(nowMs());
    QTRY_VERIFY(!model.isBuilding());
    // More than 400 rows are needed, or the layout's first chunk would finish the job and leave
    // the timer nothing to do.
    QVERIFY(model.rowCount() > 400);

    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->setDefaultSectionSize(23);
    GridSpanner spanner;
    QTimer timer;
    // Connected before the layout starts the timer, so that its ticks drive the spanner. The timer
    // is expected to stop by itself once the last row is done.
    connectSpanTimer(timer, spanner);
    applyGridLayout(&view, &model, spanner, timer);
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), 12);
    QVERIFY(!applied(view, model, 400));

    QTRY_VERIFY(!timer.isActive());
    QVERIFY(applied(view, model, model.rowCount() - 1));
}

// Rows inserted and removed leave the view's heights and spans as a fresh
// layout of the same rows would make them.
void TestGridLayout::reshapedRowsMatchAFreshLayout()
{
    MarketStore s;
    for (const char* m : {"01-01 A v B", "01-02 C v D", "01-03 E v F"}) {
        addQuote(s, m, "1x2", "皇冠", 0, {2.1, 3.2, 3.5});
        addQuote(s, m, "ah", "皇冠", -0.5);
    }
    // This book quotes the same line as the other one, so both share a row and the model starts
    // with 3 x 2 = 6 rows.
    addQuote(s, "01-03 E v F", "ah", "澳门", -0.5);
    addMeta(s, "01-01 A v B", 1800000000, "L");
    addMeta(s, "01-02 C v D", 1800000600, "L");
    addMeta(s, "01-03 E v F", 1800001200, "L");
    openView(s, "1x2+ah");
    MarketTableModel model(&s);
    QTableView view;
    view.setModel(&model);
    GridSpanner spanner;
    QTimer timer;
    connectSpanTimer(timer, spanner);
    // A reset lays out the whole view, while rows inserted or removed in place only refit what
    // changed. The second path is the one under test.
    QObject::connect(&model, &QAbstractItemModel::modelReset,
                     [&] { applyGridLayout(&view, &model, spanner, timer); });
    QObject::connect(&model, &MarketTableModel::rowsReshaped,
                     [&] { refitGridRows(&view, &model, spanner, timer); });
    model.refresh(nowMs());
    QTRY_VERIFY(!model.isBuilding());
    QTRY_VERIFY(!timer.isActive());
    QCOMPARE(model.rowCount(), 6);

    const QList<std::function<void()>> changes{
        // A second ah line at the end of the first block.
        [&] { addQuote(s, "01-01 A v B", "ah", "澳门", -0.75); },
        // A new match in front, then one in the middle goes.
        [&] {
            // The earlier time puts this match ahead of the others, so every existing block moves
            // down.
            addMeta(s, "01-00 G v H", 1700000000, "L");
            addQuote(s, "01-00 G v H", "1x2", "皇冠", 0, {2.0, 3.0, 4.0});
            addQuote(s, "01-00 G v H", "ah", "皇冠", 0);
            addQuote(s, "01-00 G v H", "ah", "澳门", 0.25);
        },
        [&] {
            s.hiddenMatches.insert("01-02 C v D");
            s.touchView();
        },
        // The first block's extra line goes again; the last match loses its
        // three-way row.
        [&] {
            // An empty price list takes the quote away, and a row that has no quote left goes with
            // it.
            s.applyDelta(item("01-01 A v B", "ah", "澳门", -0.75, {}), true);
            s.applyDelta(item("01-03 E v F", "1x2", "皇冠", 0, {}), true);
        },
    };
    for (qsizetype step = 0; step < changes.size(); ++step) {
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        changes.at(step)();
        model.refresh(nowMs());
        QTRY_VERIFY(!model.isBuilding());
        // A reset would lay out everything anew and make the comparison below pass without
        // refitGridRows having done anything.
        QCOMPARE(resets.count(), 0);

        QTableView fresh;
        fresh.setModel(&model);
        GridSpanner freshSpanner;
        freshSpanner.begin(&fresh, &model, 400);
        for (int r = 0; r < model.rowCount(); ++r) {
            const QString at = QString("step %1 row %2").arg(step).arg(r);
            QVERIFY2(applied(view, model, r), qPrintable(at));
            QVERIFY2(view.verticalHeader()->sectionSize(r) == fresh.verticalHeader()->sectionSize(r), qPrintable(at));
            // Covers the four match columns and the one after them, which has to stay without
            // spans.
            for (int c = 0; c < 5; ++c)
                QVERIFY2(view.rowSpan(r, c) == fresh.rowSpan(r, c), qPrintable(at));
        }
    }
    // From 6 rows the changes lead to 7, then 10 with the new match, 8 after hiding one, and 6
    // after the last removals.
    QCOMPARE(model.rowCount(), 6);
}

// Blocks are spanned from the top down to one viewport height below the
// viewport; those below get their spans when they come into view (or as a
// jump's target).
void TestGridLayout::spansReachTheViewportEnd()
{
    MarketStore s;
    fillSynthetic(s, 200, 3, "ah+ou+1x2");
    MarketTableModel model(&s);
    model.refresh(nowMs());
    QTRY_VERIFY(!model.isBuilding());
    const int n = model.rowCount();
    QVERIFY(n > 600);

    QTableView view;
    view.setModel(&model);
    shape(view, 900);
    GridSpanner spanner;
    spanner.begin(&view, &model, 400);
    // Runs the pass to its end, so blocks still without spans were left out by the viewport rule
    // and not for lack of time.
    while (!spanner.step(4096)) {
    }
    // Gives the first row of the block that follows the one at height y. rowAt returns -1 below
    // the last row, which becomes n, meaning that there is no such block.
    const auto firstRowAfter = [&](int y) {
        int r = view.rowAt(y);
        r = r < 0 ? n : r + 1;
        while (r < n && model.spanAt(r) <= 0)
            ++r;
        return r;
    };
    // Spanned blocks have to lie before end and bare ones at or after it. One-row blocks appear in
    // neither list.
    const auto check = [&](int end) {
        QList<int> spanned;
        QList<int> bare;
        spanState(view, model, spanned, bare);
        QVERIFY(!spanned.isEmpty());
        QVERIFY(spanned.last() < end);
        for (int r : std::as_const(bare))
            QVERIFY2(r >= end, qPrintable(QString::number(r)));
        QVERIFY(bare.isEmpty() || bare.first() >= end);
    };
    // The last pixel of the area one viewport height below the visible one: a viewport 270 high
    // gives y = 539.
    const int end = firstRowAfter(2 * view.viewport()->height() - 1);
    // Makes sure that scrolling half way reaches blocks that have no spans yet.
    QVERIFY(end < n / 2);
    check(end);

    // Scrolled half way: the blocks down to the new viewport's end.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    spanner.reveal(&view, &model);
    const int scrolled = firstRowAfter(2 * view.viewport()->height() - 1);
    QVERIFY(scrolled > end);
    check(scrolled);

    // A jump's target below.
    int target = n - 2;
    // Walks up to the first row of the block, since continuation rows hold no span of their own.
    while (model.spanAt(target) <= 0)
        --target;
    spanner.reveal(&view, &model, target);
    QList<int> spanned;
    QList<int> bare;
    spanState(view, model, spanned, bare);
    // Revealing a target spans everything from the top down to it, not just its own block, so no
    // bare block may remain this close to the end.
    QVERIFY(bare.isEmpty());
    QVERIFY(spanned.contains(target) || model.spanAt(target) <= 1);
}

void TestGridLayout::missingViewOrModel()
{
    MarketStore s;
    fillSynthetic(s, 3, 3, "ah");
    MarketTableModel model(&s);
    model.refresh(nowMs());
    QTRY_VERIFY(!model.isBuilding());
    QTableView view;
    view.setModel(&model);
    GridSpanner spanner;
    QTimer timer;
    // With either pointer missing, the call must neither start the timer nor leave a pass open, so
    // step reports that it is done.
    applyGridLayout(nullptr, &model, spanner, timer);
    applyGridLayout(&view, nullptr, spanner, timer);
    QVERIFY(!timer.isActive());
    QVERIFY(spanner.step(4096));

    // A view deleted during the pass ends it.
    auto* gone = new QTableView;
    gone->setModel(&model);
    // The spanner does not own the view. After the deletion below, step has to notice that the
    // view is gone and end the pass without touching it.
    spanner.begin(gone, &model, 400);
    delete gone;
    QVERIFY(spanner.step(4096));
}

QTEST_MAIN(TestGridLayout)
#include "tst_gridlayout.moc"
