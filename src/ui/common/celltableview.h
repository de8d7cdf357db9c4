#pragma once

#include <QTableView>

namespace lumo {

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
