#pragma once

#include <QTableView>

class QRegion;

namespace lumo {

// Qt's raster engine hands a solid fill taller than about 96 pixel rows to its
// pool threads and waits for them; a fill of at most this height stays on the
// painting thread.
inline constexpr int fillBandHeight = 64;

// Fills `region` of `viewport` with its background brush, one band at a time.
void fillBackgroundInBands(QWidget* viewport, const QRegion& region);

// A table whose cells are painted by CellTextDelegate and whose background
// is filled in bands. Qt's raster engine hands a solid fill taller than
// about 96 lines to its pool threads and waits for them, which on a busy
// machine makes the repaint of a whole table wait for a core.
class CellTableView : public QTableView
{
public:
    explicit CellTableView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumo
