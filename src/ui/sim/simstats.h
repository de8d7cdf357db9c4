#pragma once

// The statistics tab's grouping of settled bets, as plain values: no
// widgets, so it can be checked on its own and run anywhere.

#include "sim/betrecord.h"
#include "sim/condition.h"
#include "ui/sim/bettexts.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace lumo {

struct StatsQuery
{
    QString groupKey = QStringLiteral("plan"); // "plan", "league", "mk", "weekday" or an indicator key
    QString market; // empty: all
    QString mode;   // empty: all
    QString plan;   // empty: all
    // The range filter's ranges (all on); empty: no range count.
    QHash<QString, plan::Condition> ranges;
};

// The indicator range of a group; an empty key for groups of another kind.
struct RowRange
{
    QString key;
    double lower = 0;
    double upper = 0;
};

struct StatsGroup
{
    QString text;
    QList<int> bets; // indices into the bet list
    RowRange range;
    GroupTotals totals;
};

// A bet as remembered across changes of the list: its id and time, so that
// a list that changed meanwhile (a save, a settlement, a deletion) is
// matched by identity, not by position.
struct BetRef
{
    qint64 id = 0;
    qint64 ts = 0;
    bool operator==(const BetRef&) const = default;
};

struct StatsResult
{
    QList<int> scope; // the settled bets that pass the filters, in list order
    QList<BetRef> scopeRefs; // one per scope entry
    QList<StatsGroup> groups;
    GroupTotals totals;
    QList<int> rangeHits; // the scope's bets inside every range of the query, if any
};

StatsResult computeStats(const QList<sim::BetRecord>& bets, const StatsQuery& query);
// The bets of `scope` whose snapshot values satisfy every range (all on;
// none: every bet); positions out of the list are left out.
QList<int> betsInRanges(const QList<sim::BetRecord>& bets, const QList<int>& scope,
                        const QHash<QString, plan::Condition>& ranges);
// The group text of a bet for "plan", "league", "mk" or (any other key)
// the weekday.
QString statsGroupText(const QString& groupKey, const sim::BetRecord& bet);
// 1 (Monday) to 7 from the snapshot's weekday, else from the local date of
// the kick-off, else of the bet time; not clamped.
int betWeekday(const sim::BetRecord& bet);

} // namespace lumo
