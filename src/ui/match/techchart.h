#pragma once

#include "ui/match/teamgame.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

namespace lumo {

// The trends of a team's technical indicators over its games: one line per
// indicator, each scaled to its own maximum, with a dashed mean line and the
// last value at its end; dates and result marks under the games, oldest at
// the left. Paints only what setData gave it.
class TechChart : public QWidget
{
    Q_OBJECT
public:
    explicit TechChart(QWidget* parent = nullptr);
    ~TechChart() override;

    // Games newest first, as the form reply lists them.
    void setData(const QList<TeamGame>& games, int teamId, const TeamTechs& techs, const QList<TechStat>& stats);

    QList<TeamGame> games;
    int teamId = 0;
    TeamTechs techs;
    QList<TechStat> stats;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap sprite(const QColor& colour, qreal ratio) const;
    QPixmap markSprite(int res, const QFont& font, qreal ratio) const;
};

} // namespace lumo
