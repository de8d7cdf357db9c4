#include "ui/main/oddsgridview.h"

#include "ui/common/theme.h"
#include "ui/main/gridlayout.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/oddsdelegate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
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

void OddsGridView::setModel(QAbstractItemModel* newModel)
{
    if (auto* old = qobject_cast<MarketTableModel*>(model()))
        old->setCommitPrep({});
    QTableView::setModel(newModel);
    if (auto* grid = qobject_cast<MarketTableModel*>(newModel)) {
        grid->setCommitPrep([view = QPointer<OddsGridView>(this)](
                                const QList<GridRow>& rows, const std::vector<MarketTableModel::ChangedColumns>& changed,
                                int books, bool combo, qsizetype& cursor, qint64 budgetNs) {
            return !view || view->prepareAhead(rows, changed, books, combo, cursor, budgetNs);
        });
    }
}

bool OddsGridView::prepareAhead(const QList<GridRow>& rows,
                                const std::vector<MarketTableModel::ChangedColumns>& changed, int books, bool combo,
                                qsizetype& cursor, qint64 budgetNs)
{
    QElapsedTimer watch;
    watch.start();
    const auto* grid = qobject_cast<const MarketTableModel*>(model());
    const auto* delegate = qobject_cast<const OddsDelegate*>(itemDelegate());
    if (!grid || !delegate || rows.isEmpty() || !isVisible())
        return true;

    // The columns as they will be: the header's while the build keeps them,
    // else as the layout pass will set them.
    const int columns = books + MarketTableModel::firstBookColumn - (combo ? 0 : 1);
    QList<int> widths;
    if (columns == grid->columnCount() && combo == grid->isCombo()) {
        for (int c = 0; c < columns; ++c)
            widths.append(columnWidth(c));
    } else {
        widths = gridColumnWidths(combo, books, viewport()->width());
    }
    const int left = horizontalHeader()->offset();
    const int right = left + viewport()->width();

    // The rows from the block at the top of the viewport, found by its match
    // (rows above it may come or go), down to the viewport's end.
    qsizetype top = 0;
    int y = 0;
    int topRow = rowAt(0);
    if (topRow >= 0) {
        while (topRow > 0 && grid->spanAt(topRow) == 0)
            --topRow;
        y = std::min(0, rowViewportPosition(topRow));
        const QString match = grid->matchAt(topRow);
        const auto at = std::find_if(rows.cbegin(), rows.cend(), [&](const GridRow& r) { return r.matchId == match; });
        top = at != rows.cend() ? at - rows.cbegin() : std::min<qsizetype>(topRow, rows.size() - 1);
    }
    while (top > 0 && rows.at(top).groupSize == 0)
        --top;
    qsizetype end = top;
    for (; end < rows.size() && y < viewport()->height(); ++end)
        y += rows.at(end).height;

    // Cell by cell, row by row, from the cursor; a match column is painted
    // once per block, over its rows. What the grid shows already is known.
    const bool marked = changed.size() == size_t(rows.size());
    qsizetype cell = 0;
    for (qsizetype r = top; r < end; ++r) {
        const GridRow& row = rows.at(r);
        if (marked && !changed[size_t(r)].any())
            continue;
        int x = 0;
        for (int c = 0; c < widths.size(); x += widths.at(c), ++c) {
            if (x + widths.at(c) <= left || x >= right)
                continue;
            const int n = c < 4 || combo ? c : c + 1;
            if (n < 4 && row.groupSize == 0)
                continue;
            if ((marked && !changed[size_t(r)].has(n)) || cell++ < cursor)
                continue;
            int height = row.height;
            if (n < 4) {
                for (qsizetype below = r + 1; below < r + row.groupSize && below < rows.size(); ++below)
                    height += rows.at(below).height;
            }
            delegate->prepareCell(font(), QSize(widths.at(c), height), row, n);
            ++cursor;
            if (watch.nsecsElapsed() >= budgetNs)
                return false;
        }
    }
    return true;
}

} // namespace lumo
