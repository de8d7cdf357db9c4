/*
 * Turns radar hits and journal events into rows of finished text and gives them to a Qt view with
 * as few changes as possible. rebuild() fetches the headers and calls buildRows(), which picks
 * live or logged hits from the hub, orders them and passes them to the formatter of the kind. Each
 * formatter adds its cells in the column order of radarHeaders(), so the two must be changed
 * together. The new rows are then merged into the old ones by applySameShape(), or replace them
 * through a model reset.
 */
#include "ui/radar/radartablemodel.h"

#include "market/eventjournal.h"
#include "market/leaguenames.h"
#include "market/lines.h"
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "market/options.h"
#include "radar/radarhistorystore.h"
#include "radar/radarhub.h"

#include <QDateTime>
#include <QFont>

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

using radarrec::DashHit;
using radarrec::EuHit;
using radarrec::LineHit;
using radarrec::MisHit;
using radarrec::WaterHit;

// The hist table shows the newest journal rows only.
constexpr qsizetype histRowCap = 400;

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Whole amounts without decimals, others with two.
QString amountText(double value)
{
    // For example 1500 gives "1500" and 1500.5 gives "1500.50".
    return fixed(value, std::isfinite(value) && std::floor(value) == value ? 0 : 2);
}

// Takes a fraction, not a percentage: 0.0123 becomes "1.23%".
QString rateText(double rate)
{
    return fixed(rate * 100, 2) + QLatin1Char('%');
}

// Zero counts as a gain here and is red, unlike in moveColour(), where zero has no colour.
QColor signColour(double value)
{
    return value >= 0 ? radarRed : radarGreen;
}

QColor moveColour(int direction)
{
    if (direction > 0)
        return radarRed;
    if (direction < 0)
        return radarGreen;
    // An invalid colour; data() then returns nothing for the foreground and the view uses its own.
    return {};
}

bool isOu(const QString& mk)
{
    // A prefix test, so variants such as "ou_ht" count as well.
    return mk.startsWith(QLatin1String("ou"));
}


QString marketName(const QString& mk)
{
    // Whatever does not begin with "ah" is named 大小, so markets of other sorts need their own
    // naming, as in euPlayName().
    QString name = mk.startsWith(QLatin1String("ah")) ? QStringLiteral("让球") : QStringLiteral("大小");
    if (mk.contains(QLatin1String("_ht")))
        name += QStringLiteral("(半)");
    return name;
}

QString teams(const QString& match)
{
    return homeTeam(match) + QStringLiteral(" - ") + awayTeam(match);
}

QString bookLabel(const MarketStore& store, const QString& book)
{
    // A book without a label is shown by its key.
    return store.bookLabels.value(book, book);
}

// Gives the match details kept with the history, or null in live mode and for unknown matches. The
// pointer leads into the captured hash and holds only while that hash is unchanged.
const radarrec::RadarMatchInfo* capturedFor(const RadarRowContext& ctx, const QString& match)
{
    if (!ctx.histMode || !ctx.captured)
        return nullptr;
    const auto it = ctx.captured->constFind(match);
    return it == ctx.captured->cend() ? nullptr : &*it;
}

QString kickoffText(const RadarRowContext& ctx, const QString& match)
{
    // The store's kickoff comes first and the captured one only fills in when the store has none;
    // leagueText() prefers the captured value instead.
    qint64 kick = ctx.store.meta.value(match).kickoff;
    if (kick <= 0) {
        const radarrec::RadarMatchInfo* info = capturedFor(ctx, match);
        kick = info ? info->kick : 0;
    }
    if (kick <= 0)
        return {};
    return ctx.times.kickoff(kick);
}

QString leagueText(const RadarRowContext& ctx, const QString& match)
{
    const radarrec::RadarMatchInfo* info = capturedFor(ctx, match);
    return leagueShortNameCached(info ? info->league : ctx.store.meta.value(match).league);
}

// Fills the extra last column that radarHeaders() appends in history mode, so it has to be called
// after all other cells.
template <typename Hit>
void appendRecordTime(RadarRow& row, const RadarRowContext& ctx, const Hit& hit)
{
    if (!ctx.histMode)
        return;
    const QString clock = hit.end != 0 ? ctx.times.clock(hit.end) : QString();
    // Without an end time the clock part is empty and trimming removes the leading blank, leaving
    // just the reason.
    row.cells.append({QStringLiteral("%1 %2").arg(clock, hit.why).trimmed(), {}, false});
}

RadarRow rowFor(const QString& match, const QString& mk, const QString& book, int cells)
{
    RadarRow row;
    row.match = match;
    row.mk = mk;
    row.book = book;
    // One place more than the kind's own columns, for the record time.
    row.cells.reserve(cells + 1);
    return row;
}

void add(RadarRow& row, QString text, QColor fg = {}, bool bold = false)
{
    row.cells.append({std::move(text), fg, bold});
}

QString euLegText(const MarketStore& store, const radarrec::Leg& leg, int index)
{
    // The index is the outcome: 0 home, 1 draw, 2 away, as in the headers. A leg with too few
    // prices shows 0.00.
    const double price = index < leg.p.size() ? leg.p.at(index) : 0.0;
    return bookLabel(store, leg.b) + QLatin1Char(' ') + fixed(price, 2);
}

QString euPlayName(const QString& mk)
{
    if (mk == QLatin1String("1x2"))
        return QStringLiteral("胜平负");
    if (mk == QLatin1String("1x2_ht"))
        return QStringLiteral("半场胜平负");
    if (mk == QLatin1String("hh"))
        return QStringLiteral("让球胜平负");
    return mk;
}

// The allowed journal markets of a hist scope; "full" for anything else.
QStringList histScopeMarkets(const QString& scope)
{
    if (scope == QLatin1String("half"))
        return {QStringLiteral("ah_ht"), QStringLiteral("ou_ht")};
    if (scope == QLatin1String("ah") || scope == QLatin1String("ou") || scope == QLatin1String("ah_ht")
        || scope == QLatin1String("ou_ht"))
        return {scope};
    return {QStringLiteral("ah"), QStringLiteral("ou")};
}

// Only reverses, so the result is newest first as long as the source list is in time order.
template <typename Hit>
QList<Hit> newestFirst(const QList<Hit>& list)
{
    return QList<Hit>(list.crbegin(), list.crend());
}

template <typename Hit>
QList<Hit> byRate(const QHash<QString, Hit>& live)
{
    // The hash returns its values in no dependable order, hence the sort. A steady order also lets
    // applySameShape() find unchanged rows in their places.
    QList<Hit> hits = live.values();
    // Equal rates go by key, so the order holds from one rebuild to the next.
    std::sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) {
        return x.rate != y.rate ? x.rate > y.rate : x.key < y.key;
    });
    return hits;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    // C++ division cuts towards zero; one is taken off when there is a remainder and the signs
    // differ. So -1 by 900 gives -1 and not 0, which keeps times before 1970 right.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Two digits of 0..99 from `at` on.
void putTwo(QChar* at, int value)
{
    at[0] = QChar(u'0' + value / 10);
    at[1] = QChar(u'0' + value % 10);
}

} // namespace

// Returns the seconds shifted by the zone offset, so plain arithmetic yields the local day and
// time. Offsets are cached per quarter hour: 1000 falls into slot 1 and uses the offset at second
// 900. This relies on offset changes falling on quarter hours.
qint64 RadarLocalTimes::local(qint64 secs)
{
    const qint64 quarter = floorDiv(secs, 900);
    auto it = m_offsets.constFind(quarter);
    if (it == m_offsets.cend())
        it = m_offsets.insert(quarter, QDateTime::fromSecsSinceEpoch(quarter * 900).offsetFromUtc());
    return secs + *it;
}

// Takes milliseconds, while kickoff() takes seconds.
QString RadarLocalTimes::clock(qint64 ms)
{
    const qint64 t = local(floorDiv(ms, 1000));
    // Seconds since local midnight, 0 to 86399 for negative times too. With t = 90061 this is
    // 3661, shown as "01:01:01".
    const int second = int(t - floorDiv(t, 86400) * 86400);
    // Starts as eight colons; the digits overwrite all but positions 2 and 5.
    QString text(8, u':');
    putTwo(text.data(), second / 3600);
    putTwo(text.data() + 3, second / 60 % 60);
    putTwo(text.data() + 6, second % 60);
    return text;
}

QString RadarLocalTimes::kickoff(qint64 secs)
{
    // Many rows share a match, so the finished text is cached under the unshifted seconds.
    const auto cached = m_kickoffs.constFind(secs);
    if (cached != m_kickoffs.cend())
        return *cached;
    const qint64 t = local(secs);
    const qint64 day = floorDiv(t, 86400);
    const int second = int(t - day * 86400);
    // Day 31, for example, is 1 February 1970 and gives "02-01"; the year is not shown.
    const QDate date = QDate::fromJulianDay(day + 2440588); // 1970-01-01
    // Starts as eleven blanks, of which only the one between date and time stays.
    QString text(11, u' ');
    putTwo(text.data(), date.month());
    text[2] = u'-';
    putTwo(text.data() + 3, date.day());
    putTwo(text.data() + 6, second / 3600);
    text[8] = u':';
    putTwo(text.data() + 9, second / 60 % 60);
    m_kickoffs.insert(secs, text);
    return text;
}

const QStringList& radarKinds()
{
    static const QStringList kinds{QStringLiteral("dash"),  QStringLiteral("mis"),  QStringLiteral("eu"),
                                   QStringLiteral("water"), QStringLiteral("line"), QStringLiteral("hist")};
    return kinds;
}

bool isRadarKind(const QString& kind)
{
    return radarKinds().contains(kind);
}

QStringList radarHeaders(const QString& kind, bool histMode)
{
    // The count and order here must match the add() calls of the formatter for the kind.
    static const QHash<QString, QStringList> headers{
        {QStringLiteral("dash"),
         {QStringLiteral("开赛时间"), QStringLiteral("类型"), QStringLiteral("联赛"), QStringLiteral("球队 / 滚球比分"),
          QStringLiteral("盘口"), QStringLiteral("A网"), QStringLiteral("A网投注"), QStringLiteral("A网金额"),
          QStringLiteral("B网"), QStringLiteral("B网投注"), QStringLiteral("B网金额"), QStringLiteral("总水"),
          QStringLiteral("回报率")}},
        {QStringLiteral("mis"),
         {QStringLiteral("开赛时间"), QStringLiteral("玩法"), QStringLiteral("联赛"), QStringLiteral("球队"),
          QStringLiteral("主/大公司"), QStringLiteral("赔率"), QStringLiteral("盘口"), QStringLiteral("赔率"),
          QStringLiteral("客/小公司"), QStringLiteral("投注金额"), QStringLiteral("回报率"), QStringLiteral("盘差"),
          QStringLiteral("最低 / 最高盈亏")}},
        {QStringLiteral("eu"),
         {QStringLiteral("开赛时间"), QStringLiteral("玩法"), QStringLiteral("联赛"), QStringLiteral("球队"),
          QStringLiteral("盘口"), QStringLiteral("主胜"), QStringLiteral("平"), QStringLiteral("客胜"),
          QStringLiteral("回报率"), QStringLiteral("投注额 主 / 平 / 客"), QStringLiteral("保底盈亏(净)")}},
        {QStringLiteral("water"),
         {QStringLiteral("开赛时间"), QStringLiteral("玩法"), QStringLiteral("联赛"), QStringLiteral("球队"),
          QStringLiteral("公司"), QStringLiteral("当前赔率"), QStringLiteral("盘口"), QStringLiteral("上次赔率"),
          QStringLiteral("赔率时间"), QStringLiteral("赔率差")}},
        {QStringLiteral("line"),
         {QStringLiteral("开赛时间"), QStringLiteral("玩法"), QStringLiteral("联赛"), QStringLiteral("球队"),
          QStringLiteral("公司"), QStringLiteral("主队/大"), QStringLiteral("客队/小"), QStringLiteral("新盘口"),
          QStringLiteral("旧盘口"), QStringLiteral("旧盘时间"), QStringLiteral("盘口差")}},
        {QStringLiteral("hist"),
         {QStringLiteral("时间"), QStringLiteral("开赛时间"), QStringLiteral("玩法"), QStringLiteral("联赛"),
          QStringLiteral("球队"), QStringLiteral("公司"), QStringLiteral("盘口"), QStringLiteral("类型"),
          QStringLiteral("变化")}},
    };
    // An unknown kind gives an empty list, and the test below keeps it empty in history mode too.
    // The "hist" kind never gets the extra column, as it already begins with a time.
    QStringList list = headers.value(kind);
    if (histMode && kind != QLatin1String("hist") && !list.isEmpty())
        list.append(QStringLiteral("记录时间"));
    return list;
}

QList<int> radarDefaultWidths(const QString& kind, int columns)
{
    // Every kind but "hist" has one width more than its own columns, for the record time: "dash"
    // has 13 columns and 14 widths.
    static const QHash<QString, QList<int>> widths{
        {QStringLiteral("dash"), {92, 132, 60, 230, 64, 64, 78, 76, 64, 78, 76, 52, 64, 110}},
        {QStringLiteral("mis"), {92, 76, 60, 200, 80, 62, 90, 62, 80, 105, 70, 50, 120, 110}},
        {QStringLiteral("eu"), {92, 86, 60, 200, 56, 112, 112, 112, 70, 170, 76, 110}},
        {QStringLiteral("water"), {92, 76, 60, 220, 70, 80, 70, 70, 70, 60, 140}},
        {QStringLiteral("line"), {92, 70, 60, 220, 70, 70, 70, 80, 80, 70, 60, 140}},
        {QStringLiteral("hist"), {70, 92, 70, 60, 220, 70, 80, 90, 150}},
    };
    // A negative count is raised to 0 because mid() would take a negative length as everything up
    // to the end.
    QList<int> list = widths.value(kind).mid(0, std::max(columns, 0));
    // Columns beyond the table, and all those of an unknown kind, get 90.
    while (list.size() < columns)
        list.append(90);
    return list;
}

int waterDecimals(const QVariant& dec)
{
    if (!dec.isValid() || dec.isNull())
        return 1;
    const double value = dec.toDouble() + 0.5;
    // Converting a non-finite double to int is undefined, so these cases leave early: plus
    // infinity gives 4, minus infinity and NaN give 1.
    if (!std::isfinite(value))
        return value > 0 ? 4 : 1;
    return int(std::clamp(std::trunc(value), 1.0, 4.0));
}

QList<RadarRow> dashRows(const QList<DashHit>& hits, const RadarRowContext& ctx)
{
    QList<RadarRow> rows;
    rows.reserve(hits.size());
    for (const DashHit& hit : hits) {
        RadarRow row = rowFor(hit.m, hit.mk, hit.a.b, 13);
        // sideA is 0 for over or home. B always takes the opposite side, so its texts test for 1:
        // with sideA 0 in an "ou" market, A shows 大 and B 小.
        const bool ou = isOu(hit.mk);
        const QString sideA = ou ? (hit.sideA == 0 ? QStringLiteral("大") : QStringLiteral("小"))
                                 : (hit.sideA == 0 ? QStringLiteral("主") : QStringLiteral("客"));
        const QString sideB = ou ? (hit.sideA == 1 ? QStringLiteral("大") : QStringLiteral("小"))
                                 : (hit.sideA == 1 ? QStringLiteral("主") : QStringLiteral("客"));
        const QString mark = QStringLiteral("(马)");
        QString teamsText = teams(hit.m);
        if (!hit.score.isEmpty())
            teamsText += QStringLiteral("  [%1]").arg(hit.score);
        // Worked out from both stakes and both winnings while formatting, not read from the hit.
        const double rate = radarrec::dashReturn(hit.stakeA, hit.stakeB, hit.winA, hit.winB);

        add(row, kickoffText(ctx, hit.m));
        // The label of the hit's type comes first; a type without one falls back to the plain
        // market name.
        add(row, radarMarketLabels.value(hit.type, marketName(hit.mk)));
        add(row, leagueText(ctx, hit.m));
        add(row, teamsText);
        add(row, lineText(hit.line));
        add(row, bookLabel(ctx.store, hit.a.b));
        // The mark is added per side, since the two prices may have different display formats.
        add(row, sideA + QLatin1Char(' ') + fixed(hit.priceA, 2) + (hit.dispA == QLatin1String("my") ? mark : QString()));
        add(row, amountText(hit.stakeA), {}, true);
        add(row, bookLabel(ctx.store, hit.b.b));
        add(row, sideB + QLatin1Char(' ') + fixed(hit.priceB, 2) + (hit.dispB == QLatin1String("my") ? mark : QString()));
        add(row, amountText(hit.stakeB), {}, true);
        add(row, fixed(hit.total, 2));
        add(row, rateText(rate), signColour(rate), true);
        appendRecordTime(row, ctx, hit);
        rows.append(std::move(row));
    }
    return rows;
}

QList<RadarRow> misRows(const QList<MisHit>& hits, const RadarRowContext& ctx)
{
    QList<RadarRow> rows;
    rows.reserve(hits.size());
    for (const MisHit& hit : hits) {
        RadarRow row = rowFor(hit.m, hit.mk, hit.a.b, 13);
        // Differences up to 1e-9 are taken as rounding noise. Such a hit shows one line and 同盘;
        // with a gap of 0.25 both lines appear and the gap cell reads "0.25".
        const bool gap = hit.gap > 1e-9;
        add(row, kickoffText(ctx, hit.m));
        add(row, marketName(hit.mk) + (isOu(hit.mk) ? QStringLiteral(" 大↔小") : QStringLiteral(" 主↔客")));
        add(row, leagueText(ctx, hit.m));
        add(row, teams(hit.m));
        add(row, bookLabel(ctx.store, hit.a.b));
        // Coloured by the direction stored for this side's price; a direction of 0 leaves the cell
        // plain.
        add(row, fixed(hit.priceA, 3), moveColour(hit.dirA));
        add(row, gap ? lineText(hit.a.l) + QStringLiteral(" / ") + lineText(hit.b.l) : lineText(hit.a.l));
        add(row, fixed(hit.priceB, 3), moveColour(hit.dirB));
        add(row, bookLabel(ctx.store, hit.b.b));
        add(row, fixed(hit.stakeA, 2) + QStringLiteral(" / ") + fixed(hit.stakeB, 2));
        add(row, rateText(hit.rate), signColour(hit.rate), true);
        add(row, gap ? fixed(hit.gap, 2) : QStringLiteral("同盘"));
        add(row, fixed(hit.minPnl, 1) + QStringLiteral(" / ") + fixed(hit.maxPnl, 1));
        appendRecordTime(row, ctx, hit);
        rows.append(std::move(row));
    }
    return rows;
}

QList<RadarRow> euRows(const QList<EuHit>& hits, const RadarRowContext& ctx)
{
    QList<RadarRow> rows;
    rows.reserve(hits.size());
    for (const EuHit& hit : hits) {
        RadarRow row = rowFor(hit.m, hit.mk, hit.a.b, 11);
        QStringList stakes;
        // Always makes three parts, with 0 for a missing stake, so the cell keeps its home / draw
        // / away form.
        for (int i = 0; i < 3; ++i)
            stakes.append(fixed(i < hit.stakes.size() ? hit.stakes.at(i) : 0.0, 0));
        add(row, kickoffText(ctx, hit.m));
        add(row, euPlayName(hit.mk));
        add(row, leagueText(ctx, hit.m));
        add(row, teams(hit.m));
        // Only "hh" has a line to show. The others still add an empty cell, or the cells after it
        // would slip one column to the left.
        add(row, hit.mk == QLatin1String("hh") ? lineText(hit.line) : QString());
        add(row, euLegText(ctx.store, hit.a, 0));
        add(row, euLegText(ctx.store, hit.b, 1));
        add(row, euLegText(ctx.store, hit.c, 2));
        add(row, rateText(hit.rate), signColour(hit.rate), true);
        add(row, stakes.join(QStringLiteral(" / ")));
        add(row, fixed(hit.minPnl, 1), signColour(hit.minPnl));
        appendRecordTime(row, ctx, hit);
        rows.append(std::move(row));
    }
    return rows;
}

QList<RadarRow> waterRows(const QList<WaterHit>& hits, const RadarRowContext& ctx, int decimals)
{
    QList<RadarRow> rows;
    rows.reserve(hits.size());
    for (const WaterHit& hit : hits) {
        RadarRow row = rowFor(hit.m, hit.mk, hit.b, 10);
        // A change of exactly 0 is shown as falling.
        const bool rising = hit.change > 0;
        const QColor colour = rising ? radarRed : radarGreen;
        QString play = marketName(hit.mk);
        if (isOu(hit.mk))
            play += hit.side == 0 ? QStringLiteral(" 大") : QStringLiteral(" 小");
        add(row, kickoffText(ctx, hit.m));
        add(row, play);
        add(row, leagueText(ctx, hit.m));
        add(row, teams(hit.m));
        add(row, bookLabel(ctx.store, hit.b));
        // The current and the previous price both go through convertPrice() with the same market
        // and book, so the two cells can be compared directly.
        add(row,
            (rising ? QStringLiteral("▲") : QStringLiteral("▼"))
                + fixed(ctx.store.convertPrice(hit.mk, hit.price, hit.b), decimals),
            colour, true);
        add(row, lineText(hit.line));
        add(row, fixed(ctx.store.convertPrice(hit.mk, hit.base, hit.b), decimals));
        add(row, ctx.times.clock(hit.t));
        // Shown without a sign, as the colour and the arrow already give the direction.
        add(row, fixed(std::fabs(hit.change), decimals), colour);
        appendRecordTime(row, ctx, hit);
        rows.append(std::move(row));
    }
    return rows;
}

QList<RadarRow> lineRows(const QList<LineHit>& hits, const RadarRowContext& ctx)
{
    QList<RadarRow> rows;
    rows.reserve(hits.size());
    for (const LineHit& hit : hits) {
        RadarRow row = rowFor(hit.m, hit.mk, hit.b, 11);
        const QColor colour = hit.up ? radarRed : radarGreen;
        // Subtracts signed lines rather than the raw values, so the market's own sign rule counts.
        // The arrow and the colour follow hit.up instead.
        const double change = signedLine(hit.mk, hit.line) - signedLine(hit.mk, hit.base);
        // A missing price leaves the cell blank instead of showing 0.00.
        auto price = [&](int i) {
            return i < hit.prices.size() ? fixed(ctx.store.convertPrice(hit.mk, hit.prices.at(i), hit.b), 2)
                                         : QString();
        };
        add(row, kickoffText(ctx, hit.m));
        add(row, marketName(hit.mk) + (hit.mk.endsWith(QLatin1String("_all")) ? QStringLiteral("（副盘）") : QString()));
        add(row, leagueText(ctx, hit.m));
        add(row, teams(hit.m));
        add(row, bookLabel(ctx.store, hit.b));
        add(row, price(0));
        add(row, price(1));
        add(row, (hit.up ? QStringLiteral("▲") : QStringLiteral("▼")) + lineText(hit.line), colour, true);
        add(row, lineText(hit.base));
        add(row, hit.since != 0 ? ctx.times.clock(hit.since) : QString());
        // Formatting writes only the minus sign, so the plus is put in front by hand.
        add(row, (change > 0 ? QStringLiteral("+") : QString()) + fixed(change, 1), colour);
        appendRecordTime(row, ctx, hit);
        rows.append(std::move(row));
    }
    return rows;
}

// Walks the journal from its end, so the rows come out newest first. Only accepted rows count
// towards the cap; events dropped by the scope or the search do not use it up.
QList<RadarRow> histRows(const EventJournal& journal, quint64 startMark, const QString& scope, const QString& search,
                         const RadarRowContext& ctx)
{
    const QStringList allowed = histScopeMarkets(scope);
    const QString needle = search.trimmed().toLower();
    const MarketStore& store = ctx.store;
    QList<RadarRow> rows;
    for (qsizetype i = journal.size() - 1; i >= 0 && rows.size() < histRowCap; --i) {
        const EventRow& event = journal.at(i);
        // Stopping here instead of skipping is right only because sequence numbers rise along the
        // journal: everything further back is older than the mark.
        if (event.seq <= qint64(startMark))
            break;
        QString market = event.market;
        // With the suffix removed, "ah_all" passes the scope "ah". The row itself keeps the
        // event's full market.
        market.remove(QStringLiteral("_all"));
        if (!allowed.contains(market))
            continue;
        const MatchMeta meta = store.meta.value(event.match);
        // A blank search accepts everything. Otherwise the text may occur in the match key, the
        // league, the book key or the book's label, in either case.
        if (!needle.isEmpty()) {
            const QString hay = (event.match + meta.league + event.book + bookLabel(store, event.book)).toLower();
            if (!hay.contains(needle))
                continue;
        }

        QString type;
        QString change;
        QColor colour;
        if (event.kind == QLatin1String("line")) {
            const double h = signedLine(event.market, event.newValue) - signedLine(event.market, event.oldValue);
            // A signed move this small is no rise or fall, so the row reads 换边 without colour.
            // Signed values of 0.5 and then 0.75 give 0.25, which is 升盘 in red.
            if (std::fabs(h) < 0.125) {
                type = QStringLiteral("换边");
            } else {
                type = h > 0 ? QStringLiteral("升盘") : QStringLiteral("降盘");
                colour = h > 0 ? radarRed : radarGreen;
            }
            change = lineText(event.oldValue) + QStringLiteral(" → ") + lineText(event.newValue);
        } else {
            // Reached by every event that is not a line change; index 0 is the over or home price.
            const QString side = isOu(event.market) ? (event.index == 0 ? QStringLiteral("大") : QStringLiteral("小"))
                                                    : (event.index == 0 ? QStringLiteral("主") : QStringLiteral("客"));
            // The direction is judged on the stored prices, while the text below shows the
            // converted ones.
            const bool up = event.newValue > event.oldValue;
            type = (up ? QStringLiteral("升水") : QStringLiteral("降水")) + QStringLiteral("(%1)").arg(side);
            colour = up ? radarRed : radarGreen;
            change = fixed(store.convertPrice(event.market, event.oldValue, event.book), 3) + QStringLiteral(" → ")
                   + fixed(store.convertPrice(event.market, event.newValue, event.book), 3);
        }

        RadarRow row = rowFor(event.match, event.market, event.book, 9);
        add(row, ctx.times.clock(event.time));
        // Taken from the store only: buildRows() fetches no captured matches for this kind.
        add(row, meta.kickoff > 0 ? ctx.times.kickoff(meta.kickoff) : QString());
        add(row, marketName(event.market));
        add(row, leagueShortNameCached(meta.league));
        add(row, teams(event.match));
        add(row, bookLabel(store, event.book));
        add(row, lineText(event.line));
        add(row, type, colour, true);
        add(row, change);
        rows.append(std::move(row));
    }
    return rows;
}

// Loads nothing; rows and headers come with the first rebuild().
RadarTableModel::RadarTableModel(const QString& kind, RadarHub* hub, QObject* parent)
    : QAbstractTableModel(parent), m_kind(kind), m_hub(hub)
{
}

RadarTableModel::~RadarTableModel() = default;

int RadarTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent always has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RadarTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant RadarTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const RadarRow& row = m_rows.at(index.row());
    // Checked against the row's own cells, which need not be as many as the headers.
    if (index.column() < 0 || index.column() >= row.cells.size())
        return {};
    const RadarCell& cell = row.cells.at(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return cell.text;
    case Qt::FontRole:
        if (cell.bold) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        return cell.fg.isValid() ? QVariant(cell.fg) : QVariant();
    default:
        return {};
    }
}

QVariant RadarTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headers.size())
        return {};
    return m_headers.at(section);
}

// Takes effect at the next rebuild(), and only for the "hist" kind, whose rows are the only ones
// filtered.
void RadarTableModel::setSearchText(const QString& text)
{
    m_searchText = text;
}

// Also waits for rebuild(). The headers then gain or lose the record time, which leads to a model
// reset; "hist" ignores the mode.
void RadarTableModel::setHistMode(bool on)
{
    m_histMode = on;
}

QString RadarTableModel::matchAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).match : QString();
}

// Points into m_rows, so the pointer must not be kept across a rebuild().
const RadarRow* RadarTableModel::rowAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

QString RadarTableModel::headerText(int column) const
{
    return column >= 0 && column < m_headers.size() ? m_headers.at(column) : QString();
}

QList<RadarRow> RadarTableModel::buildRows() const
{
    const RadarHub& hub = *m_hub;
    const bool hist = m_histMode && m_kind != QLatin1String("hist");
    // Stays empty in live mode or without a history store. The context holds only its address, so
    // the hash must live as long as the context.
    QHash<QString, radarrec::RadarMatchInfo> captured;
    if (hist)
        if (RadarHistoryStore* history = hub.historyStore())
            captured = history->matches();
    const RadarRowContext ctx{*hub.store(), hist, &captured};

    if (m_kind == QLatin1String("dash")) {
        if (hist)
            return dashRows(newestFirst(hub.issuedDash()), ctx);
        // Live pairs have an order of their own, while live "mis" and "eu" hits go by rate. Water
        // and line hits are newest first in both modes.
        QList<DashHit> live = hub.liveDash().values();
        std::sort(live.begin(), live.end(), radarrec::dashHitBefore);
        return dashRows(live, ctx);
    }
    if (m_kind == QLatin1String("mis"))
        return misRows(hist ? newestFirst(hub.misLog()) : byRate(hub.liveMis()), ctx);
    if (m_kind == QLatin1String("eu"))
        return euRows(hist ? newestFirst(hub.euLog()) : byRate(hub.liveEu()), ctx);
    if (m_kind == QLatin1String("water"))
        return waterRows(newestFirst(hist ? hub.waterLog() : hub.waterHits()), ctx,
                         waterDecimals(hub.rule(m_kind).value(QStringLiteral("dec"))));
    if (m_kind == QLatin1String("line"))
        return lineRows(newestFirst(hist ? hub.lineLog() : hub.lineHits()), ctx);
    if (m_kind == QLatin1String("hist"))
        return histRows(hub.store()->journal, hub.startMark(),
                        hub.rule(m_kind).value(QStringLiteral("scope")).toString(), m_searchText, ctx);
    return {};
}

void RadarTableModel::rebuild()
{
    // Without a hub the present rows stay as they are.
    if (!m_hub)
        return;
    QStringList headers = radarHeaders(m_kind, m_histMode);
    QList<RadarRow> rows = buildRows();
    // Merging needs the same columns and a first old row to search for, so a change of headers and
    // any step from or to an empty table go through the reset below.
    if (headers == m_headers && !m_rows.isEmpty() && !rows.isEmpty()) {
        applySameShape(std::move(rows));
        return;
    }
    beginResetModel();
    m_headers = std::move(headers);
    m_rows = std::move(rows);
    endResetModel();
}

// Changes m_rows step by step into rows. Every begin/end pair must give positions in m_rows as it
// is at that moment, so the order of the steps matters.
void RadarTableModel::applySameShape(QList<RadarRow> rows)
{
    // Newest-first lists grow at the top: when the old rows follow the new
    // ones unchanged, the new rows are inserted above them and the view
    // moves its selection along, with nothing to repaint.
    const auto first = std::find(rows.cbegin(), rows.cend(), m_rows.first());
    if (first != rows.cend()) {
        // With old rows c b a and new rows d c b, c is found at 1: one row is added, min(3, 2) = 2
        // are kept, a is removed at the end and d is put on top.
        const qsizetype added = first - rows.cbegin();
        const qsizetype kept = std::min(m_rows.size(), rows.size() - added);
        // A single kept row that differs sends the whole update to the row-by-row path below.
        if (std::equal(m_rows.cbegin(), m_rows.cbegin() + kept, first)) {
            if (kept < m_rows.size()) {
                beginRemoveRows({}, int(kept), int(m_rows.size() - 1));
                m_rows.resize(kept);
                endRemoveRows();
            }
            if (added > 0) {
                beginInsertRows({}, 0, int(added - 1));
                // Makes room with blank rows and fills them before endInsertRows(), so the view
                // does not get to see the blanks.
                m_rows.insert(0, added, RadarRow{});
                std::move(rows.begin(), rows.begin() + added, m_rows.begin());
                endInsertRows();
            }
            // Happens when the old list was shorter: old b and new c b a leave a to be appended.
            // The rows moved out above lie before this point and are not read again.
            if (rows.size() > m_rows.size()) {
                beginInsertRows({}, int(m_rows.size()), int(rows.size() - 1));
                m_rows.append(QList<RadarRow>(rows.cbegin() + m_rows.size(), rows.cend()));
                endInsertRows();
            }
            return;
        }
    }

    // Otherwise the rows stay where they are: the count is mended at the
    // end and what differs is repainted as one span.
    if (rows.size() < m_rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    qsizetype top = -1;
    qsizetype bottom = -1;
    // After the trimming m_rows is no longer than rows, so both indexes are in range.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i) == rows.at(i))
            continue;
        // Moving out is fine here, as the append below starts behind the compared rows.
        m_rows[i] = std::move(rows[i]);
        if (top < 0)
            top = i;
        bottom = i;
    }
    if (rows.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(rows.size() - 1));
        m_rows.append(QList<RadarRow>(rows.cbegin() + m_rows.size(), rows.cend()));
        endInsertRows();
    }
    // Sent once for the whole span: changes in rows 2 and 7 report 2 to 7, with the unchanged rows
    // between. Appending at the end has not shifted these positions.
    if (top >= 0)
        Q_EMIT dataChanged(index(int(top), 0), index(int(bottom), int(m_headers.size() - 1)));
}

} // namespace lumo
