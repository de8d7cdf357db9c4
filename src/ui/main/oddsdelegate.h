#pragma once

#include <QStyledItemDelegate>

namespace lumo {

// Paints every cell of the odds grid from the model's prepared fields and the
// theme in force; no store lookups while painting.
class OddsDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace lumo
