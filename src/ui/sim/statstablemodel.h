#pragma once

#include "ui/sim/simstats.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QStyledItemDelegate>

namespace lumo {

// The statistics groups as table rows: a refresh swaps one list, where a
// widget table made nine items and a button per group (150 leagues).
class StatsTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kMakeColumn = 8;

    using QAbstractTableModel::QAbstractTableModel;

    void setGroups(QList<StatsGroup> groups);
    // The group of a row, or null.
    const StatsGroup* group(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<StatsGroup> m_groups;
    QColor m_red;
    QColor m_green;
};

// Paints a cell as a push button with the cell's text and reports a click
// released on it; the button is drawn, not a widget of its own.
class ButtonCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

Q_SIGNALS:
    void clicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    QPersistentModelIndex m_pressed;
};

} // namespace lumo
