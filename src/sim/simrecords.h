#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace lumo::sim {

// The engine's record of one match seen in play; in memory only.
struct LiveTrack
{
    qint64 updatedMs = 0; // last pass that saw the match live
    int home = 0;
    int away = 0;
    int period = 0;       // 2 half-time break, above 2 after it
    int lastTotal = -1;   // goal total at the previous pass, -1 before the first
    qint64 lastGoalMs = 0; // when the goal total last changed, 0 never
    double minute = 0;
    bool htKnown = false;
    int htHome = 0;
    int htAway = 0;
    bool htSeen = false;  // the break itself was observed
};

// One recent state of a scanned quote.
struct PriceTrackPoint
{
    qint64 t = 0;
    double p0 = 0; // home or over, decimal
    double p1 = 0; // away or under
    double line = 0;
};

// One (match, kick-off) pair of pending bets sent for settlement.
struct SettleItem
{
    QString m;
    qint64 kick = 0; // epoch s
};

// The indicator values of one match seen through one plan.
struct MetricSnapshot
{
    QMap<QString, double> values; // a missing key: no value now
    bool strongKnown = false;
    bool strongHome = false;
};

// A match that passed a research scan's gates, handed to the research engine.
struct ResearchHit
{
    QString m;
    QString side; // "home", "away", "over" or "under"
    double line = 0;
    double price = 0; // decimal
    QMap<QString, double> ind; // with "_sh" 1 or 0 when the strong side is known
    qint64 kick = 0;  // epoch s, 0 unknown
    bool live = false;
};

struct TrialConditionStat
{
    QString key;
    QString label;
    int withData = 0;
    int passed = 0;
};

// What a trial scan of a plan found on the current market.
struct TrialResult
{
    int candidates = 0; // matches through every gate
    int matched = 0;    // of those, through every condition that is on
    QList<TrialConditionStat> conditionStats;
    QStringList errors;
    QStringList warnings;
    QStringList sampleMatches; // at most 5
};

} // namespace lumo::sim
