/*
 * Paints one trend line per indicator for a team's games. setData stores its arguments in the
 * members and asks for a repaint, and paintEvent works everything out from them again. It first
 * reverses the games to oldest first; the index in that order places the line points, dates and
 * result marks, so all three stay aligned. Each indicator takes one pass for its maximum and mean
 * and a second for its points, since scaling needs the maximum first.
 */
#include "ui/match/techchart.h"

#include "ui/common/theme.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>

namespace lumo {

namespace {

// Margins in logical pixels. At the minimum height of 240 the plot is 240 - 44 - 10 = 186 high.
constexpr double kLeft = 8;
constexpr double kTop = 10;
constexpr double kLabelRoom = 96; // right of the plot, for the end labels
constexpr double kBelow = 44;     // under the baseline, for marks and dates

QColor markColour(int res)
{
    switch (matchOutcome(res)) {
    case Outcome::Win:
        return {224, 64, 58};
    case Outcome::Loss:
        return {63, 160, 82};
    default:
        return {240, 192, 60};
    }
}

QString valueText(double v, bool percent)
{
    // Whole numbers lose the decimal: 55 gives "55", 55.5 gives "55.5".
    const QString number = QString::number(v, 'f', v != std::floor(v) ? 1 : 0);
    return percent ? number + QLatin1Char('%') : number;
}

QString shortDate(const QString& d)
{
    // Eight characters such as "24-05-18" lose the first three and become "05-18"; shorter text is
    // shown whole.
    return d.size() >= 8 ? d.mid(3) : d;
}

} // namespace

TechChart::TechChart(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(240);
}

TechChart::~TechChart() = default;

void TechChart::setData(const QList<TeamGame>& newGames, int newTeamId, const TeamTechs& newTechs,
                        const QList<TechStat>& newStats)
{
    games = newGames;
    teamId = newTeamId;
    techs = newTechs;
    stats = newStats;
    // update() only queues a paint, so several changes in a row can end in one repaint.
    update();
}

void TechChart::paintEvent(QPaintEvent*)
{
    const Theme& theme = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme.base);
    // Past this point there is at least one game, which the spacing and the labels rely on.
    if (games.isEmpty() || stats.isEmpty())
        return;
    // Copied pixmaps are made at the resolution of what is painted on.
    const qreal ratio = p.device()->devicePixelRatioF();

    QList<TeamGame> ordered(games.crbegin(), games.crend()); // oldest first
    const qsizetype n = ordered.size();
    const double right = width() - kLabelRoom;
    const double baseline = height() - kBelow;
    const double plot = baseline - kTop;
    auto xAt = [&](qsizetype j) {
        // Spreads the games evenly: 5 games in a width of 604 have right = 508 and stand 125
        // apart. A single game goes to the middle, which also avoids dividing by n - 1 = 0.
        return n >= 2 ? kLeft + double(j) * (right - kLeft) / double(n - 1) : kLeft + (right - kLeft) * 0.5;
    };

    p.setPen(QPen(theme.borderStrong, 1));
    // The grid marks quarters of the plot height, not values, because each indicator has its own
    // scale.
    for (int i = 0; i <= 4; ++i) {
        const double y = kTop + i * plot * 0.25;
        p.drawLine(QPointF(kLeft, y), QPointF(right, y));
    }

    QFont labelFont = font();
    labelFont.setPointSizeF(10);
    labelFont.setWeight(QFont::Bold);
    // Shared by all indicators; the first loop below overwrites every entry, so nothing carries
    // over.
    QList<double> values(n);
    for (const TechStat& stat : stats) {
        double top = 0, mean = 0;
        int counted = 0;
        for (qsizetype j = 0; j < n; ++j) {
            values[j] = teamTechValue(techs, ordered.at(j), teamId, stat.kind);
            if (std::isnan(values[j]))
                continue;
            // For the values 4, 6 and 11, top ends at 11 and the mean runs 4, 5, 7.
            top = std::max(top, values[j]);
            // A running mean: a sum of huge server numbers could overflow.
            mean += (values[j] - mean) / ++counted;
        }
        // Without a value above zero there is no scale to divide by. Passing this check also
        // proves that the line has a point, which line.last() needs.
        if (top <= 0)
            continue;
        // The maximum reaches 92% of the plot height: in a plot of 186, half the maximum lies
        // 85.56 above the baseline.
        auto yAt = [&](double v) { return baseline - plot * 0.92 * std::min(v / top, 1.0); };

        p.setPen(QPen(stat.color, 1, Qt::DashLine));
        const double meanY = yAt(mean);
        p.drawLine(QPointF(kLeft, meanY), QPointF(right, meanY));

        // A game without a value is bridged: the line runs between the games
        // that have one.
        QPolygonF line;
        double lastValue = 0;
        for (qsizetype j = 0; j < n; ++j) {
            if (std::isnan(values[j]))
                continue;
            line.append(QPointF(xAt(j), yAt(values[j])));
            // Ends as the value of the newest game that has one, so the label matches the point it
            // stands beside.
            lastValue = values[j];
        }
        p.setPen(QPen(stat.color, 1.8));
        p.setBrush(Qt::NoBrush);
        for (qsizetype i = 1; i < line.size(); ++i)
            p.drawLine(line.at(i - 1), line.at(i));
        // Hundreds of antialiased rings cost more than a frame: one is drawn,
        // then copied to every point.
        const QPixmap dot = sprite(stat.color, ratio);
        // A pixmap's width counts device pixels. At ratio 2 that is 16 / 2 / 2 = 4, the centre of
        // the ring in logical pixels.
        const QPointF offset(dot.width() / dot.devicePixelRatio() / 2.0, dot.height() / dot.devicePixelRatio() / 2.0);
        for (const QPointF& at : line)
            p.drawPixmap(at - offset, dot);
        const QPointF last = line.last();
        p.setFont(labelFont);
        p.drawText(QPointF(last.x() + 6, last.y() + 4),
                   QStringLiteral("%1 %2").arg(stat.name, valueText(lastValue, stat.percent)));
    }

    QFont small = font();
    small.setPointSizeF(9.5);
    p.setFont(small);
    p.setPen(theme.textSecondary);
    // Thins out the dates: up to 11 games are all dated, while 20 games give step 3 and seven
    // dates.
    const qsizetype step = std::max<qsizetype>(1, n / 6);
    for (qsizetype j = 0; j < n; j += step)
        p.drawText(QRectF(xAt(j) - 26, baseline + 16, 52, 14), Qt::AlignCenter, shortDate(ordered.at(j).d));

    // The three marks are drawn once and copied under every game.
    const std::array<int, 3> classes = {1, 0, -1};
    std::array<QPixmap, 3> marks;
    for (size_t i = 0; i < marks.size(); ++i)
        marks[i] = markSprite(classes[i], small, ratio);
    for (qsizetype j = 0; j < n; ++j) {
        const Outcome o = matchOutcome(ordered.at(j).res);
        // The index must follow the order of classes; an outcome that is neither win nor loss
        // takes the middle mark.
        const QPixmap& mark = marks[o == Outcome::Win ? 0 : o == Outcome::Loss ? 2 : 1];
        // 8 is half the mark's width. The mark is 14 high and ends at baseline + 15, just above
        // the dates.
        p.drawPixmap(QPointF(xAt(j) - 8, baseline + 1), mark);
    }
}

QPixmap TechChart::sprite(const QColor& colour, qreal ratio) const
{
    // The point: a ring of radius 2.2 drawn with the line's pen.
    QPixmap pixmap(QSize(8, 8) * ratio);
    // Set before the painter opens, so that drawing uses logical coordinates at any ratio.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.8));
    // The ring reaches 2.2 + 0.9 = 3.1 from the centre, so the 8 by 8 pixmap doesn't clip it.
    p.drawEllipse(QPointF(4, 4), 2.2, 2.2);
    return pixmap;
}

QPixmap TechChart::markSprite(int res, const QFont& font, qreal ratio) const
{
    QPixmap pixmap(QSize(16, 14) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 16, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(markColour(res));
    p.drawRoundedRect(box, 3, 3);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, matchResultText(res));
    return pixmap;
}

} // namespace lumo
