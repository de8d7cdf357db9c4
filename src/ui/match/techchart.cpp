#include "ui/match/techchart.h"

#include "ui/common/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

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
    const QString number = QString::number(v, 'f', v != std::floor(v) ? 1 : 0);
    return percent ? number + QLatin1Char('%') : number;
}

QString shortDate(const QString& d)
{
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
    update();
}

void TechChart::paintEvent(QPaintEvent*)
{
    const Theme& theme = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme.base);
    if (games.isEmpty() || stats.isEmpty())
        return;

    QList<TeamGame> ordered(games.crbegin(), games.crend()); // oldest first
    const qsizetype n = ordered.size();
    const double right = width() - kLabelRoom;
    const double baseline = height() - kBelow;
    const double plot = baseline - kTop;
    auto xAt = [&](qsizetype j) {
        return n >= 2 ? kLeft + double(j) * (right - kLeft) / double(n - 1) : kLeft + (right - kLeft) * 0.5;
    };

    p.setPen(QPen(theme.borderStrong, 1));
    for (int i = 0; i <= 4; ++i) {
        const double y = kTop + i * plot * 0.25;
        p.drawLine(QPointF(kLeft, y), QPointF(right, y));
    }

    QFont labelFont = font();
    labelFont.setPointSizeF(10);
    labelFont.setWeight(QFont::Bold);
    QList<double> values(n);
    for (const TechStat& stat : stats) {
        double top = 0, mean = 0;
        int counted = 0;
        for (qsizetype j = 0; j < n; ++j) {
            values[j] = teamTechValue(techs, ordered.at(j), teamId, stat.kind);
            if (std::isnan(values[j]))
                continue;
            top = std::max(top, values[j]);
            // A running mean: a sum of huge server numbers could overflow.
            mean += (values[j] - mean) / ++counted;
        }
        if (top <= 0)
            continue;
        auto yAt = [&](double v) { return baseline - plot * 0.92 * std::min(v / top, 1.0); };

        p.setPen(QPen(stat.color, 1, Qt::DashLine));
        const double meanY = yAt(mean);
        p.drawLine(QPointF(kLeft, meanY), QPointF(right, meanY));

        p.setPen(QPen(stat.color, 1.8));
        p.setBrush(Qt::NoBrush);
        QPointF last;
        double lastValue = 0;
        bool drawn = false;
        for (qsizetype j = 0; j < n; ++j) {
            if (std::isnan(values[j]))
                continue;
            const QPointF at(xAt(j), yAt(values[j]));
            // A game without a value is bridged by the segment.
            if (drawn)
                p.drawLine(last, at);
            p.drawEllipse(at, 2.2, 2.2);
            last = at;
            lastValue = values[j];
            drawn = true;
        }
        p.setFont(labelFont);
        p.drawText(QPointF(last.x() + 6, last.y() + 4),
                   QStringLiteral("%1 %2").arg(stat.name, valueText(lastValue, stat.percent)));
    }

    QFont small = font();
    small.setPointSizeF(9.5);
    p.setFont(small);
    p.setPen(theme.textSecondary);
    const qsizetype step = std::max<qsizetype>(1, n / 6);
    for (qsizetype j = 0; j < n; j += step)
        p.drawText(QRectF(xAt(j) - 26, baseline + 16, 52, 14), Qt::AlignCenter, shortDate(ordered.at(j).d));

    for (qsizetype j = 0; j < n; ++j) {
        const QRectF mark(xAt(j) - 8, baseline + 1, 16, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(markColour(ordered.at(j).res));
        p.drawRoundedRect(mark, 3, 3);
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter, matchResultText(ordered.at(j).res));
    }
}

} // namespace lumo
