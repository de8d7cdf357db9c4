#pragma once

#include "ui/common/celltableview.h"

#include <QTableView>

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

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumo
