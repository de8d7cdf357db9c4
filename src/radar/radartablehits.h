#pragma once

// The GUI-thread half of the mis and eu scans, shared by their two sources.

#include "radar/radargrouping.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"

#include <QStringView>

#include <QSet>

#include <algorithm>
#include <vector>

namespace lumo {

// The live table of each of the two kinds keeps the best this many.
inline constexpr qsizetype tableHitCap = 300;

// The group a hit key starts with; an empty map (and -1) when the index does
// not read or is out of range.
QVariantMap groupOfKey(const QVariantList& groups, const QString& key, int& index);

// The quotes with at least `prices` prices of every market an enabled group
// of the kind watches, of matches the kind's league filter admits and books
// not suspended, grouped as the kind pairs them. The tests a group adds
// (its markets, its books) never decide which of two quotes of one book and
// line is the newest, so one walk serves every group.
QuoteGroups gatherTableQuotes(const MarketStore& store, const QString& kind, const QVariantList& groups,
                              const QVariantMap& rule, qsizetype prices, QuoteGrouping grouping);

// Does a group look at a match now: not at half-time, inside its kick-off
// ranges, and before kick-off inside "preMin" (a known kick-off within that
// many minutes) and outside the last "skipMin" minutes.
bool tableMatchOpen(const MarketStore& store, const QVariantMap& group, const QString& match, qint64 now);

// One group's test of a candidate entry in one scan: the match open (asked
// once per match) and the market's type chosen for its phase.
class TableEntryGate
{
public:
    TableEntryGate(const MarketStore& store, const QString& kind, const QVariantMap& group, qint64 now);
    bool admits(const QString& match, const QString& market);

private:
    const MarketStore& m_store;
    const QString& m_kind;
    const QVariantMap& m_group;
    qint64 m_now;
    QHash<QString, bool> m_open;
};

// One candidate quote of an entry, with its book as a number of the scan's
// book table, so that the groups' book tests compare numbers, not names.
struct TableQuote
{
    const Quote* q = nullptr;
    int book = -1;
    QString inner; // its key within the entry
};

// One outer key of the gathered quotes, its parts split once per scan.
struct TableEntry
{
    QString key;
    QString match;
    QString market; // without "_all"
    // By inner key, so that ties between them go the same way in every scan.
    std::vector<TableQuote> quotes;
};

struct TableEntries
{
    // In the gathered table's order.
    std::vector<TableEntry> entries;
    QHash<QString, int> books;
    // -1 for a book no gathered quote has.
    int bookId(const QString& name) const { return books.value(name, -1); }
    // One flag per book number: does `admit` take the book's name?
    template <typename Admit>
    std::vector<char> bookFlags(Admit admit) const
    {
        std::vector<char> flags(std::size_t(books.size()), 0);
        for (auto it = books.cbegin(); it != books.cend(); ++it)
            flags[std::size_t(it.value())] = admit(it.key()) ? 1 : 0;
        return flags;
    }
};

// The gathered quotes as entries, sorted once for all groups of a scan.
// Entries whose key does not split as `grouping` makes them are left out.
TableEntries tableEntries(QuoteGroups pool, QuoteGrouping grouping);

// The hits of the best `cap` candidates (anything with a finite `rate`),
// highest rate first and equal rates by key: only those that can make the
// cut are built, and the cut falls the same way however they were found.
template <typename Candidate, typename Build>
auto bestHits(std::vector<Candidate>& found, qsizetype cap, Build build)
{
    using Hit = decltype(build(found.front()));
    std::sort(found.begin(), found.end(), [](const Candidate& x, const Candidate& y) { return x.rate > y.rate; });
    std::size_t n = std::min(found.size(), std::size_t(cap));
    while (n > 0 && n < found.size() && found[n].rate == found[n - 1].rate)
        ++n;
    QList<Hit> hits;
    hits.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i)
        hits.append(build(found[i]));
    std::sort(hits.begin(), hits.end(),
              [](const Hit& x, const Hit& y) { return x.rate != y.rate ? x.rate > y.rate : x.key < y.key; });
    if (hits.size() > cap) {
        // Ties at the cut can be many: their room is given back here, on the
        // reader's thread, not where the hits are applied.
        hits.resize(cap);
        hits.squeeze();
    }
    return hits;
}

// A merge under way: the scan's hits and what the slices so far found.
template <typename Hit>
struct RadarHub::TableMerge
{
    QList<Hit> hits;
    qsizetype next = 0;
    QSet<QString> kept;
    QSet<QString> announced;
    QString sound;
};

template <typename Hit, typename NotifyKey, typename Text>
TableApplyTurn RadarHub::mergeTableHits(const QString& kind, TableMerge<Hit>& merge, const QVariantList& groups,
                                        QHash<QString, Hit>& live, QList<Hit>& log, NotifyKey notifyKey, Text text,
                                        const QDeadlineTimer& deadline)
{
    for (; merge.next < merge.hits.size(); ++merge.next) {
        // A new hit costs its history row; a slice stops after a few dozen.
        if (merge.next % 16 == 15 && deadline.hasExpired())
            return {false, true};
        Hit& h = merge.hits[merge.next];
        int index = -1;
        const QVariantMap group = groupOfKey(groups, h.key, index);
        const QString notified = notifyKey(h);
        if (isTrue(group, QStringLiteral("notify"))) {
            fire(kind, notified, [&text, copy = h, index] { return text(copy, index); });
        } else {
            // Switching "notify" on later announces the hit once.
            const auto keys = m_notified.find(kind);
            if (keys != m_notified.end())
                keys->remove(notified);
        }
        merge.announced.insert(notified);
        merge.kept.insert(h.key);
        const auto old = live.constFind(h.key);
        if (old == live.constEnd()) {
            recordHistory(kind, h.toJson(), h.m);
            appendLog(log, h);
            if (merge.sound.isEmpty() && isTrue(group, QStringLiteral("snd")))
                merge.sound = group.value(QStringLiteral("sndId")).toString();
        } else {
            h.t = old->t;
        }
        const QString key = h.key;
        live.insert(key, std::move(h));
    }
    const auto keys = m_notified.find(kind);
    if (keys != m_notified.end())
        keys->removeIf([&merge](const QString& key) { return !merge.announced.contains(key); });
    const QStringList gone = staleKeys(live, merge.kept);
    for (const QString& key : gone)
        live.remove(key);
    if (!merge.sound.isEmpty() && isTrue(m_rules.value(kind), QStringLiteral("snd")))
        playSound(merge.sound);
    return {!gone.isEmpty() || !live.isEmpty(), false};
}

} // namespace lumo
