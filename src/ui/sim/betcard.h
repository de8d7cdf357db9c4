#pragma once

#include "sim/betrecord.h"

#include <QJsonObject>
#include <QList>
#include <QString>

class QDialog;
class QWidget;

namespace lumo {

// The card of one bet: every indicator and every bookmaker's line and
// prices at bet time. Window-modal on `parent`, opened (not executed) and
// deleted when closed.
QDialog* showBetCard(QWidget* parent, const QString& title, const QJsonObject& ind, const QJsonObject& books);
QDialog* openBetCard(QWidget* parent, const sim::BetRecord& bet);
// A non-modal list of bets with their totals; a double click opens a
// bet's card.
QDialog* showGroupBetsDialog(QWidget* parent, const QString& title, const QList<sim::BetRecord>& bets);

} // namespace lumo
