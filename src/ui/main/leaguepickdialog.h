#pragma once

#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace lumo {

class MarketStore;

// Picks the leagues the grid is limited to (none picked = all leagues) from
// the leagues of the current tab, grouped, searchable, with bulk buttons.
// Writes the pick to the store only on OK.
class LeaguePickDialog : public QDialog
{
public:
    LeaguePickDialog(MarketStore* store, QWidget* parent = nullptr);

    // The pick in a few words for a button: "全部联赛", the one league's
    // name, or "已选 %1 个联赛". Counts the picked leagues of `leagues`; a
    // pick with none of them listed is still described, never as all.
    static QString summaryText(const QSet<QString>& picked, const QStringList& leagues);

private:
    void rebuild();
    QList<QTreeWidgetItem*> leagueRows() const;
    void takeTick(QTreeWidgetItem* item, int column);
    void tickAll();
    void invert();
    void confirm();

    MarketStore* m_store = nullptr;
    QSet<QString> m_picked;
    QLineEdit* m_search = nullptr;
    QComboBox* m_grouping = nullptr;
    QTreeWidget* m_tree = nullptr;
};

} // namespace lumo
