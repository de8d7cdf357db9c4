// The 1x2 arbitrage radar: home, draw and away odds of one match, market and
// line whose worst outcome after fees, rebates and the stake split returns at
// least the group's rate. One hit per match, market and line: its best.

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

#include <cmath>
#include <optional>
#include <vector>

namespace lumo {

using radarrec::EuHit;

namespace {

// Turns stored quotes into ranked three-way hits in two stages. euScan snapshots the rule, groups
// and epoch and returns a closure; run on a store, that closure calls readEu, which pools the
// quotes once and runs scanEuGroup over the pool for the enabled groups. There bestCombination
// picks at most one candidate per entry, and readEu has bestHits cap the candidates, with hitOf
// building the hits. The closure's result is a second closure that merges the hits into the live
// list and log, unless the epoch has changed in between.
const QString euKind = QStringLiteral("eu");
// Slack for the threshold tests, so that a value equal to its limit but for rounding still passes:
// with low 1.5, odds of 1.4999999995 are kept.
constexpr double eps = 1e-9;

struct EuInput
{
    QVariantList groups;
    QVariantMap rule;
    qint64 now = 0;
};

struct EuCandidate
{
    double rate = 0;
    EuSplit split;
    int group = 0;
    QString key; // the entry's match|market|line
    // Borrowed from the entry's quotes and read again in hitOf, so the quotes must outlive the
    // candidate.
    const Quote* legs[3] = {nullptr, nullptr, nullptr};
};

// A missing key or non-numeric text reads as 0, which for low leaves only the odds-above-1 test
// and for minRate asks that the worst outcome not be a loss.
double number(const QVariantMap& group, const char* key)
{
    return group.value(QString::fromLatin1(key)).toDouble();
}

struct EuGroup
{
    int index = 0;
    QStringList markets;
    QHash<QString, QString> roles; // fixed book -> "A", "B" or "C"
    int fixedBooks = 0;            // 0: any books
    bool usable = true;
    QSet<QString> cos;
    double stake = 0;
    double low = 0;
    double minRate = 0;
    bool useCo = false;
    bool sameCo = false;
};

EuGroup readGroup(const QVariantMap& group, int index)
{
    EuGroup g;
    g.index = index;
    g.markets = marketsOf(euKind, group);
    const QString a = group.value(QStringLiteral("A")).toString();
    const QString b = group.value(QStringLiteral("B")).toString();
    const QString c = group.value(QStringLiteral("C")).toString();
    if (!a.isEmpty())
        g.roles.insert(a, QStringLiteral("A"));
    if (!b.isEmpty())
        g.roles.insert(b, QStringLiteral("B"));
    const QString count = group.value(QStringLiteral("count")).toString();
    // Book C counts only here; with a count of 2 a book still set under C is ignored.
    if (count == QLatin1String("3")) {
        if (!c.isEmpty())
            g.roles.insert(c, QStringLiteral("C"));
        g.fixedBooks = 3;
    } else if (count == QLatin1String("2")) {
        g.fixedBooks = 2;
    } else {
        g.roles.clear();
    }
    // A repeated book folds in the role map, so it falls short here too.
    if (g.fixedBooks > 0 && g.roles.size() != g.fixedBooks)
        g.usable = false;
    for (const QVariant& co : group.value(QStringLiteral("cos")).toList())
        g.cos.insert(co.toString());
    g.stake = number(group, "stake");
    // Written as a negation so that a missing, zero, negative or NaN stake falls back to 1000.
    if (!(g.stake > 0))
        g.stake = 1000;
    g.low = number(group, "low");
    g.minRate = number(group, "minRate");
    g.useCo = isTrue(group, QStringLiteral("useCo"));
    g.sameCo = isTrue(group, QStringLiteral("sameCo"));
    return g;
}

// The best combination of one entry, if any passes.
std::optional<EuCandidate> bestCombination(const EuGroup& g, const QVariantMap& group,
                                           const QList<const Quote*>& quotes)
{
    const bool fixed = g.fixedBooks > 0;
    const QList<const Quote*> home = bestQuotes(quotes, 0, fixed);
    const QList<const Quote*> draw = bestQuotes(quotes, 1, fixed);
    const QList<const Quote*> away = bestQuotes(quotes, 2, fixed);
    std::optional<EuCandidate> best;
    for (const Quote* h : home) {
        for (const Quote* d : draw) {
            for (const Quote* w : away) {
                const Quote* legs[3] = {h, d, w};
                QSet<QString> books = {h->book, d->book, w->book};
                // Fixed books must all appear among the three legs: for two books, A-A-B passes
                // and A-A-A does not. With free books, three legs from a single book are dropped
                // unless sameCo is set.
                if (fixed ? books.size() != g.fixedBooks : books.size() == 1 && !g.sameCo)
                    continue;
                const QList<double> odds = {h->prices.at(0), d->prices.at(1), w->prices.at(2)};
                bool priced = true;
                for (double o : odds)
                    priced = priced && o > 1 && o >= g.low - eps;
                if (!priced)
                    continue;
                QList<double> fees;
                QList<double> rebates;
                for (const Quote* leg : legs) {
                    // Free books have no role, so their percentages are looked up with an empty
                    // one. Fees and rebates are appended in leg order to line up with the odds.
                    const QString role = fixed ? g.roles.value(leg->book) : QString();
                    fees.append(bookPercent(group, false, role));
                    rebates.append(bookPercent(group, true, role));
                }
                EuSplit split = euStakeSplit(odds, g.stake, group, fees, rebates);
                // Also rejects a NaN cost, and keeps the division below from dividing by zero.
                if (!(split.cost > 0))
                    continue;
                const double rate = split.worst / split.cost;
                // minRate is a percentage and rate a fraction: a worst outcome of 20 on a cost of
                // 1000 gives 0.02, which passes a minRate of 1.5 (0.015).
                if (!(rate >= g.minRate / 100 - eps))
                    continue;
                // Strictly better only, so among equal rates the combination met first stays.
                if (best && !(rate > best->rate))
                    continue;
                best = EuCandidate{rate, std::move(split), g.index, QString(), {h, d, w}};
            }
        }
    }
    return best;
}

void scanEuGroup(const MarketStore& store, const TableEntries& pool, const QVariantMap& group, int index,
                 qint64 now, std::vector<EuCandidate>& out)
{
    const EuGroup g = readGroup(group, index);
    if (!g.usable)
        return;
    // Decided once per book number, so the quote loop only indexes a flag. Fixed books admit just
    // those in the role map and ignore useCo and cos; free books are all admitted unless useCo
    // limits them to cos.
    const std::vector<char> admitted = pool.bookFlags([&g](const QString& book) {
        return g.fixedBooks > 0 ? g.roles.contains(book) : !g.useCo || g.cos.contains(book);
    });
    TableEntryGate gate(store, euKind, group, now);
    QList<const Quote*> quotes;
    for (const TableEntry& entry : pool.entries) {
        if (!g.markets.contains(entry.market) || !gate.admits(entry.match, entry.market))
            continue;
        quotes.clear();
        for (const TableQuote& t : entry.quotes) {
            if (admitted[std::size_t(t.book)])
                quotes.append(t.q);
        }
        // Fixed books need exactly one admitted quote per book, so an entry that one of them does
        // not price is skipped before any combination is tried.
        if (quotes.isEmpty() || (g.fixedBooks > 0 && quotes.size() != g.fixedBooks))
            continue;
        if (auto best = bestCombination(g, group, quotes)) {
            // bestCombination leaves the key empty, and hitOf cuts match, market and line out of
            // it, so it has to be set here.
            best->key = entry.key;
            out.push_back(std::move(*best));
        }
    }
}

EuHit hitOf(const EuCandidate& c, qint64 now)
{
    const qsizetype lineBar = c.key.lastIndexOf(QLatin1Char('|'));
    const qsizetype marketBar = c.key.lastIndexOf(QLatin1Char('|'), lineBar - 1);
    EuHit h;
    // The group number in front keeps hits of two groups on the same entry apart.
    h.key = QString::number(c.group) + QLatin1Char('|') + c.key;
    h.m = c.key.left(marketBar);
    h.mk = c.key.mid(marketBar + 1, lineBar - marketBar - 1);
    h.line = c.key.mid(lineBar + 1).toDouble();
    h.rate = c.rate;
    h.minPnl = c.split.worst;
    h.a = radarrec::Leg::fromQuote(*c.legs[0]);
    h.b = radarrec::Leg::fromQuote(*c.legs[1]);
    h.c = radarrec::Leg::fromQuote(*c.legs[2]);
    h.stakes = c.split.stakes;
    h.pnl = c.split.profits;
    h.t = now;
    return h;
}

QList<EuHit> readEu(const MarketStore& store, const EuInput& in)
{
    const TableEntries pool = tableEntries(
        gatherTableQuotes(store, euKind, in.groups, in.rule, 3, QuoteGrouping::ByLine), QuoteGrouping::ByLine);
    std::vector<EuCandidate> found;
    // The index counts disabled groups too, so a hit's group number stays a position in the full
    // list that is later handed to the merge.
    for (qsizetype i = 0; i < in.groups.size(); ++i) {
        const QVariantMap group = in.groups.at(i).toMap();
        if (!isFalse(group, QStringLiteral("enabled")))
            scanEuGroup(store, pool, group, int(i), in.now, found);
    }
    return bestHits(found, tableHitCap, [&](const EuCandidate& c) { return hitOf(c, in.now); });
}

} // namespace

std::optional<RadarTableScan> RadarHub::euScan(qint64 now)
{
    if (!needsScan(euKind, now))
        return std::nullopt;
    EuInput in;
    in.rule = m_rules.value(euKind);
    in.groups = effectiveGroups(euKind, in.rule);
    in.now = now;
    const quint64 epoch = m_tableEpoch.value(euKind);
    auto read = [this, in, epoch](const MarketStore& store) {
        TableMerge<EuHit> merge;
        merge.hits = readEu(store, in);
        return TableApply([this, groups = in.groups, merge = std::move(merge),
                           epoch](const QDeadlineTimer& deadline) mutable {
            // The epoch was taken when the scan was set up; if it differs now, the result is stale
            // and is dropped without touching the live hits or the log.
            if (epoch != m_tableEpoch.value(euKind))
                return TableApplyTurn{};
            return mergeTableHits(
                euKind, merge, groups, m_liveEu, m_euLog,
                [](const EuHit& h) -> QString {
                    return h.a.b + QLatin1Char('|') + h.b.b + QLatin1Char('|') + h.c.b + QLatin1Char('|') + h.key;
                },
                [this](const EuHit& h, int group) { return euHitText(euKind, h, m_store, group); }, deadline);
        });
    };
    return RadarTableScan{euKind, std::move(read)};
}

} // namespace lumo
