#pragma once

// Plans made from simulated bets: the bet's set-up at bet time, its kind,
// the choice of one kind when a group mixes several, and the refusal of a
// plan whose conditions can never get data.

#include "sim/betrecord.h"
#include "sim/plan.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace lumo {

namespace sim {
class SimEngine;
}

// "live" or "pre": the plan's mode at bet time, else whether the snapshot
// had a match minute.
QString betMode(const sim::BetRecord& bet);
// The plan's side at bet time, else the bet's side key.
QString betSide(const sim::BetRecord& bet);
// "方案A · 滚球 · 让球 · 皇冠 · 投强队", with "（反投）" for a reverse bet.
QString betKindLabel(const sim::BetRecord& bet);
// The plan the bet was placed by (its snapshot, else the engine's plan of
// that id, else the default), on the bet's market and bookmaker.
plan::Plan planFromBet(const sim::SimEngine& engine, const sim::BetRecord& bet);
// False, with a tool tip at the cursor over `widget`, when a ticked
// condition can never get data under the plan's market and mode.
bool canGenerate(QWidget* widget, const plan::Plan& plan);

// The bets of one kind (plan, mode, market, bookmaker, side, reverse).
struct BetKind
{
    QString label;
    QList<int> bets;
};
// The kinds of the given bets, most bets first; kinds of equal size keep
// the order they were first seen in.
QList<BetKind> betKinds(const sim::SimEngine& engine, const QList<int>& bets);

// Calls `chosen` with the bets of one kind: at once when all are of one
// kind, else after the user picked a kind in a window-modal dialog on
// `parent` ("照这个生成"). Never called without bets or when the user
// cancels. Returns the dialog, or null when none was needed.
QWidget* pickTemplate(QWidget* parent, const sim::SimEngine& engine, const QList<int>& bets, const QString& label,
                      std::function<void(const QList<int>& kindBets)> chosen);

} // namespace lumo
