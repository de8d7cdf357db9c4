/*
 * Draws one or more price series as a line chart with grid, legend, value labels and a time axis.
 * setSeries stores the points and asks for a repaint; paintEvent works out the ranges and the
 * mapping afresh on each paint, so there is no cached geometry to keep in step. All series share
 * one time range and one price range. Names and colours go with the series by index. An x value is
 * minus the time in seconds, which both the mapping and the time labels rely on.
 */
#include "ui/match/chartview.h"

#include "ui/common/theme.h"
#include "ui/match/counts.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace lumo {

namespace {

// Value labels stop at this many points: beyond it they only overlap.
constexpr int kMaxLabelledPoints = 360;

QColor seriesColour(bool dark, qsizetype index)
{
    static const std::array<QColor, 3> light = {QColor(0x3F6FD8), QColor(0x9E2A3A), QColor(0x2E9E5B)};
    static const std::array<QColor, 3> night = {QColor(0x7CA6F0), QColor(0xE07A88), QColor(0x6FC992)};
    // Colours repeat after three series: index 3 looks like index 0.
    return (dark ? night : light)[size_t(index % 3)];
}

} // namespace

ChartView::ChartView(QWidget* parent)
    : QWidget(parent)
{
}

ChartView::~ChartView() = default;

void ChartView::setSeries(const QList<QList<QPointF>>& newSeries)
{
    series.clear();
    // A series that is too long keeps its tail, so the points that matter most must stand at the
    // end of the list.
    for (const QList<QPointF>& s : newSeries)
        series.append(s.size() <= kMaxPoints ? s : s.mid(s.size() - kMaxPoints));
    update();
}

QSize ChartView::sizeHint() const
{
    return {560, 220};
}

void ChartView::paintEvent(QPaintEvent*)
{
    const Theme& theme = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme.base);
    QFont font = this->font();
    font.setPointSizeF(9.5);
    p.setFont(font);
    // The background is already filled, so a chart without series is blank rather than showing
    // stale pixels.
    if (series.isEmpty())
        return;

    qsizetype total = 0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const QList<QPointF>& s : series) {
        for (const QPointF& pt : s) {
            // The first point sets all four bounds; otherwise the initial zeros would stretch the
            // range down to 0.
            if (total++ == 0) {
                minX = maxX = pt.x();
                minY = maxY = pt.y();
                continue;
            }
            minX = std::min(minX, pt.x());
            maxX = std::max(maxX, pt.x());
            minY = std::min(minY, pt.y());
            maxY = std::max(maxY, pt.y());
        }
    }
    // Counted over all series together.
    if (total < 2) {
        p.setPen(theme.textMuted);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("没有历史数据"));
        return;
    }

    // The margins hold the texts: 44 on the left for prices, 46 on the right for half of the last
    // time label, 16 above for the legend and 24 below for the times.
    const QRectF plot(44, 16, width() - 90, height() - 40);
    const double span = maxX - minX;
    // Flat prices still get a visible range.
    if (maxY - minY < 0.04) {
        minY -= 0.02;
        maxY += 0.02;
    }
    // Together with the widening above this keeps topValue over bottomValue, which map divides by.
    // A flat 1.90 becomes 1.88 to 1.92, and with a pad of 0.0048 the axis runs from 1.8752 to
    // 1.9248.
    const double pad = (maxY - minY) * 0.12;
    const double bottomValue = minY - pad;
    const double topValue = maxY + pad;
    // x is minus the time, so the largest x is the oldest point: it goes left.
    auto map = [&](const QPointF& pt) {
        // For times 100 and 200, x is -100 and -200 and maxX is -100, so the first lands on the
        // left edge and the second on the right. When all points share one time the span is 0, and
        // they go to the left edge instead of dividing by it.
        const double x = span < 1e-9 ? plot.left() : plot.left() + plot.width() * (maxX - pt.x()) / span;
        // Widget y grows downwards, so higher prices are subtracted from the bottom.
        const double y = plot.bottom() - plot.height() * (pt.y() - bottomValue) / (topValue - bottomValue);
        return QPointF(x, y);
    };

    p.setPen(QPen(theme.borderStrong, 1));
    for (int j = 0; j <= 4; ++j) {
        const double y = plot.top() + plot.height() * j * 0.25;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    p.setPen(theme.textSecondary);
    for (int k = 0; k <= 4; ++k) {
        const double value = topValue - k * (topValue - bottomValue) * 0.25;
        // The box is 14 high and starts 7 above the grid line, which centres the price on it.
        const QRectF box(plot.left() - 44, plot.top() + plot.height() * k * 0.25 - 7, 42, 14);
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(value, 'f', 2));
    }

    // Measures with the font the painter is using now, so the legend steps match the drawn names.
    const QFontMetrics metrics(font);
    double legendX = plot.left();
    // Stops at the shorter list: a name without a series gets no entry.
    for (qsizetype k = 0; k < names.size() && k < series.size(); ++k) {
        p.setPen(Qt::NoPen);
        p.setBrush(seriesColour(theme.dark, k));
        p.drawRect(QRectF(legendX, plot.top() - 12, 9, 9));
        p.setPen(theme.textSecondary);
        p.setBrush(Qt::NoBrush);
        p.drawText(QRectF(legendX + 13, plot.top() - 15, 120, 14), Qt::AlignLeft | Qt::AlignVCenter, names.at(k));
        legendX += metrics.horizontalAdvance(names.at(k)) + 27;
    }

    for (qsizetype k = 0; k < series.size(); ++k) {
        const QList<QPointF>& s = series.at(k);
        if (s.size() < 2)
            continue;
        const QColor colour = seriesColour(theme.dark, k);
        QPainterPath path(map(s.first()));
        for (qsizetype i = 1; i < s.size(); ++i)
            path.lineTo(map(s.at(i)));
        p.setPen(QPen(colour, 1.6));
        // The brush still holds the last colour used for dots, and drawPath would fill the shape
        // under the line with it.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (const QPointF& pt : s)
            p.drawEllipse(map(pt), 1.6, 1.6);
    }

    if (total <= kMaxLabelledPoints) {
        QFont small = font;
        small.setPointSizeF(9);
        p.setFont(small);
        QList<QRectF> drawn;
        for (qsizetype k = 0; k < series.size(); ++k) {
            const QColor colour = seriesColour(theme.dark, k);
            for (const QPointF& pt : series.at(k)) {
                const QPointF at = map(pt);
                const QRectF box(at.x() - 17, at.y() - 25, 34, 15);
                // Labels drawn earlier win, so the first series has priority where they collide.
                // Each box is compared with all drawn ones, which stays cheap only because of the
                // point limit above.
                if (std::any_of(drawn.cbegin(), drawn.cend(), [&](const QRectF& r) { return r.intersects(box); }))
                    continue;
                p.setPen(QPen(colour, 1));
                p.setBrush(theme.base);
                p.drawRoundedRect(box, 3, 3);
                p.drawText(box, Qt::AlignCenter, QString::number(pt.y(), 'f', 2));
                drawn.append(box);
            }
        }
        // The time labels below use the normal size again.
        p.setFont(font);
    }

    p.setPen(theme.textSecondary);
    for (int i = 0; i <= 4; ++i) {
        // The label over position i shows the time of a point drawn there.
        const double seconds = -(maxX - i * span * 0.25);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(truncatedInt64(seconds * 1000.0));
        const QRectF box(plot.left() + plot.width() * i * 0.25 - 46, plot.bottom() + 6, 92, 14);
        p.drawText(box, Qt::AlignCenter, time.toString(QStringLiteral("MM-dd HH:mm")));
    }
}

} // namespace lumo
