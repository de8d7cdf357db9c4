/*
 * Serves an odds grid, matches by bookmaker, to a Qt view and rebuilds it in short timed slices so
 * the event loop keeps running. refresh() starts a build; rebuildSlice() takes the store's rows,
 * turns matches into GridRows through a per-match cache, runs the commitPrep hook if there is one,
 * and hands the result to finishBuild(). Until the commit the view reads rows, books and combo of
 * the last one, while the next layout waits in building. commitBuild() then inserts, removes and
 * updates rows, or resets the model when the columns changed or too much moved.
 */
#include "ui/main/markettablemodel.h"

#include "market/leaguenames.h"
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "market/profilescope.h"
#include "market/releaseelsewhere.h"
#include "ui/common/theme.h"
#include "ui/main/namecolor.h"

#include <QBrush>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QVarLengthArray>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace lumo {

namespace {

// Combo mode adds a seventh, the market label, between teams and line.
constexpr int fixedColumns = 6; // ordinal, league, time, teams, line, best
constexpr int rowHeight = 40;
constexpr int threeWayHeight = 58;
// A move is fresh while its age is below this, so at exactly 5000 ms it no longer shows.
constexpr qint64 moveFreshMs = 5000;

// Live counts come as doubles; halves round away from zero, nonsense is 0.
int roundCount(double v)
{
    if (!std::isfinite(v))
        return 0;
    const double r = std::round(v);
    // Clamped before the cast, because converting a double outside the int range is undefined.
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

// A list shorter than expected reads as zeros, so callers need not check how many counts arrived.
int valueAt(const QList<double>& values, qsizetype i)
{
    return i < values.size() ? roundCount(values.at(i)) : 0;
}

qint8 signOf(int v)
{
    return v > 0 ? qint8(1) : (v < 0 ? qint8(-1) : qint8(0));
}

// Freeing a grid of a few thousand rows, or the last reference to an old
// display-row list with its quotes, takes longer than a slice; small lists
// go at once.
template <typename T>
void releaseLarge(QList<T>&& old)
{
    // Both branches leave the caller's list given up; callers that go on using theirs assign or
    // reset it afterwards.
    constexpr qsizetype smallList = 64;
    if (old.size() >= smallList)
        releaseElsewhere(std::move(old));
    else
        old = {};
}

} // namespace

// An unknown key comes back as its own label, so a new market still shows something.
QString marketLabel(const QString& key)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("ah"), QStringLiteral("让球")},
        {QStringLiteral("ou"), QStringLiteral("大小球")},
        {QStringLiteral("1x2"), QStringLiteral("胜平负")},
        {QStringLiteral("hh"), QStringLiteral("让球胜平负")},
        {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
        {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
        {QStringLiteral("1x2_ht"), QStringLiteral("半场胜平负")},
    };
    return labels.value(key, key);
}

MarketTableModel::MarketTableModel(MarketStore* store, QObject* parent)
    : QAbstractTableModel(parent)
    , store(store)
{
    // A zero interval fires once the queued events are handled, so input and painting get their
    // turn between slices.
    sliceTimer.setInterval(0);
    sliceTimer.setSingleShot(false);
    connect(&sliceTimer, &QTimer::timeout, this, &MarketTableModel::rebuildSlice);
}

MarketTableModel::~MarketTableModel() = default;

int MarketTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(rows.size());
}

int MarketTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(books.size()) + fixedColumns + (combo ? 1 : 0);
}

// The same sum as columnCount(), but for a layout that may not be committed yet; commitBuild()
// compares the two to see if the grid keeps its shape.
int MarketTableModel::columnsFor(const Columns& c)
{
    return int(c.books.size()) + fixedColumns + (c.combo ? 1 : 0);
}

// Maps a view column to a fixed numbering in which 4 is the market label, 5 the line and 6 the
// best prices, with the books after them. Without combo the label column is absent, so view column
// 4 becomes 5 and view column 5 becomes 6. Code that picks a cell by meaning should use this
// number, not the view's.
int MarketTableModel::normalisedColumn(int column) const
{
    if (column < 4)
        return column;
    return combo ? column : column + 1;
}

// The pointer leads into rows, so it must not be kept past the next commit.
const GridRow* MarketTableModel::rowPtr(int row) const
{
    if (row < 0 || row >= rows.size())
        return nullptr;
    return &rows.at(row);
}

QVariant MarketTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount())
        return {};
    const GridRow* r = rowPtr(index.row());
    if (!r)
        return {};
    const int c = index.column();
    const int n = normalisedColumn(c);

    switch (role) {
    case Qt::DisplayRole:
        if (c <= 3) {
            // Only the first row of a match carries a positive groupSize; the first four columns
            // stay blank on the rows below it, which its span covers.
            if (r->groupSize <= 0)
                return {};
            switch (c) {
            case 0:
                return r->ordinal;
            case 1:
                return r->leagueShort;
            case 2:
                return r->timeText;
            default:
                return QString(r->teams.home + QStringLiteral(" v ") + r->teams.away);
            }
        }
        if (n == 4)
            return r->marketLabel;
        if (n == 5)
            return r->lineText;
        if (n == 6)
            return r->bestPrices;
        {
            // From here n is a book column, and its offset from firstBookColumn is the index into
            // the row's cells.
            const qsizetype cell = n - firstBookColumn;
            if (cell >= r->cells.size())
                return {};
            const GridCell& g = r->cells.at(cell);
            if (g.suspended)
                return QStringLiteral("封");
            return g.texts.join(QLatin1Char(' '));
        }
    // Offered only where the short league name hides something of the full one.
    case Qt::ToolTipRole:
        // A tool tip that looks like markup is shown as rich text: a league
        // name from the feed goes out escaped.
        if (c == 1 && r->league != r->leagueShort)
            return Qt::convertFromPlainText(r->league, Qt::WhiteSpaceNoWrap);
        return {};
    case Qt::TextAlignmentRole:
        if (c == 3)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::BackgroundRole:
        return QBrush(cellBackground(*r, n));
    case Qt::ForegroundRole: {
        const Theme& t = currentTheme();
        if (c == 0)
            return QBrush(t.textMuted);
        if (c == 1)
            return QBrush(QColor(Qt::white));
        if (c == 2)
            return QBrush(r->state == 1 ? t.red : t.text);
        if (n == 5) {
            const QColor line = lineTextColour(*r);
            // A three-way row has no line colour; an empty variant leaves the view its default.
            return line.isValid() ? QVariant(QBrush(line)) : QVariant();
        }
        if (n == 6)
            return QBrush(t.bestText);
        return QBrush(t.text);
    }
    default:
        return {};
    }
}

QColor MarketTableModel::cellBackground(const GridRow& row, int n)
{
    // The colour comes from the full league name, not the short one that is displayed.
    if (n == 1)
        return colorForName(row.league);
    const Theme& t = currentTheme();
    if (n == 6)
        return t.bestBg;
    // Stripes by match, not by row, so a match's lines read as one block.
    return row.ordinal % 2 != 0 ? t.base : t.rowAlt;
}

QColor MarketTableModel::lineTextColour(const GridRow& row)
{
    // An invalid colour tells data() that this row has no line to paint.
    if (row.oneXTwo)
        return {};
    const Theme& t = currentTheme();
    return row.mainLine ? t.mainLineText : t.otherLineText;
}

QVariant MarketTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const int n = normalisedColumn(section);
    switch (role) {
    case Qt::DisplayRole:
        switch (n) {
        case 0:
            return QStringLiteral("序号");
        case 1:
            return QStringLiteral("赛事");
        case 2:
            return QStringLiteral("时间");
        case 3:
            return QStringLiteral("球队");
        case 4:
            return QStringLiteral("类型");
        case 5:
            // Three-way markets have no line, so a view of them alone leaves this heading blank.
            return oneXTwoView ? QString() : QStringLiteral("盘口");
        case 6:
            return QStringLiteral("最佳");
        default: {
            // A book without a label of its own is headed by its key.
            const QString book = books.value(n - firstBookColumn);
            return store ? store->bookLabels.value(book, book) : book;
        }
        }
    case Qt::BackgroundRole:
        return QBrush(n == 6 ? currentTheme().bestHeaderBg : currentTheme().alternate);
    case Qt::ForegroundRole:
        return QBrush(currentTheme().text);
    default:
        return {};
    }
}

void MarketTableModel::refresh(qint64 nowMs)
{
    ProfileScope prof("refresh");
    if (!store)
        return;
    // One running build may be dropped between two commits; a further request only leaves its time
    // here and waits for the commit. Without this limit, requests arriving faster than a build
    // takes would restart it again and again and the grid would never change. A later request
    // overwrites the waiting time, so a burst costs one extra build.
    if (pending && abandonedSinceCommit) {
        deferredNow = nowMs;
        return;
    }
    // Set when this call throws away a running build, which uses up the one restart allowed before
    // the next commit.
    abandonedSinceCommit = pending.has_value();
    now = nowMs;
    // Written to building, not to the live members: the view still draws the old rows and needs
    // the old column layout until the commit.
    building.combo = store->marketKey.contains(QLatin1Char('+'));
    building.oneXTwoView = !building.combo && isOneXTwoKey(store->marketKey);

    if (pending) {
        releaseLarge(std::move(*pending));
        pending.reset();
    }
    releaseLarge(std::move(source));
    source = {};
    // The store's rows come first: a new view or a new market makes it
    // collect every match again, which the slices spread like the rows.
    preparing = true;
    // The slices' progress is reset as one set. A cursor or change list left from a dropped build
    // would not fit the new rows.
    nextMatch = 0;
    prepCursor = 0;
    prepDone = false;
    rowChanged.clear();
    // An engaged but empty list is what marks a build as running.
    pending.emplace();
    sliceTimer.start(0);
    // The first slice runs inside this call, so a small view can be committed before refresh()
    // returns, with its model signals already sent.
    rebuildSlice();
}

// Returns false while the store still needs time; the next slice asks again. Once true, the source
// list, the book columns and the cache key are fixed for the rest of the build.
bool MarketTableModel::takeSource(const QElapsedTimer& watch, qint64 budgetNs)
{
    // The store gets only what is left of the slice, never a negative budget.
    if (!store->prepareRows(now, std::max<qint64>(0, budgetNs - watch.nsecsElapsed())))
        return false;
    preparing = false;
    // The rows as their build found the market: rows() would build them
    // again in one piece when a frame came in between its steps.
    source = store->rowCache;
    building.books = store->rowBooks;
    // Book to cell index, so that appendMatchRows() can place a quote without searching the
    // columns.
    building.columnOf.clear();
    for (qsizetype i = 0; i < building.books.size(); ++i)
        building.columnOf.insert(building.books.at(i), int(i));
    // Needs building.books from above, since the columns are part of the key.
    checkCacheKey();
    // Blocks used in this build are stamped with the new number; finishBuild() drops those still
    // holding an older one.
    ++buildGeneration;
    return true;
}

// One timer tick of work, resumed from the members the last tick left: first preparing, then
// nextMatch, then prepCursor and prepDone. Returning early with pending still set means the timer
// calls again.
void MarketTableModel::rebuildSlice()
{
    if (!pending) {
        sliceTimer.stop();
        return;
    }
    QElapsedTimer watch;
    watch.start();
    const qint64 budgetNs = qint64(sliceBudgetMs) * 1000000;
    if (preparing) {
        if (!takeSource(watch, budgetNs))
            return;
        if (source.isEmpty()) {
            // An empty view commits at once.
            pending.reset();
            // The timer stops and pending is cleared before finishBuild(), because that may start
            // a deferred refresh, which sets both again.
            sliceTimer.stop();
            finishBuild({});
            return;
        }
        if (watch.nsecsElapsed() >= budgetNs)
            return;
    }
    // Taken before the loop: tells a slice that built rows from one that came only for the
    // preparation and still has its whole budget.
    const bool matchesLeft = nextMatch < source.size();
    QList<GridRow> built = std::move(*pending);
    // The budget is checked after a match, not before, so each slice moves on by at least one
    // match however small the budget is.
    while (nextMatch < source.size()) {
        const qsizetype first = built.size();
        appendCachedRows(built, source.at(nextMatch), int(nextMatch));
        // Rows are compared with the committed ones by match and offset within the match, not by
        // grid row. A match that slid from row 10 to row 14 because others came in above it is
        // thus not marked for its position alone, though a changed ordinal still marks it.
        const auto old = first < built.size() ? committedBlocks.constFind(built.at(first).matchId)
                                              : committedBlocks.constEnd();
        for (qsizetype at = first; at < built.size(); ++at) {
            const qsizetype offset = at - first;
            // One entry is pushed per built row; commitBuild() relies on the two lists having
            // equal length. A line beyond the old block, such as the third of a match that had
            // two, counts as changed throughout.
            rowChanged.push_back(old != committedBlocks.constEnd() && offset < old->count
                                     ? changedColumns(built.at(at), rows.at(old->first + offset))
                                     : wholeRow(building));
        }
        ++nextMatch;
        if (watch.nsecsElapsed() >= budgetNs)
            break;
    }
    *pending = std::move(built);

    if (nextMatch >= source.size()) {
        if (commitPrep && !prepDone) {
            // The work ahead takes what the slices leave; the commit follows
            // in the same slice only while time is left.
            if (matchesLeft && watch.nsecsElapsed() >= budgetNs)
                return;
            // New columns reset the grid: every cell on screen is painted anew.
            static const std::vector<ChangedColumns> allChanged;
            const bool sameColumns = columnsFor(building) == committedColumns && building.combo == combo;
            const auto& changed =
                sameColumns && rowChanged.size() == size_t(pending->size()) ? rowChanged : allChanged;
            // prepCursor goes in as a variable so that the hook can carry on in the next slice
            // from where it stopped.
            prepDone = commitPrep(*pending, changed, int(building.books.size()), building.combo, prepCursor,
                                  std::max<qint64>(0, budgetNs - watch.nsecsElapsed()));
            // With the preparation done but the time used up, the commit waits for the next tick.
            // prepDone then skips this block, so the hook is not run twice.
            if (!prepDone || (budgetNs > 0 && watch.nsecsElapsed() >= budgetNs))
                return;
        }
        QList<GridRow> done = std::move(*pending);
        // Cleared before the commit, so a refresh started from finishBuild() does not take this
        // finished build for a running one.
        pending.reset();
        sliceTimer.stop();
        // Built: the store is free to drop the list.
        releaseLarge(std::move(source));
        source = {};
        finishBuild(std::move(done));
    }
}

void MarketTableModel::finishBuild(QList<GridRow> rowsBuilt)
{
    // Matches this build did not show leave the cache.
    blockCache.removeIf([this](const auto& entry) { return entry.value().generation != buildGeneration; });
    commitBuild(std::move(rowsBuilt));
    abandonedSinceCommit = false;
    if (deferredNow) {
        const qint64 next = *deferredNow;
        // Emptied before the call: refresh() can finish a small build at once and come back here,
        // and a time still set would start it over without end.
        deferredNow.reset();
        refresh(next);
    }
}

// What the cached rows depend on besides the match itself. If the columns, the view revision or a
// price format differ, the whole cache goes, as its cells would be in the wrong place or the wrong
// format.
void MarketTableModel::checkCacheKey()
{
    CacheKey key{building.books, store->viewRevision, store->lowSpec, store->oddsFormat, store->bookFormats};
    if (key == cacheKey)
        return;
    cacheKey = std::move(key);
    releaseElsewhere(std::move(blockCache));
    blockCache = {};
}

// Builds the part that a match's rows share, which appendMatchRows() copies into each of them. A
// live state wins over the kickoff time; with neither, state and time text keep their defaults.
GridRow MarketTableModel::matchBase(const MatchRow& m, int index, const QString* kickoffText) const
{
    GridRow base;
    base.matchId = m.matchId;
    base.league = m.league;
    base.leagueShort = leagueShortNameCached(m.league);
    base.ordinal = index + 1;
    base.teams.home = m.home;
    base.teams.away = m.away;

    const auto live = store->liveStates.constFind(m.matchId);
    if (live != store->liveStates.constEnd()) {
        const QList<double>& v = live->values;
        // 1 is live and 2 is waiting for kickoff; data(), isLiveAt() and the kickoff text cache
        // test these numbers.
        base.state = 1;
        base.timeText = live->minuteText(now);
        base.scoreText = QStringLiteral("%1:%2").arg(valueAt(v, 0)).arg(valueAt(v, 1));
        base.teams.homeRed = valueAt(v, 3);
        base.teams.awayRed = valueAt(v, 4);
        base.teams.homeYellow = valueAt(v, 5);
        base.teams.awayYellow = valueAt(v, 6);
        base.teams.homeCorners = valueAt(v, 7);
        base.teams.awayCorners = valueAt(v, 8);
        base.teams.hasLive = true;
    } else if (m.kickoff > 0) {
        base.state = 2;
        // The caller passes the text it kept for the same kickoff, which saves a date conversion
        // per match and build.
        base.timeText = kickoffText ? *kickoffText
                                    : QDateTime::fromSecsSinceEpoch(m.kickoff).toLocalTime().toString(
                                          QStringLiteral("MM-dd\nHH:mm"));
    }
    return base;
}

// Reuses a match's rows if its markets, names and kickoff are unchanged and no move mark has run
// out. Ordinal, clock, score and team counts change far more often than prices, so those are
// patched into the cached rows instead of forcing a rebuild.
void MarketTableModel::appendCachedRows(QList<GridRow>& out, const MatchRow& m, int index)
{
    CachedBlock& c = blockCache[m.matchId];
    // Sharing the same list data stands in for comparing the quotes one by one. It holds because
    // the block keeps its own reference, so that data cannot be freed and its address reused. A
    // clock set back before builtAt also forces a rebuild.
    const bool same = c.markets.isSharedWith(m.markets) && c.league == m.league && c.home == m.home
        && c.away == m.away && c.kickoff == m.kickoff && now >= c.builtAt && now < c.freshUntil;
    const bool sameKickoff = !c.rows.isEmpty() && c.kickoff == m.kickoff && !c.kickoffText.isEmpty();
    GridRow base = matchBase(m, index, sameKickoff ? &c.kickoffText : nullptr);
    // Stamped for hits and misses alike, or finishBuild() would drop a block that is in use.
    c.generation = buildGeneration;
    if (same) {
        const GridRow& had = c.rows.constFirst();
        // Checked first, because writing to the cached rows detaches them from the copies the grid
        // still holds.
        if (had.ordinal != base.ordinal || had.state != base.state || had.timeText != base.timeText
            || had.scoreText != base.scoreText || !(had.teams == base.teams)) {
            for (GridRow& row : c.rows) {
                row.ordinal = base.ordinal;
                row.state = base.state;
                row.timeText = base.timeText;
                row.scoreText = base.scoreText;
                row.teams = base.teams;
            }
        }
        out.append(c.rows);
        return;
    }
    const qsizetype first = out.size();
    // Starts at the far end; appendMatchRows() pulls it down to the moment the first fresh move
    // expires. Without such a move the rows do not age.
    qint64 fresh = std::numeric_limits<qint64>::max();
    appendMatchRows(out, m, base, fresh);
    c.markets = m.markets;
    c.league = m.league;
    c.home = m.home;
    c.away = m.away;
    c.kickoff = m.kickoff;
    // Only a kickoff time is kept; a live match's minute text must not be reused as one.
    if (base.state == 2)
        c.kickoffText = base.timeText;
    c.builtAt = now;
    c.freshUntil = fresh;
    // Taken after the rows are complete, so the cached first row already has its groupSize.
    c.rows = out.mid(first);
}

void MarketTableModel::appendMatchRows(QList<GridRow>& out, const MatchRow& m, const GridRow& base,
                                       qint64& fresh) const
{
    const QStringList& columns = building.books;
    const qsizetype first = out.size();
    for (const RowMarket& g : m.markets) {
        const bool threeWay = isOneXTwoKey(g.key);
        // Prices per quote: three for three-way markets and for keys starting with hh, otherwise
        // two.
        const qsizetype p = threeWay || g.key.startsWith(QLatin1String("hh")) ? 3 : 2;
        const QString label = marketLabel(g.key);
        for (qsizetype li = 0; li < g.lines.size(); ++li) {
            const RowLine& l = g.lines.at(li);
            GridRow row = base;
            row.marketKey = g.key;
            row.marketLabel = label;
            row.oneXTwo = threeWay;
            row.lineText = threeWay ? QString() : lineText(l.line);
            row.mainLine = l.main;
            row.height = threeWay ? threeWayHeight : rowHeight;

            QString bestText;
            for (qsizetype k = 0; k < std::min(p, l.best.size()); ++k) {
                // Prices of zero or less count as missing and are left out of the text.
                if (l.best.at(k) > 0)
                    bestText += store->priceText(g.key, l.best.at(k), QString()) + QLatin1Char(' ');
            }
            row.bestPrices = bestText.trimmed();

            // With a single quote on the line there is nothing to be best against, so no cell is
            // marked.
            const bool shared = l.quotes.size() > 1;
            // The line's quotes by column, placed in one pass over the line.
            QVarLengthArray<const RowQuote*, 64> byColumn(columns.size(), nullptr);
            for (const RowQuote& rq : l.quotes) {
                // A book without a column is skipped; if a book appears twice on a line, the later
                // quote wins. The pointers lead into l.quotes, which stays untouched while they
                // are used.
                const int c = building.columnOf.value(rq.book, -1);
                if (c >= 0)
                    byColumn[c] = &rq;
            }
            row.cells.reserve(columns.size());
            for (qsizetype column = 0; column < columns.size(); ++column) {
                const QString& book = columns.at(column);
                GridCell cell;
                const RowQuote* q = byColumn[column];
                if (!q) {
                    // Once per market: the later lines of a suspended book stay empty.
                    if (li == 0)
                        cell.suspended = store->isSuspended(m.matchId, book);
                    row.cells.append(std::move(cell));
                    continue;
                }
                // Low-def mode draws no move bands.
                const qint64 age = store->lowSpec ? moveFreshMs : now - q->changedAt;
                // A move at 10000 seen at 12000 has age 2000 and shows until 15000, so fresh drops
                // to 15000 and a build from then on makes these rows again without the mark.
                // Quotes with only zero moves set no limit.
                if (age < moveFreshMs && std::any_of(q->moves.cbegin(), q->moves.cend(), [](auto d) { return d != 0; }))
                    fresh = std::min(fresh, q->changedAt + moveFreshMs);
                // A quote on another line cannot be compared with this line's best price.
                const bool sameLine = threeWay || q->line == l.line;
                cell.texts.reserve(p);
                cell.dirs.reserve(p);
                cell.best.reserve(p);
                for (qsizetype k = 0; k < p; ++k) {
                    // Missing prices are padded, so texts, dirs and best keep p entries each and
                    // share one index.
                    if (k >= q->prices.size()) {
                        cell.texts.append(QString());
                        cell.dirs.append(0);
                        cell.best.append(false);
                        continue;
                    }
                    const double price = q->prices.at(k);
                    cell.texts.append(store->priceText(g.key, price, q->book));
                    cell.dirs.append(age < moveFreshMs && k < q->moves.size() ? signOf(q->moves.at(k)) : qint8(0));
                    cell.best.append(sameLine && shared && k < l.best.size() && l.best.at(k) > 0
                                     && price == l.best.at(k));
                }
                // The cell carries its own line only where it differs from the row's.
                if (!threeWay && q->line != l.line)
                    cell.lineText = lineText(q->line);
                row.cells.append(std::move(cell));
            }
            out.append(std::move(row));
        }
    }
    // Set on the first row alone: data() and spanAt() read it as the match's span, and blocksOf()
    // steps from match to match by it. A match without lines adds no row and gets none.
    if (out.size() > first)
        out[first].groupSize = int(out.size() - first);
}

// Normalised columns from 0 to the last book; with no books it ends just before the first book
// column.
MarketTableModel::ChangedColumns MarketTableModel::wholeRow(const Columns& c)
{
    return {0, qint16(firstBookColumn + c.books.size() - 1)};
}

// Compares two versions of a row and returns one range of normalised columns that covers the
// differences. A new time and a new cell in the third book give everything from column 2 to that
// book, including unchanged cells between them.
MarketTableModel::ChangedColumns MarketTableModel::changedColumns(const GridRow& now, const GridRow& was) const
{
    // What every cell of the row shows: its stripe, its height, its span.
    if (now.matchId != was.matchId || now.ordinal != was.ordinal || now.groupSize != was.groupSize
        || now.height != was.height || now.cells.size() != was.cells.size())
        return wholeRow(building);
    // Starts as an impossible range that the first mark() replaces; if last is still -1 at the
    // end, nothing differed.
    ChangedColumns c{std::numeric_limits<qint16>::max(), -1};
    const auto mark = [&c](int column) {
        c.first = std::min(c.first, qint16(column));
        c.last = std::max(c.last, qint16(column));
    };
    // The score has no column of its own, so its change is booked on the league column.
    if (now.league != was.league || now.leagueShort != was.leagueShort || now.scoreText != was.scoreText)
        mark(1);
    if (now.state != was.state || now.timeText != was.timeText)
        mark(2);
    if (!(now.teams == was.teams))
        mark(3);
    // Outside combo mode there is no label column to repaint.
    if (building.combo && (now.marketKey != was.marketKey || now.marketLabel != was.marketLabel))
        mark(4);
    if (now.lineText != was.lineText || now.mainLine != was.mainLine || now.oneXTwo != was.oneXTwo)
        mark(5);
    if (now.bestPrices != was.bestPrices)
        mark(6);
    for (qsizetype i = 0; i < now.cells.size(); ++i) {
        if (!(now.cells.at(i) == was.cells.at(i)))
            mark(int(firstBookColumn + i));
    }
    return c.last < 0 ? ChangedColumns{} : c;
}

namespace {

// Reshaping costs a few list moves and view updates per step; past this many
// steps (a new tab, a new sort) one reset is cheaper.
constexpr int maxReshapeSteps = 48;

// One insertion or removal. Its position counts in the list as the earlier steps have left it, so
// steps must run in the order they were made.
struct RowStep
{
    bool insert = false;
    int at = 0;
    int count = 0;
    int from = 0; // first row of the new list that an insert takes
};

// Points at the match id inside the list it was made from, so it must not be used once that list
// has changed.
struct BlockRef
{
    const QString* match = nullptr;
    int first = 0;
    int count = 0;
};

std::vector<BlockRef> blocksOf(const QList<GridRow>& rows)
{
    std::vector<BlockRef> out;
    for (int r = 0; r < rows.size();) {
        // Clamped so that the walk advances even on a groupSize of 0 and does not run past the
        // end.
        const int count = std::clamp(rows.at(r).groupSize, 1, int(rows.size()) - r);
        out.push_back(BlockRef{&rows.at(r).matchId, r, count});
        r += count;
    }
    return out;
}

// Adds a step, merged into the last one when they touch: a run of removed
// blocks is one removal, a run of new blocks one insertion.
void addStep(std::vector<RowStep>& steps, RowStep step)
{
    if (!steps.empty()) {
        RowStep& last = steps.back();
        // Removing a block brings the next one to the same position, so equal positions mean
        // neighbours: 3 rows at 5 and then 2 rows at 5 are one removal of 5.
        if (!step.insert && !last.insert && last.at == step.at) {
            last.count += step.count;
            return;
        }
        // Insertions must touch in the grid and in the new list as well, since one step copies one
        // unbroken range.
        if (step.insert && last.insert && last.at + last.count == step.at && last.from + last.count == step.from) {
            last.count += step.count;
            return;
        }
    }
    steps.push_back(step);
}

} // namespace

void MarketTableModel::indexCommittedBlocks()
{
    committedBlocks.clear();
    const std::vector<BlockRef> blocks = blocksOf(rows);
    committedBlocks.reserve(qsizetype(blocks.size()));
    // A match found in two blocks keeps only the later one, which leaves fewer entries than
    // blocks; reshapeRows() recognises the case by that.
    for (const BlockRef& b : blocks)
        committedBlocks.insert(*b.match, Block{b.first, b.count});
}

// Brings rows to the block order and line counts of newRows by insertions and removals. Rows that
// stay keep their old content; commitBuild() swaps in the new list afterwards. On false nothing
// has been touched and the caller must reset; on true, reshaped tells whether any step was needed.
bool MarketTableModel::reshapeRows(const QList<GridRow>& newRows, bool& reshaped)
{
    reshaped = false;
    const std::vector<BlockRef> olds = blocksOf(rows);
    const std::vector<BlockRef> news = blocksOf(newRows);
    if (qsizetype(olds.size()) != committedBlocks.size())
        return false; // a match in two blocks: no identity to follow
    QHash<QString, int> newIndex;
    newIndex.reserve(qsizetype(news.size()));
    for (int j = 0; j < int(news.size()); ++j)
        newIndex.insert(*news[size_t(j)].match, j);
    if (qsizetype(news.size()) != newIndex.size())
        return false;
    QHash<QString, int> oldIndex;
    oldIndex.reserve(qsizetype(olds.size()));
    for (int i = 0; i < int(olds.size()); ++i)
        oldIndex.insert(*olds[size_t(i)].match, i);

    // Both lists walked in order: a block in both at the same turn stays
    // (its end grows or shrinks to the new line count); one whose partner
    // was passed already goes, or comes, whole. A block that moved goes and
    // comes again, on the side where that skips less.
    std::vector<RowStep> steps;
    // Row position in the grid as it stands after the steps so far; it passes kept and inserted
    // rows, not removed ones.
    int pos = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < olds.size() || j < news.size()) {
        if (steps.size() > size_t(maxReshapeSteps))
            return false;
        const BlockRef* o = i < olds.size() ? &olds[i] : nullptr;
        const BlockRef* n = j < news.size() ? &news[j] : nullptr;
        if (o && n && *o->match == *n->match) {
            // Lines are added or cut at the block's end. A block at 10 going from 2 lines to 4
            // inserts 2 rows at 12; going from 4 to 2 it removes 2 at 12.
            if (n->count > o->count)
                addStep(steps, RowStep{true, pos + o->count, n->count - o->count, n->first + o->count});
            else if (n->count < o->count)
                addStep(steps, RowStep{false, pos + n->count, o->count - n->count, 0});
            pos += n->count;
            ++i;
            ++j;
            continue;
        }
        // -1 for a match absent from the other list, which is below any index and so reads the
        // same as a partner already passed.
        const int oPartner = o ? newIndex.value(*o->match, -1) : -1;
        const int nPartner = n ? oldIndex.value(*n->match, -1) : -1;
        bool removeOld = false;
        if (!n)
            removeOld = true;
        else if (!o)
            removeOld = false;
        else if (oPartner < int(j))
            removeOld = true;
        else if (nPartner < int(i))
            removeOld = false;
        else
            removeOld = nPartner - int(i) <= oPartner - int(j);
        if (removeOld) {
            addStep(steps, RowStep{false, pos, o->count, 0});
            ++i;
        } else {
            addStep(steps, RowStep{true, pos, n->count, n->first});
            pos += n->count;
            ++j;
        }
    }
    // The check at the top of the loop does not see steps added in its last turn.
    if (steps.size() > size_t(maxReshapeSteps))
        return false;

    // The rows taken out hold the last references to most of their cells:
    // freed here, a few hundred of them took milliseconds of the commit.
    QList<GridRow> spent;
    for (const RowStep& step : steps) {
        // From here rows changes, so the block references in olds are no longer valid; only steps
        // and newRows are read.
        if (step.insert) {
            // Qt wants the last row inclusive, and the list may change only between the begin and
            // end calls.
            beginInsertRows({}, step.at, step.at + step.count - 1);
            rows.insert(step.at, step.count, GridRow());
            std::copy(newRows.cbegin() + step.from, newRows.cbegin() + step.from + step.count,
                      rows.begin() + step.at);
            endInsertRows();
        } else {
            beginRemoveRows({}, step.at, step.at + step.count - 1);
            // Moved out first, so that remove() erases emptied rows and the costly freeing happens
            // with spent.
            std::move(rows.begin() + step.at, rows.begin() + step.at + step.count, std::back_inserter(spent));
            rows.remove(step.at, step.count);
            endRemoveRows();
        }
    }
    if (!spent.isEmpty())
        releaseElsewhere(std::move(spent));
    reshaped = !steps.empty();
    return true;
}

// Takes the finished rows live by one of two ways: reshape and signal the changes, or reset. The
// first needs the same column layout, one change entry per row, and rows both before and after.
void MarketTableModel::commitBuild(QList<GridRow> newRows)
{
    ProfileScope prof("commitBuild");
    const int columns = columnsFor(building);
    const bool sameColumns = columns == committedColumns && building.combo == combo;
    const bool marked = rowChanged.size() == size_t(newRows.size());
    bool reshaped = false;
    // Rows that come and go are inserted and removed, not reset: a reset
    // lays out and repaints the whole grid and drops the scroll position,
    // the selection and every span.
    if (sameColumns && marked && !newRows.isEmpty() && !rows.isEmpty() && reshapeRows(newRows, reshaped)) {
        // Same number of columns, but other books or another heading: the marks say nothing about
        // that, so the whole grid and its header are signalled.
        const bool headersMoved = building.books != books || building.oneXTwoView != oneXTwoView;
        // The row count already matches after the reshape, so swapping needs no model signal
        // beyond the data changes below.
        rows.swap(newRows);
        releaseLarge(std::move(newRows));
        books = building.books;
        oneXTwoView = building.oneXTwoView;
        // Refreshed along with rows, as the next build compares against both together.
        indexCommittedBlocks();
        const QList<int> roles{Qt::DisplayRole, Qt::EditRole, Qt::BackgroundRole, Qt::ForegroundRole,
                               Qt::SizeHintRole};
        const int count = int(rows.size());
        if (headersMoved) {
            Q_EMIT dataChanged(index(0, 0), index(count - 1, columns - 1), roles);
        } else {
            // One signal per run of changed rows, over the columns in which
            // any of them changed.
            const auto realColumn = [this](int normalised) {
                // The reverse of normalisedColumn(): without combo, normalised 5 to 9 are view
                // columns 4 to 8.
                return normalised < 4 || combo ? normalised : normalised - 1;
            };
            for (int r = 0; r < count;) {
                if (!rowChanged[size_t(r)].any()) {
                    ++r;
                    continue;
                }
                int end = r;
                ChangedColumns span = rowChanged[size_t(r)];
                // Touching changed rows join into one rectangle: columns 2 to 2 in one row and 7
                // to 8 in the next give 2 to 8 over both. That repaints some unchanged cells but
                // sends fewer signals.
                while (end + 1 < count && rowChanged[size_t(end + 1)].any()) {
                    ++end;
                    span.first = std::min(span.first, rowChanged[size_t(end)].first);
                    span.last = std::max(span.last, rowChanged[size_t(end)].last);
                }
                const int left = std::clamp(realColumn(span.first), 0, columns - 1);
                const int right = std::clamp(realColumn(span.last), left, columns - 1);
                Q_EMIT dataChanged(index(r, left), index(end, right), roles);
                r = end + 1;
            }
        }
        if (headersMoved)
            Q_EMIT headerDataChanged(Qt::Horizontal, 0, columns - 1);
        // Sent last, when rows, index and cell data are all the new ones.
        if (reshaped)
            Q_EMIT rowsReshaped();
        return;
    }

    committedColumns = columns;
    beginResetModel();
    // Rows, books and combo change together inside the reset, since the column count and the cell
    // lookup depend on all of them.
    rows.swap(newRows);
    books = building.books;
    combo = building.combo;
    oneXTwoView = building.oneXTwoView;
    indexCommittedBlocks();
    endResetModel();
    releaseLarge(std::move(newRows));
}

QString MarketTableModel::bookAt(int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    const int n = normalisedColumn(column);
    // Empty for the fixed columns, which belong to no book.
    return n >= firstBookColumn ? books.value(n - firstBookColumn) : QString();
}

// Copies the cell, so the caller may keep it across a commit; out is left alone on false.
bool MarketTableModel::cellAt(int row, int column, GridCell& out) const
{
    const GridCell* cell = cellPtr(row, column);
    if (!cell)
        return false;
    out = *cell;
    return true;
}

// The same lookup without the copy. The pointer leads into rows and must not outlive the next
// commit; it is null for fixed columns and for positions outside the grid.
const GridCell* MarketTableModel::cellPtr(int row, int column) const
{
    const GridRow* r = rowPtr(row);
    if (!r || column < 0 || column >= columnCount())
        return nullptr;
    const int n = normalisedColumn(column);
    if (n < firstBookColumn || n - firstBookColumn >= r->cells.size())
        return nullptr;
    return &r->cells.at(n - firstBookColumn);
}

QString MarketTableModel::matchAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->matchId : QString();
}

QString MarketTableModel::marketKeyAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->marketKey : QString();
}

QString MarketTableModel::leagueAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->league : QString();
}

QString MarketTableModel::scoreAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->scoreText : QString();
}

QString MarketTableModel::timeAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->timeText : QString();
}

TeamsInfo MarketTableModel::teamsAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->teams : TeamsInfo{};
}

bool MarketTableModel::isLiveAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r && r->state == 1;
}

// The match's row count on its first row; 0 for a row that does not exist.
int MarketTableModel::spanAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->groupSize : 0;
}

int MarketTableModel::rowHeightAt(int row) const
{
    const GridRow* r = rowPtr(row);
    // A row out of range gets the normal height, so a caller still has a usable size.
    return r ? r->height : rowHeight;
}

} // namespace lumo
