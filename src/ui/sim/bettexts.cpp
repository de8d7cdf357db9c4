/*
 * Turns bet records, indicator snapshots and totals into the strings shown to the user, and adds
 * up those totals. The longer texts are built from the short ones, so a market or a bet time reads
 * the same wherever it appears. totalsOf() produces the sums that winRateText() and returnText()
 * word. Dates are taken in local time.
 */
#include "ui/sim/bettexts.h"

#include "sim/metriccatalogue.h"

#include <QDate>
#include <QDateTime>
#include <QJsonValue>
#include <QRegularExpression>

namespace lumo {

QString betMarketLabel(const QString& key)
{
    if (key == QLatin1String("ah"))
        return QStringLiteral("让球");
    if (key == QLatin1String("ou"))
        return QStringLiteral("大小球");
    if (key == QLatin1String("ah_ht"))
        return QStringLiteral("半场让球");
    if (key == QLatin1String("ou_ht"))
        return QStringLiteral("半场大小");
    return key;
}

QString shortNumText(double x)
{
    // Six digits hide binary noise: 1.95 - 1 reads 0.95. From a million on the text turns to
    // exponent form, 1234567 giving 1.23457e+06.
    QString t = QString::number(x, 'g', 6);
    if (t == QLatin1String("-0"))
        t = QStringLiteral("0");
    return t;
}

QString kickText(qint64 seconds)
{
    if (seconds <= 0)
        return {};
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds);
    const QDate today = QDate::currentDate();
    // Calendar dates count, not hours: seen at 23:00, a kick-off at 01:00 is already tomorrow's.
    if (at.date() == today)
        return at.toString(QStringLiteral("HH:mm"));
    if (at.date() == today.addDays(1))
        return at.toString(QStringLiteral("明 HH:mm"));
    return at.toString(QStringLiteral("MM-dd HH:mm"));
}

QString betTimeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("MM-dd HH:mm:ss"));
}

QString matchWithoutDate(const QString& match)
{
    // Anchored at the start and built once: "05-12 A" becomes "A", while a match without such a
    // date stays as it is.
    static const QRegularExpression date(QStringLiteral("^\\d\\d-\\d\\d\\s"));
    QString t = match;
    return t.remove(date);
}

QString betStatusText(const sim::BetRecord& bet)
{
    if (bet.status == QLatin1String("pending"))
        return QStringLiteral("未结算");
    if (bet.status == QLatin1String("void"))
        return QStringLiteral("作废");
    // Any other status ends here, so the text is then whatever the result field holds.
    return bet.result;
}

QString betTitle(const sim::BetRecord& bet)
{
    // The texts go into one arg() call, which fills all places in a single pass; a "%1" inside a
    // team name is then not taken for a place to fill.
    return QStringLiteral("%1   方案%2   %3 @ %4").arg(bet.m, bet.plan, bet.pickText(), shortNumText(bet.price - 1));
}

std::optional<double> betIndicator(const sim::BetRecord& bet, const QString& key)
{
    // A missing "ind" object gives an empty one and then an undefined value, so absent data ends
    // as no value and stays distinct from a real 0.
    const QJsonValue v = bet.snap.value(QLatin1String("ind")).toObject().value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

QList<IndicatorEntry> indicatorEntries(const QJsonObject& ind)
{
    QList<IndicatorEntry> out;
    const QList<plan::MetricInfo>& catalogue = plan::metricCatalogue();
    out.reserve(catalogue.size());
    // The catalogue leads, not the snapshot: a key it does not know is dropped, and one without a
    // number still gets its line with "-".
    for (const plan::MetricInfo& m : catalogue) {
        const QJsonValue v = ind.value(m.key);
        if (v.isDouble())
            out.append({m.label, shortNumText(v.toDouble()), true});
        else
            out.append({m.label, QStringLiteral("-"), false});
    }
    return out;
}

void GroupTotals::add(const sim::BetRecord& bet)
{
    // The status is not looked at, so the caller chooses which bets count. The count equals wins,
    // losses and pushes together.
    ++count;
    if (bet.profit > 0.001)
        ++wins;
    else if (bet.profit < -0.001)
        ++losses;
    else
        ++pushes;
    profit += bet.profit;
    stake += bet.stake;
}

GroupTotals totalsOf(const QList<sim::BetRecord>& bets, const QList<int>& indices)
{
    GroupTotals t;
    for (int i : indices) {
        // Indices that do not fit the list are passed over.
        if (i >= 0 && i < bets.size())
            t.add(bets.at(i));
    }
    return t;
}

QString winRateText(const GroupTotals& t)
{
    if (t.wins + t.losses <= 0)
        return QStringLiteral("-");
    // Pushes stay out of the rate: 3 wins, 1 loss and 2 pushes read 75.0%.
    return QStringLiteral("%1%").arg(QString::number(t.wins * 100.0 / (t.wins + t.losses), 'f', 1));
}

QString returnText(const GroupTotals& t)
{
    // Written as a negation so that a NaN stake also gives "-".
    if (!(t.stake > 0))
        return QStringLiteral("-");
    return QStringLiteral("%1%").arg(QString::number(t.profit / t.stake * 100.0, 'f', 1));
}

QString betPushTitle(const sim::BetRecord& bet)
{
    return QStringLiteral("模拟出单 方案%1").arg(bet.plan);
}

QString betPushText(const sim::BetRecord& bet)
{
    QStringList lines;
    lines << QStringLiteral("联赛：%1").arg(bet.league) << QStringLiteral("比赛：%1").arg(bet.m)
          << QStringLiteral("盘口：%1 %2").arg(betMarketLabel(bet.mk), bet.book)
          << QStringLiteral("投注：%1 @ %2").arg(bet.pickText(), QString::number(bet.price - 1, 'f', 2));
    // A live bet states minute and score in place of the kick-off; without either, the line is
    // left out.
    if (bet.isLive())
        lines << QStringLiteral("比分：%1' %2:%3").arg(bet.minute).arg(bet.h).arg(bet.a);
    else if (bet.kick > 0)
        lines << QStringLiteral("开赛：%1").arg(QDateTime::fromSecsSinceEpoch(bet.kick).toString(QStringLiteral("MM-dd HH:mm")));
    lines << QStringLiteral("出单：%1").arg(betTimeText(bet.ts));
    return lines.join(QLatin1Char('\n'));
}

} // namespace lumo
