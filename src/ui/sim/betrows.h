#pragma once

// The bets tab's rows as plain values, so that the filter walk over every
// bet can run on a worker.

#include "sim/betrecord.h"

#include <QList>
#include <QString>

namespace lumo {

struct BetRows
{
    QList<int> rows; // indices into the bet list, newest first
    qsizetype betCount = 0; // the list's size when it was filtered
    double profit = 0; // of the settled bets among the rows
    double stake = 0;
};

// The bets of `plan` with `status` (either empty: any).
BetRows filterBetRows(const QList<sim::BetRecord>& bets, const QString& plan, const QString& status);
// "共 N 张    已结算盈亏 P    回报率 R".
QString betRowsSummary(const BetRows& rows);

} // namespace lumo
