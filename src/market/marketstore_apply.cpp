// The write side of MarketStore: feed items by kind, batches with ladder
// line moves, the change journal and goal detection.

#include "market/marketstore.h"

#include "market/feedbounds.h"
#include "market/feedvalue.h"
#include "market/markettexts.h"
#include "market/numtext.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>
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
const QLatin1String allSuffix("_all");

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

void MarketStore::applyDelta(const Quote& item, bool journal)
{
    applyItem(item, journal, nullptr);
}

void MarketStore::applyItem(const Quote& item, bool journal, const QString* key)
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
            techs.insert(item.match, item.prices);
        break;
    case ItemKind::Suspension:
        applySuspension(item);
        break;
    case ItemKind::Opening: {
        const QString openKey = item.match + QLatin1Char('|') + item.book;
        if (item.prices.isEmpty())
            openings.remove(openKey);
        else
            openings.insert(openKey, item.prices);
        break;
    }
    case ItemKind::Stat:
        if (item.prices.isEmpty())
            stats.remove(item.match);
        else
            stats.insert(item.match, item.prices);
        break;
    case ItemKind::Score:
        applyScore(item);
        break;
    case ItemKind::Quote:
        applyQuote(item, journal, key ? *key : quoteKey(item));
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
    const QList<double>& p = item.prices;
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
            it->values = p;
            it->stamp = now;
        } else {
            sources.append(ScoreSource{item.book, item.line, p, now});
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

bool MarketStore::holdBook(const QString& book)
{
    auto held = bookQuoteCounts.find(book);
    if (held == bookQuoteCounts.end()) {
        if (bookQuoteCounts.size() >= bounds::maxBooks)
            return false;
        held = bookQuoteCounts.insert(book, 0);
    }
    ++*held;
    return true;
}

void MarketStore::releaseBook(const QString& book)
{
    const auto held = bookQuoteCounts.find(book);
    if (held != bookQuoteCounts.end() && --*held <= 0)
        bookQuoteCounts.erase(held);
}

void MarketStore::applyQuote(const Quote& item, bool journal, const QString& key)
{
    const bool ladder = item.market.endsWith(allSuffix);
    QHash<QString, Quote>& table = ladder ? allQuotes : quotes;
    const QList<double>& p = item.prices;

    if (p.isEmpty()) {
        if (table.remove(key))
            releaseBook(item.book);
        return;
    }

    Quote q = item;
    q.moves = QList<int>(p.size(), 0);
    const qint64 stamp = item.eventTime();

    const auto found = table.find(key);
    if (found == table.end()) {
        if (!holdBook(item.book))
            return;
        q.history = {PricePoint{p, item.line, stamp}};
        q.lineTrail.clear();
        q.serial = quoteSerial++;
        q.changedAt = 0;
        q.lineMove = 0;
        table.insert(key, std::move(q));
        return;
    }

    Quote& s = *found;
    q.history = std::move(s.history);
    q.lineTrail = std::move(s.lineTrail);
    q.serial = s.serial;
    if (!journal) {
        q.changedAt = 0;
        q.lineMove = 0;
        s = std::move(q);
        return;
    }

    q.history.append(PricePoint{p, item.line, stamp});
    while (q.history.size() > historyCap
           || (q.history.size() > 2 && stamp - q.history.first().time > historyAgeMs))
        q.history.removeFirst();

    const bool lineChanged = differs(item.line, s.line);
    const qsizetype common = std::min(p.size(), s.prices.size());
    if (!ladder && lineChanged) {
        EventRow row{0, kindLine, stamp, item.match, item.market, item.book, item.line, 0, s.line, item.line, p};
        appendEvent(row);
    } else {
        for (qsizetype k = 0; k < common; ++k) {
            if (!differs(p.at(k), s.prices.at(k)))
                continue;
            EventRow row{0, kindWater, stamp, item.match, item.market, item.book, item.line, int(k),
                         s.prices.at(k), p.at(k), p};
            appendEvent(row);
        }
    }

    bool priceChanged = false;
    for (qsizetype k = 0; k < common; ++k) {
        if (differs(p.at(k), s.prices.at(k))) {
            q.moves[k] = p.at(k) > s.prices.at(k) ? 1 : -1;
            priceChanged = true;
        }
    }
    if (lineChanged) {
        const double steps = lineSteps(item.market, s.line, item.line);
        q.lineMove = steps > 0 ? 1 : (steps < 0 ? -1 : 0);
    } else {
        q.lineMove = 0;
    }
    if (priceChanged || lineChanged) {
        q.changedAt = stamp;
    } else {
        // Kept from the stored quote, but sized to the new prices: an item
        // may bring more or fewer prices without changing a common one.
        q.moves = s.moves;
        q.moves.resize(p.size(), 0);
        q.changedAt = s.changedAt;
        q.lineMove = s.lineMove;
    }
    s = std::move(q);
}

void MarketStore::appendEvent(EventRow& row)
{
    row.seq = ++journalSerial;
    journal.append(row);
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
        journal.remove(0, drop);
}

namespace {

// One ladder of a batch: (match, base market, book).
struct LineGroup
{
    QString match;
    QString base;
    QString book;
    QString mainKey;
    bool hadMain = false;
    double mainBefore = 0;
    bool hasMainAfter = false;
    double mainAfter = 0;
    struct Before
    {
        QString key;                // the ladder quote's key at this line
        std::optional<Quote> quote; // its state before the batch, none when absent
    };
    std::map<double, Before> before; // by line, ascending
};

} // namespace

void MarketStore::applyDeltas(const QList<Quote>& items, bool journal)
{
    if (!journal) {
        // Nothing passes false: the items apply one by one as a batch's do,
        // only without looking for ladder moves.
        for (const Quote& item : items)
            applyDelta(item, true);
        return;
    }

    QList<LineGroup> groups;
    QHash<QString, qsizetype> groupIndex;
    for (const Quote& item : items) {
        QString knownKey; // quoteKey(item), when built here
        const bool ladder = item.market.endsWith(allSuffix);
        const QStringView base = ladder ? QStringView(item.market).chopped(4) : QStringView(item.market);
        if (isLineMarket(base)) {
            const QString mainKey = item.match + QLatin1Char('|') + base + QLatin1Char('|') + item.book;
            auto gi = groupIndex.constFind(mainKey);
            if (gi == groupIndex.constEnd()) {
                LineGroup g;
                g.match = item.match;
                g.base = base.toString();
                g.book = item.book;
                g.mainKey = mainKey;
                groups.append(std::move(g));
                gi = groupIndex.insert(mainKey, groups.size() - 1);
            }
            LineGroup& g = groups[*gi];
            if (g.before.empty() && !g.hadMain) {
                const auto mainIt = quotes.constFind(mainKey);
                if (mainIt != quotes.constEnd()) {
                    g.hadMain = true;
                    g.mainBefore = mainIt->line;
                }
            }
            if (!ladder)
                knownKey = mainKey;
            // A NaN line cannot be ordered; such an item takes no part in ladder moves.
            if (ladder && !std::isnan(item.line) && g.before.find(item.line) == g.before.end()) {
                LineGroup::Before b;
                b.key = knownKey = quoteKey(item);
                const auto stored = allQuotes.constFind(b.key);
                if (stored != allQuotes.constEnd())
                    b.quote = *stored;
                g.before.emplace(item.line, std::move(b));
            }
        }
        applyItem(item, true, knownKey.isEmpty() ? nullptr : &knownKey);
    }

    for (LineGroup& g : groups) {
        // A move needs a line that went and one that came.
        if (g.before.size() < 2)
            continue;
        const auto mainIt = quotes.constFind(g.mainKey);
        if (mainIt != quotes.constEnd()) {
            g.hasMainAfter = true;
            g.mainAfter = mainIt->line;
        }
        int count = 0;
        const Quote* removed = nullptr;
        std::optional<Quote> added;
        QString addedKey;
        for (const auto& [line, b] : g.before) {
            const auto now = allQuotes.constFind(b.key);
            const bool exists = now != allQuotes.constEnd();
            if (b.quote && !exists) {
                removed = &*b.quote;
                ++count;
            } else if (!b.quote && exists) {
                added = *now;
                addedKey = b.key;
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
        if (lineSteps(g.base, removed->line, added->line) == 0)
            continue;

        const qint64 t = added->eventTime();
        QList<PricePoint> oldTrail = removed->lineTrail;
        if (oldTrail.isEmpty()) {
            const qint64 since = removed->history.isEmpty() ? t : removed->history.first().time;
            oldTrail = {PricePoint{removed->prices, removed->line, since}};
        }
        QList<PricePoint> trail;
        const qsizetype from = std::max<qsizetype>(0, oldTrail.size() - (historyCap - 1));
        for (qsizetype i = from; i < oldTrail.size(); ++i) {
            const PricePoint& pt = oldTrail.at(i);
            if (pt.time <= t && t - pt.time <= historyAgeMs)
                trail.append(pt);
        }
        trail.append(PricePoint{added->prices, added->line, t});

        const auto target = allQuotes.find(addedKey);
        if (target == allQuotes.end())
            continue;
        target->lineTrail = trail;
        EventRow row{0, kindLine, t, g.match, g.base + allSuffix, g.book, added->line, 0,
                     removed->line, added->line, added->prices};
        appendEvent(row);
    }
}

} // namespace lumo
