#pragma once

#include <QPointer>

class QTableView;

namespace lumo {

class MarketTableModel;

// Spreads the row heights of a long grid over timer ticks (the first rows at
// once with updates off, the rest in chunks) and keeps the match spans of
// the rows from the top down to at least the viewport's last block. Rows
// further down hold no span until they come near: setting a span repaints
// the whole viewport, and a refresh mostly inserts blocks far below the
// visible ones.
class GridSpanner
{
public:
    // Clears every span, applies the first chunk of heights and the spans
    // down to one viewport height below the viewport.
    void begin(QTableView* view, MarketTableModel* model, int firstChunk);
    // Applies the next chunk of heights (at least 256 rows); true when the
    // pass is done or has nothing to work on.
    bool step(int chunk);
    // After rows were inserted or removed: sets the heights that differ from
    // the model's, and the spans of the blocks already spanned (and further
    // when the viewport needs it). False, with nothing done, while a pass still runs (its
    // row count is gone; it has to begin again).
    bool refit(QTableView* view, MarketTableModel* model);
    // Spans the blocks that have come into view since (and one viewport
    // height more), and down to the block of `row` (a jump's target), if
    // given.
    void reveal(QTableView* view, MarketTableModel* model, int row = -1);

private:
    void applyHeights(int from, int to);
    // Spans the blocks from `spannedEnd` on whose first row lies before `end`.
    void spanUpTo(QTableView* tableView, MarketTableModel* gridModel, int end);

    QPointer<QTableView> view;
    QPointer<MarketTableModel> model;
    int next = 0;
    // Rows below this hold no span (every block above it has its own).
    int spannedEnd = 0;
};

} // namespace lumo
