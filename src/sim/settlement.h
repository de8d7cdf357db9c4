#pragma once

#include <QString>

#include <optional>

namespace lumo::sim {

// The outcome of an Asian handicap or over/under bet: money won per unit of
// stake and its text ("赢", "输", "走", "赢半", "输半").
struct AsianOutcome
{
    double factor = 0;
    QString text;
};

// Settles one bet by Asian rules; quarter lines are two half stakes. A live
// handicap bet counts only the goals after it was placed (homeAtBet,
// awayAtBet); empty when the result shows fewer goals than at placement of
// a live bet.
std::optional<AsianOutcome> settleAsian(const QString& market, const QString& side, double line, double price,
                                        int homeAtBet, int awayAtBet, bool inPlay, int home, int away);

} // namespace lumo::sim
