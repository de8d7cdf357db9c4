/*
 * Holds the market tables together with the user's view settings and answers lookups on them:
 * suspensions, opening lines, score sources and converted prices. Whole snapshots come in by
 * swapping tables with another store, while alerts, freshness figures and the bookmaker list are
 * read leniently from JSON and bounded in size. The methods that change data end by calling
 * notifyChanged(). Built rows are kept beside the data with a revision key and a time bucket, and
 * a bucket of -1 marks them as not usable.
 */
#include "market/marketstore.h"

#include "market/feedbounds.h"
#include "market/feedvalue.h"
#include "market/numtext.h"
#include "market/profilescope.h"
#include "market/releaseelsewhere.h"

#include <utility>

namespace lumo {

MarketStore::MarketStore()
    : statusText(QStringLiteral("未连接"))
    , marketKey(QStringLiteral("ah"))
    , tab(QStringLiteral("live"))
    , oddsFormat(QStringLiteral("hk"))
    , soundId(QStringLiteral("whistle1"))
{
}

MarketStore::~MarketStore() = default;

// The copy is written out field by field, so a member added to the class must be added here too,
// or the clone keeps its default value. The result is const for its readers.
std::shared_ptr<const MarketStore> MarketStore::cloneMarket() const
{
    ProfileScope prof("cloneMarket");
    auto c = std::make_shared<MarketStore>();
    // Every field but the callbacks and a row build in progress; each copy
    // shares its data.
    c->quotes = quotes;
    c->allQuotes = allQuotes;
    c->meta = meta;
    c->metaFallback = metaFallback;
    c->lotteryMatches = lotteryMatches;
    c->closedMatches = closedMatches;
    c->suspensions = suspensions;
    c->events = events;
    c->liveStates = liveStates;
    c->scoreSources = scoreSources;
    c->stats = stats;
    c->techs = techs;
    c->openings = openings;
    c->freshness = freshness;
    c->alerts = alerts;
    c->journal = journal;
    c->lastSeq = lastSeq;
    c->online = online;
    c->stale = stale;
    c->statusText = statusText;

    c->allBooks = allBooks;
    c->bookLabels = bookLabels;
    c->bookOrder = bookOrder;
    c->hiddenBooks = hiddenBooks;
    c->bookFormats = bookFormats;
    c->favourites = favourites;
    c->hiddenLeagues = hiddenLeagues;
    c->hiddenMatches = hiddenMatches;
    c->marketKey = marketKey;
    c->tab = tab;
    c->commonOnly = commonOnly;
    c->favouritesOnly = favouritesOnly;
    c->searchText = searchText;
    c->oddsFormat = oddsFormat;
    c->numLines = numLines;
    c->lowSpec = lowSpec;
    c->alertCard = alertCard;
    c->alertSound = alertSound;
    c->soundId = soundId;
    c->pickedLeagues = pickedLeagues;
    c->rowBooks = rowBooks;
    c->leagueList = leagueList;
    c->clearOnLoss = clearOnLoss;

    // The revisions and the row key travel with the rows they describe, so cached rows that are
    // current here are current in the clone as well.
    c->dataRevision = dataRevision;
    c->viewRevision = viewRevision;
    c->quoteSerial = quoteSerial;
    c->rowKeyRevision = rowKeyRevision;
    c->rowKeyBucket = rowKeyBucket;
    c->rowCache = rowCache;
    c->rowParts = rowParts;
    c->rowPartsDirty = rowPartsDirty;
    c->rowPartsView = rowPartsView;
    c->rowBookIndex = rowBookIndex;
    c->rowBookNames = rowBookNames;
    c->goalCounts = goalCounts;
    c->journalSerial = journalSerial;
    c->bookQuoteCounts = bookQuoteCounts;
    c->journalReadMark = journalReadMark;
    return c;
}

// The callback may be unset, as it is in a clone, and calling an empty std::function throws.
void MarketStore::notifyChanged()
{
    if (onChanged)
        onChanged();
}

// The revision goes up before any callback runs, so a listener that reads the store already sees
// the new view. The view listener runs before the general one.
void MarketStore::touchView()
{
    ++viewRevision;
    if (onViewChanged)
        onViewChanged();
    notifyChanged();
}

void MarketStore::setOnViewChanged(std::function<void()> callback)
{
    onViewChanged = std::move(callback);
}

bool MarketStore::isSuspended(const QString& match, const QString& book) const
{
    const auto it = suspensions.constFind(match);
    if (it == suspensions.constEnd())
        return false;
    // The value "match" under any bookmaker suspends the match for all of them, so looking up this
    // one bookmaker's key would not be enough.
    for (auto e = it->constBegin(); e != it->constEnd(); ++e) {
        if (e.value() == QLatin1String("match") || e.key() == book)
            return true;
    }
    return false;
}

// The table is keyed by match and bookmaker; the market only selects a group inside the list that
// is found.
OpenLine MarketStore::openLine(const QString& match, const QString& market, const QString& book) const
{
    const auto list = openings.constFind(match + QLatin1Char('|') + book);
    return list == openings.constEnd() ? OpenLine() : openLineOf(*list, market);
}

OpenLine MarketStore::openLineOf(const QList<double>& numbers, const QString& market)
{
    // Six groups of (line, price, price); the groups at 6 and 15 are not
    // looked up by market.
    int i = -1;
    // i is the index of the group's line and its two prices follow, so "ou" reads the line at 3
    // and the prices at 4 and 5.
    if (market == QLatin1String("ah"))
        i = 0;
    else if (market == QLatin1String("ou"))
        i = 3;
    else if (market == QLatin1String("ah_ht"))
        i = 9;
    else if (market == QLatin1String("ou_ht"))
        i = 12;
    // Anything shorter than six full groups is refused before an element is read, which keeps at()
    // in range.
    if (numbers.size() < 18 || i < 0)
        return {};
    const double p1 = numbers.at(i + 1);
    const double p2 = numbers.at(i + 2);
    // One price of 0 or less voids the group, and the caller gets the default with its NaN line.
    if (p1 <= 0 || p2 <= 0)
        return {};
    return OpenLine{numbers.at(i), {p1, p2}};
}

// Ladder markets hold several lines for one match and bookmaker, so the line joins their key;
// without it those quotes would share one key.
QString MarketStore::quoteKey(const Quote& quote)
{
    QString key = quote.match + QLatin1Char('|') + quote.market + QLatin1Char('|') + quote.book;
    if (isAllLinesMarket(quote.market))
        key += QLatin1Char('|') + numText(quote.line);
    return key;
}

// Returns null when no source is known. The pointer leads into scoreSources, so it must not be
// kept across a change of that table.
const ScoreSource* MarketStore::liveStateSource(const QString& match) const
{
    const auto it = scoreSources.constFind(match);
    if (it == scoreSources.constEnd() || it->isEmpty())
        return nullptr;
    const ScoreSource* latest = nullptr;
    for (const ScoreSource& s : *it) {
        // This source wins whatever its stamp is. Among the others the highest stamp wins, and the
        // earlier entry wins a tie.
        if (s.source == QLatin1String("titan"))
            return &s;
        if (!latest || s.stamp > latest->stamp)
            latest = &s;
    }
    return latest;
}

QString MarketStore::oddsModeFor(const QString& book) const
{
    // In "mix" each bookmaker has its own format, and one without an entry falls back to "hk".
    if (oddsFormat == QLatin1String("mix"))
        return bookFormats.value(book, QStringLiteral("hk"));
    return oddsFormat;
}

// Prices are stored as decimal odds with the stake included. 1.95 becomes 0.95 in every format;
// 2.10 becomes 1.10, or -1 / 1.10 = -0.909 under "my". Markets starting with "1x2" or "hh" keep
// the decimal price.
double MarketStore::convertPrice(const QString& market, double price, const QString& book) const
{
    if (market.startsWith(QLatin1String("1x2")) || market.startsWith(QLatin1String("hh")))
        return price;
    const double hk = price - 1.0;
    if (hk > 1.0 && oddsModeFor(book) == QLatin1String("my"))
        return -1.0 / hk;
    return hk;
}

QString MarketStore::priceText(const QString& market, double price, const QString& book) const
{
    return numTextFixed(convertPrice(market, price, book), 2);
}

// Swapping avoids copying the tables and leaves this store's old ones in other, to be freed with
// it. The user's filters, bookmaker order and odds format are not taken over.
void MarketStore::adoptSnapshot(MarketStore& other, quint64 seq)
{
    ProfileScope prof("adoptSnapshot");
    stale = false;
    // The higher serial is kept, so it does not go back when the snapshot has counted less far.
    quoteSerial = std::max(quoteSerial, other.quoteSerial);
    ++dataRevision;
    quotes.swap(other.quotes);
    allQuotes.swap(other.allQuotes);
    meta.swap(other.meta);
    metaFallback.swap(other.metaFallback);
    lotteryMatches.swap(other.lotteryMatches);
    closedMatches.swap(other.closedMatches);
    suspensions.swap(other.suspensions);
    events.swap(other.events);
    liveStates.swap(other.liveStates);
    scoreSources.swap(other.scoreSources);
    goalCounts.swap(other.goalCounts);
    stats.swap(other.stats);
    techs.swap(other.techs);
    openings.swap(other.openings);
    journal.swap(other.journal);
    bookQuoteCounts.swap(other.bookQuoteCounts);
    heldBook = {};
    other.heldBook = {};
    // No snapshot carries freshness figures: the ones received stay.

    // The snapshot's rows were built under its own view (the window's when
    // the feed parsed it, copied by copyRowView). They are right here only
    // when this store filters rows the same way, with the same columns when
    // only common matches count, and the rows were current for the
    // snapshot's data; the bookmaker columns depend on this store's
    // bookmaker list and order, so they are ranked again unless the
    // snapshot ranked them under the same ones (from the snapshot's
    // columns, which hold every row bookmaker while its own list is empty).
    // Otherwise the rows are rebuilt at the next rows() call.
    // The per-match row parts are keyed by the revisions of the tables that
    // come along, and by their view: they stay right whatever this view is.
    rowParts.swap(other.rowParts);
    rowPartsDirty.swap(other.rowPartsDirty);
    std::swap(rowPartsView, other.rowPartsView);
    rowBookIndex.swap(other.rowBookIndex);
    rowBookNames.swap(other.rowBookNames);
    const bool sameColumns = other.allBooks == allBooks && other.bookOrder == bookOrder;
    const bool rowsFit = sameRowView(other) && (!commonOnly || sameColumns) && other.rowKeyBucket >= 0
        && other.rowKeyRevision == other.rowRevisionKey();
    if (rowsFit) {
        rowCache.swap(other.rowCache);
        leagueList.swap(other.leagueList);
        if (sameColumns)
            rowBooks.swap(other.rowBooks);
        else
            rowBooks = rankRowBooks(other.allBooks.isEmpty() ? other.rowBooks : booksOfRows(rowCache));
        // Computed anew from this store, because the two stores count their revisions separately
        // and the snapshot's key would not match here.
        rowKeyRevision = rowRevisionKey();
        rowKeyBucket = other.rowKeyBucket;
    } else {
        rowKeyBucket = -1;
    }
    lastSeq = seq;
    notifyChanged();
}

// Empties what the feed delivered. Settings, the bookmaker list, the alerts and the freshness
// figures stay.
void MarketStore::clear()
{
    stale = false;
    ++dataRevision;
    if (quotes.size() + allQuotes.size() > 1000) {
        // A whole market: freed on a pool thread, not in the caller's event.
        struct Spent
        {
            QuoteTable quotes;
            QuoteTable allQuotes;
            EventJournal journal;
        } spent;
        // The swaps leave empty tables behind, so the clear() calls below have little to do for
        // these three.
        spent.quotes.swap(quotes);
        spent.allQuotes.swap(allQuotes);
        spent.journal.swap(journal);
        releaseElsewhere(std::move(spent));
    }
    quotes.clear();
    allQuotes.clear();
    bookQuoteCounts.clear();
    heldBook = {};
    journal.clear();
    meta.clear();
    metaFallback.clear();
    lotteryMatches.clear();
    suspensions.clear();
    events.clear();
    liveStates.clear();
    closedMatches.clear();
    scoreSources.clear();
    goalCounts.clear();
    stats.clear();
    techs.clear();
    openings.clear();
    lastSeq = 0;
    notifyChanged();
}

// Going offline either keeps the data and marks it stale or, with clearOnLoss, empties the store.
// The emptiness test keeps repeated offline reports from raising the data revision each time.
void MarketStore::setLinkState(const QString& text, bool isOnline)
{
    statusText = text;
    online = isOnline;
    if (isOnline) {
        stale = false;
    } else if (!clearOnLoss) {
        stale = true;
    } else if (!quotes.isEmpty() || !allQuotes.isEmpty() || !meta.isEmpty() || !lotteryMatches.isEmpty()) {
        clear();
    }
    notifyChanged();
}

// Items that are not objects are skipped, and long texts are cut so that a single alert stays
// bounded.
void MarketStore::applyAlerts(const QList<QJsonValue>& items)
{
    for (const QJsonValue& v : items) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        ServerAlert a;
        a.k = cutText(feedText(o.value(QLatin1String("k"))), bounds::maxNameText);
        a.m = cutText(feedText(o.value(QLatin1String("m"))), bounds::maxMatchId);
        a.mk = cutText(feedText(o.value(QLatin1String("mk"))), bounds::maxNameText);
        a.b = cutText(feedText(o.value(QLatin1String("b"))), bounds::maxNameText);
        a.l = feedNumber(o.value(QLatin1String("l")));
        a.ol = feedNumber(o.value(QLatin1String("ol")));
        a.o = feedNumber(o.value(QLatin1String("o")));
        a.n = feedNumber(o.value(QLatin1String("n")));
        a.oll = feedNumber(o.value(QLatin1String("oll")));
        a.ob = cutText(feedText(o.value(QLatin1String("ob"))), bounds::maxNameText);
        a.t = feedInt64(o.value(QLatin1String("t")));
        alerts.append(std::move(a));
    }
    constexpr qsizetype keep = 500;
    // The oldest alerts stand at the front and go first: 490 held plus 30 new ones make 520, so 20
    // are removed.
    if (alerts.size() > keep)
        alerts.remove(0, alerts.size() - keep);
    notifyChanged();
}

// Bookmakers missing from the object keep their earlier figures, and a full table still updates
// those it already holds.
void MarketStore::applyFresh(const QJsonObject& object)
{
    // Read once, so the figures of one message share the same time of receipt.
    const qint64 now = nowMs();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isObject())
            continue;
        // Figures for more bookmakers than any feed has are dropped, so the
        // table cannot grow without bound.
        if (it.key().size() > bounds::maxBookKey
            || (freshness.size() >= bounds::maxBooks && !freshness.contains(it.key())))
            continue;
        const QJsonObject o = it.value().toObject();
        freshness.insert(it.key(),
                         BookFreshness{feedInt32(o.value(QLatin1String("age"))),
                                       feedInt32(o.value(QLatin1String("avg"))), now});
    }
    notifyChanged();
}

void MarketStore::applyBooks(const QJsonArray& array)
{
    // A list longer than any real one is malformed: the books stay as they were.
    if (array.size() > bounds::maxBooks) {
        notifyChanged();
        return;
    }
    QStringList books;
    QHash<QString, QString> labels;
    for (const QJsonValue& v : array) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QString b = feedText(o.value(QLatin1String("b")));
        // A key that is too long is skipped and not cut, since a shortened key could coincide with
        // another bookmaker's.
        if (b.isEmpty() || b.size() > bounds::maxBookKey)
            continue;
        books.append(b);
        const QString n = cutText(feedText(o.value(QLatin1String("n"))).trimmed(), bounds::maxNameText);
        // Only names that differ from the key are stored, so a missing label means there is no
        // separate name.
        if (!n.isEmpty() && n != b)
            labels.insert(b, n);
    }
    allBooks = books;
    bookLabels = labels;
    // An empty list says nothing about the books, so the user's choices stay.
    if (!books.isEmpty()) {
        const QSet<QString> known(books.cbegin(), books.cend());
        auto keepKnown = [&known](QStringList& list) {
            list.removeIf([&known](const QString& b) { return !known.contains(b); });
        };
        // Choices for bookmakers that left the list are dropped. One that comes back later starts
        // without them, and its odds format in "mix" is "hk" again.
        keepKnown(bookOrder);
        keepKnown(hiddenBooks);
        bookFormats.removeIf([&known](const QHash<QString, QString>::iterator& it) {
            return !known.contains(it.key());
        });
    }
    notifyChanged();
}

} // namespace lumo
