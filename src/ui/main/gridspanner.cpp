#include "ui/main/gridspanner.h"

#include "ui/main/markettablemodel.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableView>

#include <algorithm>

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
