/*
 * Fills a table's background in bands of limited height, then lets the ordinary table painting
 * draw the cells over it.
 */
#include "ui/common/celltableview.h"

#include "ui/common/celltextdelegate.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace lumo {

void fillBackgroundInBands(QWidget* viewport, const QRegion& region)
{
    QPainter painter(viewport);
    const QBrush base = viewport->palette().brush(viewport->backgroundRole());
    // The last band is shortened: 150 rows give 64, 64 and 22.
    for (const QRect& rect : region)
        for (int y = rect.top(); y <= rect.bottom(); y += fillBandHeight)
            painter.fillRect(QRect(rect.left(), y, rect.width(), std::min(fillBandHeight, rect.bottom() - y + 1)), base);
}

CellTableView::CellTableView(QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new CellTextDelegate(this));
    // Otherwise Qt would fill the background itself before `paintEvent`, not in bands.
    viewport()->setAutoFillBackground(false);
}

void CellTableView::paintEvent(QPaintEvent* event)
{
    fillBackgroundInBands(viewport(), event->region());
    QTableView::paintEvent(event);
}

} // namespace lumo
