/*
 * Paints single grid cells into off-screen images and checks the odds delegate by counting or
 * sampling pixels of exact colours. A fixture fills a store with two hand-made matches, builds the
 * table model over it and hands the model's indexes to the delegate, so no view or window takes
 * part. Expected colours come mostly from the light theme, which has to be current before a cell
 * is painted. Further tests compare the delegate's cached text with plain drawText, and one
 * delegate's repaint with that of a fresh one.
 */
#include "market/marketstore.h"
#include "ui/common/theme.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/namecolor.h"
#include "ui/main/oddsdelegate.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include "gridfixture.h"

using namespace lumo;
using namespace lumo::test;

namespace {

// Indexed by model column. The pixel positions in the tests follow from these widths: column 7 is
// 80 px wide, so its right grid line is at x = 79.
const int columnWidth[] = {34, 86, 56, 236, 58, 64, 64, 80, 80};

const QString liveMatch = "01-01 Home v Away";
const QString laterMatch = "03-05 C v D";

// `moves` runs parallel to `prices`: 1 is a rise, -1 a fall, 0 no move. {0, -1} therefore colours
// only the second price's band.
Quote priced(const QString& match, const QString& market, const QString& book, double line,
             const QList<double>& prices, const QList<int>& moves, qint64 changedAt)
{
    Quote q = item(match, market, book, line, prices);
    q.moves = moves;
    q.changedAt = changedAt;
    return q;
}

// Rows 0 and 1: a live match's ah and ou lines; rows 2 and 3: a later match's
// 1x2 and ah lines. Columns: 0-3 match, 4 label, 5 line, 6 best, 7 A, 8 B.
struct Fixture
{
    // The model keeps a pointer to the store, so the store is declared first and is destroyed
    // last.
    MarketStore store;
    MarketTableModel model{&store};
    OddsDelegate delegate;

    // `firstPrice` is book A's upper price in row 0, column 7. The line's best prices are given by
    // hand and do not follow it.
    explicit Fixture(double firstPrice = 1.9)
    {
        const qint64 t = nowMs();
        // Forty wide characters cannot fit the 236 px teams column, so both away names run into
        // its limit.
        const QString longName = QString(40, QChar(u'队'));
        // B quotes -0.75 in a row whose line is -0.5, which makes its cell show a line of its own.
        // The closing flag picks the line colour: row 0 is expected in the main line's colour, row
        // 3, with false, in the other one.
        RowLine ah{-0.5,
                   {{"A", priced(liveMatch, "ah", "A", -0.5, {firstPrice, 1.95}, {1, 0}, t)},
                    {"B", priced(liveMatch, "ah", "B", -0.75, {2.0, 1.9}, {0, 0}, t)}},
                   {2.0, 1.95},
                   true};
        // B has no quote here, which leaves row 1, column 8 empty.
        RowLine ou{2.5, {{"A", priced(liveMatch, "ou", "A", 2.5, {1.8, 2.0}, {0, -1}, t)}}, {1.8, 2.0}, true};
        RowLine x{0, {{"A", priced(laterMatch, "1x2", "A", 0, {2.5, 3.0, 2.8}, {0, 0, -1}, t)}}, {2.5, 3.0, 2.8}, true};
        // A price of 0 stands for no price, so only the second best price of this row is drawn.
        RowLine ah2{0,
                    {{"A", priced(laterMatch, "ah", "A", 0, {0, 1.95}, {0, 0}, 0)},
                     {"B", priced(laterMatch, "ah", "B", 0, {0, 1.9}, {0, 0}, 0)}},
                    {0, 1.95},
                    false};
        const QList<MatchRow> rows{
            {liveMatch, "英格兰超级联赛", "Home", longName, 0, true, {{"ah", {ah}}, {"ou", {ou}}}},
            {laterMatch, "L2", "C", longName, 1709667900, false, {{"1x2", {x}}, {"ah", {ah2}}}},
        };
        // Counts from position 3: red home/away, yellow home/away, corners home/away.
        store.liveStates.insert(liveMatch, LiveState{30, {2, 1, 3, 1, 0, 2, 0, 3, 0}, t});
        // B is suspended for the whole later match. It has no 1x2 quote either, so the red ink in
        // row 2, column 8 comes from the suspension alone.
        store.suspensions[laterMatch].insert("B", "book");
        openView(store, "ah+ou+1x2");
        installRows(store, rows, {"A", "B"}, t);
        // Rows can be read only once the build has finished, which may take several turns of the
        // event loop.
        model.refresh(t);
        // A loaded machine may need more than one slice.
        QVERIFY(QTest::qWaitFor([this] { return !model.isBuilding(); }, 20000));
    }

    // The cell painted alone, text without antialiasing so that glyph pixels
    // carry exactly the pen colour.
    QImage render(int row, int column) const { return paint(delegate, row, column); }

    // The cell painted by another fixture's delegate.
    QImage paint(const OddsDelegate& by, int row, int column) const
    {
        QImage img(columnWidth[column], model.rowHeightAt(row), QImage::Format_RGB32);
        // Magenta shows up wherever the delegate leaves a pixel unpainted.
        img.fill(Qt::magenta);
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        QStyleOptionViewItem option;
        // The cell starts at the image's origin, so test coordinates are relative to the cell.
        option.rect = img.rect();
        option.font = QApplication::font();
        option.font.setStyleStrategy(QFont::NoAntialias);
        by.paint(&p, option, model.index(row, column));
        p.end();
        return img;
    }
};

// Pixels of exactly that colour inside `area`.
int ink(const QImage& img, const QRect& area, const QColor& c)
{
    int n = 0;
    // Clipping keeps the pixel reads inside the image. An area wholly outside it counts 0, so a
    // test that expects no ink must place its rectangle within the cell.
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y).rgb() == c.rgb())
                ++n;
    return n;
}

QRect upperHalf(const QImage& img)
{
    return QRect(0, 0, img.width(), img.height() / 2);
}

QRect lowerHalf(const QImage& img)
{
    // Takes the remainder, so the halves cover the cell without overlap: 40 px gives rows 0-19 and
    // 20-39, and an odd height puts the extra row here.
    return QRect(0, img.height() / 2, img.width(), img.height() - img.height() / 2);
}

} // namespace

// Qt Test runs initTestCase once before the other slots. A slot ending in _data fills the table
// for the slot it is named after, which then runs once per table row.
class TestOddsDelegate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pixels_data();
    void pixels();
    void priceBandsAndBest();
    void ownLineBeforePrice();
    void suspendedAndEmptyCells();
    void bestColumnBands();
    void timeAndLeague();
    void teamsReserveRoomWhenLive();
    void otherModelsUseTheBase();
    void textsSitWhereDrawTextPutsThem_data();
    void textsSitWhereDrawTextPutsThem();
    void repaintShowsTheNewText();
};

void TestOddsDelegate::initTestCase()
{
    setCurrentTheme("light");
}

void TestOddsDelegate::pixels_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("colour");

    const Theme& t = themeFor("light");
    // Samples at x = 2 stay left of the centred text. Row 0 is 40 px high with two 20 px bands, so
    // y = 3 falls in the upper band and y = 35 in the lower.
    QTest::newRow("rise fills the upper band") << 0 << 7 << QPoint(2, 3) << t.upBg;
    QTest::newRow("lower band keeps the row colour") << 0 << 7 << QPoint(2, 35) << t.base;
    QTest::newRow("fall fills the lower band") << 1 << 7 << QPoint(2, 35) << t.downBg;
    QTest::newRow("unmoved upper band") << 1 << 7 << QPoint(2, 3) << t.base;
    // A 58 px row splits near y = 19 and y = 39: y = 50 is in the third band, whose move is -1,
    // and y = 30 in the second, which did not move.
    QTest::newRow("three-way third band") << 2 << 7 << QPoint(2, 50) << t.downBg;
    QTest::newRow("three-way second band") << 2 << 7 << QPoint(2, 30) << t.rowAlt;
    QTest::newRow("right grid line") << 0 << 7 << QPoint(79, 10) << t.border;
    QTest::newRow("bottom grid line") << 0 << 7 << QPoint(10, 39) << t.border;
    QTest::newRow("ah tag") << 0 << 4 << QPoint(4, 20) << t.ahTagBg;
    QTest::newRow("ou tag") << 1 << 4 << QPoint(4, 20) << t.ouTagBg;
    QTest::newRow("1x2 tag") << 2 << 4 << QPoint(4, 20) << t.otherTagBg;
    QTest::newRow("tag margin") << 0 << 4 << QPoint(1, 20) << t.base;
    // The live state gives the home side two yellow cards and one red, the away side none. Home
    // badges sit in the upper half; y = 27 is the away half, where the row colour must remain.
    QTest::newRow("yellow badge") << 0 << 3 << QPoint(160, 7) << QColor(242, 194, 0);
    QTest::newRow("red badge") << 0 << 3 << QPoint(182, 7) << QColor(211, 47, 47);
    QTest::newRow("no away badge") << 0 << 3 << QPoint(160, 27) << t.base;
    QTest::newRow("league colour") << 0 << 1 << QPoint(2, 2) << colorForName("英格兰超级联赛");
    QTest::newRow("best background") << 0 << 6 << QPoint(2, 2) << t.bestBg;
}

void TestOddsDelegate::pixels()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);

    Fixture f;
    const QImage img = f.render(row, column);
    QCOMPARE(img.pixelColor(at).name(), colour.name());
}

void TestOddsDelegate::priceBandsAndBest()
{
    Fixture f;
    const Theme& t = currentTheme();
    const QImage img = f.render(0, 7);
    // Only the second price is the line's best.
    QVERIFY(ink(img, upperHalf(img), t.text) > 0);
    // A's 1.9 is below the best 2.0, while its 1.95 equals the best second price.
    QCOMPARE(ink(img, upperHalf(img), t.bestText), 0);
    QVERIFY(ink(img, lowerHalf(img), t.bestText) > 0);
    QCOMPARE(ink(img, lowerHalf(img), t.text), 0);

    // Three prices in three bands of a 58 px row.
    const QImage three = f.render(2, 7);
    QCOMPARE(three.height(), 58);
    for (int band = 0; band < 3; ++band) {
        // The rectangles cover y 1-17, 20-36 and 39-55, clear of the band edges, and 79 px of
        // width leaves out the right grid line. A's prices equal the row's best here, yet the
        // plain text colour is expected.
        const QRect r(0, band * 58 / 3 + 1, 79, 58 / 3 - 2);
        QVERIFY2(ink(three, r, t.text) > 0, qPrintable(QString::number(band)));
    }
}

void TestOddsDelegate::ownLineBeforePrice()
{
    Fixture f;
    const Theme& t = currentTheme();
    const QImage img = f.render(0, 8);
    // Both start at values meaning "not found". They are checked first below, because -1 would
    // pass the order comparison by itself.
    int lineRight = -1;
    int priceLeft = img.width();
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (c == t.bookLineText.rgb())
                lineRight = std::max(lineRight, x);
            if (c == t.text.rgb())
                priceLeft = std::min(priceLeft, x);
        }
    }
    QVERIFY(lineRight >= 0);
    QVERIFY(priceLeft < img.width());
    QVERIFY(lineRight < priceLeft);
    // The pair is centred as one group.
    QVERIFY(ink(img, QRect(0, 0, 8, 20), t.bookLineText) == 0);
}

void TestOddsDelegate::suspendedAndEmptyCells()
{
    Fixture f;
    const Theme& t = currentTheme();
    const QImage suspended = f.render(2, 8);
    QVERIFY(ink(suspended, suspended.rect(), t.red) > 20);

    // An empty cell: its background and its two grid lines, nothing else.
    const QImage empty = f.render(1, 8);
    QCOMPARE(ink(empty, empty.rect(), t.base) + ink(empty, empty.rect(), t.border), 80 * 40);
    QCOMPARE(ink(empty, empty.rect(), t.border), 80 + 40 - 1);
}

void TestOddsDelegate::bestColumnBands()
{
    Fixture f;
    const Theme& t = currentTheme();
    const QImage two = f.render(0, 6);
    QVERIFY(ink(two, QRect(0, 0, 64, 19), t.bestText) > 0);
    QVERIFY(ink(two, QRect(0, 21, 64, 18), t.bestText) > 0);
    // With two prices, the row between the bands stays free of ink; a single centred price crosses
    // it.
    QCOMPARE(ink(two, QRect(0, 20, 64, 1), t.bestText), 0);

    // Only the second best price exists: one line through the middle.
    const QImage one = f.render(3, 6);
    QVERIFY(ink(one, QRect(0, 20, 64, 1), t.bestText) > 0);
}

void TestOddsDelegate::timeAndLeague()
{
    Fixture f;
    const Theme& t = currentTheme();
    const QImage live = f.render(0, 2);
    QVERIFY(ink(live, live.rect(), t.red) > 0);

    const QImage later = f.render(2, 2);
    QVERIFY(ink(later, upperHalf(later), t.textSecondary) > 0);
    // Each line has its own colour and must keep to its own half.
    QCOMPARE(ink(later, lowerHalf(later), t.textSecondary), 0);
    QVERIFY(ink(later, lowerHalf(later), t.text) > 0);
    QCOMPARE(ink(later, upperHalf(later), t.text), 0);

    const QColor white(Qt::white);
    const QImage league = f.render(0, 1);
    QVERIFY(ink(league, upperHalf(league), white) > 0); // the league
    QVERIFY(ink(league, lowerHalf(league), white) > 0); // the score
    // Row 1 belongs to the same match as row 0, and the league and score are drawn in the match's
    // first row only.
    const QImage second = f.render(1, 1);
    QCOMPARE(ink(second, second.rect(), white), 0);

    QVERIFY(ink(f.render(0, 0), QRect(0, 0, 34, 39), t.textMuted) > 0);
    QVERIFY(ink(f.render(0, 5), QRect(0, 0, 64, 39), t.mainLineText) > 0);
    QVERIFY(ink(f.render(3, 5), QRect(0, 0, 64, 39), t.otherLineText) > 0);
}

void TestOddsDelegate::teamsReserveRoomWhenLive()
{
    Fixture f;
    const Theme& t = currentTheme();
    // Both away names are long. The live one stops 100 px before the name
    // rectangle's usual end; the other runs on.
    const QRect awayTail(131, 22, 236 - 6 - 131, 17);
    const QImage live = f.render(0, 3);
    // The name usually ends at 236 - 6 = 230; less 100 px that is 130, so x 131-156 must be free
    // of name ink. The badges begin further right.
    QCOMPARE(ink(live, QRect(131, 22, 157 - 131, 17), t.text), 0);
    QVERIFY(ink(f.render(2, 3), awayTail, t.text) > 0);
    // Corners of the home side, right-aligned at the cell's end.
    QVERIFY(ink(live, QRect(196, 2, 34, 19), QColor(96, 125, 139)) > 0);
    // A count of 0 draws nothing.
    QCOMPARE(ink(live, QRect(196, 22, 34, 17), QColor(96, 125, 139)), 0);
}

void TestOddsDelegate::otherModelsUseTheBase()
{
    QStandardItemModel other(1, 1);
    other.setData(other.index(0, 0), QColor(Qt::blue), Qt::BackgroundRole);
    OddsDelegate delegate;
    QImage img(80, 40, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    QPainter p(&img);
    QStyleOptionViewItem option;
    option.rect = img.rect();
    delegate.paint(&p, option, other.index(0, 0));
    p.end();
    // The base class fills the background and draws no grid lines.
    QCOMPARE(img.pixelColor(79, 39).name(), QColor(Qt::blue).name());
    QCOMPARE(delegate.sizeHint(option, other.index(0, 0)), QSize(80, 40));
}

void TestOddsDelegate::textsSitWhereDrawTextPutsThem_data()
{
    QTest::addColumn<int>("face");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRectF>("rect");

    const QRectF cell(0, 0, 80, 40);
    const QRectF band(3.5, 19.25, 61, 19.5); // fractional, as the price bands are
    QTest::newRow("price") << int(OddsDelegate::Price13) << "0.95" << cell;
    QTest::newRow("best price in a band") << int(OddsDelegate::BestPrice13) << "1.02" << band;
    QTest::newRow("own line") << int(OddsDelegate::Tiny9) << "-0.5/1" << band;
    QTest::newRow("Chinese name") << int(OddsDelegate::Plain13) << "曼彻斯特联" << cell;
    QTest::newRow("mixed scripts") << int(OddsDelegate::Small11) << "角12" << band;
    QTest::newRow("suspended") << int(OddsDelegate::Bold15) << "封" << cell;
    QTest::newRow("score") << int(OddsDelegate::Bold13) << "2:1" << band;
    QTest::newRow("badge") << int(OddsDelegate::Badge11) << "3" << QRectF(10, 3, 20, 13.5);
    QTest::newRow("wider than its box") << int(OddsDelegate::Demi13) << "英格兰超级联赛" << QRectF(2, 2, 30, 20);
}

// The delegate draws cached glyphs; they must land on the pixels a plain
// drawText puts them on.
void TestOddsDelegate::textsSitWhereDrawTextPutsThem()
{
    QFETCH(int, face);
    QFETCH(QString, text);
    QFETCH(QRectF, rect);

    OddsDelegate delegate;
    QFont view = QApplication::font();
    view.setStyleStrategy(QFont::NoAntialias);
    // The faces derive from the view's font. Neither centred nor faceFont goes through paint here,
    // so the fonts are set up by hand.
    delegate.syncFonts(view);
    const auto f = OddsDelegate::Face(face);
    const auto draw = [&](bool plain) {
        // Larger than the 80 by 40 cell, so that text spilling past its box is compared too.
        QImage img(90, 45, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setPen(Qt::black);
        if (plain) {
            p.setFont(delegate.faceFont(f));
            p.drawText(rect, Qt::AlignCenter, text);
        } else {
            delegate.centred(&p, rect, text, f);
        }
        return img;
    };
    const QImage expected = draw(true);
    // Two blank images would also be equal, so the reference must contain ink.
    QVERIFY(ink(expected, expected.rect(), Qt::black) > 0);
    QCOMPARE(draw(false), expected);
    // And again from the cache.
    QCOMPARE(draw(false), expected);
}

void TestOddsDelegate::repaintShowsTheNewText()
{
    Fixture before;
    Fixture after(2.05);
    // This paint makes the first delegate lay out the old price, 1.9, before it meets 2.05 at the
    // same row and column.
    const QImage old = before.render(0, 7);
    // One delegate paints the cell before and after the price moved: what it
    // laid out for the old text must not stand in for the new one.
    const QImage moved = after.paint(before.delegate, 0, 7);
    // Without a visible difference, the comparison with the fresh delegate would prove nothing.
    QVERIFY(moved != old);
    QCOMPARE(moved, after.render(0, 7));
}

// Creates the application object that fonts and painting need, then runs the slots. The moc file
// is included because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestOddsDelegate)
#include "tst_oddsdelegate.moc"
