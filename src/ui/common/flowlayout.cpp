/*
 * Arranges child items in wrapped rows and reports how tall those rows are for a given width.
 * Measuring and placing run through the same doLayout pass, so the height given by heightForWidth
 * matches what setGeometry later uses at that width. The size hints take another path,
 * stackedSize, which ignores the available width. Hidden widgets take no room in either, and an
 * item belongs to the layout until takeAt hands it out.
 */
#include "ui/common/flowlayout.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

namespace lumo {

namespace {

// Used when the style's layout spacing is negative (no preference).
constexpr int kFallbackGap = 6;
// Caps one very wide item's share of the stacked width.
constexpr int kMaxItemWidth = 4000;

int styleSpacing(QWidget* parent, QStyle::PixelMetric metric)
{
    QStyle* style = parent ? parent->style() : QApplication::style();
    return style ? style->pixelMetric(metric, nullptr, parent) : -1;
}

// isHidden stays false for a child whose window merely has not been shown yet, so such items are
// still measured; testing !isVisible would drop them.
bool holdsHiddenWidget(const QLayoutItem* item)
{
    const QWidget* w = item->widget();
    return w && w->isHidden();
}

} // namespace

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent)
    , hSpace(hSpacing)
    , vSpace(vSpacing)
{
    // hSpace may stay negative after this when the style names no spacing; doLayout then uses
    // kFallbackGap, while vSpace gets its fallback right here.
    if (hSpace < 0)
        hSpace = styleSpacing(parent, QStyle::PM_LayoutHorizontalSpacing);
    if (vSpace < 0)
        vSpace = styleSpacing(parent, QStyle::PM_LayoutVerticalSpacing);
    if (vSpace < 0)
        vSpace = kFallbackGap;
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items.append(item); }

int FlowLayout::count() const { return int(items.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const
{
    return qMax(0, doLayout(QRect(0, 0, width, 0), true));
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize FlowLayout::sizeHint() const { return stackedSize(); }

QSize FlowLayout::minimumSize() const { return stackedSize(); }

// Size of the visible items in one column: hints of 80x20 and 120x30 with a vSpace of 6 give
// 120x56. Margins are not added.
QSize FlowLayout::stackedSize() const
{
    int width = 0;
    int height = 0;
    int counted = 0;
    for (const QLayoutItem* item : items) {
        if (holdsHiddenWidget(item))
            continue;
        const QSize hint = item->sizeHint();
        width = qMax(width, qMin(hint.width(), kMaxItemWidth));
        if (counted > 0)
            height += vSpace;
        height += hint.height();
        ++counted;
    }
    return QSize(width, height);
}

int FlowLayout::doLayout(const QRect& rect, bool measureOnly) const
{
    // The parent widget's margins, not the layout's own.
    const QWidget* parent = parentWidget();
    const QMargins margins = parent ? parent->contentsMargins() : QMargins();
    const QRect area = rect.marginsRemoved(margins);
    // One past the last pixel, so an item ending exactly here still fits. With a width of 100 and
    // a gap of 6, items 40 and 50 wide end at 96; a third of 30 would reach 132 and wraps.
    const int right = area.x() + area.width();
    const int gap = hSpace >= 0 ? hSpace : kFallbackGap;

    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items) {
        if (holdsHiddenWidget(item))
            continue;
        const QSize hint = item->sizeHint();
        const int w = hint.width();
        if (w > area.width()) {
            // Too wide for any line: it gets a full-width line of its own.
            if (lineHeight > 0)
                y += lineHeight + vSpace;
            if (!measureOnly)
                item->setGeometry(QRect(area.x(), y, area.width(), hint.height()));
            y += hint.height() + vSpace;
            x = area.x();
            lineHeight = 0;
            continue;
        }
        if (x > area.x() && x + w > right) {
            x = area.x();
            y += lineHeight + vSpace;
            lineHeight = 0;
        }
        QSize size = hint;
        if (w > 0)
            size.setHeight(qMax(size.height(), item->minimumSize().height()));
        if (!measureOnly)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + gap;
        lineHeight = qMax(lineHeight, size.height());
    }
    // area.y() already includes the top margin, so only the bottom one is added.
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace lumo
