/*
 * Walks the bet list once, collecting the indices of the matching bets and adding up the settled
 * ones, then words the sums as one line. Works on plain values and touches no widget.
 */
#include "ui/sim/betrows.h"

namespace lumo {

BetRows filterBetRows(const QList<sim::BetRecord>& bets, const QString& plan, const QString& status)
{
    BetRows out;
    out.betCount = bets.size();
    out.rows.reserve(bets.size());
    // Runs backwards so that later bets come first; three matching bets give 2, 1, 0.
    for (qsizetype i = bets.size() - 1; i >= 0; --i) {
        const sim::BetRecord& b = bets.at(i);
        if ((!plan.isEmpty() && plan != b.plan) || (!status.isEmpty() && status != b.status))
            continue;
        out.rows.append(int(i));
        if (b.status == QLatin1String("settled")) {
            out.profit += b.profit;
            out.stake += b.stake;
        }
    }
    return out;
}

QString betRowsSummary(const BetRows& r)
{
    // Without stake the rate reads "-" instead of dividing by zero; profit 5 on stake 200 reads
    // 2.5%.
    return QStringLiteral("共 %1 张    已结算盈亏 %2    回报率 %3")
        .arg(r.rows.size())
        .arg(QString::number(r.profit, 'f', 2),
             r.stake > 0 ? QStringLiteral("%1%").arg(QString::number(r.profit / r.stake * 100, 'f', 1))
                         : QStringLiteral("-"));
}

} // namespace lumo
