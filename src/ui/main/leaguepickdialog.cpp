/*
 * Lets the user tick leagues in a grouped, searchable tree and hands the result to the store. The
 * dialog works on m_picked, its own copy of the store's pick. The tree holds just the leagues that
 * match the search, and rebuild() makes it anew from m_picked when the search or the grouping
 * changes, so a tick that didn't reach m_picked would be lost. Cancel leaves the store as it was;
 * confirm() writes the copy back.
 */
#include "ui/main/leaguepickdialog.h"

#include "market/leaguenames.h"
#include "market/marketstore.h"
#include "ui/main/namecolor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace lumo {

namespace {

// Kept as item data in the combo box and read back as plain ints by rebuild(); groupOf() puts a
// value other than the last two into one common group.
enum Grouping { NoGroups = 0, ByInitial = 1, ByColour = 2 };

// The first character, a surrogate pair kept whole.
QString initialGroup(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("#");
    const qsizetype width = name.at(0).isHighSurrogate() && name.size() > 1 && name.at(1).isLowSurrogate() ? 2 : 1;
    return name.left(width).toUpper();
}

QString colourGroup(const QString& name)
{
    // QColor keeps its hue in hundredths of a degree; rounding back onto that
    // grid stops a hue of exactly 20 degrees from reading as 19.999...
    const double hue = std::round(double(colorForName(name).hslHueF()) * 36000.0) / 100.0;
    // Red lies across the 0 degree mark and takes both ends of the circle, so 345 and 10 both land
    // here. The checks below rely on this one and on their rising order: 20 goes on to the next
    // group, and 260 falls through to the last, which covers 250 up to 330.
    if (hue < 20 || hue >= 330)
        return QStringLiteral("红");
    if (hue < 50)
        return QStringLiteral("橙黄");
    if (hue < 100)
        return QStringLiteral("绿");
    if (hue < 150)
        return QStringLiteral("青");
    if (hue < 250)
        return QStringLiteral("蓝");
    return QStringLiteral("紫");
}

QString groupOf(const QString& name, int grouping)
{
    switch (grouping) {
    case ByInitial:
        return initialGroup(name);
    case ByColour:
        return colourGroup(name);
    default:
        return QStringLiteral("全部联赛");
    }
}

QIcon swatch(const QString& name)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(colorForName(name));
    return QIcon(pixmap);
}

} // namespace

LeaguePickDialog::LeaguePickDialog(MarketStore* store, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_picked(store->pickedLeagues)
{
    setWindowTitle(QStringLiteral("只看这些联赛（不勾 = 全部）"));
    resize(620, 520);
    auto* layout = new QVBoxLayout(this);

    auto* row = new QHBoxLayout;
    m_grouping = new QComboBox(this);
    m_grouping->addItem(QStringLiteral("不分组"), int(NoGroups));
    m_grouping->addItem(QStringLiteral("按首字母"), int(ByInitial));
    m_grouping->addItem(QStringLiteral("按颜色"), int(ByColour));
    row->addWidget(m_grouping);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("搜索联赛"));
    m_search->setClearButtonEnabled(true);
    row->addWidget(m_search, 1);
    auto* all = new QPushButton(QStringLiteral("全选"), this);
    auto* none = new QPushButton(QStringLiteral("清空"), this);
    auto* invert = new QPushButton(QStringLiteral("反选"), this);
    row->addWidget(all);
    row->addWidget(none);
    row->addWidget(invert);
    layout->addLayout(row);

    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(2);
    m_tree->setColumnWidth(0, 130);
    layout->addWidget(m_tree, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("完成"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);

    // Connected after the combo box was filled: its first entry changes the current index, which
    // would have called rebuild() while m_search and m_tree were still null.
    connect(m_search, &QLineEdit::textChanged, this, &LeaguePickDialog::rebuild);
    connect(m_grouping, &QComboBox::currentIndexChanged, this, &LeaguePickDialog::rebuild);
    connect(m_tree, &QTreeWidget::itemChanged, this, &LeaguePickDialog::takeTick);
    connect(all, &QPushButton::clicked, this, &LeaguePickDialog::tickAll);
    // Empties the whole pick, including leagues the search hides; the other two buttons work on
    // the listed rows alone.
    connect(none, &QPushButton::clicked, this, [this] {
        m_picked.clear();
        rebuild();
    });
    connect(invert, &QPushButton::clicked, this, &LeaguePickDialog::invert);
    connect(buttons, &QDialogButtonBox::accepted, this, &LeaguePickDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &LeaguePickDialog::reject);

    rebuild();
}

// With A, B and C picked and a tab listing B and D, only B counts, so the text is B's name and not
// a count of three.
QString LeaguePickDialog::summaryText(const QSet<QString>& picked, const QStringList& leagues)
{
    QStringList listed;
    for (const QString& league : leagues) {
        if (picked.contains(league))
            listed.append(league);
    }
    // Leagues picked on another tab still limit the grid here, so a pick with
    // none of them listed must not read as "all".
    if (listed.isEmpty() && !picked.isEmpty()) {
        if (picked.size() == 1)
            return *picked.cbegin();
        return QStringLiteral("已选 %1 个联赛").arg(picked.size());
    }
    if (listed.isEmpty())
        return QStringLiteral("全部联赛");
    if (listed.size() == 1)
        return listed.first();
    return QStringLiteral("已选 %1 个联赛").arg(listed.size());
}

void LeaguePickDialog::rebuild()
{
    // Without the block, filling a row would call takeTick() before its check state is set. The
    // row would read as unchecked as soon as its league is stored, and the league would drop out
    // of m_picked before the line that looks it up.
    const QSignalBlocker blocker(m_tree);
    m_tree->clear();
    const QString needle = m_search->text().trimmed();
    const int grouping = m_grouping->currentData().toInt();
    QHash<QString, QTreeWidgetItem*> groups;
    for (const QString& league : std::as_const(m_store->leagueList)) {
        const QString shortName = leagueShortNameCached(league);
        if (!needle.isEmpty() && !league.contains(needle) && !shortName.contains(needle))
            continue;
        const QString group = groupOf(league, grouping);
        // A reference into the hash: a group met for the first time yields a null pointer, and
        // assigning the new item fills the entry. Groups thus appear in the order of their first
        // matching league.
        QTreeWidgetItem*& top = groups[group];
        if (!top) {
            top = new QTreeWidgetItem(m_tree, QStringList{group});
            top->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        }
        auto* child = new QTreeWidgetItem(top);
        child->setIcon(0, swatch(league));
        child->setText(1, shortName + QStringLiteral("  ") + league);
        child->setData(0, Qt::UserRole, league);
        child->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        child->setCheckState(0, m_picked.contains(league) ? Qt::Checked : Qt::Unchecked);
    }
    m_tree->expandAll();
}

QList<QTreeWidgetItem*> LeaguePickDialog::leagueRows() const
{
    QList<QTreeWidgetItem*> rows;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = m_tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            rows.append(group->child(i));
    }
    return rows;
}

// Single ticks go into the pick at once, so that a new search or grouping
// keeps them and "反选" inverts what the user sees.
void LeaguePickDialog::takeTick(QTreeWidgetItem* item, int column)
{
    // Group rows have no parent and carry no league, and the check box sits in column 0, so other
    // changes say nothing about the pick.
    if (column != 0 || !item->parent())
        return;
    const QString league = item->data(0, Qt::UserRole).toString();
    if (item->checkState(0) == Qt::Checked)
        m_picked.insert(league);
    else
        m_picked.remove(league);
}

void LeaguePickDialog::tickAll()
{
    // takeTick() doesn't hear these changes, so the loop has to put each league into the pick
    // itself.
    const QSignalBlocker blocker(m_tree);
    for (QTreeWidgetItem* row : leagueRows()) {
        row->setCheckState(0, Qt::Checked);
        m_picked.insert(row->data(0, Qt::UserRole).toString());
    }
}

void LeaguePickDialog::invert()
{
    for (const QTreeWidgetItem* row : leagueRows()) {
        const QString league = row->data(0, Qt::UserRole).toString();
        if (m_picked.contains(league))
            m_picked.remove(league);
        else
            m_picked.insert(league);
    }
    // Must follow the loop, as it deletes the rows the loop walks over. It also redraws the ticks
    // from the changed pick.
    rebuild();
}

void LeaguePickDialog::confirm()
{
    // Leagues hidden by the search are not in the tree and keep their state.
    for (const QTreeWidgetItem* row : leagueRows()) {
        const QString league = row->data(0, Qt::UserRole).toString();
        if (row->checkState(0) == Qt::Checked)
            m_picked.insert(league);
        else
            m_picked.remove(league);
    }
    // Stored before touchView(), so that whatever the call sets off reads the new pick.
    m_store->pickedLeagues = m_picked;
    m_store->touchView();
    accept();
}

} // namespace lumo
