/*
 * Works out what an Asian bet wins or loses per unit of stake from the final score. The score
 * becomes a margin, how far the chosen side is beyond the line; factorOf turns a margin into a
 * factor, and a quarter line averages the factors of its two neighbouring lines.
 */
#include "sim/settlement.h"

#include <cmath>

namespace lumo::sim {

namespace {

constexpr double kMarginEpsilon = 0.001;

// The price includes the stake, so a win at 1.9 yields 0.9; a margin within the epsilon of zero
// returns the stake.
double factorOf(double margin, double price)
{
    if (margin > kMarginEpsilon)
        return price - 1;
    if (margin < -kMarginEpsilon)
        return -1;
    return 0;
}

} // namespace

std::optional<AsianOutcome> settleAsian(const QString& market, const QString& side, double line, double price,
                                        int homeAtBet, int awayAtBet, bool inPlay, int home, int away)
{
    const bool ou = market.startsWith(QLatin1String("ou"));
    // Tested before the zeroing below, so live over/under bets are checked too.
    if (inPlay && (home < homeAtBet || away < awayAtBet))
        return std::nullopt;
    if (ou || !inPlay) {
        homeAtBet = 0;
        awayAtBet = 0;
    }
    const int total = home + away;
    const int lead = (home - homeAtBet) - (away - awayAtBet);
    const auto margin = [&](double x) -> double {
        if (ou)
            return side == QLatin1String("over") ? total - x : x - total;
        return side == QLatin1String("home") ? lead + x : -lead - x;
    };

    AsianOutcome out;
    // An odd number of quarters means two half stakes. Over 2.25 with two goals gives margins 0
    // and -0.5, so t is 0, u is -1 and the factor is -0.5.
    const long quarters = std::lround(std::fabs(line) * 4);
    if (quarters % 2 != 0) {
        const double t = factorOf(margin(line - 0.25), price);
        const double u = factorOf(margin(line + 0.25), price);
        out.factor = (t + u) / 2;
        if (t > 0 && u > 0)
            out.text = QStringLiteral("赢");
        else if (t < 0 && u < 0)
            out.text = QStringLiteral("输");
        else if (t > 0 || (u > 0 && t == 0))
            out.text = QStringLiteral("赢半");
        else if ((u < 0 && t == 0) || (t < 0 && u == 0))
            out.text = QStringLiteral("输半");
        else
            out.text = QStringLiteral("走");
        return out;
    }
    out.factor = factorOf(margin(line), price);
    out.text = out.factor > 0 ? QStringLiteral("赢") : out.factor < 0 ? QStringLiteral("输") : QStringLiteral("走");
    return out;
}

} // namespace lumo::sim
