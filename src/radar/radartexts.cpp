/*
 * Writes a radar hit as lines of Chinese text joined by newlines. Four of the hit kinds build only
 * their own middle lines and hand them to hitTextFrame, which puts title, match and times around
 * them; the dash text lays out its own lines with the same helpers. The store may be null: books
 * then show under their raw names, and the league, kick-off and live score lines drop out. Nothing
 * is kept between calls except the constant name tables.
 */
#include "radar/radartexts.h"

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "market/options.h"
#include "market/radarranges.h"

#include <QDateTime>
#include <QHash>

#include <cmath>

namespace lumo {

namespace {

QString bookLabel(const MarketStore* store, const QString& book)
{
    const QString label = store ? store->bookLabels.value(book) : QString();
    return label.isEmpty() ? book : label;
}

QString fixed(double x, int decimals)
{
    return QString::number(x, 'f', decimals);
}

// Half away from zero, as the score is shown; junk reads as 0.
long long wholeNumber(double x)
{
    // The comparison is also false for NaN and infinity, so llround never gets a value it cannot
    // represent.
    return std::fabs(x) < 1e15 ? std::llround(x) : 0;
}

// Only "mix" needs the store, and without one it falls back to Hong Kong. Any other setting is
// passed on as it is; priceFmtText treats whatever is not "my" as Hong Kong.
QString formatOf(const MarketStore* store, const QString& disp, const QString& book)
{
    if (disp != QLatin1String("mix"))
        return disp;
    return store ? store->oddsModeFor(book) : QStringLiteral("hk");
}

// The pointer leads into the store's own table, so use it at once and do not keep it across a
// change of that table.
const MatchMeta* metaOf(const MarketStore* store, const QString& match)
{
    if (!store)
        return nullptr;
    const auto it = store->meta.constFind(match);
    return it == store->meta.constEnd() ? nullptr : &it.value();
}

void addLiveLine(QStringList& lines, const MarketStore* store, const QString& match)
{
    if (!store)
        return;
    const auto it = store->liveStates.constFind(match);
    if (it == store->liveStates.constEnd())
        return;
    // The list may be shorter than two values; a missing score is shown as 0.
    const QList<double>& v = it->values;
    // Cut, not rounded: 45.9 minutes show as 45, as a match clock does.
    const double minutes = std::trunc(matchClockMinutes(*it, nowMs()));
    lines.append(QStringLiteral("比赛进行：%1分钟  比分 %2-%3")
                     .arg(qint64(minutes))
                     .arg(v.isEmpty() ? 0 : wholeNumber(v.at(0)))
                     .arg(v.size() < 2 ? 0 : wholeNumber(v.at(1))));
}

QString linePart(double line)
{
    // This also catches -0, which is what negating a level line for the away side gives.
    if (line == 0)
        return QStringLiteral("平手");
    return (line < 0 ? QStringLiteral("让") : QStringLiteral("受让")) + lineText(std::fabs(line));
}

} // namespace

// A handicap line is the home side's, so it is negated for side 1: line -0.5 reads 让 for the home
// team and 受让 for the away team. A total has the same line on both sides. The prefix test covers
// the half-time and "_all" forms of "ou" as well.
QString sideLineText(const QString& market, int side, double line)
{
    if (market.startsWith(QLatin1String("ou")))
        return (side != 0 ? QStringLiteral("小球") : QStringLiteral("大球")) + QLatin1Char(' ') + lineText(line);
    const double l = side != 0 ? -line : line;
    return (side != 0 ? QStringLiteral("客队") : QStringLiteral("主队")) + QLatin1Char(' ') + linePart(l);
}

// Takes decimal odds. 1.85 becomes 0.850 in either format; 2.25 becomes 1.250 in Hong Kong form
// and -1 / 1.25 = -0.800 in Malay form. Prices up to even money are the same number in both, so
// only the label differs there.
QString priceFmtText(double price, const QString& format)
{
    const bool malay = format == QLatin1String("my");
    double v = price - 1;
    if (malay && v > 1)
        v = std::round(-1 / v * 100) / 100;
    return fixed(v, 3) + (malay ? QStringLiteral("（马来盘）") : QStringLiteral("（香港盘）"));
}

// Ladder markets share the name of the plain one: "ah_ht_all" is looked up as "ah_ht". An unknown
// market comes back unchanged, with its "_all" still on.
QString playName(const QString& market)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("ah"), QStringLiteral("全场让球")},      {QStringLiteral("ou"), QStringLiteral("全场大小球")},
        {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},   {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
        {QStringLiteral("1x2"), QStringLiteral("全场胜平负")},   {QStringLiteral("1x2_ht"), QStringLiteral("半场胜平负")},
        {QStringLiteral("hh"), QStringLiteral("让球胜平负")},
    };
    QString bare = market;
    bare.remove(QStringLiteral("_all"));
    const auto it = names.constFind(bare);
    return it == names.constEnd() ? market : it.value();
}

// Matches the market exactly, without dropping "_all". An unknown one gives an empty string, which
// dashHitText takes as the sign to show the raw market.
QString ahOuTypeName(const QString& market)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("ah"), QStringLiteral("全场让球")},    {QStringLiteral("ou"), QStringLiteral("全场大小球")},
        {QStringLiteral("ah_ht"), QStringLiteral("半场让球")}, {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
    };
    return names.value(market);
}

QString radarTitle(const QString& kind)
{
    static const QHash<QString, QString> titles = {
        {QStringLiteral("dash"), QStringLiteral("打水雷达")},    {QStringLiteral("mis"), QStringLiteral("错盘雷达")},
        {QStringLiteral("eu"), QStringLiteral("胜平负雷达")},    {QStringLiteral("water"), QStringLiteral("升降水雷达")},
        {QStringLiteral("line"), QStringLiteral("升降盘雷达")},  {QStringLiteral("hist"), QStringLiteral("赔率历史雷达")},
    };
    return titles.value(kind, kind);
}

// The time is shown in the machine's local time zone.
QString hitTimeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Same local time with a T in the middle; the line and water texts use it for the moment they
// compare with.
QString hitIsoTimeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QStringList hitTextFrame(const QString& kind, const QString& match, const QString& market, qint64 t,
                         const MarketStore* store, int group, const QStringList& extra)
{
    QStringList lines{radarTitle(kind)};
    // Groups count from 0 but are shown from 1, so group 0 reads 设置组：1; a negative group leaves
    // the line out.
    if (group >= 0)
        lines.append(QStringLiteral("设置组：%1").arg(group + 1));
    const MatchMeta* meta = metaOf(store, match);
    if (meta)
        lines.append(QStringLiteral("联赛：%1").arg(meta->league));
    // Both names go in through one arg call, so a "%2" inside the home name is not replaced by the
    // away name.
    lines.append(QStringLiteral("比赛：%1 vs %2").arg(homeTeam(match), awayTeam(match)));
    // A kick-off of 0 means unknown; without the test it would print as a date in 1970.
    if (meta && meta->kickoff > 0)
        lines.append(QStringLiteral("开赛时间：%1").arg(hitTimeText(kickoffMs(meta->kickoff))));
    lines.append(QStringLiteral("玩法：%1").arg(playName(market)));
    addLiveLine(lines, store, match);
    lines.append(extra);
    lines.append(QStringLiteral("出单时间：%1").arg(hitTimeText(t)));
    return lines;
}

QString misHitText(const QString& kind, const radarrec::MisHit& hit, const MarketStore* store, int group)
{
    // Under "mix" the two books can show different formats, so each leg gets its own.
    const QString fmtA = formatOf(store, hit.disp, hit.a.b);
    const QString fmtB = formatOf(store, hit.disp, hit.b.b);
    // Leg a is side 0 and reads price 0, leg b is side 1 and reads price 1. The order must agree
    // with sideLineText, or a price would stand beside the wrong side.
    const QStringList extra = {
        QStringLiteral("A网：%1  %2  %3")
            .arg(bookLabel(store, hit.a.b), sideLineText(hit.mk, 0, hit.a.l), priceFmtText(hit.a.p.value(0, 0.0), fmtA)),
        QStringLiteral("B网：%1  %2  %3")
            .arg(bookLabel(store, hit.b.b), sideLineText(hit.mk, 1, hit.b.l), priceFmtText(hit.b.p.value(1, 0.0), fmtB)),
        QStringLiteral("盘口差：%1").arg(lineText(hit.gap)),
        QStringLiteral("最低盈亏：%1  最高盈亏：%2").arg(fixed(hit.minPnl, 2), fixed(hit.maxPnl, 2)),
    };
    return hitTextFrame(kind, hit.m, hit.mk, hit.t, store, group, extra).join(QLatin1Char('\n'));
}

QString euHitText(const QString& kind, const radarrec::EuHit& hit, const MarketStore* store, int group)
{
    QStringList extra;
    if (hit.mk == QLatin1String("hh"))
        extra.append(QStringLiteral("让球盘口：%1").arg(lineText(hit.line)));
    // These stay decimal odds, with no 1 taken off. Each leg quotes all outcomes of its book, so a
    // reads entry 0, b entry 1 and c entry 2.
    extra.append(QStringLiteral("主胜：%1  %2（欧洲盘）").arg(bookLabel(store, hit.a.b), fixed(hit.a.p.value(0, 0.0), 3)));
    extra.append(QStringLiteral("平局：%1  %2（欧洲盘）").arg(bookLabel(store, hit.b.b), fixed(hit.b.p.value(1, 0.0), 3)));
    extra.append(QStringLiteral("客胜：%1  %2（欧洲盘）").arg(bookLabel(store, hit.c.b), fixed(hit.c.p.value(2, 0.0), 3)));
    QStringList pnl;
    for (double x : hit.pnl)
        pnl.append(fixed(x, 2));
    extra.append(QStringLiteral("三种结果盈亏：%1").arg(pnl.join(QStringLiteral(" / "))));
    return hitTextFrame(kind, hit.m, hit.mk, hit.t, store, group, extra).join(QLatin1Char('\n'));
}

QString lineHitText(const QString& kind, const radarrec::LineHit& hit, const MarketStore* store, int group)
{
    // One book supplies all the prices of this hit, so one format serves them all.
    const QString fmt = formatOf(store, hit.disp, hit.b);
    QStringList prices;
    for (double p : hit.prices)
        prices.append(priceFmtText(p, fmt));
    // The direction comes from `up`, not from the sign of the steps. Steps are cut to whole ones,
    // 2.9 to 2, and junk such as NaN reads as 0 before the cast, which could not hold it.
    QStringList extra = {
        QStringLiteral("公司：%1").arg(bookLabel(store, hit.b)),
        QStringLiteral("方向：%1  %2个盘")
            .arg(hit.up ? QStringLiteral("升盘") : QStringLiteral("降盘"))
            .arg(qint64(std::fabs(hit.steps) < 1e15 ? std::trunc(hit.steps) : 0)),
        QStringLiteral("盘口：%1 → %2").arg(lineText(hit.base), lineText(hit.line)),
        QStringLiteral("两边水位：%1").arg(prices.join(QStringLiteral(" / "))),
    };
    if (hit.since != 0)
        extra.append(QStringLiteral("对比时间：%1").arg(hitIsoTimeText(hit.since)));
    return hitTextFrame(kind, hit.m, hit.mk, hit.t, store, group, extra).join(QLatin1Char('\n'));
}

QString waterHitText(const QString& kind, const radarrec::WaterHit& hit, const MarketStore* store, int group)
{
    // Always Hong Kong odds, whatever the rule shows.
    const QString hk = QStringLiteral("hk");
    // Both prices are decimal odds and lose 1 in priceFmtText; the change is a difference, so it
    // is printed as it stands.
    const QStringList extra = {
        QStringLiteral("公司：%1").arg(bookLabel(store, hit.b)),
        QStringLiteral("方向：%1  %2")
            .arg(hit.change > 0 ? QStringLiteral("升水") : QStringLiteral("降水"), sideLineText(hit.mk, hit.side, hit.line)),
        QStringLiteral("水位：%1 → %2").arg(priceFmtText(hit.base, hk), priceFmtText(hit.price, hk)),
        QStringLiteral("变化：%1").arg(fixed(hit.change, 3)),
        QStringLiteral("对比时间：%1").arg(hitIsoTimeText(hit.since)),
    };
    return hitTextFrame(kind, hit.m, hit.mk, hit.t, store, group, extra).join(QLatin1Char('\n'));
}

// Names the rule, counted from 1, in place of a radar title and setting group, and leaves out the
// league line when the league is empty.
QString dashHitText(const radarrec::DashHit& hit, const MarketStore* store)
{
    QStringList lines{QStringLiteral("对打规则 %1：%2 VS %3")
                          .arg(QString::number(hit.rule + 1), bookLabel(store, hit.a.b), bookLabel(store, hit.b.b))};
    const MatchMeta* meta = metaOf(store, hit.m);
    if (meta && !meta->league.isEmpty())
        lines.append(QStringLiteral("联赛：%1").arg(meta->league));
    const QString home = homeTeam(hit.m);
    const QString away = awayTeam(hit.m);
    lines.append(QStringLiteral("比赛：%1 vs %2").arg(home, away));
    if (meta && meta->kickoff > 0)
        lines.append(QStringLiteral("开赛时间：%1").arg(hitTimeText(kickoffMs(meta->kickoff))));
    QString type = radarMarketLabels.value(hit.type);
    // Tests for the key and not for an empty label. Without a label the type name of the market is
    // tried, then the raw market.
    if (!radarMarketLabels.contains(hit.type)) {
        type = ahOuTypeName(hit.mk);
        if (type.isEmpty())
            type = hit.mk;
    }
    lines.append(QStringLiteral("类型：%1").arg(type));
    addLiveLine(lines, store, hit.m);
    const bool total = hit.mk.startsWith(QLatin1String("ou"));
    // Names the actual team where sideLineText says home or away. The price is printed as the hit
    // holds it, with nothing taken off; `disp` only picks the label after it.
    const auto legLine = [&](const QString& name, const radarrec::Leg& leg, int side, double price,
                             const QString& disp) {
        QString sidePart;
        if (total) {
            sidePart = (side == 0 ? QStringLiteral("大球") : QStringLiteral("小球")) + QLatin1Char(' ') + lineText(hit.line);
        } else {
            // The hit has one line, the home side's: with line -0.5 and sideA 1, leg A is the away
            // team with 受让 and leg B the home team with 让.
            sidePart = (side == 0 ? home : away) + QLatin1Char(' ') + linePart(side != 0 ? -hit.line : hit.line);
        }
        return QStringLiteral("%1：%2  %3  %4（%5）")
            .arg(name, bookLabel(store, leg.b), sidePart, fixed(price, 2),
                 disp == QLatin1String("my") ? QStringLiteral("马来盘") : QStringLiteral("香港盘"));
    };
    lines.append(legLine(QStringLiteral("A网"), hit.a, hit.sideA, hit.priceA, hit.dispA));
    // B takes the opposite side, which works only while sideA is 0 or 1.
    lines.append(legLine(QStringLiteral("B网"), hit.b, 1 - hit.sideA, hit.priceB, hit.dispB));
    lines.append(QStringLiteral("总水：%1").arg(fixed(hit.total, 2)));
    lines.append(QStringLiteral("A赢盈亏：%1  B赢盈亏：%2").arg(fixed(hit.winA, 2), fixed(hit.winB, 2)));
    lines.append(QStringLiteral("出单时间：%1").arg(hitTimeText(hit.t)));
    return lines.join(QLatin1Char('\n'));
}

} // namespace lumo
