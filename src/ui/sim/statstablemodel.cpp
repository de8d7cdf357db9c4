/*
 * Serves the statistics groups to a table view as text and draws one kind of cell as a button. A
 * new list enters through setGroups, which also takes the profit colours from the current theme;
 * data and group then read that list by row. The delegate gets its label through the model, paints
 * it, and turns a left press and release on the same drawn button into the clicked signal. A
 * receiver can pass the row of that index to group to find what was clicked.
 */
#include "ui/sim/statstablemodel.h"

#include "ui/common/theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace lumo {

namespace {

constexpr int kColumns = 9;

QRect buttonRect(const QRect& cell)
{
    // Painting and hit testing both use this rectangle, so a click in the thin margin around the
    // drawn button does not count.
    return cell.adjusted(2, 1, -2, -1);
}

} // namespace

void StatsTableModel::setGroups(QList<StatsGroup> groups)
{
    const Theme& theme = currentTheme();
    // The reset invalidates persistent indexes, the delegate's m_pressed among them, so a press
    // held across a refresh cannot click the group that takes over the row.
    beginResetModel();
    // The colours are kept here and not looked up per cell, so a theme change reaches the profit
    // column with the next setGroups.
    m_red = theme.red;
    m_green = theme.green;
    m_groups = std::move(groups);
    endResetModel();
}

const StatsGroup* StatsTableModel::group(int row) const
{
    // The pointer leads into m_groups and holds only until the next setGroups.
    return row >= 0 && row < m_groups.size() ? &m_groups.at(row) : nullptr;
}

int StatsTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_groups.size());
}

int StatsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const headers[kColumns] = {"分组", "张数", "赢", "输", "走", "胜率", "盈亏", "回报率", "生成"};
    return QString::fromUtf8(headers[section]);
}

QVariant StatsTableModel::data(const QModelIndex& index, int role) const
{
    const StatsGroup* g = index.isValid() ? group(index.row()) : nullptr;
    if (!g)
        return {};
    const GroupTotals& t = g->totals;
    if (role == Qt::ForegroundRole && index.column() == 6) {
        // Sums of doubles seldom end on exactly zero: 0.0004 keeps the default colour, while 0.5
        // is red and -0.5 green.
        if (t.profit > 0.001)
            return m_red;
        if (t.profit < -0.001)
            return m_green;
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return g->text;
    case 1:
        return QString::number(t.count);
    case 2:
        return QString::number(t.wins);
    case 3:
        return QString::number(t.losses);
    case 4:
        return QString::number(t.pushes);
    case 5:
        return winRateText(t);
    case 6:
        return QString::number(t.profit, 'f', 2);
    case 7:
        return returnText(t);
    case kMakeColumn:
        return QStringLiteral("生成方案");
    default:
        return {};
    }
}

void ButtonCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.text = index.data().toString();
    button.palette = option.palette;
    button.fontMetrics = option.fontMetrics;
    // Only the enabled and hover flags come from the cell; its selection and focus are not passed
    // on to the button.
    button.state = QStyle::State_Raised | (option.state & (QStyle::State_Enabled | QStyle::State_MouseOver));
    if (m_pressed == index)
        button.state |= QStyle::State_Sunken;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

QSize ButtonCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionButton button;
    button.text = index.data().toString();
    button.fontMetrics = option.fontMetrics;
    const QSize text = option.fontMetrics.size(Qt::TextShowMnemonic, button.text);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_PushButton, &button, text, widget);
}

bool ButtonCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    const auto* mouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
                            ? static_cast<QMouseEvent*>(event)
                            : nullptr;
    if (!mouse || mouse->button() != Qt::LeftButton)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const bool inside = buttonRect(option.rect).contains(mouse->position().toPoint());
    if (event->type() == QEvent::MouseButtonPress) {
        // A press in the margin clears the remembered cell, so no older press can pair with the
        // coming release.
        m_pressed = inside ? QPersistentModelIndex(index) : QPersistentModelIndex();
        return inside;
    }
    // Like a button: pressed and released on the same one.
    const bool click = inside && m_pressed == index;
    // Forgotten before the signal goes out, so a slot that refreshes the table or opens a dialog
    // finds no press pending.
    m_pressed = QPersistentModelIndex();
    if (click)
        Q_EMIT clicked(index);
    return click;
}

} // namespace lumo
