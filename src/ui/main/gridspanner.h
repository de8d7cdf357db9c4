#pragma once

#include <QPointer>

class QTableView;

namespace lumo {

class MarketTableModel;

// Spreads the row heights and match spans of a long grid over timer ticks:
// the first rows at once with updates off, the rest in chunks.
class GridSpanner
{
public:
    // Clears every span and applies the first chunk of rows.
    void begin(QTableView* view, MarketTableModel* model, int firstChunk);
    // Applies the next chunk (at least 256 rows); true when the pass is done
    // or has nothing to work on.
    bool step(int chunk);
    // After rows were inserted or removed: sets the heights and spans that
    // differ from the model's. False, with nothing done, while a pass still
    // runs (its row count is gone; it has to begin again).
    bool refit(QTableView* view, MarketTableModel* model);

private:
    void applyRows(int from, int to);

    QPointer<QTableView> view;
    QPointer<MarketTableModel> model;
    int next = 0;
};

} // namespace lumo
