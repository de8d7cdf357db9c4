#include "ui/main/gridspanner.h"

#include "ui/main/markettablemodel.h"
#include "ui/main/oddsgridview.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableView>

#include <algorithm>
#include <optional>

namespace lumo {

namespace {

constexpr int minFirstChunk = 64;
constexpr int minChunk = 256;
constexpr int matchColumns = 4; // ordinal, league, time, teams

// The row after the block that holds the row at `y` in the viewport (or the
// table's end).
int blockEndAt(const QTableView* view, const MarketTableModel* model, int y)
{
    const int n = model->rowCount();
    if (n == 0)
        return 0;
    int row = view->rowAt(y);
    if (row < 0)
        row = n - 1;
    ++row;
    while (row < n && model->spanAt(row) <= 0)
        ++row;
    return row;
}

// The spans the viewport needs reach the block of its last row. When they
// fall short, they are set one viewport height further: rows that move up
// into view when rows on screen go then hold theirs already, and each span
// set costs a repaint of the whole viewport.
int neededEnd(const QTableView* view, const MarketTableModel* model)
{
    return blockEndAt(view, model, view->viewport()->height() - 1);
}

int aheadEnd(const QTableView* view, const MarketTableModel* model)
{
    return blockEndAt(view, model, 2 * view->viewport()->height() - 1);
}

// Gives the block at `row` its span in the match columns; false when the
// span was there already.
bool spanBlock(QTableView* view, const MarketTableModel* model, int row)
{
    const int n = model->rowCount();
    const int rowsDown = std::min(model->spanAt(row), n - row);
    bool changed = false;
    for (int c = 0; c < matchColumns; ++c) {
        const int has = view->rowSpan(row, c);
        if (has == rowsDown)
            continue;
        // A one-row span is how a span is removed; a cell without one
        // needs nothing.
        if (rowsDown > 1 || has > 1) {
            view->setSpan(row, c, rowsDown, 1);
            changed = true;
        }
    }
    return changed;
}

} // namespace

void GridSpanner::begin(QTableView* tableView, MarketTableModel* gridModel, int firstChunk)
{
    view = tableView;
    model = gridModel;
    next = 0;
    spannedEnd = 0;
    if (!view)
        return;
    view->clearSpans();
    const int n = model ? model->rowCount() : 0;
    const int first = std::min(n, std::max(minFirstChunk, std::min(firstChunk, std::max(minFirstChunk, n))));
    if (n > 0) {
        view->setUpdatesEnabled(false);
        applyHeights(0, first);
        spanUpTo(view, model, aheadEnd(view, model));
        view->setUpdatesEnabled(true);
    }
    next = first;
}

bool GridSpanner::step(int chunk)
{
    if (!view || !model)
        return true;
    const int n = model->rowCount();
    if (next < n) {
        const int to = std::min(n, next + std::max(minChunk, chunk));
        applyHeights(next, to);
        next = to;
        reveal(view, model);
        if (next < n)
            return false;
    }
    view = nullptr;
    model = nullptr;
    return true;
}

bool GridSpanner::refit(QTableView* tableView, MarketTableModel* gridModel)
{
    if (view)
        return false;
    if (!tableView || !gridModel)
        return true;
    QHeaderView* header = tableView->verticalHeader();
    const int n = gridModel->rowCount();
    // The grid's view lays resized rows out itself, repainting only from the
    // first of them.
    auto* grid = qobject_cast<OddsGridView*>(tableView);
    std::optional<QSignalBlocker> quiet;
    if (grid)
        quiet.emplace(header);
    int firstResized = -1;
    // The view moved its spans with the rows, so the spanned rows end at the
    // last span it holds; past them no row has one.
    int lastSpanned = -1;
    for (int row = 0; row < n; ++row) {
        const int height = gridModel->rowHeightAt(row);
        if (header->sectionSize(row) != height) {
            header->resizeSection(row, height);
            if (firstResized < 0)
                firstResized = row;
        }
        if (tableView->rowSpan(row, 0) > 1)
            lastSpanned = row;
    }
    quiet.reset();
    if (grid && firstResized >= 0)
        grid->rowsResized(firstResized);

    // Of the spanned rows, only blocks whose line count changed, and the
    // blocks that came, differ from the model.
    int end = lastSpanned + 1;
    if (end < neededEnd(tableView, gridModel))
        end = aheadEnd(tableView, gridModel);
    int row = 0;
    for (; row < n && row < end; ++row) {
        if (gridModel->spanAt(row) > 0) {
            spanBlock(tableView, gridModel, row);
            row += std::max(0, std::min(gridModel->spanAt(row), n - row) - 1);
        }
    }
    spannedEnd = std::min(row, n);
    return true;
}

void GridSpanner::reveal(QTableView* tableView, MarketTableModel* gridModel, int row)
{
    if (!tableView || !gridModel)
        return;
    int end = spannedEnd < neededEnd(tableView, gridModel) ? aheadEnd(tableView, gridModel) : 0;
    if (row >= 0 && row < gridModel->rowCount()) {
        ++row;
        while (row < gridModel->rowCount() && gridModel->spanAt(row) <= 0)
            ++row;
        end = std::max(end, row);
    }
    spanUpTo(tableView, gridModel, end);
}

void GridSpanner::spanUpTo(QTableView* tableView, MarketTableModel* gridModel, int end)
{
    const int n = gridModel->rowCount();
    int row = std::min(spannedEnd, n);
    for (; row < n && row < end; ++row) {
        const int span = gridModel->spanAt(row);
        if (span > 1) {
            spanBlock(tableView, gridModel, row);
            row += std::min(span, n - row) - 1;
        }
    }
    spannedEnd = std::max(spannedEnd, row);
}

void GridSpanner::applyHeights(int from, int to)
{
    QHeaderView* header = view->verticalHeader();
    const QSignalBlocker blocker(header);
    for (int row = from; row < to; ++row)
        header->resizeSection(row, model->rowHeightAt(row));
}

} // namespace lumo
