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

} // namespace

void GridSpanner::begin(QTableView* tableView, MarketTableModel* gridModel, int firstChunk)
{
    view = tableView;
    model = gridModel;
    next = 0;
    if (!view)
        return;
    view->clearSpans();
    const int n = model ? model->rowCount() : 0;
    const int first = std::min(n, std::max(minFirstChunk, std::min(firstChunk, std::max(minFirstChunk, n))));
    if (n > 0) {
        view->setUpdatesEnabled(false);
        applyRows(0, first);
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
        applyRows(next, to);
        next = to;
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
    // The view moved its spans with the rows; only blocks whose line count
    // changed, and the rows that came, differ from the model.
    for (int row = 0; row < n; ++row) {
        const int height = gridModel->rowHeightAt(row);
        if (header->sectionSize(row) != height) {
            header->resizeSection(row, height);
            if (firstResized < 0)
                firstResized = row;
        }
        const int span = gridModel->spanAt(row);
        if (span <= 0)
            continue;
        const int rowsDown = std::min(span, n - row);
        for (int c = 0; c < matchColumns; ++c) {
            const int has = tableView->rowSpan(row, c);
            if (has == rowsDown)
                continue;
            // A one-row span is how a span is removed; a cell without one
            // needs nothing.
            if (rowsDown > 1 || has > 1)
                tableView->setSpan(row, c, rowsDown, 1);
        }
    }
    quiet.reset();
    if (grid && firstResized >= 0)
        grid->rowsResized(firstResized);
    return true;
}

void GridSpanner::applyRows(int from, int to)
{
    QHeaderView* header = view->verticalHeader();
    const QSignalBlocker blocker(header);
    const int n = model->rowCount();
    for (int row = from; row < to; ++row) {
        header->resizeSection(row, model->rowHeightAt(row));
        const int span = model->spanAt(row);
        if (span > 1) {
            const int rowsDown = std::min(span, n - row);
            for (int c = 0; c < matchColumns; ++c)
                view->setSpan(row, c, rowsDown, 1);
        }
    }
}

} // namespace lumo
