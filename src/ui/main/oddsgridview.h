#pragma once

#include "ui/common/celltableview.h"
#include "ui/main/markettablemodel.h"

#include <QList>
#include <QTableView>

#include <vector>

namespace lumo {

// The odds grid's view: cells painted by OddsDelegate, fixed sections, no
// vertical header, rows selected whole.
// Qt's raster engine hands a solid fill or a line of more than 95 pixel rows
// to the global thread pool and waits for it: at every repaint that was the
// viewport's background and the scroll bars, and on a busy machine the wait
// for a pool thread. The view fills its background in bands, and each scroll
// bar is drawn into band images, kept while the bar looks the same.
class OddsGridView : public QTableView
{
    Q_OBJECT

public:
    explicit OddsGridView(QWidget* parent = nullptr);

    // The view's own style sheet under the current theme.
    void applyThemeStyle();

    // Rows a single fill may cover here.
    static constexpr int bandHeight = fillBandHeight;

    // After rows were inserted or removed, repaints only from the first row
    // that moved (with the span above it, which Qt may have resized), or
    // nothing when that lies below the viewport: Qt's own layout repaints
    // the whole viewport, although a refresh mostly moves rows far below.
    void doItemsLayout() override;
    void reset() override;
    // A grid model gets the view's work ahead of its commits (see
    // prepareAhead).
    void setModel(QAbstractItemModel* model) override;
    // Rows from `first` on changed height while the vertical header's signals
    // were blocked (Qt repaints the whole viewport after any row resize in a
    // view with spans): lays them out and repaints them as moved rows.
    void rowsResized(int first);

Q_SIGNALS:
    // Before each paint and after a scroll: rows may have come into view
    // (the grid's spans are set only down to the viewport's end).
    void rowsComingIntoView();

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) override;

private:
    void rowsMoved(int first);
    // Before a commit: paints, into a throwaway image, the changed cells of
    // `rows` that will be on screen after it, from `cursor` on until
    // `budgetNs` has passed (at least one cell); true once all are done.
    bool prepareAhead(const QList<GridRow>& rows, const std::vector<MarketTableModel::ChangedColumns>& changed,
                      int books, bool combo, qsizetype& cursor, qint64 budgetNs);

    // The first row moved since the last layout; -1 when the next layout
    // has other causes and repaints everything.
    int firstMovedRow = -1;
};

} // namespace lumo
