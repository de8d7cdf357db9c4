/*
 * Drains a layout from the front, item by item, and recurses into nested layouts before deleting
 * each item.
 */
#include "ui/match/clearlayout.h"

#include <QLayout>
#include <QWidget>

namespace lumo {

void clearLayout(QLayout* layout)
{
    if (!layout)
        return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        clearLayout(item->layout());
        delete item;
    }
}

} // namespace lumo
