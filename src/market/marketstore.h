#pragma once

#include "market/clock.h"
#include "market/eventjournal.h"
#include "market/lines.h"
#include "market/marketrecords.h"
#include "market/matchrow.h"
#include "market/matchstate.h"
#include "market/quote.h"
#include "market/quotetable.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace lumo {

struct BookChoice;

// The one in-memory model of the market and of the grid's view. A plain
// value holder: the feed writes market data through the apply operations,
// the window and its dialogs write the view state and call touchView().
// Single-threaded: the application store lives on the GUI thread; a
// snapshot's private store is filled on the parsing thread and then adopted.
class MarketStore
{
public:
    MarketStore();
    ~MarketStore();
    MarketStore(const MarketStore&) = delete;
    MarketStore& operator=(const MarketStore&) = delete;

    // A new field goes into cloneMarket() too.

    // ---- market data
    QuoteTable quotes;    // quoteKey -> main-line quote
    QuoteTable allQuotes; // quoteKey (with line text) -> ladder quote
    QHash<QString, MatchMeta> meta;
    QSet<QString> metaFallback;   // meta entry came from "jc" or "titan"
    QSet<QString> lotteryMatches; // has a "jc" meta item
    QSet<QString> closedMatches;  // "titan" reported period -1
    QHash<QString, QHash<QString, QString>> suspensions; // match -> key -> "book" | "match"
    QHash<QString, QList<MatchEvent>> events;            // sorted by minute, extra
    QHash<QString, LiveState> liveStates;
    QHash<QString, QList<ScoreSource>> scoreSources; // arrival order
    QHash<QString, QList<double>> stats;
    QHash<QString, QList<double>> techs;
    QHash<QString, QList<double>> openings; // "match|book" -> 18 numbers
    QHash<QString, BookFreshness> freshness;
    QList<ServerAlert> alerts; // oldest first, newest 500
    EventJournal journal;      // oldest first, 3000 to 4000 rows
    quint64 lastSeq = 0;
    bool online = false;
    bool stale = false;
    QString statusText;

    // ---- view state
    QStringList allBooks;
    QHash<QString, QString> bookLabels;
    QStringList bookOrder;
    QStringList hiddenBooks;
    QHash<QString, QString> bookFormats; // book -> "hk" | "my"
    QSet<QString> favourites;
    QSet<QString> hiddenLeagues;
    QSet<QString> hiddenMatches;
    QString marketKey;
    QString tab;
    // Only the matches that every shown bookmaker column quotes.
    bool commonOnly = false;
    bool favouritesOnly = false;
    QString searchText;
    QString oddsFormat;
    int numLines = 1;
    bool lowSpec = false;
    bool alertCard = false;
    bool alertSound = false;
    QString soundId;
    QSet<QString> pickedLeagues;
    QStringList rowBooks;
    QStringList leagueList;
    bool clearOnLoss = true;

    // ---- callbacks (each may be empty)
    std::function<void(const GoalEvent&)> onGoal;
    std::function<void()> onChanged;
    std::function<void()> onViewChanged;

    // ---- counters and caches
    qint64 dataRevision = 0;
    qint64 viewRevision = 0;
    qint64 quoteSerial = 1;
    qint64 rowKeyRevision = -1;
    qint64 rowKeyBucket = -1;
    QList<MatchRow> rowCache;
    QHash<QString, QList<int>> goalCounts; // highest [home, away] seen
    // When a match of the long-run maps (closed set, goal counts, score
    // sources) was first seen gone from the market (forgetDepartedMatches).
    QHash<QString, qint64> departedAt;
    qint64 journalSerial = 0;
    // Quotes held per bookmaker (main and ladder), so that quotes of more
    // bookmakers than bounds::maxBooks are refused.
    QHash<QString, int> bookQuoteCounts;
    // Serial of the newest journal row the radar has taken; -1 while no
    // reader is attached. The journal's trim keeps the rows above it (up to
    // a hard bound), so a burst between two radar ticks is never lost.
    qint64 journalReadMark = -1;

    // A consistent copy of the market data and of the view state, without
    // the callbacks, for a reader on another thread while this store goes on
    // taking writes. It shares every container with this store; a later
    // write here copies only the small piece it touches (one bookmaker's
    // quotes of one match, the journal's last block, a small table), so
    // taking the copy costs microseconds and the writes after it little
    // more. The copy is read-only; drop it off the GUI thread when this store
    // has moved on, since it may then own much of the old market alone.
    std::shared_ptr<const MarketStore> cloneMarket() const;

    // ---- view
    void touchView();
    // Replaces the view-changed callback, releasing the old one; an empty
    // function clears it.
    void setOnViewChanged(std::function<void()> callback);
    // Takes a confirmed bookmaker choice over and announces it with one
    // touchView(). A format pick switches the grid to "mix", where per-book
    // formats apply.
    void applyBookChoice(const BookChoice& choice);

    // ---- queries
    bool isSuspended(const QString& match, const QString& book) const;
    // Would the match pass the league, match and tab filters of the view
    // (no live, favourites or search test)?
    bool isVisibleInView(const QString& matchId) const;
    // Does the match belong to a radar scope "live", "today", "early" or "jc"?
    bool inScope(const QString& scope, const QString& matchId) const;
    OpenLine openLine(const QString& match, const QString& market, const QString& book) const;
    // The same from a match's and book's list of opening numbers, for readers
    // that look the list up once for several markets.
    static OpenLine openLineOf(const QList<double>& numbers, const QString& market);
    // The water and line radars' time gate for a match: never at half time,
    // only in the rule's kick-off ranges, and within its "preMin" minutes
    // before kick-off and its "endMin" last minutes of the second half.
    bool radarWindow(const QVariantMap& rule, const QString& match, qint64 nowMs) const;
    static QString quoteKey(const Quote& quote);
    const ScoreSource* liveStateSource(const QString& match) const;

    // ---- upkeep
    // The closed set, the goal counts and the score sources (with the live
    // states) outlive a match's quotes, and only a snapshot or clear empties
    // them: a session that only resumes would grow them for good. A match
    // that has had no meta and no lottery entry since departedMs before now
    // leaves them. The owner calls this now and then (every few minutes).
    static constexpr qint64 departedMs = 6 * 3600 * 1000;
    void forgetDepartedMatches(qint64 now);

    // ---- goal alerts
    // The scorer of the goal from the match's event list, bracketed notes
    // dropped; empty when no goal event of the scoring side is listed.
    QString goalScorer(const GoalEvent& goal) const;
    bool wantsGoalAlert(const QString& matchId) const;

    // ---- grid rows
    // The cached rows, rebuilt first when a revision or the 30-second time
    // bucket moved since the last build.
    const QList<MatchRow>& rows(qint64 nowMs);
    // Builds the rows for nowMs in steps of about budgetNs: the row parts
    // first, then the matches judged and sorted over a copy of what judging
    // reads, taken when that starts. True once rowCache holds the rows (and
    // rowBooks and leagueList theirs); they are those of the market as it
    // was when judging began, so frames committed between the steps show at
    // the next build. A caller on the GUI thread spreads a build over turns
    // of the event loop this way; a view change or another nowMs starts over.
    bool prepareRows(qint64 nowMs, qint64 budgetNs);
    // Builds the rows from scratch; replaces rowBooks and leagueList.
    QList<MatchRow> buildRows(qint64 nowMs);
    void rebuildRows(qint64 nowMs);
    // The cache key of the present revisions: their sum as a signed 32-bit value.
    qint64 rowRevisionKey() const;
    // True when both stores filter and group rows alike, so rows built by
    // one are right for the other.
    bool sameRowView(const MarketStore& other) const;

    // ---- row parts built apart
    // The part of each match's row that only its quotes, its suspensions and
    // the row view decide, kept between builds so that a build redoes only
    // the matches whose quotes changed.
    struct RowView
    {
        QString marketKey;
        int numLines = 1;
        QStringList hiddenBooks;
        bool operator==(const RowView&) const = default;
    };
    struct MatchParts
    {
        QString matchId;
        QString home;
        QString away;
        bool collected = false;  // a quote of a chosen market, its bookmaker not suspended
        bool anyVisible = false; // a collected main quote of a shown bookmaker
        QList<RowMarket> markets;
        // The bookmakers its markets quote, as bits of their rowBookNames index:
        // a build unites and compares these instead of every quote's name.
        QList<quint64> bookBits;
    };
    struct RowParts
    {
        quint64 mainRevision = 0;   // quotes.partRevision when built
        quint64 ladderRevision = 0; // allQuotes.partRevision, when ladders count
        QList<MatchParts> matches;  // the matches of the part: one, but for ids holding '|'
    };
    // The row parts of a match part under this store's row view, collected
    // from the quotes of `tables` and this store's suspensions. It reads
    // nothing else, so a snapshot's filling threads call it at once, each
    // for the matches it filled into tables of its own, while nothing
    // writes this store.
    RowParts rowPartsFrom(const MarketStore& tables, const QString& part) const;
    // Takes parts built that way once this store's tables hold the part's
    // quotes they were built from.
    void adoptRowParts(const QString& part, RowParts&& parts);
    // Takes the row view, the bookmaker list and its order over from the
    // window's store, so that a snapshot parsed into this store builds its
    // rows for the view on screen.
    void copyRowView(const MarketStore& from);

    // ---- odds display
    QString oddsModeFor(const QString& book) const;
    double convertPrice(const QString& marketKey, double price, const QString& book) const;
    QString priceText(const QString& marketKey, double price, const QString& book) const;

    // ---- writes
    void applyDelta(const Quote& item, bool journal);
    // The same with the clock read once by the caller for a run of items (a
    // frame): reading it costs more than applying a price.
    void applyDelta(const Quote& item, bool journal, qint64 now);
    // The same, taking the item's texts and lists over when it makes a new
    // quote (a snapshot's items): no copy of them and no release after.
    void applyDelta(Quote&& item, bool journal, qint64 now);
    void applyDeltas(const QList<Quote>& items, bool journal);
    void appendEvent(EventRow& row);
    void appendEvent(EventRow&& row);
    // Takes the market part of a freshly filled store over by swapping
    // containers; the caller discards `other`. Its prebuilt rows come along
    // only when they were built under this store's row view; the freshness
    // figures, which no snapshot carries, stay.
    void adoptSnapshot(MarketStore& other, quint64 seq);
    void clear();
    void setLinkState(const QString& text, bool online);
    void applyAlerts(const QList<QJsonValue>& items);
    void applyFresh(const QJsonObject& object);
    void applyBooks(const QJsonArray& array);

private:
    void notifyChanged();
    void applyMeta(const Quote& item);
    void applyEvents(const Quote& item);
    void applySuspension(const Quote& item);
    void applyScore(const Quote& item);
    // applyDelta with the item's walk through its table, when a batch took
    // one (its quote is then written without a lookup of its own).
    // `movable`: the item itself, when it may be moved from.
    void applyItem(const Quote& item, bool journal, qint64 now, const QuoteTable::Ahead* ahead, Quote* movable);
    void applyQuote(const Quote& item, bool journal, qint64 now, const QuoteTable::Ahead* ahead, Quote* movable);
    void trimJournal();
    // Counts a new quote of `book`; false when that would pass bounds::maxBooks.
    bool holdBook(const QString& book);
    void releaseBook(const QString& book);
    // The count that holdBook touched last (the name is held so that its
    // storage cannot pass to another name while compared by address).
    struct HeldBook
    {
        QString book;
        int* count = nullptr;
    };
    HeldBook heldBook;
    // Every bookmaker of the rows, once each, in no order.
    static QStringList booksOfRows(const QList<MatchRow>& rows);
    // rowBooks from the bookmakers of the rows, in column order.
    QStringList rankRowBooks(const QStringList& books) const;

    // ---- the row parts kept
    // Collects from the quotes of `tables` (this store's own but for a
    // snapshot's filling threads).
    RowParts buildRowParts(const MarketStore& tables, const QString& part, const QStringList& keys,
                           const QSet<QString>& hidden) const;
    // Drops every part when the row view changed since they were built.
    void keepRowPartsView();
    // Redoes the row parts that are out of date, until budgetNs have passed
    // (no bound when negative); true when none is left out of date.
    bool refreshRowParts(const QStringList& keys, qint64 budgetNs);
    void markRowsDirty(const QString& match);
    // Fills the bookBits of the part's matches, indexing new bookmakers.
    void indexRowBooks(RowParts& parts);
    QHash<QString, RowParts> rowParts; // by match part (QuoteTable::matchPart)
    // The bookmakers of the parts' bits; emptied with the parts.
    QHash<QString, int> rowBookIndex;
    QStringList rowBookNames;
    QSet<QString> rowPartsDirty;       // match parts whose suspensions changed
    RowView rowPartsView;
    // The build that prepareRows spreads over its calls; none between builds.
    struct RowBuild;
    struct RowBuildRelease
    {
        void operator()(RowBuild* build) const;
    };
    std::unique_ptr<RowBuild, RowBuildRelease> rowBuild;
};

} // namespace lumo
