// The read side of MarketStore for the odds grid: display rows and their
// cache, the view and scope tests of single matches, and the goal-alert
// helpers.
//
// A build judges every match afresh (tab, filters, clock) but takes the
// markets of its row, the part that only its quotes, suspensions and the row
// view decide, from a cache kept per match part; only the parts whose quotes
// or suspensions were written since are collected again. The grid takes
// its rows through prepareRows, which spreads a build over budgeted steps
// made of small pieces (a run of part lookups, one part's gathering, one
// market of one match, one match judged): a view change over 600 matches
// then never holds the GUI thread much past a step's budget. Judging reads
// shared copies taken once every part is current, so frames committed
// between its steps cannot mix two states of the market in one list.

#include "market/marketstore.h"

#include "market/feedbounds.h"
#include "market/markettexts.h"
#include "market/releaseelsewhere.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace lumo {

bool isOneXTwoKey(const QString& key)
{
    return key.startsWith(QLatin1String("1x2"));
}

const RowQuote* RowQuotes::find(const QString& book) const
{
    for (const RowQuote& q : m_list) {
        if (q.book == book)
            return &q;
    }
    return nullptr;
}

RowQuote RowQuotes::value(const QString& book) const
{
    const RowQuote* q = find(book);
    return q ? *q : RowQuote();
}

QStringList RowQuotes::keys() const
{
    QStringList out;
    out.reserve(m_list.size());
    for (const RowQuote& q : m_list)
        out << q.book;
    return out;
}

namespace {

constexpr qint64 bucketMs = 30000;
constexpr int singleLineMax = 4; // lines shown per market in single-line mode

const QString otherLeague = QStringLiteral("其他");
const QLatin1String allSuffix("_all");

// The bookmaker order used when the server has sent no list.
const QStringList& preferredBooks()
{
    static const QStringList books = {
        QStringLiteral("皇冠"),   QStringLiteral("澳门"), QStringLiteral("沙巴"),   QStringLiteral("马会"),
        QStringLiteral("1XBET"),  QStringLiteral("bet365"), QStringLiteral("易胜博"), QStringLiteral("韦德"),
        QStringLiteral("利记"),   QStringLiteral("188BET"), QStringLiteral("10bet"),  QStringLiteral("盈丰"),
        QStringLiteral("立博"),
    };
    return books;
}

// Pointers into the store's quote tables, valid for one build of a part.
struct Entry
{
    const QString* book;
    const Quote* quote;
};

struct LineEntries
{
    double line;
    QList<Entry> entries;
};

// What one match contributes, per market key of the selection.
struct Collected
{
    QList<QList<Entry>> main;
    QList<QList<LineEntries>> ladders;
};

struct Candidate
{
    qint64 serial;
    const Quote* quote;
    qsizetype keyIndex;
    qsizetype match; // index of the quote's match in the part's match list
};

// Distance between lines for ordering; a NaN line sorts after every number.
double lineDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

// Exact equality, inline: the collection compares every pair of bookmakers
// and market keys, most of them a few characters long, and a library call
// per pair costs more than the comparison.
bool sameText(const QString& a, const QString& b)
{
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    if (x == y)
        return true;
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return false;
    }
    return true;
}

void putEntry(QList<Entry>& list, const Quote* q)
{
    for (Entry& e : list) {
        if (sameText(*e.book, q->book)) {
            e.quote = q;
            return;
        }
    }
    list.append(Entry{&q->book, q});
}

qsizetype keyIndexOf(const QStringList& keys, const QString& market)
{
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (sameText(keys.at(i), market))
            return i;
    }
    return -1;
}

// Candidates in creation order, so that "first" means the oldest quote.
void sortBySerial(std::vector<Candidate>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const Candidate& a, const Candidate& b) { return a.serial < b.serial; });
}

// The grid's ordering of running matches: extra time, then the second half
// from the latest minute, half time, the first half from the latest minute.
double liveProgress(const LiveState& state, qint64 now)
{
    double p = 0;
    switch (livePeriod(state)) {
    case 1:
        p = matchClockMinutes(state, now);
        break;
    case 2:
        p = 45.5;
        break;
    case 3:
        p = 46 + std::clamp(matchClockMinutes(state, now) - 45, 0.0, 60.0);
        break;
    case 4:
        p = 120;
        break;
    default:
        break;
    }
    return std::isnan(p) ? 0 : p;
}

struct LineGroup
{
    double line;
    QList<Entry> entries; // one per bookmaker
};

RowLine makeLine(const LineGroup& g, qsizetype count, double consensus)
{
    RowLine out;
    out.line = g.line;
    out.best = QList<double>(count, 0.0);
    out.quotes.reserve(g.entries.size());
    for (const Entry& e : g.entries) {
        const Quote& q = *e.quote;
        out.quotes.append(RowQuote::of(q));
        const qsizetype n = std::min(count, q.prices.size());
        for (qsizetype i = 0; i < n; ++i) {
            if (q.prices.at(i) > out.best.at(i))
                out.best[i] = q.prices.at(i);
        }
    }
    out.main = g.line == consensus;
    return out;
}

// Where a line stands in a list that only grows, by exact equality as a
// scan finds it: a NaN line equals none, 0 and -0 are one line. A short
// list is scanned; past a few dozen lines a hash takes over, so a ladder
// of many lines costs no square of its length.
class LinePositions
{
public:
    template <typename List, typename LineOf>
    qsizetype find(const List& list, double line, LineOf lineOf)
    {
        constexpr qsizetype scanned = 32;
        if (list.size() < scanned) {
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (lineOf(list.at(i)) == line)
                    return i;
            }
            return -1;
        }
        if (std::isnan(line))
            return -1;
        for (; m_indexed < list.size(); ++m_indexed) {
            const double l = lineOf(list.at(m_indexed));
            if (!std::isnan(l) && !m_index.contains(bitsOf(l)))
                m_index.insert(bitsOf(l), m_indexed);
        }
        const auto it = m_index.constFind(bitsOf(line));
        return it == m_index.constEnd() ? -1 : *it;
    }

private:
    static quint64 bitsOf(double line) { return line == 0 ? 0 : std::bit_cast<quint64>(line); }
    QHash<quint64, qsizetype> m_index;
    qsizetype m_indexed = 0;
};

// The group of `line` in `groups`, appended at the end when there is none.
LineGroup& groupOf(QList<LineGroup>& groups, LinePositions& at, double line)
{
    const qsizetype i = at.find(groups, line, [](const LineGroup& g) { return g.line; });
    if (i >= 0)
        return groups[i];
    groups.append(LineGroup{line, {}});
    return groups.last();
}

// The market of key `k` of one match's row from what it collected (hidden
// bookmakers already left out); false when no shown bookmaker quotes it.
bool buildMarket(const Collected& c, qsizetype k, const QString& key, int numLines, const QSet<QString>& hidden,
                 RowMarket& market)
{
    QList<Entry> entries;
    for (const Entry& e : c.main.at(k)) {
        if (!hidden.contains(*e.book))
            entries.append(e);
    }
    if (entries.isEmpty())
        return false;
    const qsizetype count = entries.first().quote->prices.size();

    // Lines in order of first appearance, with their entries.
    QList<LineGroup> groups;
    LinePositions groupAt;
    for (const Entry& e : std::as_const(entries))
        groupOf(groups, groupAt, e.quote->line).entries.append(e);
    // The consensus: the most quoted line, the earliest on a tie.
    double consensus = groups.first().line;
    qsizetype most = 0;
    for (const LineGroup& g : std::as_const(groups)) {
        if (g.entries.size() > most) {
            most = g.entries.size();
            consensus = g.line;
        }
    }
    auto byDistance = [consensus](const LineGroup& a, const LineGroup& b) {
        return lineDistance(a.line, consensus) < lineDistance(b.line, consensus);
    };

    market.key = key;
    if (isOneXTwoKey(key)) {
        RowLine line = makeLine(LineGroup{0, entries}, count, 0);
        line.main = true;
        market.lines.append(std::move(line));
    } else if (numLines <= 1) {
        std::stable_sort(groups.begin(), groups.end(), byDistance);
        for (qsizetype i = 0; i < std::min<qsizetype>(singleLineMax, groups.size()); ++i)
            market.lines.append(makeLine(groups.at(i), count, consensus));
    } else {
        QList<LineGroup> ladder;
        for (const LineEntries& le : c.ladders.at(k)) {
            LineGroup g{le.line, {}};
            for (const Entry& e : le.entries) {
                if (!hidden.contains(*e.book))
                    g.entries.append(e);
            }
            if (!g.entries.isEmpty())
                ladder.append(std::move(g));
        }
        // A bookmaker's main quote takes the place of its ladder quote at that line.
        LinePositions ladderAt;
        for (const Entry& e : std::as_const(entries))
            putEntry(groupOf(ladder, ladderAt, e.quote->line).entries, e.quote);
        std::stable_sort(ladder.begin(), ladder.end(), byDistance);
        if (ladder.size() > numLines)
            ladder.resize(numLines);
        std::stable_sort(ladder.begin(), ladder.end(), [](const LineGroup& a, const LineGroup& b) {
            // NaN lines last, so the order stays strict.
            if (std::isnan(a.line) || std::isnan(b.line))
                return !std::isnan(a.line) && std::isnan(b.line);
            return a.line < b.line;
        });
        for (const LineGroup& g : std::as_const(ladder))
            market.lines.append(makeLine(g, count, consensus));
    }
    return true;
}

// The collection of one match part's row parts in pieces of work: the
// part's quotes gathered and ordered, then one market of one match at a
// time. The tables it reads must stay as they are until it is done (the
// pointers it holds point into them): a caller that spreads it over turns
// of the event loop hands it copies of them.
class PartWork
{
public:
    using Suspensions = QHash<QString, QHash<QString, QString>>;

    PartWork(const QuoteTable& quotes, const QuoteTable& allQuotes, const Suspensions& suspensions,
             const QString& part, const QStringList& keys, int numLines, const QSet<QString>& hidden)
        : m_quotes(quotes)
        , m_allQuotes(allQuotes)
        , m_suspensions(suspensions)
        , m_part(part)
        , m_keys(keys)
        , m_numLines(numLines)
        , m_hidden(hidden)
    {
        m_out.mainRevision = quotes.partRevision(part);
        m_out.ladderRevision = numLines > 1 ? allQuotes.partRevision(part) : 0;
    }

    // Does pieces until `spent()` says the step's time is up (asked before
    // each piece); true once the parts are built.
    template <typename Spent>
    bool run(Spent&& spent)
    {
        if (!m_gathered) {
            if (spent())
                return false;
            gather();
            m_gathered = true;
        }
        while (m_match < m_matches.size()) {
            if (spent())
                return false;
            Match& m = m_matches[m_match];
            if (m_key == 0) {
                m_parts.matchId = m.id;
                m_parts.home = homeTeam(m.id);
                m_parts.away = awayTeam(m.id);
                m_parts.collected = m.anyCollected;
                for (const QList<Entry>& list : std::as_const(m.collected.main)) {
                    for (const Entry& e : list)
                        m_parts.anyVisible = m_parts.anyVisible || !m_hidden.contains(*e.book);
                }
            }
            if (m_key < m_keys.size()) {
                RowMarket market;
                if (buildMarket(m.collected, m_key, m_keys.at(m_key), m_numLines, m_hidden, market))
                    m_parts.markets.append(std::move(market));
                ++m_key;
            }
            if (m_key >= m_keys.size()) {
                m_out.matches.append(std::exchange(m_parts, {}));
                m.collected = {};
                m_key = 0;
                ++m_match;
            }
        }
        return true;
    }

    MarketStore::RowParts take() { return std::move(m_out); }
    const QString& part() const { return m_part; }

private:
    // The matches met in the part (one, unless ids hold '|'), with their
    // suspensions looked up once.
    struct Match
    {
        QString id;
        const QHash<QString, QString>* suspended = nullptr; // book -> kind
        bool wholeMatchSuspended = false;
        bool anyCollected = false;
        Collected collected;
    };

    qsizetype addMatch(const QString& id)
    {
        Match m;
        m.id = id;
        const auto susp = m_suspensions.constFind(id);
        if (susp != m_suspensions.constEnd()) {
            m.suspended = &*susp;
            for (const QString& kind : *susp)
                m.wholeMatchSuspended = m.wholeMatchSuspended || kind == QLatin1String("match");
        }
        m.collected.main.resize(m_keys.size());
        m.collected.ladders.resize(m_keys.size());
        m_matches.append(std::move(m));
        const qsizetype i = m_matches.size() - 1;
        if (i > 0)
            m_matchAt.insert(id, i);
        return i;
    }

    // A quote of the part belongs to the match that is the part itself,
    // or, when its id holds '|', to a longer id that starts with the part.
    // -1 when its bookmaker is suspended there.
    qsizetype collect(const Quote& q)
    {
        qsizetype i = 0;
        if (q.match.size() != m_part.size()) {
            const auto it = m_matchAt.constFind(q.match);
            i = it == m_matchAt.constEnd() ? addMatch(q.match) : *it;
        }
        const Match& m = m_matches.at(i);
        if (m.wholeMatchSuspended || (m.suspended && m.suspended->contains(q.book)))
            return -1;
        return i;
    }

    // The part's quotes of `markets` in `table` that a shown match takes,
    // with the index of their key in `keys` (an empty key stands for none),
    // oldest first.
    std::vector<Candidate> candidatesIn(const QuoteTable& table, const QuoteTable::MarketSet& markets,
                                        const QStringList& keys)
    {
        std::vector<Candidate> out;
        table.forEachInPart(m_part, markets, [&](const Quote& q) {
            const qsizetype k = q.market.isEmpty() ? -1 : keyIndexOf(keys, q.market);
            if (k < 0)
                return;
            const qsizetype m = collect(q);
            if (m >= 0)
                out.push_back(Candidate{q.serial, &q, k, m});
        });
        sortBySerial(out);
        return out;
    }

    void gather()
    {
        addMatch(m_part);
        QuoteTable::MarketSet mainMarkets;
        for (const QString& k : m_keys)
            mainMarkets.add(k);
        for (const Candidate& c : candidatesIn(m_quotes, mainMarkets, m_keys)) {
            // A table holds one quote per match, market and bookmaker.
            Match& m = m_matches[c.match];
            m.collected.main[c.keyIndex].append(Entry{&c.quote->book, c.quote});
            m.anyCollected = true;
        }
        if (m_numLines <= 1)
            return;

        // Ladder quotes are stored under "<key>_all"; three-way markets have none.
        QStringList ladderKeys;
        QuoteTable::MarketSet ladderMarkets;
        for (const QString& k : m_keys) {
            ladderKeys << (isOneXTwoKey(k) ? QString() : k + allSuffix);
            ladderMarkets.add(ladderKeys.last());
        }
        const std::vector<Candidate> candidates = candidatesIn(m_allQuotes, ladderMarkets, ladderKeys);
        // Positions per match and key, made when a list passes a few dozen lines.
        QHash<qsizetype, LinePositions> positions;
        for (const Candidate& c : candidates) {
            Match& m = m_matches[c.match];
            QList<LineEntries>& lines = m.collected.ladders[c.keyIndex];
            qsizetype at = -1;
            const auto lineOf = [](const LineEntries& l) { return l.line; };
            if (lines.size() < 32) {
                for (qsizetype i = 0; i < lines.size() && at < 0; ++i) {
                    if (lines.at(i).line == c.quote->line)
                        at = i;
                }
            } else {
                at = positions[c.match * m_keys.size() + c.keyIndex].find(lines, c.quote->line, lineOf);
            }
            if (at < 0) {
                lines.append(LineEntries{c.quote->line, {}});
                at = lines.size() - 1;
            }
            lines[at].entries.append(Entry{&c.quote->book, c.quote});
            m.anyCollected = true;
        }
    }

    const QuoteTable& m_quotes;
    const QuoteTable& m_allQuotes;
    const Suspensions& m_suspensions;
    const QString m_part;
    const QStringList m_keys;
    const int m_numLines;
    const QSet<QString>& m_hidden;

    bool m_gathered = false;
    QList<Match> m_matches;
    QHash<QString, qsizetype> m_matchAt; // the matches but the first, by id
    qsizetype m_match = 0;                // the match being built
    qsizetype m_key = 0;                  // its next market
    MarketStore::MatchParts m_parts;      // the parts of that match so far
    MarketStore::RowParts m_out;
};

void replaceRows(QList<MatchRow>& cache, QList<MatchRow>&& built)
{
    // After a view change the old list holds the last references to the old
    // view's markets: freeing them takes milliseconds.
    constexpr qsizetype smallList = 64;
    if (cache.size() >= smallList)
        releaseElsewhere(std::move(cache));
    cache = std::move(built);
}

// The bookmakers in column order: the user's order first, then the
// server's (or the built-in) order, then the rest by name.
QStringList rankBooks(const QStringList& books, const QStringList& allBooks, const QStringList& bookOrder)
{
    const QStringList& preference = allBooks.isEmpty() ? preferredBooks() : allBooks;
    QList<std::pair<int, QString>> ranked;
    ranked.reserve(books.size());
    for (const QString& book : books) {
        if (!allBooks.isEmpty() && !allBooks.contains(book))
            continue;
        int rank = 999;
        const qsizetype own = bookOrder.indexOf(book);
        if (own >= 0) {
            rank = int(own);
        } else {
            const qsizetype pref = preference.indexOf(book);
            if (pref >= 0)
                rank = 500 + int(pref);
        }
        ranked.append({rank, book});
    }
    std::sort(ranked.begin(), ranked.end());
    QStringList out;
    out.reserve(ranked.size());
    for (const auto& r : std::as_const(ranked))
        out.append(r.second);
    return out;
}

} // namespace

qint64 MarketStore::rowRevisionKey() const
{
    return qint64(qint32(quint32(quint64(viewRevision + dataRevision))));
}

const QList<MatchRow>& MarketStore::rows(qint64 now)
{
    if (rowKeyRevision != rowRevisionKey() || rowKeyBucket != now / bucketMs)
        rebuildRows(now);
    return rowCache;
}

void MarketStore::rebuildRows(qint64 now)
{
    replaceRows(rowCache, buildRows(now));
    rowKeyRevision = rowRevisionKey();
    rowKeyBucket = now / bucketMs;
}

bool MarketStore::sameRowView(const MarketStore& other) const
{
    return marketKey == other.marketKey && tab == other.tab && numLines == other.numLines
        && hiddenBooks == other.hiddenBooks && favourites == other.favourites
        && favouritesOnly == other.favouritesOnly && hiddenLeagues == other.hiddenLeagues
        && hiddenMatches == other.hiddenMatches && pickedLeagues == other.pickedLeagues
        && searchText == other.searchText && commonOnly == other.commonOnly;
}

QStringList MarketStore::booksOfRows(const QList<MatchRow>& list)
{
    QSet<QString> seen;
    for (const MatchRow& row : list) {
        for (const RowMarket& market : row.markets) {
            for (const RowLine& line : market.lines) {
                for (const RowQuote& q : line.quotes)
                    seen.insert(q.book);
            }
        }
    }
    return QStringList(seen.cbegin(), seen.cend());
}

QStringList MarketStore::rankRowBooks(const QStringList& books) const
{
    return rankBooks(books, allBooks, bookOrder);
}

void MarketStore::markRowsDirty(const QString& match)
{
    rowPartsDirty.insert(QuoteTable::matchPart(match));
}

void MarketStore::keepRowPartsView()
{
    const RowView view{marketKey, numLines, hiddenBooks};
    // Bookmakers that left keep their index until the parts go: a feed that
    // keeps renaming them would otherwise grow it for good.
    const bool indexFull = rowBookNames.size() > 4 * bounds::maxBooks;
    if (!(view == rowPartsView) || indexFull) {
        releaseElsewhere(std::move(rowParts));
        rowParts = {};
        rowBookIndex.clear();
        rowBookNames.clear();
        rowPartsView = view;
    }
}

void MarketStore::indexRowBooks(RowParts& parts)
{
    for (MatchParts& m : parts.matches) {
        QList<quint64> bits;
        for (const RowMarket& market : std::as_const(m.markets)) {
            for (const RowLine& line : market.lines) {
                for (const RowQuote& q : line.quotes) {
                    auto it = rowBookIndex.constFind(q.book);
                    if (it == rowBookIndex.constEnd()) {
                        it = rowBookIndex.insert(q.book, int(rowBookNames.size()));
                        rowBookNames.append(q.book);
                    }
                    const qsizetype word = *it / 64;
                    if (bits.size() <= word)
                        bits.resize(word + 1, 0);
                    bits[word] |= quint64(1) << (*it % 64);
                }
            }
        }
        m.bookBits = std::move(bits);
    }
}

struct MarketStore::RowBuild
{
    // `stepped`: for prepareRows, which brings the row parts up to date in
    // steps first; else they must be up to date already.
    RowBuild(MarketStore& s, qint64 nowMs, bool stepped);

    // Brings the store's row parts up to date in pieces of work: the parts
    // listed once, those out of date found in runs of a few dozen, then
    // each redone one match and market at a time. A write between two
    // steps sends it round again for the parts written, so it ends with
    // every part current at once. A step that ends inside a part keeps
    // copies of the tables, so that what the part has gathered stays valid
    // while frames come in.
    struct PartsPass
    {
        // The store's parts must be those of its row view (keepRowPartsView).
        PartsPass(MarketStore& s, const QStringList& keys);
        // Works until budgetNs have passed on `clock` (no bound when
        // negative), one piece at least when `progress` is set; true once
        // every part is up to date.
        bool run(MarketStore& s, const QElapsedTimer& clock, qint64 budgetNs, bool progress);
        bool finished() const { return stage == Stage::Done; }
        // Puts the suspension marks it took back into the store, for a pass
        // that is left unfinished.
        void giveBack(MarketStore& s) const { s.rowPartsDirty.unite(dirty); }

        enum class Stage { Scan, Prune, Build, Done };
        void begin(MarketStore& s);
        bool outOfDate(const MarketStore& s, const QString& part) const;
        bool gone(const MarketStore& s, const QString& part) const;

        const RowView view;
        const QStringList keys;
        const QSet<QString> hidden;
        QSet<QString> dirty; // the store's marks when the pass began its round
        qint64 dataRevision = 0; // the store's when the round began
        Stage stage = Stage::Scan;
        QList<QString> listed; // the parts of the round: to look at, then to prune
        qsizetype next = 0;
        QList<QString> toDo;
        std::optional<PartWork> work;
        // While a part is built over several steps: the tables it gathered from.
        std::optional<QuoteTable> heldQuotes;
        std::optional<QuoteTable> heldAllQuotes;
    };

    // True when the build may go on for this store's view at nowMs.
    bool carriesOn(const MarketStore& s, qint64 nowMs);
    // Takes what judging reads, once the parts are up to date.
    void beginJudging(const MarketStore& s);

    // What a row shows of a match's meta and live state, and whether the
    // tab, league, match, favourite and search filters let it through.
    struct Judged
    {
        bool shown = false;
        QString league;
        qint64 kickoff = 0;
        bool live = false;
        double progress = 0;
    };
    Judged judge(const QString& matchId);
    void addRow(const QString& matchId, const QString& home, const QString& away, const Judged& v,
                const QList<RowMarket>& markets, const QList<quint64>* books);
    // Judges matches until budgetNs have passed on `clock` (no bound when
    // negative), at least one when `progress` is set; true when none is left.
    bool judgeSome(const QElapsedTimer* clock, qint64 budgetNs, bool progress);
    // The judged rows sorted and filtered by the common columns; sets the
    // bookmaker columns and the league list.
    QList<MatchRow> finish(QStringList& rowBooks, QStringList& leagueList);

    qint64 now;
    const qint64 viewRevision;
    const QStringList keys;
    const bool jcTab;
    const bool liveTab;
    const bool todayTab;
    const bool earlyTab;
    const bool favouritesOnly;
    const bool commonOnly;
    const QString needle;
    const QSet<QString> hiddenLeagues;
    const QSet<QString> hiddenMatches;
    const QSet<QString> pickedLeagues;
    const QSet<QString> favourites;
    const QStringList allBooks;
    const QStringList bookOrder;
    std::optional<PartsPass> pass;
    bool partsReady = false;
    // Shared copies, taken when judging begins: a write to the store
    // between two steps detaches the store's container and leaves these
    // as they were.
    qint64 revisionKey = 0;
    QHash<QString, RowParts> parts;
    QHash<QString, MatchMeta> meta;
    QHash<QString, LiveState> liveStates;
    QSet<QString> closedMatches;
    QSet<QString> lotteryMatches;
    QHash<QString, int> bookIndex;
    QStringList bookNames;

    QHash<QString, RowParts>::const_iterator nextPart;
    QSet<QString>::const_iterator nextLottery;
    bool judged = false; // every match judged; the sort is left
    QSet<QString> leagues;
    QSet<QString> collectedMatches;
    QList<MatchRow> out;
    QList<double> progress;                // per row of `out`
    QList<const QList<quint64>*> bookBits; // per row of `out` (into `parts`), null for a row without quotes
    QList<quint64> shownBooks;             // the bookmakers of every row
};

MarketStore::RowBuild::RowBuild(MarketStore& s, qint64 nowMs, bool stepped)
    : now(nowMs)
    , viewRevision(s.viewRevision)
    , keys(s.marketKey.split(QLatin1Char('+')))
    , jcTab(s.tab == QLatin1String("jc"))
    , liveTab(s.tab == QLatin1String("live"))
    , todayTab(s.tab == QLatin1String("today"))
    , earlyTab(s.tab == QLatin1String("early"))
    , favouritesOnly(s.favouritesOnly)
    , commonOnly(s.commonOnly)
    , needle(s.searchText.trimmed().toLower())
    , hiddenLeagues(s.hiddenLeagues)
    , hiddenMatches(s.hiddenMatches)
    , pickedLeagues(s.pickedLeagues)
    , favourites(s.favourites)
    , allBooks(s.allBooks)
    , bookOrder(s.bookOrder)
{
    if (stepped)
        pass.emplace(s, keys);
    else
        beginJudging(s);
}

MarketStore::RowBuild::PartsPass::PartsPass(MarketStore& s, const QStringList& partKeys)
    : view{s.marketKey, s.numLines, s.hiddenBooks}
    , keys(partKeys)
    , hidden(s.hiddenBooks.cbegin(), s.hiddenBooks.cend())
{
    begin(s);
}

void MarketStore::RowBuild::PartsPass::begin(MarketStore& s)
{
    // The marks of the last round were all redone.
    dirty = std::exchange(s.rowPartsDirty, {});
    dataRevision = s.dataRevision;
    stage = Stage::Scan;
    next = 0;
    toDo.clear();
    listed = s.quotes.matchParts();
    if (view.numLines > 1) {
        // A part with ladder quotes alone is listed once, from that table.
        for (const QString& part : s.allQuotes.matchParts()) {
            if (s.quotes.partRevision(part) == 0)
                listed.append(part);
        }
    }
}

bool MarketStore::RowBuild::PartsPass::outOfDate(const MarketStore& s, const QString& part) const
{
    const auto it = s.rowParts.constFind(part);
    return it == s.rowParts.constEnd() || it->mainRevision != s.quotes.partRevision(part)
        || it->ladderRevision != (view.numLines > 1 ? s.allQuotes.partRevision(part) : 0) || dirty.contains(part);
}

bool MarketStore::RowBuild::PartsPass::gone(const MarketStore& s, const QString& part) const
{
    return s.quotes.partRevision(part) == 0 && (view.numLines <= 1 || s.allQuotes.partRevision(part) == 0);
}

bool MarketStore::RowBuild::PartsPass::run(MarketStore& s, const QElapsedTimer& clock, qint64 budgetNs,
                                           bool progress)
{
    const auto spent = [&] {
        if (progress) {
            progress = false;
            return false;
        }
        return budgetNs >= 0 && clock.nsecsElapsed() >= budgetNs;
    };
    // Lookups between two looks at the clock while listing and pruning.
    constexpr qsizetype batch = 64;
    for (;;) {
        if (stage == Stage::Scan) {
            if (spent())
                return false;
            const qsizetype end = std::min(listed.size(), next + batch);
            for (; next < end; ++next) {
                if (outOfDate(s, listed.at(next)))
                    toDo.append(listed.at(next));
            }
            if (next == listed.size()) {
                listed = s.rowParts.keys();
                next = 0;
                stage = Stage::Prune;
            }
        } else if (stage == Stage::Prune) {
            if (spent())
                return false;
            const qsizetype end = std::min(listed.size(), next + batch);
            for (; next < end; ++next) {
                if (gone(s, listed.at(next)))
                    s.rowParts.remove(listed.at(next));
            }
            if (next == listed.size()) {
                listed = {};
                next = 0;
                stage = Stage::Build;
            }
        } else if (stage == Stage::Build) {
            if (next == toDo.size()) {
                // Written meanwhile: another round for what changed.
                if (s.dataRevision != dataRevision || !s.rowPartsDirty.isEmpty()) {
                    begin(s);
                    continue;
                }
                stage = Stage::Done;
                return true;
            }
            if (!work) {
                // Redone meanwhile by a build in one piece.
                if (!outOfDate(s, toDo.at(next))) {
                    ++next;
                    continue;
                }
                work.emplace(s.quotes, s.allQuotes, s.suspensions, toDo.at(next), keys, view.numLines, hidden);
            }
            if (!work->run(spent)) {
                if (!heldQuotes) {
                    heldQuotes = s.quotes;
                    heldAllQuotes = s.allQuotes;
                }
                return false;
            }
            RowParts built = work->take();
            work.reset();
            heldQuotes.reset();
            heldAllQuotes.reset();
            // A store that took another view's parts meanwhile drops them at its next build.
            if (s.rowPartsView == view) {
                s.indexRowBooks(built);
                s.rowParts.insert(toDo.at(next), std::move(built));
            }
            ++next;
        } else {
            return true;
        }
    }
}

bool MarketStore::RowBuild::carriesOn(const MarketStore& s, qint64 nowMs)
{
    if (viewRevision != s.viewRevision || !(pass->view == RowView{s.marketKey, s.numLines, s.hiddenBooks}))
        return false;
    // The parts do not depend on the clock: only the judging starts over.
    if (!partsReady)
        now = nowMs;
    return now == nowMs;
}

void MarketStore::RowBuild::beginJudging(const MarketStore& s)
{
    revisionKey = s.rowRevisionKey();
    parts = s.rowParts;
    meta = s.meta;
    liveStates = s.liveStates;
    closedMatches = s.closedMatches;
    lotteryMatches = s.lotteryMatches;
    bookIndex = s.rowBookIndex;
    bookNames = s.rowBookNames;
    nextPart = parts.constBegin();
    nextLottery = lotteryMatches.constBegin();
    partsReady = true;
}

bool MarketStore::refreshRowParts(const QStringList& keys, qint64 budgetNs)
{
    QElapsedTimer clock;
    clock.start();
    // A stepped build holds the suspension marks it took until it is done.
    if (rowBuild && rowBuild->pass)
        rowPartsDirty.unite(rowBuild->pass->dirty);
    keepRowPartsView();
    RowBuild::PartsPass pass(*this, keys);
    const bool done = pass.run(*this, clock, budgetNs, false);
    if (!done)
        pass.giveBack(*this);
    return done;
}

MarketStore::RowBuild::Judged MarketStore::RowBuild::judge(const QString& matchId)
{
    Judged v;
    if (closedMatches.contains(matchId))
        return v;
    const auto metaIt = meta.constFind(matchId);
    v.kickoff = metaIt == meta.constEnd() ? 0 : metaIt->kickoff;
    v.league = metaIt == meta.constEnd() || metaIt->league.isEmpty() ? otherLeague : metaIt->league;
    const auto stateIt = liveStates.constFind(matchId);
    if (stateIt != liveStates.constEnd()) {
        const int period = livePeriod(*stateIt);
        v.live = period >= 1 && period <= 4;
        // A second half left without updates for ten minutes past the
        // 110th minute has ended without the feed saying so.
        const qint64 age = now - stateIt->stamp;
        if (period == 3 && double(age) / 60000.0 + stateIt->minute >= 110 && age >= 600000)
            return v;
        if (v.live)
            v.progress = liveProgress(*stateIt, now);
    }
    const int days = v.kickoff > 0 ? dayDiff(v.kickoff, now) : 0;
    if ((jcTab && !lotteryMatches.contains(matchId)) || (liveTab && !v.live) || (todayTab && (v.live || days > 0))
        || (earlyTab && (v.live || days < 1)))
        return v;
    // Listed for the league picker even when filtered out below.
    leagues.insert(v.league);
    if (hiddenLeagues.contains(v.league) || hiddenMatches.contains(matchId)
        || (!pickedLeagues.isEmpty() && !pickedLeagues.contains(v.league))
        || (favouritesOnly && !favourites.contains(matchId)))
        return v;
    v.shown = needle.isEmpty() || matchId.toLower().contains(needle) || v.league.toLower().contains(needle);
    return v;
}

void MarketStore::RowBuild::addRow(const QString& matchId, const QString& home, const QString& away,
                                   const Judged& v, const QList<RowMarket>& markets,
                                   const QList<quint64>* books)
{
    MatchRow row;
    row.matchId = matchId;
    row.league = v.league;
    row.home = home;
    row.away = away;
    row.kickoff = v.kickoff;
    row.live = v.live;
    row.markets = markets;
    if (row.markets.isEmpty()) {
        // A lottery match without quotes still gets its row.
        RowLine empty;
        empty.main = true;
        row.markets.append(RowMarket{keys.first(), {empty}});
    }
    out.append(std::move(row));
    progress.append(v.progress);
    bookBits.append(books);
    if (books) {
        if (shownBooks.size() < books->size())
            shownBooks.resize(books->size(), 0);
        for (qsizetype w = 0; w < books->size(); ++w)
            shownBooks[w] |= books->at(w);
    }
}

bool MarketStore::RowBuild::judgeSome(const QElapsedTimer* clock, qint64 budgetNs, bool progress)
{
    const auto spent = [&] {
        if (progress) {
            progress = false;
            return false;
        }
        return budgetNs >= 0 && clock->nsecsElapsed() >= budgetNs;
    };
    for (; nextPart != parts.constEnd(); ++nextPart) {
        if (spent())
            return false;
        for (const MatchParts& m : nextPart->matches) {
            if (!m.collected)
                continue;
            collectedMatches.insert(m.matchId);
            const Judged v = judge(m.matchId);
            if (!v.shown || (!jcTab && (!m.anyVisible || m.markets.isEmpty())))
                continue;
            addRow(m.matchId, m.home, m.away, v, m.markets, &m.bookBits);
        }
    }
    if (!jcTab)
        return true;
    // Every lottery match gets a row, with or without quotes.
    for (; nextLottery != lotteryMatches.constEnd(); ++nextLottery) {
        const QString& m = *nextLottery;
        if (collectedMatches.contains(m))
            continue;
        if (spent())
            return false;
        const Judged v = judge(m);
        if (v.shown)
            addRow(m, homeTeam(m), awayTeam(m), v, {}, nullptr);
    }
    return true;
}

QList<MatchRow> MarketStore::RowBuild::finish(QStringList& rowBooks, QStringList& leagueList)
{
    std::vector<qsizetype> order(size_t(out.size()));
    for (qsizetype i = 0; i < out.size(); ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype ia, qsizetype ib) {
        const MatchRow& a = out.at(ia);
        const MatchRow& b = out.at(ib);
        if (a.live != b.live)
            return a.live;
        if (a.live && progress.at(ia) != progress.at(ib))
            return progress.at(ia) > progress.at(ib);
        if (a.kickoff != b.kickoff)
            return a.kickoff < b.kickoff;
        if (a.league != b.league)
            return a.league < b.league;
        return a.matchId < b.matchId;
    });

    leagueList = QStringList(leagues.cbegin(), leagues.cend());
    std::sort(leagueList.begin(), leagueList.end());
    QStringList shownNames;
    for (qsizetype w = 0; w < shownBooks.size(); ++w) {
        for (int b = 0; b < 64; ++b) {
            if (shownBooks.at(w) & (quint64(1) << b))
                shownNames.append(bookNames.at(w * 64 + b));
        }
    }
    rowBooks = rankBooks(shownNames, allBooks, bookOrder);

    // The common-only filter: a match counts as quoted by a bookmaker when
    // any of its shown lines, in any market of the selection, holds that
    // bookmaker's quote; it must be quoted by every column.
    QList<quint64> columnBits;
    if (commonOnly) {
        columnBits.resize(shownBooks.size(), 0);
        for (const QString& book : std::as_const(rowBooks)) {
            const int i = bookIndex.value(book);
            columnBits[i / 64] |= quint64(1) << (i % 64);
        }
    }
    auto quotesEveryColumn = [&columnBits](const QList<quint64>* books) {
        for (qsizetype w = 0; w < columnBits.size(); ++w) {
            const quint64 quoted = books && w < books->size() ? books->at(w) : 0;
            if (columnBits.at(w) & ~quoted)
                return false;
        }
        return true;
    };
    QList<MatchRow> sorted;
    sorted.reserve(out.size());
    for (const qsizetype i : order) {
        if (quotesEveryColumn(bookBits.at(i)))
            sorted.append(std::move(out[i]));
    }
    return sorted;
}

void MarketStore::RowBuildRelease::operator()(RowBuild* build) const
{
    // Its copies may hold the last references to a replaced view's row
    // parts or a replaced market's tables: freeing them takes milliseconds.
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool)
        pool->start([build] { delete build; });
    else
        delete build;
}

MarketStore::RowParts MarketStore::rowPartsFrom(const MarketStore& tables, const QString& part) const
{
    const QSet<QString> hidden(hiddenBooks.cbegin(), hiddenBooks.cend());
    return buildRowParts(tables, part, marketKey.split(QLatin1Char('+')), hidden);
}

void MarketStore::adoptRowParts(const QString& part, RowParts&& parts)
{
    keepRowPartsView();
    parts.mainRevision = quotes.partRevision(part);
    parts.ladderRevision = numLines > 1 ? allQuotes.partRevision(part) : 0;
    indexRowBooks(parts);
    rowParts.insert(part, std::move(parts));
    rowPartsDirty.remove(part);
}

void MarketStore::copyRowView(const MarketStore& from)
{
    marketKey = from.marketKey;
    tab = from.tab;
    numLines = from.numLines;
    hiddenBooks = from.hiddenBooks;
    favourites = from.favourites;
    favouritesOnly = from.favouritesOnly;
    hiddenLeagues = from.hiddenLeagues;
    hiddenMatches = from.hiddenMatches;
    pickedLeagues = from.pickedLeagues;
    searchText = from.searchText;
    commonOnly = from.commonOnly;
    allBooks = from.allBooks;
    bookOrder = from.bookOrder;
}

bool MarketStore::prepareRows(qint64 now, qint64 budgetNs)
{
    const auto dropBuild = [this] {
        if (rowBuild && rowBuild->pass && !rowBuild->pass->finished())
            rowBuild->pass->giveBack(*this);
        rowBuild.reset();
    };
    if (rowKeyRevision == rowRevisionKey() && rowKeyBucket == now / bucketMs) {
        dropBuild();
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    if (rowBuild && !rowBuild->carriesOn(*this, now))
        dropBuild();
    // Each call moves the build on by one piece of work at least.
    bool progress = true;
    if (!rowBuild) {
        keepRowPartsView();
        rowBuild.reset(new RowBuild(*this, now, true));
    }
    if (!rowBuild->partsReady) {
        if (!rowBuild->pass->run(*this, clock, budgetNs, progress))
            return false;
        rowBuild->beginJudging(*this);
        progress = false;
    }
    if (!rowBuild->judged) {
        if (!rowBuild->judgeSome(&clock, budgetNs, progress))
            return false;
        rowBuild->judged = true;
        // The sort waits for a call of its own after one spent on judging.
        if (budgetNs >= 0 && clock.nsecsElapsed() >= budgetNs)
            return false;
    }
    replaceRows(rowCache, rowBuild->finish(rowBooks, leagueList));
    rowKeyRevision = rowBuild->revisionKey;
    rowKeyBucket = now / bucketMs;
    rowBuild.reset();
    return true;
}

MarketStore::RowParts MarketStore::buildRowParts(const MarketStore& tables, const QString& part,
                                                 const QStringList& keys, const QSet<QString>& hidden) const
{
    PartWork work(tables.quotes, tables.allQuotes, suspensions, part, keys, numLines, hidden);
    work.run([] { return false; });
    return work.take();
}

QList<MatchRow> MarketStore::buildRows(qint64 now)
{
    refreshRowParts(marketKey.split(QLatin1Char('+')), -1);
    RowBuild build(*this, now, false);
    build.judgeSome(nullptr, -1, false);
    return build.finish(rowBooks, leagueList);
}

bool MarketStore::isVisibleInView(const QString& matchId) const
{
    const MatchMeta m = meta.value(matchId);
    const QString league = m.league.isEmpty() ? otherLeague : m.league;
    if (hiddenLeagues.contains(league) || hiddenMatches.contains(matchId)
        || (!pickedLeagues.isEmpty() && !pickedLeagues.contains(league)))
        return false;
    const int d = m.kickoff > 0 ? dayDiff(m.kickoff, nowMs()) : 0;
    if (tab == QLatin1String("jc"))
        return lotteryMatches.contains(matchId);
    if (tab == QLatin1String("today"))
        return d <= 0;
    if (tab == QLatin1String("early"))
        return d > 0;
    return true;
}

bool MarketStore::inScope(const QString& scope, const QString& matchId) const
{
    const bool running = liveStates.contains(matchId);
    const qint64 kickoff = meta.value(matchId).kickoff;
    const int d = kickoff > 0 ? dayDiff(kickoff, nowMs()) : 0;
    if (scope == QLatin1String("live"))
        return running;
    if (scope == QLatin1String("today"))
        return !running && d <= 0;
    if (scope == QLatin1String("early"))
        return !running && d >= 1;
    if (scope == QLatin1String("jc"))
        return lotteryMatches.contains(matchId);
    return true;
}

QString MarketStore::goalScorer(const GoalEvent& goal) const
{
    const auto it = events.constFind(goal.match);
    if (it == events.constEnd())
        return {};
    for (auto e = it->crbegin(); e != it->crend(); ++e) {
        if ((e->kind == 1 || e->kind == 7 || e->kind == 8) && e->side == goal.side) {
            // Penalty and own-goal marks come as a bracketed note, ASCII or full-width.
            static const QRegularExpression note(QStringLiteral("\\s*[（(].*$"));
            QString text = e->text;
            return text.remove(note);
        }
    }
    return {};
}

bool MarketStore::wantsGoalAlert(const QString& matchId) const
{
    if (favouritesOnly && !favourites.contains(matchId))
        return false;
    if (!isVisibleInView(matchId))
        return false;
    return alertCard || alertSound;
}

} // namespace lumo
