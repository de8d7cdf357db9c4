// The line-mismatch radar: a home (over) quote and an away (under) quote of
// one match and market whose lines agree or leave a gap in the bettor's
// favour, kept when the stake split's worst outcome stays within the limit.

#include "radar/radarhub.h"

#include "market/markettexts.h"
#include "market/marketstore.h"
#include "market/numtext.h"
#include "market/radarranges.h"
#include "radar/radarscope.h"
#include "radar/radarsplit.h"
#include "radar/radartablehits.h"
#include "radar/radartexts.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <vector>

namespace lumo {

using radarrec::MisHit;

namespace {

const QString misKind = QStringLiteral("mis");
constexpr double eps = 1e-9;
constexpr qint64 moveWindowMs = 60000;

struct MisInput
{
    QVariantList groups;
    QVariantMap rule;
    qint64 now = 0;
};

// A pair that qualified, as small as ordering needs; the hit is built only
// for the best.
struct MisCandidate
{
    double rate = 0;
    MisSplit split;
    double gap = 0;
    int moveA = 0;
    int moveB = 0;
    int group = 0;
    const TableEntry* entry = nullptr; // its match and market
    const Quote* x = nullptr; // home or over
    const Quote* w = nullptr; // away or under
};

double number(const QVariantMap& group, const char* key)
{
    return group.value(QString::fromLatin1(key)).toDouble();
}

// The price move of one price within the last minute, 0 when older.
int recentMove(const Quote& q, int index, qint64 now)
{
    if (now - q.changedAt >= moveWindowMs || q.moves.size() <= index)
        return 0;
    return q.moves.at(index);
}

struct MisGroup
{
    int index = 0;
    MisSplitParams split;    // the group's, its "A" keys on leg a
    MisSplitParams reversed; // the same with the books' keys swapped
    QStringList markets;
    QString a;
    QString b;
    int aId = -1; // book numbers of the scan's table
    int bId = -1;
    bool fixed = false;
    QSet<QString> cos;
    std::vector<char> coFlags; // by book number
    double maxGap = 0;
    double minGap = 0;
    double low = 0;
    double maxLoss = 0;
    double minRate = 0;
    bool sameCo = false;
    bool onlyGap = false;
    bool useCo = false;
    bool legsHome = false; // "legs" "home": book A only on the home (over) leg
    bool legsAway = false; // "away": only on the away (under) leg
    bool fUp = false;
    bool fDown = false;
    bool fAny = false;
};

// A reversed pair carries book B on leg a: its split reads B's ratio and
// rebate as leg a's, and the fixed stake stays with the same book.
QVariantMap reversedSplit(QVariantMap group)
{
    const auto swap = [&group](const QString& x, const QString& y) {
        const QVariant vx = group.value(x);
        group.insert(x, group.value(y));
        group.insert(y, vx);
    };
    swap(QStringLiteral("ratioA"), QStringLiteral("ratioB"));
    swap(QStringLiteral("rebA"), QStringLiteral("rebB"));
    const bool wasB = group.value(QStringLiteral("fixedMode")).toString() == QLatin1String("B");
    group.insert(QStringLiteral("fixedMode"), wasB ? QStringLiteral("A") : QStringLiteral("B"));
    return group;
}

MisGroup readGroup(const QVariantMap& group, int index)
{
    MisGroup g;
    g.index = index;
    g.split = MisSplitParams::from(group);
    g.reversed = MisSplitParams::from(reversedSplit(group));
    g.markets = marketsOf(misKind, group);
    g.a = group.value(QStringLiteral("A")).toString();
    g.b = group.value(QStringLiteral("B")).toString();
    g.fixed = !g.a.isEmpty() || !g.b.isEmpty();
    for (const QVariant& co : group.value(QStringLiteral("cos")).toList())
        g.cos.insert(co.toString());
    g.maxGap = number(group, "maxGap");
    g.minGap = number(group, "minGap");
    g.low = number(group, "low");
    g.maxLoss = number(group, "maxLoss");
    g.minRate = number(group, "minRate");
    g.sameCo = isTrue(group, QStringLiteral("sameCo"));
    g.onlyGap = isTrue(group, QStringLiteral("onlyGap"));
    g.useCo = isTrue(group, QStringLiteral("useCo"));
    const QString legs = group.value(QStringLiteral("legs")).toString();
    g.legsHome = legs == QLatin1String("home");
    g.legsAway = legs == QLatin1String("away");
    g.fUp = isTrue(group, QStringLiteral("fUp"));
    g.fDown = isTrue(group, QStringLiteral("fDown"));
    g.fAny = isTrue(group, QStringLiteral("fAny"));
    return g;
}

bool movesPass(const MisGroup& g, int a, int b)
{
    if (!g.fUp && !g.fDown && !g.fAny)
        return true;
    return (g.fUp && (a > 0 || b > 0)) || (g.fDown && (a < 0 || b < 0)) || (g.fAny && (a != 0 || b != 0));
}

// The lowest rate among the best found so far, once there are enough of
// them: a pair that cannot reach it cannot make the cut.
class RateFloor
{
public:
    void add(double rate)
    {
        if (std::ssize(m_best) < tableHitCap) {
            m_best.push(rate);
        } else if (rate > m_best.top()) {
            m_best.pop();
            m_best.push(rate);
        }
    }
    double floor() const
    {
        return std::ssize(m_best) < tableHitCap ? -std::numeric_limits<double>::infinity() : m_best.top();
    }

    std::size_t compactAt = 8 * tableHitCap; // candidates kept before the next pass drops those below

private:
    std::priority_queue<double, std::vector<double>, std::greater<>> m_best;
};

struct Side
{
    const Quote* q;
    int book;
    double price; // Hong Kong, of the side it stands for
};

// The quotes that can stand on one side (price index 0 home/over, 1
// away/under), best price first.
std::vector<Side> sideOf(const std::vector<TableQuote>& quotes, int index, double low)
{
    std::vector<Side> out;
    for (const TableQuote& t : quotes) {
        const double price = t.q->prices.at(index) - 1;
        if (price > 0 && price >= low - eps)
            out.push_back({t.q, t.book, price});
    }
    std::stable_sort(out.begin(), out.end(), [](const Side& x, const Side& y) { return x.price > y.price; });
    return out;
}

// One match and market of one group: every ordered pair of its quotes. A
// pair's rate ceiling only falls with the away price, so the walk over the
// away side, best first, stops at the first that cannot reach the lower
// limit or the best found so far.
void pairEntry(const MisGroup& g, const TableEntry& entry, const std::vector<TableQuote>& quotes, qint64 now,
               RateFloor& top, std::vector<MisCandidate>& out)
{
    const bool ou = entry.market.startsWith(QLatin1String("ou"));
    const double lowerLimit = std::min(-g.maxLoss, g.minRate) / 100 - eps;
    const std::vector<Side> homes = sideOf(quotes, 0, g.low);
    const std::vector<Side> aways = sideOf(quotes, 1, g.low);
    for (const Side& home : homes) {
        const Quote* x = home.q;
        const double priceA = home.price;
        for (const Side& away : aways) {
            const Quote* w = away.q;
            const double priceB = away.price;
            const auto ceiling = misRateCeiling(ou, x->line, priceA, w->line, priceB, g.split);
            const auto swapped =
                g.fixed ? misRateCeiling(ou, x->line, priceA, w->line, priceB, g.reversed) : ceiling;
            if (ceiling && swapped && std::max(*ceiling, *swapped) < std::max(lowerLimit, top.floor()) - eps)
                break;
            if (w == x)
                continue;
            if (home.book == away.book && !g.sameCo)
                continue;
            const bool reversed = home.book == g.bId && away.book == g.aId;
            if (g.fixed) {
                if (reversed) {
                    if (g.legsHome)
                        continue;
                } else if (home.book != g.aId || away.book != g.bId || g.legsAway) {
                    continue;
                }
            } else if (g.useCo && (!g.coFlags[std::size_t(home.book)] || !g.coFlags[std::size_t(away.book)])) {
                continue;
            }
            const double gap = ou ? w->line - x->line : x->line - w->line;
            if (gap < -eps || gap > g.maxGap + eps || (g.onlyGap && gap < g.minGap - eps))
                continue;
            const MisSplitParams& params = reversed ? g.reversed : g.split;
            const double limit = (gap > eps ? -g.maxLoss : g.minRate) / 100 - eps;
            // Most pairs of a busy market fall short of the limit or of the
            // best found so far; their ceiling says so without a split.
            const auto& bound = reversed ? swapped : ceiling;
            if (bound && (*bound < limit - eps || *bound < top.floor() - eps))
                continue;
            const MisSplit split = misStakeSplit(ou, x->line, priceA, w->line, priceB, params);
            if (!(split.stakeA > 0) || !(split.stakeB > 0))
                continue;
            const double rate = split.worst / (split.stakeA + split.stakeB);
            if (!std::isfinite(rate) || rate < limit)
                continue;
            const int moveA = recentMove(*x, 0, now);
            const int moveB = recentMove(*w, 1, now);
            if (!movesPass(g, moveA, moveB))
                continue;
            top.add(rate);
            out.push_back({rate, split, gap, moveA, moveB, g.index, &entry, x, w});
            // Those below the best so far can never make the cut (ties at it
            // stay, so the list may stay long: the next pass waits for twice as many).
            if (out.size() >= top.compactAt) {
                const double floor = top.floor();
                std::erase_if(out, [floor](const MisCandidate& c) { return c.rate < floor; });
                top.compactAt = std::max(top.compactAt, 2 * out.size());
            }
        }
    }
}

void scanMisGroup(const MarketStore& store, const TableEntries& pool, const QVariantMap& group, int index,
                  qint64 now, RateFloor& top, std::vector<MisCandidate>& out)
{
    MisGroup g = readGroup(group, index);
    if (g.fixed && (g.a.isEmpty() || g.b.isEmpty() || g.a == g.b))
        return;
    g.aId = pool.bookId(g.a);
    g.bId = pool.bookId(g.b);
    g.coFlags = pool.bookFlags([&g](const QString& book) { return g.cos.contains(book); });
    // Per match: in play (or at half-time) and inside the group's ranges.
    TableEntryGate gate(store, misKind, group, now);
    std::vector<TableQuote> fixedQuotes;
    for (const TableEntry& entry : pool.entries) {
        if (!g.markets.contains(entry.market) || !gate.admits(entry.match, entry.market))
            continue;
        const std::vector<TableQuote>* quotes = &entry.quotes;
        if (g.fixed) {
            fixedQuotes.clear();
            for (const TableQuote& t : entry.quotes) {
                if (t.book == g.aId || t.book == g.bId)
                    fixedQuotes.push_back(t);
            }
            quotes = &fixedQuotes;
        }
        if (quotes->size() < 2)
            continue;
        pairEntry(g, entry, *quotes, now, top, out);
    }
}

MisHit hitOf(const MisCandidate& c, const QString& disp, qint64 now)
{
    MisHit h;
    h.key = QString::number(c.group) + QLatin1Char('|') + c.entry->match + QLatin1Char('|') + c.entry->market + QLatin1Char('|')
            + c.x->book + QLatin1Char('|') + numText(c.x->line) + QLatin1Char('|') + c.w->book + QLatin1Char('|')
            + numText(c.w->line);
    h.m = c.entry->match;
    h.mk = c.entry->market;
    h.a = radarrec::Leg::fromQuote(*c.x);
    h.b = radarrec::Leg::fromQuote(*c.w);
    h.priceA = c.x->prices.at(0) - 1;
    h.priceB = c.w->prices.at(1) - 1;
    h.gap = c.gap;
    h.rate = c.rate;
    h.minPnl = c.split.worst;
    h.maxPnl = c.split.best;
    h.dirA = c.moveA;
    h.dirB = c.moveB;
    h.stakeA = c.split.stakeA;
    h.stakeB = c.split.stakeB;
    h.disp = disp;
    h.t = now;
    return h;
}

// The best hits of every group, highest rate first; equal rates by key, so
// that the cut at the cap falls the same way in every scan.
QList<MisHit> readMis(const MarketStore& store, const MisInput& in)
{
    const TableEntries pool = tableEntries(
        gatherTableQuotes(store, misKind, in.groups, in.rule, 2, QuoteGrouping::ByMarket), QuoteGrouping::ByMarket);
    std::vector<MisCandidate> found;
    RateFloor top;
    QStringList disp;
    for (qsizetype i = 0; i < in.groups.size(); ++i) {
        const QVariantMap group = in.groups.at(i).toMap();
        disp.append(group.value(QStringLiteral("disp")).toString());
        if (!isFalse(group, QStringLiteral("enabled")))
            scanMisGroup(store, pool, group, int(i), in.now, top, found);
    }
    return bestHits(found, tableHitCap, [&](const MisCandidate& c) { return hitOf(c, disp.at(c.group), in.now); });
}

} // namespace

std::optional<RadarTableScan> RadarHub::toolScan(const QString& kind, qint64 now)
{
    if (!needsScan(kind, now))
        return std::nullopt;
    MisInput in;
    in.rule = m_rules.value(kind);
    in.groups = effectiveGroups(kind, in.rule);
    in.now = now;
    const quint64 epoch = m_tableEpoch.value(kind);
    auto read = [this, kind, in, epoch](const MarketStore& store) {
        TableMerge<MisHit> merge;
        merge.hits = readMis(store, in);
        return TableApply([this, kind, groups = in.groups, merge = std::move(merge),
                           epoch](const QDeadlineTimer& deadline) mutable {
            if (epoch != m_tableEpoch.value(kind))
                return TableApplyTurn{};
            return mergeTableHits(
                kind, merge, groups, m_liveMis, m_misLog,
                [](const MisHit& h) -> QString { return h.a.b + QLatin1Char('|') + h.b.b + QLatin1Char('|') + h.key; },
                [this, kind](const MisHit& h, int group) { return misHitText(kind, h, m_store, group); }, deadline);
        });
    };
    return RadarTableScan{kind, std::move(read)};
}

} // namespace lumo
