/*
 * Turns a settled simulated bet into a research sample, or into nothing when the bet lacks what a
 * sample needs. Unfit bets are dropped first; mode and side are then derived from the snapshot.
 */
#include "research/betsamples.h"

#include <QJsonValue>

#include <cmath>

namespace lumo::research {

std::optional<Sample> sampleFromBet(const BetFacts& bet)
{
    // Written as a negation so that a NaN stake is refused too; the division by the stake below
    // relies on it.
    if (bet.status != QLatin1StringView("settled") || !(bet.stake > 0))
        return std::nullopt;
    const QJsonValue ind = bet.snap.value(QLatin1StringView("ind"));
    if (bet.snap.value(QLatin1StringView("reverse")).toBool(false) || !ind.isObject())
        return std::nullopt;

    Sample s;
    const QJsonValue cfg = bet.snap.value(QLatin1StringView("planCfg"));
    // A plan mode of live or pre wins; otherwise minute 1 or later counts as live.
    const QString mode = cfg.isObject() ? cfg.toObject().value(QLatin1StringView("mode")).toString() : QString();
    if (mode == QLatin1StringView("live") || mode == QLatin1StringView("pre"))
        s.mo = mode;
    else
        s.mo = bet.minute >= 1 ? QStringLiteral("live") : QStringLiteral("pre");

    const QJsonValue strongHome = bet.snap.value(QLatin1StringView("strongHome"));
    if (bet.mk.startsWith(QLatin1StringView("ou"))) {
        s.sd = bet.sk;
    } else {
        if (!strongHome.isBool())
            return std::nullopt;
        // An away bet with strongHome false compares false with false, so it is on the strong
        // side.
        s.sd = ((bet.sk == QLatin1StringView("home")) == strongHome.toBool()) ? QStringLiteral("strong")
                                                                                : QStringLiteral("weak");
    }

    s.m = bet.m;
    s.mk = bet.mk;
    s.b = bet.book;
    s.ts = bet.ts;
    s.k = bet.kick;
    s.l = bet.line;
    s.p = bet.price;
    const QJsonObject values = ind.toObject();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (it.value().isDouble() && std::isfinite(it.value().toDouble()))
            s.i.insert(it.key(), it.value().toDouble());
    if (strongHome.isBool())
        s.i.insert(QStringLiteral("_sh"), strongHome.toBool() ? 1 : 0);
    s.fh = bet.fh;
    s.fa = bet.fa;
    s.hh = -1;
    s.ha = -1;
    s.settled = true;
    // Profit per unit staked: 45 won on 50 gives 0.9.
    s.u = bet.profit / bet.stake;
    return s;
}

} // namespace lumo::research
