#include "ui/main/oddsgridview.h"

#include "ui/common/theme.h"
#include "ui/main/oddsdelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>

#include <algorithm>

namespace lumo {

namespace {

// Draws a scroll bar one band of rows at a time, each into an image of the
// band's height, so that no fill of the base style reaches the raster
// engine's threaded height. (Clipping the widget's painter to each band is
// not enough: the style sets clips of its own.)
class BandedScrollBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const QRect r = option->rect;
        if (control != CC_ScrollBar || !painter || r.height() <= OddsGridView::bandHeight) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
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
            painter->drawImage(band.topLeft(), image);
        }
    }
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
    auto* barStyle = new BandedScrollBarStyle(applicationBaseStyle());
    barStyle->setParent(this);
    verticalScrollBar()->setStyle(barStyle);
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
    fillBackgroundInBands(viewport(), event->region());
    QTableView::paintEvent(event);
}

} // namespace lumo
