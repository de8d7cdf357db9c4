#pragma once

#include "market/matchrow.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace lumo {

class MarketStore;

// Names and live counts of one match, as the teams column paints them.
struct TeamsInfo
{
    QString home;
    QString away;
    int homeYellow = 0;
    int homeRed = 0;
    int homeCorners = 0;
    int awayYellow = 0;
    int awayRed = 0;
    int awayCorners = 0;
    bool hasLive = false;

    bool operator==(const TeamsInfo&) const = default;
};

} // namespace lumo
// Rows inserted or removed in the middle of the grid move the rows behind
// them: as memory, not one member at a time (every member is relocatable).
Q_DECLARE_TYPEINFO(lumo::TeamsInfo, Q_RELOCATABLE_TYPE);
namespace lumo {

// One bookmaker's cell; empty lists when the bookmaker has no quote on the line.
struct GridCell
{
    QStringList texts;  // price texts
    QList<qint8> dirs;  // -1, 0 or +1 per price: a move less than 5 s old
    QList<bool> best;   // per price: the line's best price
    QString lineText;   // the bookmaker's own line when it differs from the row's
    bool suspended = false;

    bool operator==(const GridCell&) const = default;
};

} // namespace lumo
Q_DECLARE_TYPEINFO(lumo::GridCell, Q_RELOCATABLE_TYPE);
namespace lumo {

// One table row: one line of one market of one match, every text prepared.
struct GridRow
{
    QString matchId;
    QString marketKey;
    QString leagueShort;
    QString league;
    QString scoreText;
    int state = 0; // 1 live state known, 2 kick-off known, 0 neither
    QString timeText;
    TeamsInfo teams;
    QString marketLabel;
    QString lineText;
    QString bestPrices;
    int ordinal = 0;   // 1-based position of the match
    int groupSize = 0; // rows of the match on its first row, else 0
    bool mainLine = false;
    bool oneXTwo = false;
    int height = 40;
    QList<GridCell> cells; // one per bookmaker column

    bool operator==(const GridRow&) const = default;
};

} // namespace lumo
Q_DECLARE_TYPEINFO(lumo::GridRow, Q_RELOCATABLE_TYPE);
namespace lumo {

// The display name of a market key; unknown and combined keys as they are.
QString marketLabel(const QString& key);

// The odds grid: the store's display rows flattened into table rows, built
// in time slices on the GUI thread and committed when complete: matches that
// came or went are inserted or removed, changed rows signalled, and only a
// new set of columns (or a change too large to follow) resets the model.
// While a build runs the view keeps showing the committed rows.
class MarketTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    MarketTableModel(MarketStore* store, QObject* parent = nullptr);
    ~MarketTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Starts a new build for the time `now` (epoch ms), abandoning one in progress.
    void refresh(qint64 now);

    QString bookAt(int column) const;
    bool cellAt(int row, int column, GridCell& out) const;
    // The committed row and one of its cells, valid until the next commit;
    // null outside the grid (for the painter, which reads many per repaint).
    const GridRow* rowAt(int row) const { return rowPtr(row); }
    const GridCell* cellPtr(int row, int column) const;
    QString matchAt(int row) const;
    QString marketKeyAt(int row) const;
    QString leagueAt(int row) const;
    QString scoreAt(int row) const;
    QString timeAt(int row) const;
    TeamsInfo teamsAt(int row) const;
    bool isLiveAt(int row) const;
    int spanAt(int row) const;
    int rowHeightAt(int row) const;

    // Of the committed rows: several market types in one grid (a label column).
    bool isCombo() const { return combo; }
    int bookCount() const { return int(books.size()); }
    // Columns counted as if the label column were always there: 0-3 match
    // columns, 4 label, 5 line, 6 best prices, 7 on bookmakers.
    int normalisedColumn(int column) const;
    static constexpr int firstBookColumn = 7;
    bool isBuilding() const { return pending.has_value(); }

    // Test seam: the time after which a slice ends (3 ms). 0 builds one match
    // per slice.
    void setSliceBudgetMs(int ms) { sliceBudgetMs = ms; }

    // Per row of the build: the normalised columns, first to last, in which
    // it differs from the committed row at the same place in the same
    // match's block (first > last: none). A commit repaints only those: at
    // a few hundred changes a second most rows on screen stay as they were,
    // and a changed row mostly differs in one or two bookmakers' cells.
    struct ChangedColumns
    {
        qint16 first = 0;
        qint16 last = -1;
        bool any() const { return first <= last; }
        bool has(int n) const { return first <= n && n <= last; }
    };

    // Work ahead of a commit, in the build's last slices: called with the
    // built rows, what changed in them (one entry a row, or none when all
    // did), their columns, a cursor (0 at each build's first call) and the
    // nanoseconds left in the slice; true once it is done with them. The
    // view prepares the texts the commit brings on screen, which took the
    // first paint with new rows over a frame's time.
    using CommitPrep = std::function<bool(const QList<GridRow>& rows, const std::vector<ChangedColumns>& changed,
                                          int bookCount, bool combo, qsizetype& cursor, qint64 budgetNs)>;
    void setCommitPrep(CommitPrep prep) { commitPrep = std::move(prep); }

    // The colours a row's cell is shown in, as the model's roles give them
    // (`n` normalised); an invalid line colour is the theme's text.
    static QColor cellBackground(const GridRow& row, int n);
    static QColor lineTextColour(const GridRow& row);

Q_SIGNALS:
    // A commit inserted or removed rows (instead of a reset): the view's row
    // heights and match spans need a look.
    void rowsReshaped();

private:
    // What a refresh decided about the columns; it takes effect at the commit,
    // so the committed rows are never shown under another build's columns.
    struct Columns
    {
        QStringList books;
        QHash<QString, int> columnOf; // book -> its index in books
        bool combo = false;
        bool oneXTwoView = false; // no "盘口" header: a single three-way market
    };

    void rebuildSlice();
    // Takes the store's rows once it has built them in steps within the
    // slices' budgets; false while it is still building.
    bool takeSource(const QElapsedTimer& watch, qint64 budgetNs);
    void finishBuild(QList<GridRow> rowsBuilt);
    void commitBuild(QList<GridRow> newRows);
    // Turns the committed rows into `newRows` by inserting and removing
    // whole match blocks (and lines at a block's end); false, with nothing
    // done, when that would take more steps than a reset is worth.
    bool reshapeRows(const QList<GridRow>& newRows, bool& reshaped);
    void indexCommittedBlocks();
    // What every row of a match shares: ids, names, the live state and the
    // time column. Cheap, so it is made afresh each build.
    GridRow matchBase(const MatchRow& match, int index, const QString* kickoffText) const;
    // The match's rows; `fresh` is set to the time its move flags change.
    void appendMatchRows(QList<GridRow>& out, const MatchRow& match, const GridRow& base, qint64& fresh) const;
    // Appends the match's rows, from the cache when nothing they show moved.
    void appendCachedRows(QList<GridRow>& out, const MatchRow& match, int index);
    void checkCacheKey();
    static ChangedColumns wholeRow(const Columns& c);
    ChangedColumns changedColumns(const GridRow& now, const GridRow& was) const;
    const GridRow* rowPtr(int row) const;
    static int columnsFor(const Columns& c);

    // A copy of the store's row list (implicitly shared, so cheap): a later
    // rows() call replaces the store's list, never this one.
    QList<MatchRow> source;
    bool preparing = false; // the store's rows are not taken yet
    qsizetype nextMatch = 0;
    CommitPrep commitPrep;
    qsizetype prepCursor = 0;
    bool prepDone = false;
    std::optional<QList<GridRow>> pending;
    // Per row of the build (see ChangedColumns).
    std::vector<ChangedColumns> rowChanged;
    // Committed rows by match: the first row and the row count of its block.
    struct Block
    {
        int first = 0;
        int count = 0;
    };
    QHash<QString, Block> committedBlocks;
    // The rows last made for each match, kept while the store hands the same
    // (shared) market lists for it: at a few hundred changes a second most
    // matches are unchanged between two builds, and making their cells again
    // was most of a build's time.
    struct CachedBlock
    {
        QList<RowMarket> markets; // holds the lists, so sharing proves sameness
        QString league;
        QString home;
        QString away;
        qint64 kickoff = 0;
        QString kickoffText;
        qint64 builtAt = 0;
        qint64 freshUntil = 0; // the rows' move flags hold for [builtAt, freshUntil)
        QList<GridRow> rows;
        quint64 generation = 0;
    };
    QHash<QString, CachedBlock> blockCache;
    quint64 buildGeneration = 0;
    // What the cached cells were made under; any change empties the cache.
    struct CacheKey
    {
        QStringList books;
        qint64 viewRevision = -1;
        bool lowSpec = false;
        QString oddsFormat;
        QHash<QString, QString> bookFormats;
        bool operator==(const CacheKey&) const = default;
    };
    CacheKey cacheKey;
    // A refresh abandons a build in progress, but not twice in a row: when a
    // build takes longer than the refresh rhythm, abandoning every time would
    // never commit and the grid would show stale odds for good. The second
    // refresh waits for the running build and runs right after its commit.
    bool abandonedSinceCommit = false;
    std::optional<qint64> deferredNow;
    QTimer sliceTimer;
    MarketStore* store;
    QStringList books; // committed bookmaker columns
    QList<GridRow> rows;
    int committedColumns = -1;
    bool combo = false; // committed
    qint64 now = 0;

    Columns building; // the columns of the build in progress
    bool oneXTwoView = false; // committed
    int sliceBudgetMs = 3;
};

} // namespace lumo
