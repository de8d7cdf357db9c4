// The write side of MarketStore: feed items by kind, batches with ladder
// line moves, the change journal and goal detection.

#include "market/marketstore.h"

#include "market/feedbounds.h"
#include "market/feedvalue.h"
#include "market/markettexts.h"
#include "market/numtext.h"

#include <QHashSeed>
#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

namespace lumo {

namespace {

constexpr int historyCap = 80;
constexpr qint64 historyAgeMs = 2700000; // 45 minutes
constexpr qsizetype journalHigh = 4000;
constexpr qsizetype journalKeep = 3000;
// Rows kept for a lagging radar at most: 5 s of a 2000 items/s burst with
// both prices of every item changing.
constexpr qsizetype journalHardCap = 20000;

// Half away from zero, clamped so that junk input cannot overflow.
qint64 roundToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    if (std::fabs(v) >= 9.0e18)
        return v < 0 ? -9000000000000000000LL : 9000000000000000000LL;
    return std::llround(v);
}

// "Differs" as doubles, a NaN always differing.
bool differs(double a, double b)
{
    return !(a == b);
}

const QString kindLine = QStringLiteral("line");
const QString kindWater = QStringLiteral("water");

bool isLineMarket(QStringView base)
{
    return base == QLatin1String("ah") || base == QLatin1String("ou") || base == QLatin1String("ah_ht")
        || base == QLatin1String("ou_ht");
}

} // namespace

namespace {

enum class ItemKind { Meta, Events, Tech, Suspension, Opening, Stat, Score, Quote };

// Most items are quotes: the length check keeps them off the string compares.
ItemKind itemKind(QStringView mk)
{
    switch (mk.size()) {
    case 2:
        return mk == u"ev" ? ItemKind::Events : ItemKind::Quote;
    case 4:
        if (mk == u"meta")
            return ItemKind::Meta;
        if (mk == u"tech")
            return ItemKind::Tech;
        if (mk == u"susp")
            return ItemKind::Suspension;
        if (mk == u"open")
            return ItemKind::Opening;
        if (mk == u"stat")
            return ItemKind::Stat;
        return ItemKind::Quote;
    case 5:
        return mk == u"score" ? ItemKind::Score : ItemKind::Quote;
    default:
        return ItemKind::Quote;
    }
}

} // namespace

bool isQuoteMarket(QStringView market)
{
    return itemKind(market) == ItemKind::Quote;
}

void MarketStore::applyDelta(const Quote& item, bool journal)
{
    applyDelta(item, journal, nowMs());
}

void MarketStore::applyDelta(const Quote& item, bool journal, qint64 now)
{
    applyItem(item, journal, now, nullptr, nullptr);
}

void MarketStore::applyDelta(Quote&& item, bool journal, qint64 now)
{
    applyItem(item, journal, now, nullptr, &item);
}

void MarketStore::applyItem(const Quote& item, bool journal, qint64 now, const QuoteTable::Ahead* ahead,
                            Quote* movable)
{
    ++dataRevision;
    notifyChanged();

    switch (itemKind(item.market)) {
    case ItemKind::Meta:
        applyMeta(item);
        break;
    case ItemKind::Events:
        applyEvents(item);
        break;
    case ItemKind::Tech:
        if (item.prices.isEmpty())
            techs.remove(item.match);
        else
            techs.insert(item.match, item.prices.toList());
        break;
    case ItemKind::Suspension:
        applySuspension(item);
        break;
    case ItemKind::Opening: {
        const QString openKey = item.match + QLatin1Char('|') + item.book;
        if (item.prices.isEmpty())
            openings.remove(openKey);
        else
            openings.insert(openKey, item.prices.toList());
        break;
    }
    case ItemKind::Stat:
        if (item.prices.isEmpty())
            stats.remove(item.match);
        else
            stats.insert(item.match, item.prices.toList());
        break;
    case ItemKind::Score:
        applyScore(item);
        break;
    case ItemKind::Quote:
        applyQuote(item, journal, now, ahead, movable);
        break;
    }
}

// A primary entry is never replaced by a fallback source ("jc", "titan");
// between the two fallbacks the later item wins; a "jc" item keeps the entry
// alive when "titan" withdraws.
void MarketStore::applyMeta(const Quote& item)
{
    const QString& m = item.match;
    const bool present = !item.prices.isEmpty();
    const MatchMeta entry{roundToInt64(item.line), cutText(item.text, bounds::maxNameText)};
    const bool primaryHeld = meta.contains(m) && !metaFallback.contains(m);

    if (item.book == QLatin1String("jc")) {
        if (!present) {
            if (lotteryMatches.remove(m) && metaFallback.remove(m))
                meta.remove(m);
            return;
        }
        lotteryMatches.insert(m);
        if (primaryHeld)
            return;
        meta.insert(m, entry);
        metaFallback.insert(m);
    } else if (item.book == QLatin1String("titan")) {
        if (!present) {
            if (lotteryMatches.contains(m))
                return;
            if (metaFallback.remove(m))
                meta.remove(m);
            return;
        }
        if (primaryHeld)
            return;
        meta.insert(m, entry);
        metaFallback.insert(m);
    } else {
        metaFallback.remove(m);
        if (present)
            meta.insert(m, entry);
        else
            meta.remove(m);
    }
}

void MarketStore::applyEvents(const Quote& item)
{
    if (item.prices.isEmpty()) {
        events.remove(item.match);
        return;
    }
    QList<MatchEvent> list;
    const QStringList lines = item.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char('|'));
        if (parts.size() < 5)
            continue;
        MatchEvent e;
        e.side = parts.at(0).toInt();
        e.kind = parts.at(1).toInt();
        e.minute = parts.at(2).toInt();
        e.extra = parts.at(3).toInt();
        e.text = cutText(parts.mid(4).join(QLatin1Char('|')), bounds::maxEventText);
        list.append(std::move(e));
    }
    // No match has that many events: the item is malformed, the list stays.
    if (list.size() > bounds::maxEventsPerMatch)
        return;
    std::stable_sort(list.begin(), list.end(), [](const MatchEvent& a, const MatchEvent& b) {
        return a.minute != b.minute ? a.minute < b.minute : a.extra < b.extra;
    });
    events.insert(item.match, list);
}

void MarketStore::applySuspension(const Quote& item)
{
    // Suspended bookmakers drop out of the match's row.
    markRowsDirty(item.match);
    if (!item.prices.isEmpty()) {
        suspensions[item.match].insert(item.book, item.text == QLatin1String("book") ? QStringLiteral("book")
                                                                                    : QStringLiteral("match"));
        return;
    }
    const auto it = suspensions.find(item.match);
    if (it == suspensions.end())
        return;
    it->remove(item.book);
    if (it->isEmpty())
        suspensions.erase(it);
}

void MarketStore::applyScore(const Quote& item)
{
    const QString& m = item.match;
    const PriceList& p = item.prices;
    if (item.book == QLatin1String("titan") && p.size() >= 3 && p.at(2) == -1) {
        closedMatches.insert(m);
        scoreSources.remove(m);
        liveStates.remove(m);
        return;
    }
    if (closedMatches.contains(m))
        return;

    QList<ScoreSource>& sources = scoreSources[m];
    if (p.isEmpty()) {
        sources.removeIf([&item](const ScoreSource& s) { return s.source == item.book; });
    } else {
        const qint64 now = nowMs();
        auto it = std::find_if(sources.begin(), sources.end(),
                               [&item](const ScoreSource& s) { return s.source == item.book; });
        if (it != sources.end()) {
            it->minute = item.line;
            it->values = p.toList();
            it->stamp = now;
        } else {
            sources.append(ScoreSource{item.book, item.line, p.toList(), now});
        }
    }

    const ScoreSource* chosen = liveStateSource(m);
    if (!chosen) {
        scoreSources.remove(m);
        liveStates.remove(m);
        return;
    }
    const bool wasLive = liveStates.contains(m);
    const LiveState state{chosen->minute, chosen->values, chosen->stamp};
    liveStates.insert(m, state);

    // Goal detection against the highest score seen: a correction downwards
    // is not a goal, and only a later rise above the high mark counts.
    const int h = int(roundToInt64(state.values.value(0)));
    const int a = int(roundToInt64(state.values.value(1)));
    auto gc = goalCounts.find(m);
    if (gc == goalCounts.end())
        gc = goalCounts.insert(m, QList<int>{h, a});
    const int prevH = gc->value(0);
    const int prevA = gc->value(1);
    if (h > prevH)
        (*gc)[0] = h;
    if (a > prevA)
        (*gc)[1] = a;
    if (!wasLive || !onGoal || (h <= prevH && a <= prevA))
        return;

    GoalEvent goal;
    goal.match = m;
    goal.title = meta.value(m).league;
    goal.home = homeTeam(m);
    goal.away = awayTeam(m);
    goal.side = h > prevH ? 0 : 1;
    goal.homeGoals = h;
    goal.awayGoals = a;
    // The running minute as the grid's time column counts it (30:00-30:59 -> 31), uncapped.
    const qint64 seconds = (nowMs() - state.stamp) / 1000 + roundToInt64(state.minute * 60.0);
    goal.minute = int(std::clamp<qint64>(seconds, 0, 1000000) / 60 + 1);
    onGoal(goal);
}

namespace {

// Assigns only when the texts are not one already: the feed's names are
// shared, and a copy would cost two atomic counts for nothing.
void assignText(QString& to, const QString& from)
{
    if (to.constData() != from.constData() || to.size() != from.size())
        to = from;
}

} // namespace

bool MarketStore::holdBook(const QString& book)
{
    // A snapshot's quotes come in runs of one bookmaker, with shared names:
    // the count of the last one is at hand. The pointer stays good while the
    // table neither grows (a new book) nor shrinks (a book gone) nor is shared.
    if (heldBook.count && book.constData() == heldBook.book.constData() && book.size() == heldBook.book.size()
        && bookQuoteCounts.isDetached()) {
        ++*heldBook.count;
        return true;
    }
    auto held = bookQuoteCounts.find(book);
    if (held == bookQuoteCounts.end()) {
        if (bookQuoteCounts.size() >= bounds::maxBooks)
            return false;
        held = bookQuoteCounts.insert(book, 0);
    }
    ++*held;
    heldBook = HeldBook{book, &*held};
    return true;
}

void MarketStore::releaseBook(const QString& book)
{
    heldBook = {};
    const auto held = bookQuoteCounts.find(book);
    if (held != bookQuoteCounts.end() && --*held <= 0)
        bookQuoteCounts.erase(held);
}

void MarketStore::applyQuote(const Quote& item, bool journal, qint64 now, const QuoteTable::Ahead* ahead,
                             Quote* movable)
{
    const bool ladder = isAllLinesMarket(item.market);
    QuoteTable& table = ladder ? allQuotes : quotes;
    const PriceList& p = item.prices;

    if (p.isEmpty()) {
        if (table.remove(item.match, item.market, item.book, item.line))
            releaseBook(item.book);
        return;
    }

    const qint64 stamp = item.eventTime(now);
    bool created = false;
    Quote* found = ahead ? table.resolvedForWrite(*ahead) : nullptr;
    Quote& s = found ? *found : table.slot(item.match, item.market, item.book, item.line, &created);
    if (created) {
        // A bookmaker past the bound: the slot just made goes again.
        if (!holdBook(item.book)) {
            table.remove(item.match, item.market, item.book, item.line);
            return;
        }
        // From here on `item` may be moved from: read the stored copy.
        if (movable)
            s = std::move(*movable);
        else
            s = item;
        s.moves = MoveList(s.prices.size(), 0);
        s.history.clear();
        s.history.append(s.prices.constData(), s.prices.size(), s.line, stamp);
        s.lineTrail.clear();
        s.serial = quoteSerial++;
        s.changedAt = 0;
        s.lineMove = 0;
        return;
    }

    // The stored quote takes the item's fields and keeps its history, trail
    // and serial; only what changed is written.
    auto takeItem = [&s, &item] {
        assignText(s.match, item.match);
        assignText(s.market, item.market);
        assignText(s.book, item.book);
        assignText(s.text, item.text);
        s.line = item.line;
        s.prices = item.prices;
        s.time = item.time;
    };
    if (!journal) {
        takeItem();
        s.moves = MoveList(p.size(), 0);
        s.changedAt = 0;
        s.lineMove = 0;
        return;
    }

    // Trimming before the append keeps the same points as appending and
    // trimming after, and the ring never grows past the cap.
    PointList& history = s.history;
    const qsizetype had = history.size();
    qsizetype drop = 0;
    while (had - drop + 1 > historyCap || (had - drop + 1 > 2 && stamp - history.timeAt(drop) > historyAgeMs))
        ++drop;
    history.removeFirst(drop);
    history.append(p.constData(), p.size(), item.line, stamp, historyCap);

    const bool lineChanged = differs(item.line, s.line);
    const qsizetype common = std::min(p.size(), s.prices.size());
    if (!ladder && lineChanged) {
        appendEvent(EventRow{0, kindLine, stamp, item.match, item.market, item.book, item.line, 0, s.line, item.line, p});
    } else {
        for (qsizetype k = 0; k < common; ++k) {
            if (!differs(p.at(k), s.prices.at(k)))
                continue;
            appendEvent(EventRow{0, kindWater, stamp, item.match, item.market, item.book, item.line, int(k),
                                 s.prices.at(k), p.at(k), p});
        }
    }

    MoveList moves(p.size(), 0);
    bool priceChanged = false;
    for (qsizetype k = 0; k < common; ++k) {
        if (differs(p.at(k), s.prices.at(k))) {
            moves[k] = p.at(k) > s.prices.at(k) ? 1 : -1;
            priceChanged = true;
        }
    }
    if (priceChanged || lineChanged) {
        const double steps = lineChanged ? lineSteps(item.market, s.line, item.line) : 0;
        s.lineMove = steps > 0 ? 1 : (steps < 0 ? -1 : 0);
        s.moves = moves;
        s.changedAt = stamp;
    } else {
        // Kept, but sized to the new prices: an item may bring more or fewer
        // prices without changing a common one.
        s.moves.resize(p.size(), 0);
    }
    takeItem();
}

void MarketStore::appendEvent(EventRow& row)
{
    row.seq = ++journalSerial;
    journal.append(row);
    trimJournal();
}

void MarketStore::appendEvent(EventRow&& row)
{
    row.seq = ++journalSerial;
    journal.append(std::move(row));
    trimJournal();
}

void MarketStore::trimJournal()
{
    if (journal.size() <= journalHigh)
        return;
    qsizetype drop = journal.size() - journalKeep;
    if (journalReadMark >= 0) {
        // The journal's serials run without gaps up to journalSerial.
        const qint64 unread = std::min<qint64>(journalSerial - journalReadMark, journal.size());
        drop = std::min<qsizetype>(drop, journal.size() - qsizetype(std::max<qint64>(unread, 0)));
        drop = std::max<qsizetype>(drop, journal.size() - journalHardCap);
    }
    if (drop > 0)
        journal.removeFirst(drop);
}

namespace {

// A ladder line's quote as it was before the batch (what a move needs of it).
struct LadderLine
{
    bool existed = false;
    double line = 0;
    PriceList prices;
    PointList trail;
    bool hasHistory = false;
    qint64 since = 0; // time of the oldest history point
};

// One ladder of a batch: (match, base market, book). The texts point into
// the batch's items, which outlive the batch.
struct LineGroup
{
    QStringView match;
    QStringView base;
    QStringView book;
    const Quote* first = nullptr;       // the group's first item
    const QString* ladderMarket = nullptr; // base + "_all", from a ladder item
    bool hadMain = false;
    double mainBefore = 0;
    // The main quote was to be looked up at a ladder item; it cannot change
    // before the group's next main item, so the lookup waits for that item
    // or for the second pass, and most groups never need it.
    bool mainPending = false;
    bool hasMainAfter = false;
    double mainAfter = 0;
    // By line; a batch brings a line or two per ladder, so a short list
    // (sorted when a move is looked for) costs less than a tree.
    QVarLengthArray<std::pair<double, LadderLine>, 2> before;
    bool hasLine(double line) const
    {
        return std::any_of(before.cbegin(), before.cend(), [line](const auto& b) { return b.first == line; });
    }
};

struct GroupKey
{
    QStringView match;
    QStringView base;
    QStringView book;
};

// The batch's ladder groups by key: an open-addressing table over the group
// list, sized for the batch (never more groups than items), so that an item
// hashes its key once. Seeded like QHash: the names come from the server.
class GroupIndex
{
public:
    explicit GroupIndex(qsizetype items)
        : m_slots(std::bit_ceil(size_t(std::max<qsizetype>(items, 4)) * 2), Slot{0, -1})
    {
    }

    // The position in `groups` of the key's group; make() appends it when
    // absent and returns its position.
    template <typename Make>
    qsizetype findOrAdd(const GroupKey& key, const std::vector<LineGroup>& groups, Make&& make)
    {
        const size_t hash = qHashMulti(QHashSeed::globalSeed(), key.match, key.base, key.book);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.group < 0) {
                slot = Slot{hash, make()};
                return slot.group;
            }
            if (slot.hash != hash)
                continue;
            const LineGroup& g = groups[size_t(slot.group)];
            if (g.match == key.match && g.base == key.base && g.book == key.book)
                return slot.group;
        }
    }

private:
    struct Slot
    {
        size_t hash;
        qsizetype group;
    };
    std::vector<Slot> m_slots;
};

QString borrowedText(QStringView view)
{
    return QString::fromRawData(view.data(), view.size());
}

} // namespace

void MarketStore::applyDeltas(const QList<Quote>& items, bool journal)
{
    // One clock reading for the batch: its items arrived together.
    const qint64 now = nowMs();
    if (!journal) {
        // Nothing passes false: the items apply one by one as a batch's do,
        // only without looking for ladder moves.
        for (const Quote& item : items)
            applyDelta(item, true, now);
        return;
    }

    std::vector<LineGroup> groups;
    groups.reserve(size_t(items.size()));
    GroupIndex groupIndex(items.size());
    // Each item is fetched ahead one level of the tables per item written
    // before it: its walk takes six steps (the last one its history's ends),
    // and the two to spare let those arrive. When its turn comes, its path
    // through the tree is in the cache and its stored quote found.
    constexpr qsizetype depth = 8;
    QuoteTable::Ahead ahead[depth];
    const qsizetype n = items.size();
    auto fetch = [&](qsizetype j) {
        const Quote& q = items.at(j);
        (isAllLinesMarket(q.market) ? allQuotes : quotes).fetchAhead(ahead[j % depth], q);
    };
    for (qsizetype index = 1 - depth; index < n; ++index) {
        const qsizetype entering = index + depth - 1;
        if (entering < n)
            ahead[entering % depth] = {};
        for (qsizetype j = std::max<qsizetype>(index, 0); j <= std::min(entering, n - 1); ++j)
            fetch(j);
        if (index < 0)
            continue;
        const Quote& item = items.at(index);
        const bool ladder = isAllLinesMarket(item.market);
        const QuoteTable::Ahead& walk = ahead[index % depth];
        // The item's own stored quote, when the walk found it (else look it up).
        const Quote* own = (ladder ? allQuotes : quotes).resolved(walk);
        const QStringView base = ladder ? QStringView(item.market).chopped(4) : QStringView(item.market);
        if (isLineMarket(base)) {
            const GroupKey key{item.match, base, item.book};
            const qsizetype gi = groupIndex.findOrAdd(key, groups, [&] {
                LineGroup g;
                g.match = key.match;
                g.base = key.base;
                g.book = key.book;
                g.first = &item;
                groups.push_back(std::move(g));
                return qsizetype(groups.size()) - 1;
            });
            LineGroup& g = groups[size_t(gi)];
            auto lookUpMain = [&] {
                g.mainPending = false;
                // At a main item the main quote is the item's own.
                const Quote* main = own ? own : quotes.find(item.match, borrowedText(base), item.book, 0);
                if (main) {
                    g.hadMain = true;
                    g.mainBefore = main->line;
                }
            };
            if (!ladder && g.mainPending)
                lookUpMain();
            else if (g.before.empty() && !g.hadMain && !g.mainPending) {
                if (ladder)
                    g.mainPending = true;
                else
                    lookUpMain();
            }
            // A NaN line cannot be ordered; such an item takes no part in ladder moves.
            if (ladder && !std::isnan(item.line) && !g.hasLine(item.line)) {
                if (!g.ladderMarket)
                    g.ladderMarket = &item.market;
                LadderLine b;
                if (const Quote* stored = own ? own : allQuotes.find(item.match, item.market, item.book, item.line)) {
                    b.existed = true;
                    b.line = stored->line;
                    b.prices = stored->prices;
                    b.trail = stored->lineTrail;
                    b.hasHistory = !stored->history.isEmpty();
                    b.since = b.hasHistory ? stored->history.timeAt(0) : 0;
                }
                g.before.append({item.line, std::move(b)});
            }
        }
        applyItem(item, true, now, &walk, nullptr);
    }

    for (LineGroup& g : groups) {
        // A move needs a line that went and one that came.
        if (g.before.size() < 2)
            continue;
        std::sort(g.before.begin(), g.before.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const QString& match = g.first->match;
        const QString& book = g.first->book;
        const QString base = borrowedText(g.base);
        if (const Quote* main = quotes.find(match, base, book, 0)) {
            g.hasMainAfter = true;
            g.mainAfter = main->line;
        }
        if (g.mainPending) {
            g.hadMain = g.hasMainAfter;
            g.mainBefore = g.mainAfter;
        }
        int count = 0;
        const LadderLine* removed = nullptr;
        const Quote* added = nullptr;
        for (const auto& [line, b] : g.before) {
            const Quote* now = allQuotes.find(match, *g.ladderMarket, book, line);
            if (b.existed && !now) {
                removed = &b;
                ++count;
            } else if (!b.existed && now) {
                added = now;
                ++count;
            }
        }
        if (count != 2 || !removed || !added || removed->prices.size() != 2 || added->prices.size() != 2)
            continue;
        auto isMainLine = [&g](double line) {
            return (g.hadMain && line == g.mainBefore) || (g.hasMainAfter && line == g.mainAfter);
        };
        if (isMainLine(removed->line) || isMainLine(added->line))
            continue;
        if (lineSteps(base, removed->line, added->line) == 0)
            continue;

        const qint64 t = added->eventTime(now);
        PointList oldTrail = removed->trail;
        if (oldTrail.isEmpty()) {
            const qint64 since = removed->hasHistory ? removed->since : t;
            oldTrail.append(removed->prices.constData(), removed->prices.size(), removed->line, since);
        }
        PointList trail;
        const qsizetype from = std::max<qsizetype>(0, oldTrail.size() - (historyCap - 1));
        for (qsizetype i = from; i < oldTrail.size(); ++i) {
            const qint64 time = oldTrail.timeAt(i);
            if (time <= t && t - time <= historyAgeMs)
                trail.append(oldTrail.pricesAt(i), oldTrail.priceCountAt(i), oldTrail.lineAt(i), time);
        }
        const double addedLine = added->line;
        const PriceList addedPrices = added->prices;
        trail.append(addedPrices.constData(), addedPrices.size(), addedLine, t);

        Quote* target = allQuotes.findForWrite(match, *g.ladderMarket, book, addedLine);
        if (!target)
            continue;
        target->lineTrail = trail;
        appendEvent(EventRow{0, kindLine, t, match, *g.ladderMarket, book, addedLine, 0, removed->line, addedLine,
                             addedPrices});
    }
}

} // namespace lumo
