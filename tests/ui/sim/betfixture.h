/*
 * Builds one simulated bet record from a few overridable fields, so a test names only the values
 * it depends on. The result and the 1:0 score are derived from status and profit, and a plan made
 * from the same id, market and mode is written into the snapshot, so the bet and its snapshot
 * agree.
 */
#pragma once

// Simulated bets for the simulation window's tests.

#include "sim/betrecord.h"
#include "sim/plan.h"

#include <QJsonObject>

namespace lumo::test {

struct BetSpec
{
    QString plan = QStringLiteral("A");
    QString league = QStringLiteral("英超");
    QString mk = QStringLiteral("ah");
    QString status = QStringLiteral("settled");
    double profit = 0;
    double stake = 100;
    qint64 ts = 1741000000000; // 2025-03-03
    QString mode = QStringLiteral("live");
    QJsonObject ind = {};
    int weekday = 0; // 0: none in the snapshot
};

inline sim::BetRecord makeBet(const BetSpec& s)
{
    sim::BetRecord b;
    b.plan = s.plan;
    b.m = QStringLiteral("03-03 Alder vs Birch");
    b.league = s.league;
    b.mk = s.mk;
    b.book = QStringLiteral("皇冠");
    b.sk = QStringLiteral("home");
    b.sl = QStringLiteral("主队 让0.5");
    b.line = -0.5;
    b.price = 1.9;
    b.stake = s.stake;
    b.ts = s.ts;
    b.status = s.status;
    b.profit = s.profit;
    // A profit within 0.001 of zero is neither won nor lost: 90 gives 赢, -100 gives 输, 0 gives 走.
    if (s.status == QLatin1String("settled")) {
        b.result = s.profit > 0.001 ? QStringLiteral("赢") : s.profit < -0.001 ? QStringLiteral("输") : QStringLiteral("走");
        b.fh = 1;
        b.fa = 0;
    }
    plan::Plan p;
    p.id = s.plan;
    p.mode = s.mode;
    p.market = s.mk;
    QJsonObject snap{{QStringLiteral("planCfg"), p.toConfigJson()}, {QStringLiteral("ind"), s.ind}};
    if (s.weekday > 0)
        snap.insert(QStringLiteral("weekday"), s.weekday);
    b.snap = snap;
    return b;
}

} // namespace lumo::test
