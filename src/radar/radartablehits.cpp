/*
 * Prepares what the scans over several quotes walk. Quotes of the store are filtered and grouped
 * once for all setting groups, then flattened into entries whose keys are already split and whose
 * books are numbered. Each group then puts those entries through its own gate, which remembers per
 * match whether the match is open. A finished hit finds its way back to its group through the
 * number its key starts with.
 */
#include "radar/radartablehits.h"

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "market/radarranges.h"
#include "radar/radarscope.h"

#include <cmath>

namespace lumo {

// The key "2|x" gives index 2 when there are at least three groups; a key without a bar is read
// whole.
QVariantMap groupOfKey(const QVariantList& groups, const QString& key, int& index)
{
    bool ok = false;
    const int i = QStringView(key).left(key.indexOf(QLatin1Char('|'))).toInt(&ok);
    // A failed toInt returns 0, which is a valid index, so `ok` must be tested too.
    index = ok && i >= 0 && i < groups.size() ? i : -1;
    return index < 0 ? QVariantMap() : groups.at(index).toMap();
}

QuoteGroups gatherTableQuotes(const MarketStore& store, const QString& kind, const QVariantList& groups,
                              const QVariantMap& rule, qsizetype prices, QuoteGrouping grouping)
{
    // The markets as quotes name them: plain and ladder.
    QSet<QString> markets;
    for (const QVariant& g : groups) {
        const QVariantMap group = g.toMap();
        if (isFalse(group, QStringLiteral("enabled")))
            continue;
        // A quote carries either form of the name, so both go into the set and one lookup per
        // quote is enough.
        for (const QString& m : marketsOf(kind, group)) {
            markets.insert(m);
            markets.insert(m + QStringLiteral("_all"));
        }
    }
    if (markets.isEmpty())
        return {};
    QHash<QString, bool> allowed; // by match
    return groupQuotes(store, grouping, [&](const Quote& q) {
        if (q.prices.size() < prices || !markets.contains(q.market))
            return false;
        // Many quotes share a match, so the league rule is asked once per match; suspension also
        // depends on the book and is asked per quote.
        auto a = allowed.constFind(q.match);
        if (a == allowed.constEnd())
            a = allowed.insert(q.match, ruleAllowsLeague(store, rule, q.match));
        return *a && !store.isSuspended(q.match, q.book);
    });
}

// Takes the table by value and empties it while walking. The entries copy the Quote pointers only,
// so the quotes must outlive them.
TableEntries tableEntries(QuoteGroups pool, QuoteGrouping grouping)
{
    TableEntries out;
    out.entries.reserve(std::size_t(pool.size()));
    for (auto it = pool.begin(); it != pool.end(); it = pool.erase(it)) {
        TableEntry entry;
        entry.key = it.key();
        const qsizetype bar = entry.key.lastIndexOf(QLatin1Char('|'));
        // Split from the right, so bars inside the match part do no harm: by line, "m|ah|-0.5" has
        // bars at 4 and 1 and gives match "m" and market "ah".
        const qsizetype marketBar =
            grouping == QuoteGrouping::ByLine ? entry.key.lastIndexOf(QLatin1Char('|'), bar - 1) : bar;
        if (bar < 0 || marketBar < 0)
            continue;
        const qsizetype marketEnd = grouping == QuoteGrouping::ByLine ? bar : entry.key.size();
        entry.match = entry.key.left(marketBar);
        entry.market = entry.key.mid(marketBar + 1, marketEnd - marketBar - 1);
        QStringList inner = it->keys();
        inner.sort();
        entry.quotes.reserve(std::size_t(inner.size()));
        for (const QString& k : std::as_const(inner)) {
            const Quote* q = it->value(k);
            // Numbers run from 0 without gaps, because the size is taken before the insert;
            // bookFlags indexes an array of that size by them.
            auto id = out.books.constFind(q->book);
            if (id == out.books.constEnd())
                id = out.books.insert(q->book, int(out.books.size()));
            entry.quotes.push_back({q, *id, k});
        }
        out.entries.push_back(std::move(entry));
    }
    return out;
}

bool tableMatchOpen(const MarketStore& store, const QVariantMap& group, const QString& match, qint64 now)
{
    const auto state = store.liveStates.constFind(match);
    // Once a live state exists, the kick-off minutes below no longer matter.
    if (state != store.liveStates.constEnd())
        return livePeriod(*state) != 2 && matchInRanges(store, group, match);
    if (!matchInRanges(store, group, match))
        return false;
    const qint64 kick = store.meta.value(match).kickoff;
    const double minutes = kick > 0 ? double(kickoffMs(kick) - now) / 60000.0 : std::nan("");
    const double preMin = group.value(QStringLiteral("preMin")).toDouble();
    const double skipMin = group.value(QStringLiteral("skipMin")).toDouble();
    // With preMin 60 and skipMin 5, a match 61 minutes off is refused, 30 passes and 4 is refused.
    // An unknown kick-off (NaN) fails preMin but passes skipMin.
    if (preMin > 0 && (std::isnan(minutes) || minutes > preMin))
        return false;
    if (skipMin > 0 && !std::isnan(minutes) && minutes < skipMin)
        return false;
    return true;
}

// Kind, group and store are kept as references, so they must outlive the gate; never pass
// temporaries.
TableEntryGate::TableEntryGate(const MarketStore& store, const QString& kind, const QVariantMap& group, qint64 now)
    : m_store(store)
    , m_kind(kind)
    , m_group(group)
    , m_now(now)
{
}

bool TableEntryGate::admits(const QString& match, const QString& market)
{
    auto open = m_open.constFind(match);
    if (open == m_open.constEnd())
        open = m_open.insert(match, tableMatchOpen(m_store, m_group, match, m_now));
    // The type test depends on the market too, so it is asked afresh on each call.
    return *open && typeEnabled(m_kind, m_group, market, m_store.liveStates.contains(match));
}

} // namespace lumo
