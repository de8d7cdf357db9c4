/*
 * Checks by text layout and by pixels how radar table cells are painted. One test calls the cell
 * text delegate directly and compares what it laid out with what the font metrics would elide. The
 * others show a real table view, grab its viewport into an image and count the pixels that pass a
 * colour test. Such counts are held against zero or a loose lower limit, so they don't depend on
 * exact glyph shapes. The view has to be exposed before it is grabbed.
 */
#include "ui/common/celltextdelegate.h"
#include "ui/radar/radartablemodel.h"
#include "ui/radar/radartableview.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

using namespace lumo;

namespace {

// Pixels of an image that `test` accepts.
template <typename Test>
int pixels(const QImage& image, Test test)
{
    // An empty image gives 0 and would pass a check for zero, so the tests pair such a check with
    // one that fails when nothing was painted.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// Text blends into the background at its edges: a hue test, not an exact one.
bool reddish(const QColor& c)
{
    // (200, 100, 100) passes, as 200 > 180; (180, 100, 100) doesn't, as the limit itself is
    // excluded.
    return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
}

bool dark(const QColor& c)
{
    return c.red() + c.green() + c.blue() < 150;
}

} // namespace

class TestRadarTablePaint : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void laidOut_data();
    void laidOut();
    void paintsTheCellColours();
    void fillsTheBackground();
};

void TestRadarTablePaint::laidOut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("mode");
    // True where the text must come back unchanged; false where it must come back elided on the
    // right, so those rows have to use ElideRight.
    QTest::addColumn<bool>("whole");
    const QString teams = QStringLiteral("Arsenal - Chelsea  [2-1]");
    QTest::newRow("fits") << teams << 1000 << int(Qt::ElideRight) << true;
    QTest::newRow("too wide") << teams << 60 << int(Qt::ElideRight) << false;
    QTest::newRow("too wide, no eliding") << teams << 60 << int(Qt::ElideNone) << true;
    QTest::newRow("no room") << teams << 0 << int(Qt::ElideRight) << false;
    // QStaticText by default guesses the format and would take this for rich text.
    QTest::newRow("markup stays text") << QStringLiteral("<b>利记</b>") << 1000 << int(Qt::ElideRight) << true;
}

void TestRadarTablePaint::laidOut()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, mode);
    QFETCH(bool, whole);
    CellTextDelegate delegate;
    QFont font;
    font.setPixelSize(14);
    for (const QFont& f : {font, [&] {
                               QFont bold = font;
                               bold.setWeight(QFont::Bold);
                               return bold;
                           }()}) {
        // Twice: the second answer comes from what the first laid out.
        for (int pass = 0; pass < 2; ++pass) {
            const QStaticText& laid = delegate.laidOut(text, f, width, Qt::TextElideMode(mode));
            QCOMPARE(laid.textFormat(), Qt::PlainText);
            if (whole) {
                QCOMPARE(laid.text(), text);
            } else {
                QCOMPARE(laid.text(), QFontMetrics(f).elidedText(text, Qt::ElideRight, width));
                QVERIFY(laid.text() != text);
                // One pixel of tolerance: at most 61 for a width of 60, and 2 for a width of 0,
                // which counts as 1.
                QVERIFY(laid.size().width() <= std::max(width, 1) + 1);
            }
        }
    }
}

void TestRadarTablePaint::paintsTheCellColours()
{
    // Declared before the view, so the view is destroyed first and never outlives its model.
    QStandardItemModel model(2, 1);
    auto* red = new QStandardItem(QStringLiteral("8888"));
    red->setForeground(radarRed);
    QFont bold;
    bold.setWeight(QFont::Bold);
    red->setFont(bold);
    model.setItem(0, red);
    model.setItem(1, new QStandardItem(QStringLiteral("8888")));

    RadarTableView view;
    QFont font;
    font.setPixelSize(28);
    view.setFont(font);
    view.verticalHeader()->hide();
    view.horizontalHeader()->hide();
    view.setShowGrid(false);
    view.verticalHeader()->setDefaultSectionSize(40);
    view.setColumnWidth(0, 200);
    view.setModel(&model);
    view.resize(240, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Grabs anew at each call, so the same lambda shows the cell before and after the selection.
    // visualRect() is in viewport coordinates, hence the grab from the viewport.
    const auto cell = [&](int row) { return view.viewport()->grab(view.visualRect(model.index(row, 0))).toImage(); };
    QVERIFY(pixels(cell(0), reddish) > 50);
    QCOMPARE(pixels(cell(0), dark), 0);
    // The view's text colour (dark in the default palette) where the model gives none.
    QVERIFY(pixels(cell(1), dark) > 50);
    QCOMPARE(pixels(cell(1), reddish), 0);

    // A selected row shows the highlight's text colour, as the style does.
    view.selectRow(0);
    const QColor highlight = view.palette().color(QPalette::Highlight);
    const QImage selected = cell(0);
    QCOMPARE(pixels(selected, reddish), 0);
    // Sums the differences of the three channels: 20 + 20 + 19 = 59 still counts as the highlight,
    // 20 + 20 + 20 = 60 doesn't.
    QVERIFY(pixels(selected, [&](const QColor& c) {
                return std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green())
                         + std::abs(c.blue() - highlight.blue())
                     < 60;
            })
            > 200);
}

void TestRadarTablePaint::fillsTheBackground()
{
    // A tall view over two short rows: most of it is background, filled in
    // bands by the view itself.
    QStandardItemModel model(2, 2);
    RadarTableView view;
    view.setModel(&model);
    view.resize(300, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage image = view.viewport()->grab().toImage();
    const QColor base = view.viewport()->palette().color(view.viewport()->backgroundRole());
    // bottom() is the last pixel row inside the cell: for a cell in rows 30 to 59 this gives 61,
    // one row clear of the edge.
    const int rowsEnd = view.visualRect(model.index(1, 0)).bottom() + 2;
    QVERIFY(rowsEnd < image.height() / 2);
    const QImage below = image.copy(0, rowsEnd, image.width() - 40, image.height() - rowsEnd);
    QCOMPARE(pixels(below, [&](const QColor& c) { return c != base; }), 0);
}

QTEST_MAIN(TestRadarTablePaint)
#include "tst_radartablepaint.moc"
