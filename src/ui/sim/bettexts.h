#pragma once

// Texts of simulated bets shared by the bets tab, the statistics tab and the
// bet card.

#include "sim/betrecord.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace lumo {

namespace sim {
class SimEngine;
}

// "让球", "大小球", "半场让球", "半场大小"; any other key as it is.
QString betMarketLabel(const QString& key);
// Six significant digits; "-0" reads "0".
QString shortNumText(double x);
// Kick-off (epoch s): "HH:mm" today, "明 HH:mm" tomorrow, else "MM-dd HH:mm";
// empty when unknown.
QString kickText(qint64 seconds);
// "MM-dd HH:mm:ss" of the bet time.
QString betTimeText(qint64 ms);
// The match id without its leading "MM-dd " date.
QString matchWithoutDate(const QString& match);
// "未结算", "作废" or the settlement text.
QString betStatusText(const sim::BetRecord& bet);
// The bet card's title: match, plan, pick and price.
QString betTitle(const sim::BetRecord& bet);
// The snapshot's value of the indicator, when it was a number.
std::optional<double> betIndicator(const sim::BetRecord& bet, const QString& key);

// One line of the bet card.
struct IndicatorEntry
{
    QString label;
    QString text;
    bool has = false;
};
// One entry per catalogue indicator, in catalogue order.
QList<IndicatorEntry> indicatorEntries(const QJsonObject& ind);

// Counts of settled bets: a win above 0.001 profit, a loss below -0.001.
struct GroupTotals
{
    int count = 0;
    int wins = 0;
    int losses = 0;
    int pushes = 0;
    double profit = 0;
    double stake = 0;

    void add(const sim::BetRecord& bet);
};
GroupTotals totalsOf(const QList<sim::BetRecord>& bets, const QList<int>& indices);
// "-" without wins and losses, else the percentage with one decimal.
QString winRateText(const GroupTotals& t);
// "-" without stake, else profit over stake as a percentage, one decimal.
QString returnText(const GroupTotals& t);

// The push text of a new bet of a plan that pushes: title and body lines.
QString betPushTitle(const sim::BetRecord& bet);
QString betPushText(const sim::BetRecord& bet);

} // namespace lumo
