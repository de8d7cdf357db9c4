/*
 * Serves bets to a table view through a list of indices and works out text, colour and font when
 * data() is called. data() also notes a copy of each bet it answers for; a later setRows() with
 * the same source and indices compares these copies with the current bets and repaints the rows
 * that differ. Another source or other indices reset the model. The source is either a list owned
 * by the caller or m_owned, and cell lookups in both go through betAt(), which checks the ranges.
 */
#include "ui/sim/bettablemodel.h"

#include "ui/common/theme.h"
#include "ui/sim/bettexts.h"

#include <QFont>

#include <tuple>

namespace lumo {

namespace {

// Column numbers shared by the header, text(), colour() and bold(). A new or moved column has to
// be changed in all of them together.
constexpr int kColumns = 12;
constexpr int kStatusColumn = 9;
constexpr int kProfitColumn = 11;

// Past this many rows shown between two refreshes (a user scrolling far),
// the next refresh repaints everything instead.
constexpr qsizetype kShownCap = 2000;

bool isSettled(const sim::BetRecord& b)
{
    return b.status == QLatin1String("settled");
}

// Every field a row shows, the snapshot left out.
bool sameRow(const sim::BetRecord& a, const sim::BetRecord& b)
{
    // std::tie holds references, so a comparison copies no strings and stops at the first field
    // that differs.
    const auto fields = [](const sim::BetRecord& r) {
        return std::tie(r.id, r.plan, r.m, r.league, r.mk, r.book, r.sk, r.sl, r.line, r.price, r.stake, r.ts, r.kick,
                        r.minute, r.h, r.a, r.status, r.result, r.profit, r.fh, r.fa);
    };
    return fields(a) == fields(b);
}

} // namespace

BetTableModel::BetTableModel(Layout layout, QObject* parent) : QAbstractTableModel(parent), m_layout(layout)
{
    takeColours();
}

// Compares before it overwrites, so that setRows() learns whether cells painted earlier carry
// outdated colours.
bool BetTableModel::takeColours()
{
    const Theme& t = currentTheme();
    const bool same = m_red == t.red && m_green == t.green && m_text == t.text && m_secondary == t.textSecondary
                      && m_muted == t.textMuted;
    m_red = t.red;
    m_green = t.green;
    m_text = t.text;
    m_secondary = t.textSecondary;
    m_muted = t.textMuted;
    return same;
}

void BetTableModel::setRows(const QList<sim::BetRecord>* source, QList<int> rows)
{
    // Taken before any signal goes out, because the view may ask for colours as soon as it hears
    // of a change.
    const bool sameColours = takeColours();
    const QDate today = QDate::currentDate();
    // Empty lists compared by size: QList hands memcmp a null pointer for one.
    const bool sameRows = rows.isEmpty() || m_rows.isEmpty() ? rows.isEmpty() && m_rows.isEmpty() : rows == m_rows;
    if (source == m_source && sameRows && m_owned.isEmpty()) {
        // sameRow() compares bets only, so it cannot notice a new theme or a new day, which turns
        // a "明" kick-off into a plain time. After an overflow there are no notes to compare. In
        // these three cases the whole table is repainted and the notes start afresh.
        if (!sameColours || today != m_day || m_shownOverflow) {
            m_day = today;
            m_shown.clear();
            m_shownOverflow = false;
            if (!m_rows.isEmpty())
                Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, kColumns - 1));
            return;
        }
        repaintChangedRows();
        return;
    }
    m_day = today;
    // The source, the indices and the notes change together inside the reset. The notes are keyed
    // by row, so any left over would be compared with the wrong bets.
    beginResetModel();
    m_shown.clear();
    m_shownOverflow = false;
    m_owned.clear();
    m_source = source;
    m_rows = std::move(rows);
    endResetModel();
}

// m_source points at the member, not at the argument, so betAt() needs no second path for owned
// bets. There is no comparison with the former rows: each call is a reset.
void BetTableModel::setOwnedRows(QList<sim::BetRecord> bets, QList<int> rows)
{
    takeColours();
    m_day = QDate::currentDate();
    beginResetModel();
    m_shown.clear();
    m_shownOverflow = false;
    m_owned = std::move(bets);
    m_source = &m_owned;
    m_rows = std::move(rows);
    endResetModel();
}

// Two steps: row to index, index to bet. With rows {5, 2}, row 1 is bet 2; should the list have
// shrunk to two bets, the result is null. The pointer leads into the list itself and must not be
// kept across a change of it.
const sim::BetRecord* BetTableModel::betAt(int row) const
{
    if (!m_source || row < 0 || row >= m_rows.size())
        return nullptr;
    const int i = m_rows.at(row);
    // The engine's list may have been replaced (a load) since the refresh.
    if (i < 0 || i >= m_source->size())
        return nullptr;
    return &m_source->at(i);
}

int BetTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int BetTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant BetTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of the cases in text().
    static const char* const headers[kColumns] = {"出单时间", "开赛时间", "方案",     "联赛", "比赛",     "盘口类别",
                                                  "投注",     "水位",     "分钟/比分", "状态", "结算比分", "盈亏"};
    if (section == 7 && m_layout == Layout::GroupDialog)
        return QStringLiteral("赔率(港)");
    return QString::fromUtf8(headers[section]);
}

// The first note of a row stays until a refresh. If a bet changed between two cells being asked
// for, a newer note would match the current bet and the older cell would never be repainted.
void BetTableModel::noteShown(int row, const sim::BetRecord& bet) const
{
    if (m_shownOverflow || m_shown.contains(row))
        return;
    // The row after the 2000th empties the notes and sets the flag, which stops further notes
    // until setRows() has repainted everything or a reset has cleared it.
    if (m_shown.size() >= kShownCap) {
        m_shown.clear();
        m_shownOverflow = true;
        return;
    }
    sim::BetRecord seen = bet;
    // sameRow() ignores the snapshot, so the note need not keep its data alive.
    seen.snap = {};
    m_shown.insert(row, std::move(seen));
}

void BetTableModel::repaintChangedRows()
{
    // Collected first and signalled after the walk: dataChanged can lead the view back into
    // data(), which inserts into m_shown and would upset the iterator.
    QList<int> changed;
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        // A row whose bet can no longer be found counts as changed, so its old text does not stay
        // on screen.
        const sim::BetRecord* now = betAt(it.key());
        if (now && sameRow(*now, it.value())) {
            ++it;
            continue;
        }
        // Noted again when the view repaints it.
        changed.append(it.key());
        it = m_shown.erase(it);
    }
    // Cell by cell: the view repaints just those cells.
    for (int row : std::as_const(changed))
        for (int column = 0; column < kColumns; ++column)
            Q_EMIT dataChanged(index(row, column), index(row, column));
}

QVariant BetTableModel::data(const QModelIndex& index, int role) const
{
    const sim::BetRecord* bet = index.isValid() ? betAt(index.row()) : nullptr;
    if (!bet)
        return {};
    // Noted whatever the role, since a colour or a font goes out of date just as a text does.
    noteShown(index.row(), *bet);
    switch (role) {
    case Qt::DisplayRole:
        return text(*bet, index.column());
    case Qt::ForegroundRole:
        return colour(*bet, index.column());
    case Qt::FontRole:
        if (bold(*bet, index.column())) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

QString BetTableModel::text(const sim::BetRecord& b, int column) const
{
    switch (column) {
    case 0:
        return betTimeText(b.ts);
    case 1:
        return kickText(b.kick);
    case 2:
        return b.plan;
    case 3:
        return b.league;
    case 4:
        return matchWithoutDate(b.m);
    case 5:
        return betMarketLabel(b.mk);
    case 6:
        return b.pickText();
    case 7:
        // The price is shown less 1: 1.95 reads 0.95.
        return QString::number(b.price - 1, 'f', 2);
    case 8:
        return QStringLiteral("%1' %2:%3").arg(b.minute).arg(b.h).arg(b.a);
    case kStatusColumn:
        return betStatusText(b);
    case 10:
        // The layouts judge by different fields: a bet that is not settled but has fh 2 and fa 1
        // reads "2:1" in the tab and stays blank in the dialog.
        if (m_layout == Layout::GroupDialog)
            return isSettled(b) ? QStringLiteral("%1:%2").arg(b.fh).arg(b.fa) : QString();
        return b.fh < 0 ? QString() : QStringLiteral("%1:%2").arg(b.fh).arg(b.fa);
    case kProfitColumn:
        if (m_layout == Layout::BetsTab && !isSettled(b))
            return {};
        return QString::number(b.profit, 'f', 2);
    default:
        return {};
    }
}

QVariant BetTableModel::colour(const sim::BetRecord& b, int column) const
{
    if (column != kStatusColumn && column != kProfitColumn)
        return {};
    // In the tab both columns follow the profit. In the dialog the status column follows the
    // result text and the profit column the number. Profits within 0.001 of zero count as zero, so
    // rounding residue such as 0.0004 gets no win colour.
    if (m_layout == Layout::BetsTab) {
        if (!isSettled(b))
            return m_secondary;
        if (b.profit > 0.001)
            return m_red;
        if (b.profit < -0.001)
            return m_green;
        return m_text;
    }
    if (column == kStatusColumn) {
        // Only the first character is compared, so longer results that begin with it are coloured
        // alike.
        if (isSettled(b) && b.result.startsWith(QStringLiteral("赢")))
            return m_red;
        if (isSettled(b) && b.result.startsWith(QStringLiteral("输")))
            return m_green;
        return m_muted;
    }
    if (b.profit > 0.001)
        return m_red;
    if (b.profit < -0.001)
        return m_green;
    return m_muted;
}

bool BetTableModel::bold(const sim::BetRecord& b, int column) const
{
    if (m_layout != Layout::GroupDialog)
        return false;
    if (column == kStatusColumn)
        return isSettled(b) && b.result.startsWith(QStringLiteral("赢"));
    return column == kProfitColumn && b.profit > 0.001;
}

} // namespace lumo
