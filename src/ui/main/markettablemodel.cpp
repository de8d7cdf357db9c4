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
#include <limits>

namespace lumo {

namespace {

constexpr int fixedColumns = 6; // ordinal, league, time, teams, line, best
constexpr int firstBookColumn = 7; // normalised
constexpr int rowHeight = 40;
constexpr int threeWayHeight = 58;
constexpr qint64 moveFreshMs = 5000;

// Live counts come as doubles; halves round away from zero, nonsense is 0.
int roundCount(double v)
{
    if (!std::isfinite(v))
        return 0;
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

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
    constexpr qsizetype smallList = 64;
    if (old.size() >= smallList)
        releaseElsewhere(std::move(old));
    else
        old = {};
}

} // namespace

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
    sliceTimer.setInterval(0);
    sliceTimer.setSingleShot(false);
    connect(&sliceTimer, &QTimer::timeout, this, &MarketTableModel::rebuildSlice);
}

MarketTableModel::~MarketTableModel() = default;

int MarketTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int MarketTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(books.size()) + fixedColumns + (combo ? 1 : 0);
}

int MarketTableModel::columnsFor(const Columns& c)
{
    return int(c.books.size()) + fixedColumns + (c.combo ? 1 : 0);
}

int MarketTableModel::normalisedColumn(int column) const
{
    if (column < 4)
        return column;
    return combo ? column : column + 1;
}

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
            const qsizetype cell = n - firstBookColumn;
            if (cell >= r->cells.size())
                return {};
            const GridCell& g = r->cells.at(cell);
            if (g.suspended)
                return QStringLiteral("封");
            return g.texts.join(QLatin1Char(' '));
        }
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
    case Qt::BackgroundRole: {
        if (c == 1)
            return QBrush(colorForName(r->league));
        const Theme& t = currentTheme();
        if (n == 6)
            return QBrush(t.bestBg);
        // Stripes by match, not by row, so a match's lines read as one block.
        return QBrush(r->ordinal % 2 != 0 ? t.base : t.rowAlt);
    }
    case Qt::ForegroundRole: {
        const Theme& t = currentTheme();
        if (c == 0)
            return QBrush(t.textMuted);
        if (c == 1)
            return QBrush(QColor(Qt::white));
        if (c == 2)
            return QBrush(r->state == 1 ? t.red : t.text);
        if (n == 5) {
            if (r->oneXTwo)
                return {};
            return QBrush(r->mainLine ? t.mainLineText : t.otherLineText);
        }
        if (n == 6)
            return QBrush(t.bestText);
        return QBrush(t.text);
    }
    default:
        return {};
    }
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
            return oneXTwoView ? QString() : QStringLiteral("盘口");
        case 6:
            return QStringLiteral("最佳");
        default: {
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
    if (pending && abandonedSinceCommit) {
        deferredNow = nowMs;
        return;
    }
    abandonedSinceCommit = pending.has_value();
    now = nowMs;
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
    nextMatch = 0;
    rowChanged.clear();
    pending.emplace();
    sliceTimer.start(0);
    rebuildSlice();
}

bool MarketTableModel::takeSource(const QElapsedTimer& watch, qint64 budgetNs)
{
    if (!store->prepareRows(now, std::max<qint64>(0, budgetNs - watch.nsecsElapsed())))
        return false;
    preparing = false;
    source = store->rows(now);
    building.books = store->rowBooks;
    building.columnOf.clear();
    for (qsizetype i = 0; i < building.books.size(); ++i)
        building.columnOf.insert(building.books.at(i), int(i));
    return true;
}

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
            sliceTimer.stop();
            finishBuild({});
            return;
        }
        if (watch.nsecsElapsed() >= budgetNs)
            return;
    }
    QList<GridRow> built = std::move(*pending);
    while (nextMatch < source.size()) {
        qsizetype at = built.size();
        appendMatchRows(built, source.at(nextMatch), int(nextMatch));
        for (; at < built.size(); ++at)
            rowChanged.push_back(at >= rows.size() || !(built.at(at) == rows.at(at)));
        ++nextMatch;
        if (watch.nsecsElapsed() >= budgetNs)
            break;
    }
    *pending = std::move(built);

    if (nextMatch >= source.size()) {
        QList<GridRow> done = std::move(*pending);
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
    commitBuild(std::move(rowsBuilt));
    abandonedSinceCommit = false;
    if (deferredNow) {
        const qint64 next = *deferredNow;
        deferredNow.reset();
        refresh(next);
    }
}

void MarketTableModel::appendMatchRows(QList<GridRow>& out, const MatchRow& m, int index) const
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
        base.timeText = QDateTime::fromSecsSinceEpoch(m.kickoff).toLocalTime().toString(QStringLiteral("MM-dd\nHH:mm"));
    }

    const QStringList& columns = building.books;
    const qsizetype first = out.size();
    for (const RowMarket& g : m.markets) {
        const bool threeWay = isOneXTwoKey(g.key);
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
                if (l.best.at(k) > 0)
                    bestText += store->priceText(g.key, l.best.at(k), QString()) + QLatin1Char(' ');
            }
            row.bestPrices = bestText.trimmed();

            const bool shared = l.quotes.size() > 1;
            // The line's quotes by column, placed in one pass over the line.
            QVarLengthArray<const RowQuote*, 64> byColumn(columns.size(), nullptr);
            for (const RowQuote& rq : l.quotes) {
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
                const bool sameLine = threeWay || q->line == l.line;
                cell.texts.reserve(p);
                cell.dirs.reserve(p);
                cell.best.reserve(p);
                for (qsizetype k = 0; k < p; ++k) {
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
                if (!threeWay && q->line != l.line)
                    cell.lineText = lineText(q->line);
                row.cells.append(std::move(cell));
            }
            out.append(std::move(row));
        }
    }
    if (out.size() > first)
        out[first].groupSize = int(out.size() - first);
}

void MarketTableModel::commitBuild(QList<GridRow> newRows)
{
    ProfileScope prof("commitBuild");
    const int columns = columnsFor(building);
    bool sameShape = !newRows.isEmpty() && newRows.size() == rows.size() && columns == committedColumns
        && building.combo == combo;
    for (qsizetype i = 0; sameShape && i < newRows.size(); ++i) {
        const GridRow& a = newRows.at(i);
        const GridRow& b = rows.at(i);
        sameShape = a.matchId == b.matchId && a.marketKey == b.marketKey && a.groupSize == b.groupSize;
    }

    if (sameShape) {
        // Scroll position, selection and spans survive.
        const bool headersMoved = building.books != books || building.oneXTwoView != oneXTwoView;
        rows.swap(newRows);
        releaseLarge(std::move(newRows));
        books = building.books;
        oneXTwoView = building.oneXTwoView;
        const QList<int> roles{Qt::DisplayRole, Qt::EditRole, Qt::BackgroundRole, Qt::ForegroundRole,
                               Qt::SizeHintRole};
        const int count = int(rows.size());
        if (headersMoved || rowChanged.size() != size_t(count)) {
            Q_EMIT dataChanged(index(0, 0), index(count - 1, columns - 1), roles);
        } else {
            // One signal per run of changed rows.
            for (int i = 0; i < count;) {
                if (!rowChanged[size_t(i)]) {
                    ++i;
                    continue;
                }
                int end = i;
                while (end + 1 < count && rowChanged[size_t(end + 1)])
                    ++end;
                Q_EMIT dataChanged(index(i, 0), index(end, columns - 1), roles);
                i = end + 1;
            }
        }
        if (headersMoved)
            Q_EMIT headerDataChanged(Qt::Horizontal, 0, columns - 1);
        return;
    }

    committedColumns = columns;
    beginResetModel();
    rows.swap(newRows);
    books = building.books;
    combo = building.combo;
    oneXTwoView = building.oneXTwoView;
    endResetModel();
    releaseLarge(std::move(newRows));
}

QString MarketTableModel::bookAt(int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    const int n = normalisedColumn(column);
    return n >= firstBookColumn ? books.value(n - firstBookColumn) : QString();
}

bool MarketTableModel::cellAt(int row, int column, GridCell& out) const
{
    const GridRow* r = rowPtr(row);
    if (!r || column < 0 || column >= columnCount())
        return false;
    const int n = normalisedColumn(column);
    if (n < firstBookColumn || n - firstBookColumn >= r->cells.size())
        return false;
    out = r->cells.at(n - firstBookColumn);
    return true;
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

int MarketTableModel::spanAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->groupSize : 0;
}

int MarketTableModel::rowHeightAt(int row) const
{
    const GridRow* r = rowPtr(row);
    return r ? r->height : rowHeight;
}

} // namespace lumo
