// The line-mismatch radar: a home (over) quote and an away (under) quote of
// one match and market whose lines agree or leave a gap in the bettor's
// favour, kept when the stake split's worst outcome stays within the limit.

#include "radar/radarhub.h"

#include "market/markettexts.h"
#include "market/marketstore.h"
#include "market/numtext.h"
#include "market/radarranges.h"
#include "radar/radarmis.h"
#include "radar/radarscope.h"
#include "radar/radarsplit.h"
#include "radar/radartablehits.h"
#include "radar/radartexts.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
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
    const TableQuote* x = nullptr;     // home or over
    const TableQuote* w = nullptr;     // away or under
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

// Is the text of parts joined by '|' of x before that of y? Hit keys are
// such texts; comparing the parts spares building them.
bool joinedLess(const std::array<QStringView, 4>& x, const std::array<QStringView, 4>& y)
{
    for (std::size_t p = 0; p < x.size(); ++p) {
        const QStringView a = x[p];
        const QStringView b = y[p];
        const qsizetype n = std::min(a.size(), b.size());
        for (qsizetype i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return a[i] < b[i];
        }
        if (a.size() == b.size())
            continue;
        // One part is a prefix of the other: the shorter text goes on with
        // its separator, or ends. A '|' inside a name leaves it to the whole texts.
        const bool last = p + 1 == x.size();
        const QChar next = a.size() < b.size() ? b[n] : a[n];
        if (last || next != QLatin1Char('|')) {
            const bool aShorter = a.size() < b.size();
            return last ? aShorter : (aShorter ? QLatin1Char('|') < next : next < QLatin1Char('|'));
        }
        const auto join = [](const std::array<QStringView, 4>& parts) {
            return parts[0] + QLatin1Char('|') + parts[1] + QLatin1Char('|') + parts[2] + QLatin1Char('|') + parts[3];
        };
        return QString(join(x)) < QString(join(y));
    }
    return false;
}

// The best candidates so far, at most the cap, ranked as the hits are: rate,
// then key. One that does not beat the worst of them can never be a hit, so
// ties at the cut (rates equal to the last bit are common: a split that
// leaves a result at 0) never pile up.
class BestPairs
{
public:
    explicit BestPairs(qsizetype groups)
    {
        for (qsizetype i = 0; i < groups; ++i)
            m_groupTexts.append(QString::number(i));
    }
    // The rate a pair must reach to be kept: none until the list is full.
    double floor() const
    {
        return std::ssize(m_heap) < tableHitCap ? -std::numeric_limits<double>::infinity() : m_heap.front().rate;
    }
    void offer(const MisCandidate& c)
    {
        const auto better = [this](const MisCandidate& x, const MisCandidate& y) { return ranksBefore(x, y); };
        if (std::ssize(m_heap) < tableHitCap) {
            m_heap.push_back(c);
            std::push_heap(m_heap.begin(), m_heap.end(), better);
        } else if (ranksBefore(c, m_heap.front())) {
            std::pop_heap(m_heap.begin(), m_heap.end(), better);
            m_heap.back() = c;
            std::push_heap(m_heap.begin(), m_heap.end(), better);
        }
    }
    std::vector<MisCandidate> take() { return std::move(m_heap); }

private:
    std::array<QStringView, 4> keyParts(const MisCandidate& c) const
    {
        return {m_groupTexts.at(c.group), c.entry->key, c.x->inner, c.w->inner};
    }
    bool ranksBefore(const MisCandidate& x, const MisCandidate& y) const
    {
        if (x.rate != y.rate)
            return x.rate > y.rate;
        return joinedLess(keyParts(x), keyParts(y));
    }

    QStringList m_groupTexts;
    std::vector<MisCandidate> m_heap; // the worst first
};

// Every qualifying pair, for the plain reading.
struct AllPairs
{
    std::vector<MisCandidate> found;
    static double floor() { return -std::numeric_limits<double>::infinity(); }
    void offer(const MisCandidate& c) { found.push_back(c); }
};

struct Side
{
    const TableQuote* t; // in its entry
    double price;        // Hong Kong, of the side it stands for
    double line;
    int book;
};

// Does a group pair this quote: all of them, or those of its fixed books.
bool takes(const MisGroup& g, const TableQuote& t)
{
    return !g.fixed || t.book == g.aId || t.book == g.bId;
}

// The quotes that can stand on one side (price index 0 home/over, 1
// away/under), best price first.
std::vector<Side> sideOf(const MisGroup& g, const std::vector<TableQuote>& quotes, int index)
{
    std::vector<Side> out;
    for (const TableQuote& t : quotes) {
        const double price = t.q->prices.at(index) - 1;
        if (takes(g, t) && price > 0 && price >= g.low - eps)
            out.push_back({&t, price, t.q->line, t.book});
    }
    std::stable_sort(out.begin(), out.end(), [](const Side& x, const Side& y) { return x.price > y.price; });
    return out;
}

// The rate ceilings of a pair under the group's split and, for fixed books,
// under the reversed one (the same when the books are free).
struct PairCeilings
{
    std::optional<double> plain;
    std::optional<double> swapped;
};

PairCeilings ceilingsOf(const MisGroup& g, bool ou, const Side& home, const Side& away)
{
    const double lineA = home.line;
    const double lineB = away.line;
    const auto plain = misRateCeiling(ou, lineA, home.price, lineB, away.price, g.split);
    return {plain, g.fixed ? misRateCeiling(ou, lineA, home.price, lineB, away.price, g.reversed) : plain};
}

// One ordered pair: offered when it passes the group's tests and its split
// stays within the limit. With its ceilings known, a pair that cannot reach
// the limit or the best found so far is not split; `lines`, when given, are
// the pair's own, worked out before.
template <typename Sink>
void tryPair(const MisGroup& g, const TableEntry& entry, bool ou, const Side& home, const Side& away,
             const PairCeilings& ceilings, const MisLines* lines, qint64 now, Sink& sink)
{
    const int bookX = home.book;
    const int bookW = away.book;
    if (home.t == away.t)
        return;
    if (bookX == bookW && !g.sameCo)
        return;
    const bool reversed = bookX == g.bId && bookW == g.aId;
    if (g.fixed) {
        if (reversed) {
            if (g.legsHome)
                return;
        } else if (bookX != g.aId || bookW != g.bId || g.legsAway) {
            return;
        }
    } else if (g.useCo && (!g.coFlags[std::size_t(bookX)] || !g.coFlags[std::size_t(bookW)])) {
        return;
    }
    const double gap = ou ? away.line - home.line : home.line - away.line;
    if (gap < -eps || gap > g.maxGap + eps || (g.onlyGap && gap < g.minGap - eps))
        return;
    const MisSplitParams& params = reversed ? g.reversed : g.split;
    const double limit = (gap > eps ? -g.maxLoss : g.minRate) / 100 - eps;
    const auto& bound = reversed ? ceilings.swapped : ceilings.plain;
    if (bound && (*bound < limit - eps || *bound < sink.floor() - eps))
        return;
    const MisSplit split = lines ? misStakeSplit(*lines, home.price, away.price, params)
                                 : misStakeSplit(ou, home.line, home.price, away.line, away.price, params);
    if (!(split.stakeA > 0) || !(split.stakeB > 0))
        return;
    const double rate = split.worst / (split.stakeA + split.stakeB);
    if (!std::isfinite(rate) || rate < limit || rate < sink.floor())
        return;
    const int moveA = recentMove(*home.t->q, 0, now);
    const int moveB = recentMove(*away.t->q, 1, now);
    if (!movesPass(g, moveA, moveB))
        return;
    sink.offer({rate, split, gap, moveA, moveB, g.index, &entry, home.t, away.t});
}

// One side of an entry by line (rising), best price first within a line;
// quotes without a price on the side, or without a finite line (no split
// takes them), are left out.
struct SideLines
{
    struct Run
    {
        double line;
        std::uint32_t begin;
        std::uint32_t end;
    };
    std::vector<Side> quotes;
    std::vector<Run> runs;
};

SideLines linesOf(const MisGroup& g, const std::vector<TableQuote>& quotes, int index)
{
    SideLines out;
    for (const TableQuote& t : quotes) {
        const double price = t.q->prices.at(index) - 1;
        if (takes(g, t) && price > 0 && std::isfinite(t.q->line))
            out.quotes.push_back({&t, price, t.q->line, t.book});
    }
    std::stable_sort(out.quotes.begin(), out.quotes.end(), [](const Side& x, const Side& y) {
        return x.line != y.line ? x.line < y.line : x.price > y.price;
    });
    for (std::uint32_t i = 0; i < out.quotes.size();) {
        const double line = out.quotes[i].line;
        std::uint32_t j = i + 1;
        while (j < out.quotes.size() && out.quotes[j].line == line)
            ++j;
        out.runs.push_back({line, i, j});
        i = j;
    }
    return out;
}

struct EntrySides
{
    SideLines homes; // home or over
    SideLines aways; // away or under
    bool built = false;
};

// The pairs of one entry and group between one home line and one away line:
// every one shares the gap and so the limit, and none has a ceiling above
// the pair of their best prices (a ceiling never falls as a price rises).
struct MisBlock
{
    double bound = 0; // infinite where no ceiling holds
    double limit = 0;
    const MisGroup* group = nullptr;
    const TableEntry* entry = nullptr;
    const Side* homes = nullptr;
    const Side* aways = nullptr;
    std::uint32_t homeCount = 0;
    std::uint32_t awayCount = 0;
    bool ou = false;
};

// The quotes of a run priced at the group's floor price or above.
std::uint32_t countAbove(const std::vector<Side>& quotes, const SideLines::Run& run, double low)
{
    const auto begin = quotes.begin() + run.begin;
    const auto end = std::partition_point(begin, quotes.begin() + run.end,
                                          [low](const Side& s) { return s.price >= low - eps; });
    return std::uint32_t(end - begin);
}

void addBlocks(const MisGroup& g, const TableEntry& entry, bool ou, const EntrySides& sides,
               std::vector<MisBlock>& blocks)
{
    for (const SideLines::Run& h : sides.homes.runs) {
        const std::uint32_t homeCount = countAbove(sides.homes.quotes, h, g.low);
        if (homeCount == 0)
            continue;
        for (const SideLines::Run& a : sides.aways.runs) {
            const double gap = ou ? a.line - h.line : h.line - a.line;
            if (gap < -eps || gap > g.maxGap + eps || (g.onlyGap && gap < g.minGap - eps))
                continue;
            const std::uint32_t awayCount = countAbove(sides.aways.quotes, a, g.low);
            if (awayCount == 0)
                continue;
            MisBlock b;
            b.group = &g;
            b.entry = &entry;
            b.ou = ou;
            b.homes = sides.homes.quotes.data() + h.begin;
            b.aways = sides.aways.quotes.data() + a.begin;
            b.homeCount = homeCount;
            b.awayCount = awayCount;
            b.limit = (gap > eps ? -g.maxLoss : g.minRate) / 100 - eps;
            const PairCeilings corner = ceilingsOf(g, ou, b.homes[0], b.aways[0]);
            b.bound = corner.plain && corner.swapped ? std::max(*corner.plain, *corner.swapped)
                                                     : std::numeric_limits<double>::infinity();
            if (b.bound < b.limit - eps)
                continue;
            blocks.push_back(b);
        }
    }
}

// Both sides best price first: along a home's aways the ceiling only falls,
// and the first away of a later home has a lower one still.
void walkBlock(const MisBlock& b, qint64 now, BestPairs& best)
{
    const MisGroup& g = *b.group;
    const MisLines lines = MisLines::of(b.ou, b.homes[0].line, b.aways[0].line);
    for (std::uint32_t h = 0; h < b.homeCount; ++h) {
        for (std::uint32_t a = 0; a < b.awayCount; ++a) {
            const PairCeilings c = ceilingsOf(g, b.ou, b.homes[h], b.aways[a]);
            if (c.plain && c.swapped && std::max(*c.plain, *c.swapped) < std::max(b.limit, best.floor()) - eps) {
                if (a == 0)
                    return;
                break;
            }
            tryPair(g, *b.entry, b.ou, b.homes[h], b.aways[a], c, &lines, now, best);
        }
    }
}

// A group as the scan reads it: none when its fixed books are incomplete.
std::optional<MisGroup> scanGroup(const TableEntries& pool, const QVariantMap& group, int index)
{
    MisGroup g = readGroup(group, index);
    if (g.fixed && (g.a.isEmpty() || g.b.isEmpty() || g.a == g.b))
        return std::nullopt;
    g.aId = pool.bookId(g.a);
    g.bId = pool.bookId(g.b);
    g.coFlags = pool.bookFlags([&g](const QString& book) { return g.cos.contains(book); });
    return g;
}

// The entries a group looks at now (in play or at half-time, inside its
// ranges) with at least two quotes it pairs.
template <typename Visit>
void forEachEntry(const MarketStore& store, const TableEntries& pool, const MisGroup& g, const QVariantMap& group,
                  qint64 now, Visit visit)
{
    TableEntryGate gate(store, misKind, group, now);
    for (std::size_t i = 0; i < pool.entries.size(); ++i) {
        const TableEntry& entry = pool.entries[i];
        if (!g.markets.contains(entry.market) || !gate.admits(entry.match, entry.market))
            continue;
        const auto count = std::count_if(entry.quotes.begin(), entry.quotes.end(),
                                         [&g](const TableQuote& t) { return takes(g, t); });
        if (count >= 2)
            visit(i, entry, entry.market.startsWith(QLatin1String("ou")));
    }
}

std::vector<MisCandidate> readEveryPair(const MarketStore& store, const TableEntries& pool,
                                        const QVariantList& groups, qint64 now)
{
    AllPairs all;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QVariantMap group = groups.at(i).toMap();
        if (isFalse(group, QStringLiteral("enabled")))
            continue;
        const std::optional<MisGroup> g = scanGroup(pool, group, int(i));
        if (!g)
            continue;
        forEachEntry(store, pool, *g, group, now, [&](std::size_t, const TableEntry& entry, bool ou) {
            const std::vector<Side> homes = sideOf(*g, entry.quotes, 0);
            const std::vector<Side> aways = sideOf(*g, entry.quotes, 1);
            for (const Side& home : homes) {
                for (const Side& away : aways)
                    tryPair(*g, entry, ou, home, away, {}, nullptr, now, all);
            }
        });
    }
    return std::move(all.found);
}

// Every group's blocks first, then the blocks best bound first across them
// all, so that the cut rises early and the rest of the blocks are never
// opened. The sides of an entry are sorted once for every group of free
// books; a group of fixed books sorts its own few.
std::vector<MisCandidate> readBounded(const MarketStore& store, const TableEntries& pool,
                                      const QVariantList& groups, qint64 now)
{
    std::deque<MisGroup> scanned;
    std::vector<EntrySides> shared(pool.entries.size());
    std::deque<EntrySides> own;
    std::vector<MisBlock> blocks;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QVariantMap group = groups.at(i).toMap();
        if (isFalse(group, QStringLiteral("enabled")))
            continue;
        std::optional<MisGroup> g = scanGroup(pool, group, int(i));
        if (!g)
            continue;
        const MisGroup& kept = scanned.emplace_back(std::move(*g));
        forEachEntry(store, pool, kept, group, now, [&](std::size_t at, const TableEntry& entry, bool ou) {
            EntrySides* sides = kept.fixed ? &own.emplace_back() : &shared[at];
            if (!sides->built) {
                sides->homes = linesOf(kept, entry.quotes, 0);
                sides->aways = linesOf(kept, entry.quotes, 1);
                sides->built = true;
            }
            addBlocks(kept, entry, ou, *sides, blocks);
        });
    }
    std::stable_sort(blocks.begin(), blocks.end(), [](const MisBlock& x, const MisBlock& y) { return x.bound > y.bound; });
    BestPairs best(groups.size());
    for (const MisBlock& b : blocks) {
        if (b.bound < best.floor() - eps)
            break;
        walkBlock(b, now, best);
    }
    return best.take();
}

MisHit hitOf(const MisCandidate& c, const QString& disp, qint64 now)
{
    MisHit h;
    h.key = QString::number(c.group) + QLatin1Char('|') + c.entry->key + QLatin1Char('|') + c.x->inner
            + QLatin1Char('|') + c.w->inner;
    h.m = c.entry->match;
    h.mk = c.entry->market;
    h.a = radarrec::Leg::fromQuote(*c.x->q);
    h.b = radarrec::Leg::fromQuote(*c.w->q);
    h.priceA = c.x->q->prices.at(0) - 1;
    h.priceB = c.w->q->prices.at(1) - 1;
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

} // namespace

// Equal rates by key, so that the cut at the cap falls the same way in every
// scan.
QList<MisHit> readMisHits(const MarketStore& store, const QVariantList& groups, const QVariantMap& rule, qint64 now,
                          MisSearch search)
{
    const TableEntries pool = tableEntries(
        gatherTableQuotes(store, misKind, groups, rule, 2, QuoteGrouping::ByMarket), QuoteGrouping::ByMarket);
    std::vector<MisCandidate> found =
        search == MisSearch::EveryPair ? readEveryPair(store, pool, groups, now) : readBounded(store, pool, groups, now);
    QStringList disp;
    for (const QVariant& group : groups)
        disp.append(group.toMap().value(QStringLiteral("disp")).toString());
    return bestHits(found, tableHitCap, [&](const MisCandidate& c) { return hitOf(c, disp.at(c.group), now); });
}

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
        merge.hits = readMisHits(store, in.groups, in.rule, in.now);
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
