#include "ui/main/oddsgridview.h"

#include "ui/common/theme.h"
#include "ui/main/oddsdelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <utility>

namespace lumo {

namespace {

// Draws a scroll bar one band of rows at a time, each into an image of the
// band's height, so that no fill of the base style reaches the raster
// engine's threaded height. (Clipping the widget's painter to each band is
// not enough: the style sets clips of its own.) A horizontal bar is one
// band: drawn straight into the window, under the window's clip, its lines
// and rects went to the pool threads too.
// The bands of the last look are kept: the bar repaints whenever its view
// repaints around it or its range moves by a row, mostly with the same
// pixels. The look is what the style draws from: the size, the places of the
// slider and the arrows, the state, the palette, and whether the bar sits at
// either end (an arrow may be drawn disabled there).
class BandedScrollBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const QRect r = option->rect;
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar || !painter || r.isEmpty()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        Look look{r,
                  subControlRect(control, option, SC_ScrollBarSlider, widget),
                  subControlRect(control, option, SC_ScrollBarSubLine, widget),
                  subControlRect(control, option, SC_ScrollBarAddLine, widget),
                  bar->state,
                  bar->subControls,
                  bar->activeSubControls,
                  bar->orientation,
                  bar->sliderValue <= bar->minimum,
                  bar->sliderValue >= bar->maximum,
                  bar->palette.cacheKey(),
                  bar->direction,
                  ratio,
                  widget};
        if (!(look == cachedLook) || bands.isEmpty()) {
            bands.clear();
            for (int y = r.top(); y <= r.bottom(); y += OddsGridView::bandHeight) {
                const QRect band(r.left(), y, r.width(), std::min(OddsGridView::bandHeight, r.bottom() - y + 1));
                QImage image(band.size() * ratio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::transparent);
                {
                    QPainter p(&image);
                    p.setRenderHints(painter->renderHints());
                    p.translate(-band.topLeft());
                    QProxyStyle::drawComplexControl(control, option, &p, widget);
                }
                bands.append(image);
            }
            cachedLook = look;
        }
        int y = r.top();
        for (const QImage& image : std::as_const(bands)) {
            painter->drawImage(QPoint(r.left(), y), image);
            y += OddsGridView::bandHeight;
        }
    }

private:
    struct Look
    {
        QRect rect;
        QRect slider;
        QRect subLine;
        QRect addLine;
        QStyle::State state;
        QStyle::SubControls subControls;
        QStyle::SubControls active;
        Qt::Orientation orientation = Qt::Vertical;
        bool atMinimum = false;
        bool atMaximum = false;
        qint64 palette = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qreal ratio = 0;
        const QWidget* widget = nullptr;

        bool operator==(const Look&) const = default;
    };
    mutable Look cachedLook;
    mutable QList<QImage> bands;
};

// A fresh instance of the application's own style for the proxy to wrap
// (the application's instance sits under its style sheet).
QStyle* applicationBaseStyle()
{
    const QString name = QApplication::style() ? QApplication::style()->name() : QString();
    return name.isEmpty() ? nullptr : QStyleFactory::create(name);
}

} // namespace

OddsGridView::OddsGridView(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    setWordWrap(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setItemDelegate(new OddsDelegate(this));
    setShowGrid(false);
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setMouseTracking(true);
    // paintEvent fills every pixel of what it is asked to paint.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The rows stay where they are when the grid's height changes (a goal
    // card below it): only what a taller viewport reveals is painted.
    viewport()->setAttribute(Qt::WA_StaticContents);
    // One style per bar: each keeps the bands of its own bar.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        auto* barStyle = new BandedScrollBarStyle(applicationBaseStyle());
        barStyle->setParent(this);
        bar->setStyle(barStyle);
    }
    applyThemeStyle();
}

void OddsGridView::applyThemeStyle()
{
    const Theme& t = currentTheme();
    setStyleSheet(QStringLiteral("QTableView{background:%1;selection-background-color:%2;selection-color:%3;}"
                                 "QTableView::item{padding:0px;}")
                      .arg(t.base.name(), t.selectionBg.name(), t.text.name()));
}

void OddsGridView::paintEvent(QPaintEvent* event)
{
    Q_EMIT rowsComingIntoView();
    fillBackgroundInBands(viewport(), event->region());
    QTableView::paintEvent(event);
}

void OddsGridView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (dy != 0)
        Q_EMIT rowsComingIntoView();
}

void OddsGridView::rowsMoved(int first)
{
    firstMovedRow = firstMovedRow < 0 ? first : std::min(firstMovedRow, first);
}

void OddsGridView::rowsResized(int first)
{
    rowsMoved(first);
    scheduleDelayedItemsLayout();
}

void OddsGridView::rowsInserted(const QModelIndex& parent, int first, int last)
{
    if (!parent.isValid())
        rowsMoved(first);
    QTableView::rowsInserted(parent, first, last);
}

void OddsGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    if (!parent.isValid())
        rowsMoved(first);
    QTableView::rowsAboutToBeRemoved(parent, first, last);
}

void OddsGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QTableView::dataChanged(topLeft, bottomRight, roles);
    // Qt skips the update while a layout is pending, counting on that
    // layout's whole repaint; ours repaints only the moved rows.
    if (firstMovedRow >= 0 && topLeft.isValid() && bottomRight.isValid()) {
        QWidget* port = viewport();
        const QRect changed = (visualRect(topLeft) | visualRect(bottomRight)) & port->rect();
        if (!changed.isEmpty())
            port->update(changed);
    }
}

void OddsGridView::reset()
{
    firstMovedRow = -1;
    QTableView::reset();
}

bool OddsGridView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
        firstMovedRow = -1; // a layout with these moves every cell
        break;
    default:
        break;
    }
    return QTableView::event(event);
}

void OddsGridView::doItemsLayout()
{
    const int first = std::exchange(firstMovedRow, -1);
    QHeaderView* rows = verticalHeader();
    if (first < 0 || !model()) {
        QTableView::doItemsLayout();
        return;
    }
    // The base layout without its whole-viewport update: the geometries, the
    // vertical header's offset for the scroll bar's value (as Qt sets it),
    // and the header's updates, which Qt turns off while rows are removed.
    const int offsetBefore = rows->offset();
    updateGeometries();
    const QScrollBar* bar = verticalScrollBar();
    if (verticalScrollMode() != ScrollPerItem)
        rows->setOffset(bar->value());
    else if (bar->maximum() > 0 && bar->value() == bar->maximum())
        rows->setOffsetToLastSection();
    else
        rows->setOffsetToSectionPosition(bar->value());
    if (!rows->updatesEnabled())
        rows->setUpdatesEnabled(true);

    QWidget* port = viewport();
    if (rows->offset() != offsetBefore) {
        port->update();
        return;
    }
    // Rows from `first` on moved; the row above it keeps its place but not
    // always its span (Qt shrinks a span that lost rows), and that span may
    // reach further up.
    const int n = model()->rowCount();
    int top = 0;
    if (n > 0 && first > 0) {
        const int above = std::min(first, n) - 1;
        top = rowViewportPosition(above);
        for (int c = 0; c < model()->columnCount(); ++c) {
            if (rowSpan(above, c) > 1)
                top = std::min(top, visualRect(model()->index(above, c)).top());
        }
    }
    if (top < port->height())
        port->update(QRect(0, std::max(0, top), port->width(), port->height() - std::max(0, top)));
}

} // namespace lumo
