#pragma once

#include <QTableView>

namespace lumo {

// The hit table of a radar window: cells painted by CellTextDelegate, and
// the background filled in bands. Qt's raster engine hands a solid fill
// taller than about 96 lines to its pool threads and waits for them, which
// on a busy machine makes the repaint of a whole table wait for a core.
class RadarTableView : public QTableView
{
public:
    explicit RadarTableView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumo
