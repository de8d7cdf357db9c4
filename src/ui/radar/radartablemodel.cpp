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
#include <variant>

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
    return fixed(value, std::isfinite(value) && std::floor(value) == value ? 0 : 2);
}

QString rateText(double rate)
{
    return fixed(rate * 100, 2) + QLatin1Char('%');
}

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
    return {};
}

bool isOu(const QString& mk)
{
    return mk.startsWith(QLatin1String("ou"));
}

QString marketName(const QString& mk)
{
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
    return store.bookLabels.value(book, book);
}

const radarrec::RadarMatchInfo* capturedFor(const RadarRowContext& ctx, const QString& match)
{
    if (!ctx.histMode || !ctx.captured)
        return nullptr;
    const auto it = ctx.captured->constFind(match);
    return it == ctx.captured->cend() ? nullptr : &*it;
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

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Two digits of 0..99 from `at` on.
void putTwo(QChar* at, int value)
{
    at[0] = QChar(u'0' + value / 10);
    at[1] = QChar(u'0' + value % 10);
}

// What a row's texts are made of, read from the hits and the store. Rows
// with equal inputs show equal texts, so a rebuild compares inputs and makes
// no text; the texts of a row are made from its input alone.
struct RowHead
{
    QString match;
    QString mk;
    QString book;
    qint64 kick = 0; // epoch seconds, 0 none
    QString league;  // before shortening
    // History mode: the record time cell.
    bool record = false;
    qint64 end = 0;
    QString why;

    bool operator==(const RowHead&) const = default;
};

struct DashInput
{
    RowHead head;
    QString type;
    QString score;
    QString labelA;
    QString labelB;
    qint32 sideA = 0;
    double line = 0;
    double priceA = 0;
    double priceB = 0;
    bool myA = false;
    bool myB = false;
    double stakeA = 0;
    double stakeB = 0;
    double total = 0;
    double rate = 0;

    bool operator==(const DashInput&) const = default;
};

struct MisInput
{
    RowHead head;
    QString labelA;
    QString labelB;
    double lineA = 0;
    double lineB = 0;
    double priceA = 0;
    double priceB = 0;
    qint32 dirA = 0;
    qint32 dirB = 0;
    double gap = 0;
    double stakeA = 0;
    double stakeB = 0;
    double rate = 0;
    double minPnl = 0;
    double maxPnl = 0;

    bool operator==(const MisInput&) const = default;
};

struct EuInput
{
    RowHead head;
    double line = 0;
    QString labels[3];
    double prices[3] = {};
    double stakes[3] = {};
    double rate = 0;
    double minPnl = 0;

    bool operator==(const EuInput&) const = default;
};

struct WaterInput
{
    RowHead head;
    QString label;
    qint32 side = 0;
    int decimals = 1;
    double line = 0;
    double price = 0; // converted for the book
    double base = 0;
    double change = 0;
    qint64 t = 0;

    bool operator==(const WaterInput&) const = default;
};

struct LineInput
{
    RowHead head;
    QString label;
    int prices = 0; // how many of the two are there
    double home = 0; // converted for the book
    double away = 0;
    bool up = false;
    double line = 0;
    double base = 0;
    qint64 since = 0;

    bool operator==(const LineInput&) const = default;
};

struct HistInput
{
    RowHead head; // mk is the journal's market key, "_all" kept
    qint64 seq = 0;
    qint64 time = 0;
    QString label;
    bool lineMove = false;
    int index = 0;
    double line = 0;
    double oldValue = 0; // prices converted for the book
    double newValue = 0;

    bool operator==(const HistInput&) const = default;
};

using RowInput = std::variant<DashInput, MisInput, EuInput, WaterInput, LineInput, HistInput>;

RowHead headFor(const RadarRowContext& ctx, const QString& match, const QString& mk, const QString& book)
{
    RowHead head;
    head.match = match;
    head.mk = mk;
    head.book = book;
    const auto meta = ctx.store.meta.constFind(match);
    const bool known = meta != ctx.store.meta.cend();
    const radarrec::RadarMatchInfo* info = capturedFor(ctx, match);
    head.kick = known ? meta->kickoff : 0;
    if (head.kick <= 0)
        head.kick = info ? info->kick : 0;
    head.league = info ? info->league : known ? meta->league : QString();
    return head;
}

template <typename Hit>
void takeRecord(RowHead& head, const RadarRowContext& ctx, const Hit& hit)
{
    if (!ctx.histMode)
        return;
    head.record = true;
    head.end = hit.end;
    head.why = hit.why;
}

double priceAt(const QList<double>& prices, qsizetype index)
{
    return index < prices.size() ? prices.at(index) : 0.0;
}

DashInput inputOf(const DashHit& hit, const RadarRowContext& ctx)
{
    DashInput in;
    in.head = headFor(ctx, hit.m, hit.mk, hit.a.b);
    takeRecord(in.head, ctx, hit);
    in.type = hit.type;
    in.score = hit.score;
    in.labelA = bookLabel(ctx.store, hit.a.b);
    in.labelB = bookLabel(ctx.store, hit.b.b);
    in.sideA = hit.sideA;
    in.line = hit.line;
    in.priceA = hit.priceA;
    in.priceB = hit.priceB;
    in.myA = hit.dispA == QLatin1String("my");
    in.myB = hit.dispB == QLatin1String("my");
    in.stakeA = hit.stakeA;
    in.stakeB = hit.stakeB;
    in.total = hit.total;
    in.rate = radarrec::dashReturn(hit.stakeA, hit.stakeB, hit.winA, hit.winB);
    return in;
}

MisInput inputOf(const MisHit& hit, const RadarRowContext& ctx)
{
    MisInput in;
    in.head = headFor(ctx, hit.m, hit.mk, hit.a.b);
    takeRecord(in.head, ctx, hit);
    in.labelA = bookLabel(ctx.store, hit.a.b);
    in.labelB = bookLabel(ctx.store, hit.b.b);
    in.lineA = hit.a.l;
    in.lineB = hit.b.l;
    in.priceA = hit.priceA;
    in.priceB = hit.priceB;
    in.dirA = hit.dirA;
    in.dirB = hit.dirB;
    in.gap = hit.gap;
    in.stakeA = hit.stakeA;
    in.stakeB = hit.stakeB;
    in.rate = hit.rate;
    in.minPnl = hit.minPnl;
    in.maxPnl = hit.maxPnl;
    return in;
}

EuInput inputOf(const EuHit& hit, const RadarRowContext& ctx)
{
    EuInput in;
    in.head = headFor(ctx, hit.m, hit.mk, hit.a.b);
    takeRecord(in.head, ctx, hit);
    in.line = hit.line;
    const radarrec::Leg* legs[3] = {&hit.a, &hit.b, &hit.c};
    for (int i = 0; i < 3; ++i) {
        in.labels[i] = bookLabel(ctx.store, legs[i]->b);
        in.prices[i] = priceAt(legs[i]->p, i);
        in.stakes[i] = priceAt(hit.stakes, i);
    }
    in.rate = hit.rate;
    in.minPnl = hit.minPnl;
    return in;
}

WaterInput inputOf(const WaterHit& hit, const RadarRowContext& ctx, int decimals)
{
    WaterInput in;
    in.head = headFor(ctx, hit.m, hit.mk, hit.b);
    takeRecord(in.head, ctx, hit);
    in.label = bookLabel(ctx.store, hit.b);
    in.side = hit.side;
    in.decimals = decimals;
    in.line = hit.line;
    in.price = ctx.store.convertPrice(hit.mk, hit.price, hit.b);
    in.base = ctx.store.convertPrice(hit.mk, hit.base, hit.b);
    in.change = hit.change;
    in.t = hit.t;
    return in;
}

LineInput inputOf(const LineHit& hit, const RadarRowContext& ctx)
{
    LineInput in;
    in.head = headFor(ctx, hit.m, hit.mk, hit.b);
    takeRecord(in.head, ctx, hit);
    in.label = bookLabel(ctx.store, hit.b);
    in.prices = int(std::min<qsizetype>(hit.prices.size(), 2));
    if (in.prices > 0)
        in.home = ctx.store.convertPrice(hit.mk, hit.prices.at(0), hit.b);
    if (in.prices > 1)
        in.away = ctx.store.convertPrice(hit.mk, hit.prices.at(1), hit.b);
    in.up = hit.up;
    in.line = hit.line;
    in.base = hit.base;
    in.since = hit.since;
    return in;
}

HistInput inputOf(const EventRow& event, const MatchMeta& meta, const MarketStore& store)
{
    HistInput in;
    in.head.match = event.match;
    in.head.mk = event.market;
    in.head.book = event.book;
    in.head.kick = meta.kickoff;
    in.head.league = meta.league;
    in.seq = event.seq;
    in.time = event.time;
    in.label = bookLabel(store, event.book);
    in.lineMove = event.kind == QLatin1String("line");
    in.index = event.index;
    in.line = event.line;
    in.oldValue = in.lineMove ? event.oldValue : store.convertPrice(event.market, event.oldValue, event.book);
    in.newValue = in.lineMove ? event.newValue : store.convertPrice(event.market, event.newValue, event.book);
    return in;
}

void add(QList<RadarCell>& cells, QString text, QColor fg = {}, bool bold = false)
{
    cells.append({std::move(text), fg, bold});
}

void addKickoff(QList<RadarCell>& cells, const RowHead& head, RadarLocalTimes& times)
{
    add(cells, head.kick > 0 ? times.kickoff(head.kick) : QString());
}

void addRecordTime(QList<RadarCell>& cells, const RowHead& head, RadarLocalTimes& times)
{
    if (!head.record)
        return;
    const QString clock = head.end != 0 ? times.clock(head.end) : QString();
    add(cells, QStringLiteral("%1 %2").arg(clock, head.why).trimmed());
}

QList<RadarCell> cellsOf(const DashInput& in, RadarLocalTimes& times)
{
    const RowHead& head = in.head;
    const bool ou = isOu(head.mk);
    const QString sideA = ou ? (in.sideA == 0 ? QStringLiteral("大") : QStringLiteral("小"))
                             : (in.sideA == 0 ? QStringLiteral("主") : QStringLiteral("客"));
    const QString sideB = ou ? (in.sideA == 1 ? QStringLiteral("大") : QStringLiteral("小"))
                             : (in.sideA == 1 ? QStringLiteral("主") : QStringLiteral("客"));
    const QString mark = QStringLiteral("(马)");
    QString teamsText = teams(head.match);
    if (!in.score.isEmpty())
        teamsText += QStringLiteral("  [%1]").arg(in.score);

    QList<RadarCell> cells;
    cells.reserve(14);
    addKickoff(cells, head, times);
    add(cells, radarMarketLabels.value(in.type, marketName(head.mk)));
    add(cells, leagueShortNameCached(head.league));
    add(cells, teamsText);
    add(cells, lineText(in.line));
    add(cells, in.labelA);
    add(cells, sideA + QLatin1Char(' ') + fixed(in.priceA, 2) + (in.myA ? mark : QString()));
    add(cells, amountText(in.stakeA), {}, true);
    add(cells, in.labelB);
    add(cells, sideB + QLatin1Char(' ') + fixed(in.priceB, 2) + (in.myB ? mark : QString()));
    add(cells, amountText(in.stakeB), {}, true);
    add(cells, fixed(in.total, 2));
    add(cells, rateText(in.rate), signColour(in.rate), true);
    addRecordTime(cells, head, times);
    return cells;
}

QList<RadarCell> cellsOf(const MisInput& in, RadarLocalTimes& times)
{
    const RowHead& head = in.head;
    const bool gap = in.gap > 1e-9;
    QList<RadarCell> cells;
    cells.reserve(14);
    addKickoff(cells, head, times);
    add(cells, marketName(head.mk) + (isOu(head.mk) ? QStringLiteral(" 大↔小") : QStringLiteral(" 主↔客")));
    add(cells, leagueShortNameCached(head.league));
    add(cells, teams(head.match));
    add(cells, in.labelA);
    add(cells, fixed(in.priceA, 3), moveColour(in.dirA));
    add(cells, gap ? lineText(in.lineA) + QStringLiteral(" / ") + lineText(in.lineB) : lineText(in.lineA));
    add(cells, fixed(in.priceB, 3), moveColour(in.dirB));
    add(cells, in.labelB);
    add(cells, fixed(in.stakeA, 2) + QStringLiteral(" / ") + fixed(in.stakeB, 2));
    add(cells, rateText(in.rate), signColour(in.rate), true);
    add(cells, gap ? fixed(in.gap, 2) : QStringLiteral("同盘"));
    add(cells, fixed(in.minPnl, 1) + QStringLiteral(" / ") + fixed(in.maxPnl, 1));
    addRecordTime(cells, head, times);
    return cells;
}

QList<RadarCell> cellsOf(const EuInput& in, RadarLocalTimes& times)
{
    const RowHead& head = in.head;
    QStringList stakes;
    for (double stake : in.stakes)
        stakes.append(fixed(stake, 0));
    QList<RadarCell> cells;
    cells.reserve(12);
    addKickoff(cells, head, times);
    add(cells, euPlayName(head.mk));
    add(cells, leagueShortNameCached(head.league));
    add(cells, teams(head.match));
    add(cells, head.mk == QLatin1String("hh") ? lineText(in.line) : QString());
    for (int i = 0; i < 3; ++i)
        add(cells, in.labels[i] + QLatin1Char(' ') + fixed(in.prices[i], 2));
    add(cells, rateText(in.rate), signColour(in.rate), true);
    add(cells, stakes.join(QStringLiteral(" / ")));
    add(cells, fixed(in.minPnl, 1), signColour(in.minPnl));
    addRecordTime(cells, head, times);
    return cells;
}

QList<RadarCell> cellsOf(const WaterInput& in, RadarLocalTimes& times)
{
    const RowHead& head = in.head;
    const bool rising = in.change > 0;
    const QColor colour = rising ? radarRed : radarGreen;
    QString play = marketName(head.mk);
    if (isOu(head.mk))
        play += in.side == 0 ? QStringLiteral(" 大") : QStringLiteral(" 小");
    QList<RadarCell> cells;
    cells.reserve(11);
    addKickoff(cells, head, times);
    add(cells, play);
    add(cells, leagueShortNameCached(head.league));
    add(cells, teams(head.match));
    add(cells, in.label);
    add(cells, (rising ? QStringLiteral("▲") : QStringLiteral("▼")) + fixed(in.price, in.decimals), colour, true);
    add(cells, lineText(in.line));
    add(cells, fixed(in.base, in.decimals));
    add(cells, times.clock(in.t));
    add(cells, fixed(std::fabs(in.change), in.decimals), colour);
    addRecordTime(cells, head, times);
    return cells;
}

QList<RadarCell> cellsOf(const LineInput& in, RadarLocalTimes& times)
{
    const RowHead& head = in.head;
    const QColor colour = in.up ? radarRed : radarGreen;
    const double change = signedLine(head.mk, in.line) - signedLine(head.mk, in.base);
    QList<RadarCell> cells;
    cells.reserve(12);
    addKickoff(cells, head, times);
    add(cells, marketName(head.mk) + (head.mk.endsWith(QLatin1String("_all")) ? QStringLiteral("（副盘）") : QString()));
    add(cells, leagueShortNameCached(head.league));
    add(cells, teams(head.match));
    add(cells, in.label);
    add(cells, in.prices > 0 ? fixed(in.home, 2) : QString());
    add(cells, in.prices > 1 ? fixed(in.away, 2) : QString());
    add(cells, (in.up ? QStringLiteral("▲") : QStringLiteral("▼")) + lineText(in.line), colour, true);
    add(cells, lineText(in.base));
    add(cells, in.since != 0 ? times.clock(in.since) : QString());
    add(cells, (change > 0 ? QStringLiteral("+") : QString()) + fixed(change, 1), colour);
    addRecordTime(cells, head, times);
    return cells;
}

QList<RadarCell> cellsOf(const HistInput& in, RadarLocalTimes& times)
{
    const RowHead& head = in.head;
    QString type;
    QString change;
    QColor colour;
    if (in.lineMove) {
        const double h = signedLine(head.mk, in.newValue) - signedLine(head.mk, in.oldValue);
        if (std::fabs(h) < 0.125) {
            type = QStringLiteral("换边");
        } else {
            type = h > 0 ? QStringLiteral("升盘") : QStringLiteral("降盘");
            colour = h > 0 ? radarRed : radarGreen;
        }
        change = lineText(in.oldValue) + QStringLiteral(" → ") + lineText(in.newValue);
    } else {
        const QString side = isOu(head.mk) ? (in.index == 0 ? QStringLiteral("大") : QStringLiteral("小"))
                                           : (in.index == 0 ? QStringLiteral("主") : QStringLiteral("客"));
        const bool up = in.newValue > in.oldValue;
        type = (up ? QStringLiteral("升水") : QStringLiteral("降水")) + QStringLiteral("(%1)").arg(side);
        colour = up ? radarRed : radarGreen;
        change = fixed(in.oldValue, 3) + QStringLiteral(" → ") + fixed(in.newValue, 3);
    }
    QList<RadarCell> cells;
    cells.reserve(9);
    add(cells, times.clock(in.time));
    addKickoff(cells, head, times);
    add(cells, marketName(head.mk));
    add(cells, leagueShortNameCached(head.league));
    add(cells, teams(head.match));
    add(cells, in.label);
    add(cells, lineText(in.line));
    add(cells, type, colour, true);
    add(cells, change);
    return cells;
}

template <typename Input>
RadarRow rowOf(const Input& in, RadarLocalTimes& times)
{
    return RadarRow{cellsOf(in, times), in.head.match, in.head.mk, in.head.book};
}

template <typename Hit, typename... Extra>
QList<RadarRow> rowsOf(const QList<Hit>& hits, const RadarRowContext& ctx, Extra... extra)
{
    QList<RadarRow> rows;
    rows.reserve(hits.size());
    for (const Hit& hit : hits)
        rows.append(rowOf(inputOf(hit, ctx, extra...), ctx.times));
    return rows;
}

// Calls `take` with each journal row of the hist table, newest first.
template <typename Take>
void forHistRows(const EventJournal& journal, quint64 startMark, const QString& scope, const QString& search,
                 const MarketStore& store, Take take)
{
    const QStringList allowed = histScopeMarkets(scope);
    const QString needle = search.trimmed().toLower();
    qsizetype taken = 0;
    for (qsizetype i = journal.size() - 1; i >= 0 && taken < histRowCap; --i) {
        const EventRow& event = journal.at(i);
        if (event.seq <= qint64(startMark))
            break;
        QString market = event.market;
        market.remove(QStringLiteral("_all"));
        if (!allowed.contains(market))
            continue;
        const MatchMeta meta = store.meta.value(event.match);
        if (!needle.isEmpty()) {
            const QString hay = (event.match + meta.league + event.book + bookLabel(store, event.book)).toLower();
            if (!hay.contains(needle))
                continue;
        }
        take(event, meta);
        ++taken;
    }
}

template <typename Out, typename Hit, typename... Extra>
void newestFirst(Out& out, const QList<Hit>& hits, const RadarRowContext& ctx, Extra... extra)
{
    out.reserve(hits.size());
    for (auto it = hits.crbegin(); it != hits.crend(); ++it)
        out.emplace_back(inputOf(*it, ctx, extra...));
}

// Live tables by return rate, highest first.
template <typename Out, typename Hit, typename Before>
void byRate(Out& out, const QHash<QString, Hit>& live, const RadarRowContext& ctx, Before before)
{
    std::vector<const Hit*> hits;
    hits.reserve(live.size());
    for (const Hit& hit : live)
        hits.push_back(&hit);
    std::sort(hits.begin(), hits.end(), [&](const Hit* x, const Hit* y) { return before(*x, *y); });
    out.reserve(hits.size());
    for (const Hit* hit : hits)
        out.emplace_back(inputOf(*hit, ctx));
}

template <typename Hit>
bool rateThenKey(const Hit& x, const Hit& y)
{
    // Equal rates go by key, so the order holds from one rebuild to the next.
    return x.rate != y.rate ? x.rate > y.rate : x.key < y.key;
}

} // namespace

qint64 RadarLocalTimes::local(qint64 secs)
{
    const qint64 quarter = floorDiv(secs, 900);
    auto it = m_offsets.constFind(quarter);
    if (it == m_offsets.cend())
        it = m_offsets.insert(quarter, QDateTime::fromSecsSinceEpoch(quarter * 900).offsetFromUtc());
    return secs + *it;
}

QString RadarLocalTimes::clock(qint64 ms)
{
    const qint64 t = local(floorDiv(ms, 1000));
    const int second = int(t - floorDiv(t, 86400) * 86400);
    QString text(8, u':');
    putTwo(text.data(), second / 3600);
    putTwo(text.data() + 3, second / 60 % 60);
    putTwo(text.data() + 6, second % 60);
    return text;
}

QString RadarLocalTimes::kickoff(qint64 secs)
{
    const auto cached = m_kickoffs.constFind(secs);
    if (cached != m_kickoffs.cend())
        return *cached;
    const qint64 t = local(secs);
    const qint64 day = floorDiv(t, 86400);
    const int second = int(t - day * 86400);
    const QDate date = QDate::fromJulianDay(day + 2440588); // 1970-01-01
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
    QStringList list = headers.value(kind);
    if (histMode && kind != QLatin1String("hist") && !list.isEmpty())
        list.append(QStringLiteral("记录时间"));
    return list;
}

QList<int> radarDefaultWidths(const QString& kind, int columns)
{
    static const QHash<QString, QList<int>> widths{
        {QStringLiteral("dash"), {92, 132, 60, 230, 64, 64, 78, 76, 64, 78, 76, 52, 64, 110}},
        {QStringLiteral("mis"), {92, 76, 60, 200, 80, 62, 90, 62, 80, 105, 70, 50, 120, 110}},
        {QStringLiteral("eu"), {92, 86, 60, 200, 56, 112, 112, 112, 70, 170, 76, 110}},
        {QStringLiteral("water"), {92, 76, 60, 220, 70, 80, 70, 70, 70, 60, 140}},
        {QStringLiteral("line"), {92, 70, 60, 220, 70, 70, 70, 80, 80, 70, 60, 140}},
        {QStringLiteral("hist"), {70, 92, 70, 60, 220, 70, 80, 90, 150}},
    };
    QList<int> list = widths.value(kind).mid(0, std::max(columns, 0));
    while (list.size() < columns)
        list.append(90);
    return list;
}

int waterDecimals(const QVariant& dec)
{
    if (!dec.isValid() || dec.isNull())
        return 1;
    const double value = dec.toDouble() + 0.5;
    if (!std::isfinite(value))
        return value > 0 ? 4 : 1;
    return int(std::clamp(std::trunc(value), 1.0, 4.0));
}

bool RadarLocalTimes::refresh(qint64 nowSecs)
{
    // Far more than a day of clocks and every kick-off of a busy market.
    constexpr qsizetype cap = 20000;
    const qint64 quarter = floorDiv(nowSecs, 900);
    const int offset = QDateTime::fromSecsSinceEpoch(quarter * 900).offsetFromUtc();
    const auto known = m_offsets.constFind(quarter);
    const bool moved = known != m_offsets.cend() && *known != offset;
    if (moved || m_offsets.size() > cap || m_kickoffs.size() > cap) {
        m_offsets.clear();
        m_kickoffs.clear();
    }
    m_offsets.insert(quarter, offset);
    return moved;
}

QList<RadarRow> dashRows(const QList<DashHit>& hits, const RadarRowContext& ctx)
{
    return rowsOf(hits, ctx);
}

QList<RadarRow> misRows(const QList<MisHit>& hits, const RadarRowContext& ctx)
{
    return rowsOf(hits, ctx);
}

QList<RadarRow> euRows(const QList<EuHit>& hits, const RadarRowContext& ctx)
{
    return rowsOf(hits, ctx);
}

QList<RadarRow> waterRows(const QList<WaterHit>& hits, const RadarRowContext& ctx, int decimals)
{
    return rowsOf(hits, ctx, decimals);
}

QList<RadarRow> lineRows(const QList<LineHit>& hits, const RadarRowContext& ctx)
{
    return rowsOf(hits, ctx);
}

QList<RadarRow> histRows(const EventJournal& journal, quint64 startMark, const QString& scope, const QString& search,
                         const RadarRowContext& ctx)
{
    QList<RadarRow> rows;
    forHistRows(journal, startMark, scope, search, ctx.store, [&](const EventRow& event, const MatchMeta& meta) {
        rows.append(rowOf(inputOf(event, meta, ctx.store), ctx.times));
    });
    return rows;
}

struct RadarTableModel::Entry
{
    RowInput input;
    // Made when first shown.
    mutable RadarRow row;
    mutable bool made = false;

    template <typename Input>
    explicit Entry(Input in) : input(std::move(in))
    {
    }

    const RowHead& head() const
    {
        return std::visit([](const auto& kind) -> const RowHead& { return kind.head; }, input);
    }
};

RadarTableModel::RadarTableModel(const QString& kind, RadarHub* hub, QObject* parent)
    : QAbstractTableModel(parent), m_kind(kind), m_hub(hub)
{
    m_bold.setWeight(QFont::Bold);
}

RadarTableModel::~RadarTableModel() = default;

int RadarTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RadarTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

const RadarRow& RadarTableModel::shown(int row) const
{
    const Entry& entry = m_rows[size_t(row)];
    if (!entry.made) {
        const RowHead& head = entry.head();
        entry.row = RadarRow{std::visit([this](const auto& kind) { return cellsOf(kind, m_times); }, entry.input),
                             head.match, head.mk, head.book};
        entry.made = true;
    }
    return entry.row;
}

QVariant RadarTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role != Qt::DisplayRole && role != Qt::FontRole && role != Qt::ForegroundRole)
        return {};
    const RadarRow& row = shown(index.row());
    if (index.column() < 0 || index.column() >= row.cells.size())
        return {};
    const RadarCell& cell = row.cells.at(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return cell.text;
    case Qt::FontRole:
        return cell.bold ? QVariant(m_bold) : QVariant();
    default:
        return cell.fg.isValid() ? QVariant(cell.fg) : QVariant();
    }
}

QVariant RadarTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headers.size())
        return {};
    return m_headers.at(section);
}

void RadarTableModel::setSearchText(const QString& text)
{
    m_searchText = text;
}

void RadarTableModel::setHistMode(bool on)
{
    m_histMode = on;
}

QString RadarTableModel::matchAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows[size_t(row)].head().match : QString();
}

const RadarRow* RadarTableModel::rowAt(int row) const
{
    return row >= 0 && row < rowCount() ? &shown(row) : nullptr;
}

QString RadarTableModel::headerText(int column) const
{
    return column >= 0 && column < m_headers.size() ? m_headers.at(column) : QString();
}

std::vector<RadarTableModel::Entry> RadarTableModel::buildEntries() const
{
    const RadarHub& hub = *m_hub;
    const bool hist = m_histMode && m_kind != QLatin1String("hist");
    QHash<QString, radarrec::RadarMatchInfo> captured;
    if (hist)
        if (RadarHistoryStore* history = hub.historyStore())
            captured = history->matches();
    const RadarRowContext ctx{*hub.store(), hist, &captured};

    std::vector<Entry> rows;
    if (m_kind == QLatin1String("dash")) {
        if (hist)
            newestFirst(rows, hub.issuedDash(), ctx);
        else
            byRate(rows, hub.liveDash(), ctx, radarrec::dashHitBefore);
    } else if (m_kind == QLatin1String("mis")) {
        if (hist)
            newestFirst(rows, hub.misLog(), ctx);
        else
            byRate(rows, hub.liveMis(), ctx, rateThenKey<MisHit>);
    } else if (m_kind == QLatin1String("eu")) {
        if (hist)
            newestFirst(rows, hub.euLog(), ctx);
        else
            byRate(rows, hub.liveEu(), ctx, rateThenKey<EuHit>);
    } else if (m_kind == QLatin1String("water")) {
        newestFirst(rows, hist ? hub.waterLog() : hub.waterHits(), ctx,
                    waterDecimals(hub.rule(m_kind).value(QStringLiteral("dec"))));
    } else if (m_kind == QLatin1String("line")) {
        newestFirst(rows, hist ? hub.lineLog() : hub.lineHits(), ctx);
    } else if (m_kind == QLatin1String("hist")) {
        const MarketStore& store = *hub.store();
        forHistRows(store.journal, hub.startMark(), hub.rule(m_kind).value(QStringLiteral("scope")).toString(),
                    m_searchText, store, [&](const EventRow& event, const MatchMeta& meta) {
                        rows.emplace_back(inputOf(event, meta, store));
                    });
    }
    return rows;
}

void RadarTableModel::rebuild()
{
    if (!m_hub)
        return;
    QStringList headers = radarHeaders(m_kind, m_histMode);
    std::vector<Entry> rows = buildEntries();
    const bool zoneMoved = m_times.refresh(QDateTime::currentSecsSinceEpoch());
    if (headers == m_headers && !m_rows.empty() && !rows.empty()) {
        applySameShape(std::move(rows));
        if (zoneMoved) {
            // The clocks of the rows made before read another zone.
            for (const Entry& entry : m_rows)
                entry.made = false;
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, int(m_headers.size() - 1)));
        }
        return;
    }
    beginResetModel();
    m_headers = std::move(headers);
    m_rows = std::move(rows);
    endResetModel();
}

void RadarTableModel::applySameShape(std::vector<Entry> rows)
{
    const auto same = [](const Entry& x, const Entry& y) { return x.input == y.input; };
    const auto moved = [](auto it) { return std::make_move_iterator(it); };
    // Newest-first lists grow at the top: when the old rows follow the new
    // ones unchanged, the new rows are inserted above them and the view
    // moves its selection along, with nothing to repaint.
    const auto first =
        std::find_if(rows.begin(), rows.end(), [&](const Entry& entry) { return same(entry, m_rows.front()); });
    if (first != rows.end()) {
        const qsizetype added = first - rows.begin();
        const qsizetype kept = std::min(qsizetype(m_rows.size()), qsizetype(rows.size()) - added);
        if (std::equal(m_rows.cbegin(), m_rows.cbegin() + kept, first, same)) {
            if (kept < qsizetype(m_rows.size())) {
                beginRemoveRows({}, int(kept), rowCount() - 1);
                m_rows.erase(m_rows.begin() + kept, m_rows.end());
                endRemoveRows();
            }
            if (added > 0) {
                beginInsertRows({}, 0, int(added - 1));
                m_rows.insert(m_rows.begin(), moved(rows.begin()), moved(rows.begin() + added));
                endInsertRows();
            }
            if (rows.size() > m_rows.size()) {
                beginInsertRows({}, rowCount(), int(rows.size() - 1));
                m_rows.insert(m_rows.end(), moved(rows.begin() + qsizetype(m_rows.size())), moved(rows.end()));
                endInsertRows();
            }
            return;
        }
    }

    // Otherwise the rows stay where they are: the count is mended at the
    // end and what differs is repainted as one span.
    if (rows.size() < m_rows.size()) {
        beginRemoveRows({}, int(rows.size()), rowCount() - 1);
        m_rows.erase(m_rows.begin() + qsizetype(rows.size()), m_rows.end());
        endRemoveRows();
    }
    qsizetype top = -1;
    qsizetype bottom = -1;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (same(m_rows[i], rows[i]))
            continue;
        m_rows[i] = std::move(rows[i]);
        if (top < 0)
            top = qsizetype(i);
        bottom = qsizetype(i);
    }
    if (rows.size() > m_rows.size()) {
        beginInsertRows({}, rowCount(), int(rows.size() - 1));
        m_rows.insert(m_rows.end(), moved(rows.begin() + qsizetype(m_rows.size())), moved(rows.end()));
        endInsertRows();
    }
    if (top >= 0)
        Q_EMIT dataChanged(index(int(top), 0), index(int(bottom), int(m_headers.size() - 1)));
}

} // namespace lumo
