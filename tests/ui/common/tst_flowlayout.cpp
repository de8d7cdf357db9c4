/*
 * Checks how FlowLayout breaks items into lines, what height and size it reports, and who deletes
 * its items. Test rows describe items as short text, which addItems() turns into FakeItem objects
 * handed to the layout. The geometry test asks for the height first and places the items
 * afterwards, then compares the rectangles the fakes recorded. A style with chosen spacings stands
 * in for the parent's style in the rows that leave the gaps to it.
 */
#include "ui/common/flowlayout.h"

#include <QApplication>
#include <QProxyStyle>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace lumo;

namespace {

// An item with a fixed size hint that records where it was placed.
class FakeItem : public QLayoutItem
{
public:
    FakeItem(QSize hint, int minHeight, QWidget* w, int* deleted)
        : hint(hint)
        , minHeight(minHeight)
        , w(w)
        , deleted(deleted)
    {
    }
    // Counts deletions through the caller's counter, which must outlive the item; null means
    // nobody is counting.
    ~FakeItem() override
    {
        if (deleted)
            ++*deleted;
    }
    QSize sizeHint() const override { return hint; }
    QSize minimumSize() const override { return QSize(0, minHeight); }
    QSize maximumSize() const override { return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }
    Qt::Orientations expandingDirections() const override { return {}; }
    // Reports itself as non-empty even when it holds a hidden widget, so a layout has to look at
    // widget() to learn that the item should be skipped.
    bool isEmpty() const override { return false; }
    void setGeometry(const QRect& r) override { placed = r; }
    QRect geometry() const override { return placed; }
    QWidget* widget() const override { return w; }

    QSize hint;
    int minHeight;
    QWidget* w;
    int* deleted;
    // Stays a null rect until setGeometry() is called, which is how the tests tell "not placed"
    // from "placed with no width": a 0x10 rect is not null.
    QRect placed;
};

// Layout spacings of its own, -1 meaning "no preference".
class SpacingStyle : public QProxyStyle
{
public:
    // Fusion is the base style, so metrics other than the two spacings do not depend on the
    // desktop the test runs on.
    SpacingStyle(int h, int v)
        : QProxyStyle(QStringLiteral("Fusion"))
        , h(h)
        , v(v)
    {
    }
    int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override
    {
        if (m == PM_LayoutHorizontalSpacing)
            return h;
        if (m == PM_LayoutVerticalSpacing)
            return v;
        return QProxyStyle::pixelMetric(m, opt, w);
    }
    int h;
    int v;
};

// "100x20" an item, "100x20m30" one whose minimum height is 30, "h100x20" one
// holding a hidden widget.
QList<FakeItem*> addItems(FlowLayout* layout, QWidget* parent, const QString& description, int* deleted = nullptr)
{
    // The layout owns the items; the returned pointers follow the order of the description and are
    // valid only while the items live.
    QList<FakeItem*> out;
    for (QString tok : description.split(' ', Qt::SkipEmptyParts)) {
        QWidget* w = nullptr;
        if (tok.startsWith('h')) {
            // The widget belongs to the parent, since FakeItem does not delete it, so an "h" token
            // needs a parent that is not null.
            w = new QWidget(parent);
            w->hide();
            tok.remove(0, 1);
        }
        int minHeight = 0;
        // The suffix must be cut off before the split at 'x': "100x20m30" gives a minimum height
        // of 30 and leaves "100x20", whereas "20m30" would convert to 0.
        if (const qsizetype m = tok.indexOf('m'); m >= 0) {
            minHeight = tok.mid(m + 1).toInt();
            tok.truncate(m);
        }
        const QStringList wh = tok.split('x');
        auto* item = new FakeItem(QSize(wh.at(0).toInt(), wh.at(1).toInt()), minHeight, w, deleted);
        layout->addItem(item);
        out << item;
    }
    return out;
}

} // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once per row.
class TestFlowLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void geometry_data();
    void geometry();
    void stackedSize_data();
    void stackedSize();
    void itemsAndOwnership();
};

void TestFlowLayout::geometry_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<int>("hSpacing");
    QTest::addColumn<int>("vSpacing");
    QTest::addColumn<QList<int>>("styleGaps"); // {h, v} of the parent's style, empty: Fusion
    QTest::addColumn<QList<int>>("margins"); // parent's left, top, right, bottom; empty: no parent
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QList<QRect>>("placed"); // a null rect: not placed
    QTest::addColumn<int>("height");

    const QList<int> none;
    const QList<int> zero {0, 0, 0, 0};
    const QRect w300(0, 0, 300, 0);
    // Two items end at 100 + 8 + 100 = 208; a third would end at 316, past 300. The next line
    // starts below the taller item, at 30 + 6 = 36, and the height is 36 + 20 = 56.
    QTest::newRow("third wraps below the taller") << "100x20 100x30 100x20" << 8 << 6 << none << zero << w300
                                                   << QList<QRect>{{0, 0, 100, 20}, {108, 0, 100, 30}, {0, 36, 100, 20}}
                                                   << 56;
    // The last item ends at 216 + 84 = 300, exactly the width, which still fits.
    QTest::newRow("exact fit stays on the line") << "100x20 100x20 84x10" << 8 << 6 << none << zero << w300
                                                 << QList<QRect>{{0, 0, 100, 20}, {108, 0, 100, 20}, {216, 0, 84, 10}}
                                                 << 20;
    QTest::newRow("one pixel over wraps") << "100x20 100x20 85x10" << 8 << 6 << none << zero << w300
                                          << QList<QRect>{{0, 0, 100, 20}, {108, 0, 100, 20}, {0, 26, 85, 10}} << 36;
    // The 400 wide item is cut to the line's 300 and shares its line with nothing, so the last
    // item starts at 26 + 30 + 6 = 62.
    QTest::newRow("too wide gets its own line") << "100x20 400x30 50x10" << 8 << 6 << none << zero << w300
                                                << QList<QRect>{{0, 0, 100, 20}, {0, 26, 300, 30}, {0, 62, 50, 10}}
                                                << 72;
    // An item too wide for an empty line must not wrap again, or a blank line would appear above
    // it.
    QTest::newRow("too wide first") << "400x30 50x10" << 8 << 6 << none << zero << w300
                                    << QList<QRect>{{0, 0, 300, 30}, {0, 36, 50, 10}} << 46;
    QTest::newRow("too wide last") << "50x10 400x30" << 8 << 6 << none << zero << w300
                                   << QList<QRect>{{0, 0, 50, 10}, {0, 16, 300, 30}} << 52;
    // A hidden item must not add a gap either: the third item starts at 108, not 116.
    QTest::newRow("hidden takes no room") << "100x20 h100x20 100x20" << 8 << 6 << none << zero << w300
                                          << QList<QRect>{{0, 0, 100, 20}, {}, {108, 0, 100, 20}} << 20;
    // The margins leave 230 - 5 - 11 = 214 for a line, so 208 fits and 226 does not. The height
    // includes the top and bottom margins: 7 + 20 + 6 + 10 + 13 = 56.
    QTest::newRow("parent margins and offset rect")
        << "100x20 100x20 10x10" << 8 << 6 << none << QList<int>{5, 7, 11, 13} << QRect(10, 20, 230, 100)
        << QList<QRect>{{15, 27, 100, 20}, {123, 27, 100, 20}, {15, 53, 10, 10}} << 56;
    QTest::newRow("minimum height raises") << "100x20m30 50x10" << 8 << 6 << none << zero << w300
                                           << QList<QRect>{{0, 0, 100, 30}, {108, 0, 50, 10}} << 30;
    // A width of 0 leaves the height at the hint's 10 despite the minimum of 30, yet the item is
    // still placed and followed by a gap of 8.
    QTest::newRow("zero width keeps its hint") << "0x10m30 50x10" << 8 << 6 << none << zero << w300
                                               << QList<QRect>{{0, 0, 0, 10}, {8, 0, 50, 10}} << 10;
    QTest::newRow("no parent, no margins") << "60x10 60x10" << 10 << 4 << none << none << QRect(3, 4, 100, 0)
                                           << QList<QRect>{{3, 4, 60, 10}, {3, 18, 60, 10}} << 24;
    QTest::newRow("empty") << "" << 8 << 6 << none << none << w300 << QList<QRect>{} << 0;
    // A spacing of -1 passed to the layout takes the gap from the parent's style: 100 + 11 = 111
    // across and 20 + 3 = 23 down.
    QTest::newRow("style spacing") << "100x20 100x20 100x20" << -1 << -1 << QList<int>{11, 3} << zero
                                   << QRect(0, 0, 250, 0)
                                   << QList<QRect>{{0, 0, 100, 20}, {111, 0, 100, 20}, {0, 23, 100, 20}} << 43;
    // When the style answers -1 as well, the expected gaps are 6 both ways: 106 across and 26
    // down.
    QTest::newRow("style without spacing") << "100x20 100x20 100x20" << -1 << -1 << QList<int>{-1, -1} << zero
                                           << QRect(0, 0, 250, 0)
                                           << QList<QRect>{{0, 0, 100, 20}, {106, 0, 100, 20}, {0, 26, 100, 20}}
                                           << 46;
}

void TestFlowLayout::geometry()
{
    QFETCH(QString, items);
    QFETCH(int, hSpacing);
    QFETCH(int, vSpacing);
    QFETCH(QList<int>, styleGaps);
    QFETCH(QList<int>, margins);
    QFETCH(QRect, rect);
    QFETCH(QList<QRect>, placed);
    QFETCH(int, height);

    // Declared before the parent so that it is destroyed after it; QWidget::setStyle() does not
    // take ownership.
    std::unique_ptr<SpacingStyle> style;
    std::unique_ptr<QWidget> parent;
    if (!margins.isEmpty()) {
        parent = std::make_unique<QWidget>();
        parent->setContentsMargins(margins[0], margins[1], margins[2], margins[3]);
        if (!styleGaps.isEmpty()) {
            style = std::make_unique<SpacingStyle>(styleGaps[0], styleGaps[1]);
            parent->setStyle(style.get());
        }
    }
    // Owned by the parent when there is one.
    auto* layout = new FlowLayout(parent.get(), hSpacing, vSpacing);
    // Holds the layout only when there is no parent widget to delete it.
    std::unique_ptr<FlowLayout> orphan(parent ? nullptr : layout);
    const QList<FakeItem*> fakes = addItems(layout, parent.get(), items);

    QVERIFY(layout->hasHeightForWidth());
    // Runs before setGeometry(), so the height must follow from the width alone, without an
    // earlier placement.
    QCOMPARE(layout->heightForWidth(rect.width()), height);
    for (const FakeItem* f : fakes)
        QVERIFY(f->placed.isNull()); // measuring places nothing

    layout->setGeometry(rect);
    QCOMPARE(layout->geometry(), rect);
    QList<QRect> got;
    // Skipped items contribute a null rect, matching the {} entries in the rows.
    for (const FakeItem* f : fakes)
        got << f->placed;
    QCOMPARE(got, placed);
}

void TestFlowLayout::stackedSize_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QSize>("expected");
    // The width is that of the widest item and the height assumes one item per line: 20 + 6 + 30 =
    // 56.
    QTest::newRow("widest and stacked heights") << "100x20 50x30" << QSize(100, 56);
    QTest::newRow("hidden skipped") << "100x20 h300x40 50x30" << QSize(100, 56);
    // The width stops at 4000, while the height is still 10 + 6 + 10 = 26.
    QTest::newRow("very wide capped") << "5000x10 100x10" << QSize(4000, 26);
    QTest::newRow("no items") << "" << QSize(0, 0);
    QTest::newRow("only hidden") << "h10x10" << QSize(0, 0);
}

void TestFlowLayout::stackedSize()
{
    QFETCH(QString, items);
    QFETCH(QSize, expected);
    QWidget parent;
    parent.setContentsMargins(9, 9, 9, 9); // not added
    auto* layout = new FlowLayout(&parent, 8, 6);
    addItems(layout, &parent, items);
    // Had the margins of 9 been counted, the first row would give 118x74 instead of 100x56.
    QCOMPARE(layout->sizeHint(), expected);
    QCOMPARE(layout->minimumSize(), expected);
    QCOMPARE(layout->expandingDirections(), Qt::Orientations());
}

void TestFlowLayout::itemsAndOwnership()
{
    int deleted = 0;
    auto* layout = new FlowLayout(nullptr, 8, 6);
    const QList<FakeItem*> fakes = addItems(layout, nullptr, "10x10 20x10 30x10", &deleted);
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(2), fakes[2]);
    // An index past the end or below zero yields null from both itemAt() and takeAt(), and must
    // leave the count alone.
    QCOMPARE(layout->itemAt(3), nullptr);
    QCOMPARE(layout->itemAt(-1), nullptr);
    QCOMPARE(layout->takeAt(3), nullptr);
    QCOMPARE(layout->takeAt(-1), nullptr);
    // Taking an item passes its ownership to the caller and moves the later ones down, so the
    // former item 2 is found at index 1.
    std::unique_ptr<QLayoutItem> taken(layout->takeAt(1));
    QCOMPARE(taken.get(), fakes[1]);
    QCOMPARE(layout->count(), 2);
    QCOMPARE(layout->itemAt(1), fakes[2]);
    // The counter is read while the taken item is still alive. That item is deleted at the end of
    // the function, when the counter declared above it still exists.
    delete layout;
    QCOMPARE(deleted, 2); // the taken item is the caller's
}

QTEST_MAIN(TestFlowLayout)
#include "tst_flowlayout.moc"
