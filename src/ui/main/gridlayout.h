#pragma once

#include <QList>

class QTableView;
class QTimer;

namespace lumo {

class GridSpanner;
class MarketTableModel;

// The grid's layout pass, run when the model resets and when the viewport is
// resized: column widths, header height, and a fresh span pass whose first
// 400 rows are applied at once; `spanTimer` (12 ms) drives the rest. Does
// nothing while the view or the model is missing.
void applyGridLayout(QTableView* view, MarketTableModel* model, GridSpanner& spanner, QTimer& spanTimer);

// The column widths the layout pass gives a grid of `books` bookmakers
// (with the label column when `combo`) in a viewport `viewportWidth` wide.
QList<int> gridColumnWidths(bool combo, int books, int viewportWidth);

// After the model inserted or removed rows: the heights and spans of the
// rows that moved, or a fresh span pass when one was still running.
void refitGridRows(QTableView* view, MarketTableModel* model, GridSpanner& spanner, QTimer& spanTimer);

// Connects the span timer to the span pass: each tick advances it by 4096
// rows and stops the timer when it is done.
void connectSpanTimer(QTimer& spanTimer, GridSpanner& spanner);

} // namespace lumo
