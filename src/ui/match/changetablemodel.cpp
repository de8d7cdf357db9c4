/*
 * Turns an odds history into a table whose rows hold only indexes into the stored points and score
 * log. setContent builds the rows and the headers; data then asks cell, which maps a column to its
 * content. The headers and the arithmetic in cell must agree on one order: bookmaker if shown,
 * line, prices, score, red cards, time. The indexes hold because points, score log and rows are
 * replaced together inside one model reset. Points are expected oldest first, since the rows are
 * reversed at the end.
 */
#include "ui/match/changetablemodel.h"

#include "market/lines.h"
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "ui/match/counts.h"

#include <QDateTime>
#include <QFont>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace lumo {

const QColor ChangeTableModel::riseColour = QColor(244, 67, 54);
const QColor ChangeTableModel::fallColour = QColor(1, 117, 83);
const QColor ChangeTableModel::redCardColour = QColor(0xD3, 0x2F, 0x2F);

ChangeTableModel::ChangeTableModel(const MarketStore* store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
}

ChangeTableModel::~ChangeTableModel() = default;

void ChangeTableModel::setContent(const QList<HistPoint>& points, const QList<HistPoint>& scoreLog,
                                  const QString& book, const QString& marketKey, const QString& matchId)
{
    // Everything the view can read changes between here and endResetModel, so it never pairs new
    // headers with old rows.
    beginResetModel();
    m_points = points;
    m_scoreLog = scoreLog;
    m_market = marketKey;
    m_bookColumn = book.isEmpty();
    const QStringList names = priceColumnNames(marketKey, matchId);
    // cell uses this count to find where the prices end, so it must come from the same names as
    // the headers.
    m_priceColumns = int(names.size());
    m_headers.clear();
    if (m_bookColumn)
        m_headers << QStringLiteral("公司");
    m_headers << QStringLiteral("盘口") << names << QStringLiteral("比分") << QStringLiteral("红牌")
              << QStringLiteral("更新时间");

    QHash<qint64, qsizetype> scoreAt; // a later point of the same time wins
    for (qsizetype i = 0; i < scoreLog.size(); ++i)
        scoreAt.insert(scoreLog.at(i).t, i);

    m_rows.clear();
    QHash<QString, qsizetype> lastOfBook;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const HistPoint& p = points.at(i);
        if (!book.isEmpty() && p.b != book)
            continue;
        Row row;
        row.point = i;
        // Looked up before this point is recorded, or the point would be its own predecessor. For
        // points of books A, B, A the values are -1, -1 and 0.
        row.previous = lastOfBook.value(p.b, -1);
        // Only an equal time matches, not the nearest one; -1 leaves the score and red-card cells
        // empty.
        row.score = scoreAt.value(p.t, -1);
        lastOfBook.insert(p.b, i);
        m_rows.append(row);
    }
    // Puts the newest on top. The indexes refer to m_points, not to rows, so they stay right.
    std::reverse(m_rows.begin(), m_rows.end());
    endResetModel();
}

int ChangeTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ChangeTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant ChangeTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_headers.size())
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    // Other roles leave before cell runs, so they cost no text formatting.
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::FontRole)
        return {};
    const Cell c = cell(m_rows.at(index.row()), index.column());
    switch (role) {
    case Qt::DisplayRole:
        return c.text;
    case Qt::ForegroundRole:
        return c.colour.isValid() ? QVariant(c.colour) : QVariant();
    default:
        if (!c.bold)
            return {};
        // Only the weight is set; the standard item delegate takes the rest from the view's font.
        QFont font;
        font.setWeight(QFont::Bold);
        return font;
    }
}

QVariant ChangeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

ChangeTableModel::Cell ChangeTableModel::cell(const Row& row, int column) const
{
    const HistPoint& point = m_points.at(row.point);
    const HistPoint* previous = row.previous >= 0 ? &m_points.at(row.previous) : nullptr;
    const HistPoint* score = row.score >= 0 ? &m_scoreLog.at(row.score) : nullptr;
    if (m_bookColumn) {
        if (column == 0) {
            const QString label = m_store->bookLabels.value(point.b);
            return {label.isEmpty() ? point.b : label, {}, false};
        }
        // Drops the bookmaker column, so the numbering below is the same with and without it.
        --column;
    }
    if (column == 0)
        return lineCell(point, previous);
    // Column 0 was the line, so columns 1 to m_priceColumns are prices 0 and up.
    if (column <= m_priceColumns)
        return priceCell(point, previous, column - 1);
    // Removes the line and the prices. With two prices, columns 3, 4 and 5 become 0 for the score,
    // 1 for red cards and 2 for the time.
    column -= m_priceColumns + 1;
    if (column == 0) {
        // A missing goal count reads 0.
        const double home = score ? score->p.value(0, 0) : 0;
        const double away = score ? score->p.value(1, 0) : 0;
        if (!score || std::isnan(home) || std::isnan(away))
            return {};
        return {QStringLiteral("%1-%2").arg(truncatedInt(home)).arg(truncatedInt(away)), {}, false};
    }
    if (column == 1) {
        // Both sides' red cards share one number, home times 100 plus away: 102 gives "1-2".
        const double reds = score && score->p.size() > 2 ? score->p.at(2) : 0;
        // Written as a negation so that NaN leaves the cell empty as well as 0.
        if (!(reds > 0))
            return {};
        return {QStringLiteral("%1-%2").arg(truncatedInt(std::floor(reds / 100))).arg(truncatedInt(std::fmod(reds, 100))),
                redCardColour, false};
    }
    // Point times are in milliseconds; the text shows local time.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(point.t / 1000);
    return {time.toString(QStringLiteral("MM-dd HH:mm:ss")), {}, false};
}

ChangeTableModel::Cell ChangeTableModel::lineCell(const HistPoint& point, const HistPoint* previous) const
{
    Cell c;
    // Markets whose key starts with 1x2 show no line text, though a move arrow can still be added
    // below.
    if (!m_market.startsWith(QLatin1String("1x2")))
        c.text = lineText(point.l);
    if (previous && !(previous->l == point.l)) {
        // Counted from the earlier line to this one, so a positive result is a rise. Zero sets no
        // colour.
        const double steps = lineSteps(m_market, previous->l, point.l);
        c.text += moveArrow(steps);
        if (steps > 0)
            c.colour = riseColour;
        else if (steps < 0)
            c.colour = fallColour;
    }
    return c;
}

ChangeTableModel::Cell ChangeTableModel::priceCell(const HistPoint& point, const HistPoint* previous, int column) const
{
    Cell c;
    c.bold = true;
    // A price the point lacks is treated as NaN and shown as a dash.
    const double value = column < point.p.size() ? point.p.at(column) : std::nan("");
    c.text = std::isnan(value) ? QStringLiteral("\u2014") : m_store->priceText(m_market, value, point.b);
    if (previous && column < previous->p.size() && !std::isnan(value)) {
        // If the earlier price is NaN both comparisons fail and the cell keeps the view's colour.
        const double before = previous->p.at(column);
        if (value > before)
            c.colour = riseColour;
        else if (value < before)
            c.colour = fallColour;
    }
    return c;
}

} // namespace lumo
