#include "ui/common/celltableview.h"

#include "ui/common/celltextdelegate.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace lumo {

namespace {

// Below the height at which a fill is split over threads.
constexpr int bandHeight = 64;

} // namespace

CellTableView::CellTableView(QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new CellTextDelegate(this));
    viewport()->setAutoFillBackground(false);
}

void CellTableView::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(viewport());
        const QBrush base = viewport()->palette().brush(viewport()->backgroundRole());
        for (const QRect& rect : event->region())
            for (int y = rect.top(); y <= rect.bottom(); y += bandHeight)
                painter.fillRect(QRect(rect.left(), y, rect.width(), std::min(bandHeight, rect.bottom() - y + 1)), base);
    }
    QTableView::paintEvent(event);
}

} // namespace lumo
