#pragma once

#include "sim/plan.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace lumo::plan {

// One indicator of the catalogue. Keys are stored in plans, bets and
// research rules: they never change.
struct MetricInfo
{
    QString key;
    QString label;
    QString section;
    bool line = false;        // a line or a change of one, in goals
    bool directional = false; // a signed change of a line
    bool tech = false;        // from the match's technical statistics
    QString help;
};

// The indicators in catalogue order; Metric values index metricCatalogue().
enum Metric : int {
    Price, TotalWater, PreAh, PreOu, LiveAh, LiveOu, LineDiff, LineGap,
    OpenAh, OpenOu, OpenSideWater, NowVsOpen, SideWaterVsOpen, PreVsOpenAh, PreVsOpenOu,
    WaterMove, SideWaterMove, LineMove,
    DashRate, PriceVsBest, BookCount,
    XOverAh, XUnderAh, XAhGap, XOuGap,
    Minute, GoalsTotal, GoalsStrong, GoalsWeak, GoalDiff, GoalsSame, HtTotal, HtStrong, HtWeak,
    RedStrong, RedWeak, YellowTotal, YellowStrong, YellowWeak, CornerTotal, CornerStrong, CornerWeak,
    PossStrong, PossDiff, AttTotal, DangTotal, DangDiff, ShotTotal, ShotDiff, OnTotal, OnDiff, OffTotal,
    PossWeak, AttStrong, AttWeak, DangStrong, DangWeak, ShotStrong, ShotWeak, OnStrong, OnWeak,
    OffStrong, OffWeak,
    MetricCount
};

// Built on first use (thread-safe) and never changed; read from worker
// threads too.
const QList<MetricInfo>& metricCatalogue();
const MetricInfo* metricByKey(const QString& key);
// The catalogue index of a key, or -1.
int metricIndex(const QString& key);
QString metricLabel(const QString& key);
bool isDirectionalMetric(const QString& key);
// Why the indicator can never have a value for a plan of this market and
// mode; empty when it can.
QString metricConflict(const QString& key, const QString& market, const QString& mode);
// "label：reason" for each condition that is on and clashes, in key order.
QStringList describeCondition(const Plan& plan);

} // namespace lumo::plan
