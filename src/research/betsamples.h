#pragma once

#include "research/sample.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace lumo::research {

// What a sample needs of one simulated bet.
struct BetFacts
{
    QString m;
    QString mk;
    QString book;
    QString sk; // side key: "home", "away", "over", "under"
    QString status;
    double line = 0;
    double price = 0;
    double stake = 0;
    double profit = 0;
    qint64 ts = 0;   // placed, epoch ms
    qint64 kick = 0; // epoch s
    int minute = 0;
    int fh = -1;
    int fa = -1;
    QJsonObject snap; // "ind", "reverse", "planCfg", "strongHome"
};

// The settled sample of a settled, staked, not reversed bet with an
// indicator snapshot whose strong side is known where the market needs it.
std::optional<Sample> sampleFromBet(const BetFacts& bet);

// The samples of a list of simulated bets, in list order; any bet type with
// the fields of BetFacts will do.
template <class Bet>
QList<Sample> simBetSamples(const QList<Bet>& bets)
{
    QList<Sample> out;
    for (const Bet& b : bets) {
        if (b.status != QLatin1StringView("settled"))
            continue;
        if (std::optional<Sample> s = sampleFromBet({b.m, b.mk, b.book, b.sk, b.status, b.line, b.price, b.stake,
                                                     b.profit, b.ts, b.kick, b.minute, b.fh, b.fa, b.snap}))
            out << std::move(*s);
    }
    return out;
}

} // namespace lumo::research
