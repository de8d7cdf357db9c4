// The plans tab: the plans table, its ticks and the plan operations.

#include "sim/simengine.h"
#include "ui/sim/messageboxes.h"
#include "ui/sim/planeditorpanel.h"
#include "ui/sim/simpage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace lumo {

namespace {

// Shown by both newPlan and duplicatePlan when the engine has no free id left, which it reports as
// an empty string.
const QString limitText = QStringLiteral("方案已达 26 个上限，请先删除不用的方案");

// A plan without a name is shown by its id: id C gives 方案C, the same text newPlan stores as the
// name of a fresh plan.
QString shownName(const plan::Plan& p)
{
    return p.name.isEmpty() ? QStringLiteral("方案%1").arg(p.id) : p.name;
}

// The flags leave out Qt::ItemIsEditable, so the cell can be ticked but not typed into. The
// columns built from it are 1 to 3, the ones onPlanTicked maps back to plan fields.
QTableWidgetItem* tickItem(bool on)
{
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

} // namespace

QWidget* SimPage::buildPlansTab()
{
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("新建方案"), page);
    auto* copy = new QPushButton(QStringLiteral("复制"), page);
    auto* remove = new QPushButton(QStringLiteral("删除"), page);
    buttons->addWidget(add);
    buttons->addWidget(copy);
    buttons->addWidget(remove);
    buttons->addStretch();
    left->addLayout(buttons);

    plansTable = makeTable({QStringLiteral("方案"), QStringLiteral("启用"), QStringLiteral("反投"),
                            QStringLiteral("推送"), QStringLiteral("名称")});
    plansTable->setParent(page);
    plansTable->setObjectName(QStringLiteral("plansTable"));
    plansTable->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    left->addWidget(plansTable, 1);
    auto* hint = new QLabel(QStringLiteral("启用 = 参与扫描并出模拟单；反投 = 条件满足时投相反方向；推送 = 出单时发到 Telegram / "
                                           "邮箱。\n可同时启用多个方案。点选一行，右侧直接编辑（改动自动保存并自动体检）。"),
                            page);
    hint->setWordWrap(true);
    left->addWidget(hint);
    outer->addLayout(left, 2);

    editor = new PlanEditorPanel(engine, engine->store, page);
    outer->addWidget(editor, 3);

    connect(add, &QPushButton::clicked, this, &SimPage::newPlan);
    connect(copy, &QPushButton::clicked, this, &SimPage::duplicatePlan);
    connect(remove, &QPushButton::clicked, this, &SimPage::deletePlan);
    // itemChanged also fires when code sets an item, not just on a user's click, so whoever fills
    // the table has to block its signals first.
    connect(plansTable, &QTableWidget::itemChanged, this, &SimPage::onPlanTicked);
    connect(plansTable, &QTableWidget::currentCellChanged, this, &SimPage::bindEditor);
    connect(editor, &PlanEditorPanel::changed, this, &SimPage::refreshAll);
    return page;
}

// Rebuilds the table so that row r is engine->plans[r]. The other methods here index the plans by
// row and depend on that match.
void SimPage::refreshPlans()
{
    // Without the block each setItem would reach onPlanTicked, which saves and refreshes in the
    // middle of the rebuild. It also silences currentCellChanged, so the editor is bound by hand
    // at the end.
    const QSignalBlocker block(plansTable);
    const QList<plan::Plan>& plans = engine->plans;
    // Read before setRowCount(0) drops the current row. The row is old but the plan list may be
    // new: with A, B, C and B just removed, row 1 now yields C; with C removed, row 2 is out of
    // range and keep stays empty.
    const int current = plansTable->currentRow();
    const QString keep = current >= 0 && current < plans.size() ? plans.at(current).id : QString();
    plansTable->setRowCount(0);
    plansTable->setRowCount(int(plans.size()));
    for (int r = 0; r < plans.size(); ++r) {
        const plan::Plan& p = plans.at(r);
        plansTable->setItem(r, 0, new QTableWidgetItem(p.id));
        plansTable->setItem(r, 1, tickItem(p.enabled));
        plansTable->setItem(r, 2, tickItem(p.reverse));
        plansTable->setItem(r, 3, tickItem(p.notify));
        plansTable->setItem(r, 4, new QTableWidgetItem(shownName(p)));
    }
    // After a removal the kept id is the plan that moved up into the row.
    if (!keep.isEmpty()) {
        if (const int row = rowOfPlan(keep); row >= 0)
            plansTable->selectRow(row);
    }
    // Covers the first fill and a kept id that was not found. With no plans the current row stays
    // -1 and the editor is given an empty id.
    if (plansTable->currentRow() < 0 && !plans.isEmpty())
        plansTable->selectRow(0);
    const int row = plansTable->currentRow();
    editor->setPlan(row >= 0 && row < plans.size() ? plans.at(row).id : QString());
}

// Slot for a change of the current cell, also called directly by selectPlan. An invalid row hands
// the editor an empty id.
void SimPage::bindEditor()
{
    const int row = plansTable->currentRow();
    editor->setPlan(row >= 0 && row < engine->plans.size() ? engine->plans.at(row).id : QString());
}

// Searches the texts of column 0, which hold the plan ids, and returns -1 if none matches. It sees
// the table and not the engine's list, so a plan just appended is found only after a refresh.
int SimPage::rowOfPlan(const QString& id) const
{
    for (int r = 0; r < plansTable->rowCount(); ++r) {
        const QTableWidgetItem* item = plansTable->item(r, 0);
        if (item && item->text() == id)
            return r;
    }
    return -1;
}

void SimPage::selectPlan(const QString& id)
{
    const int row = rowOfPlan(id);
    if (row < 0)
        return;
    plansTable->selectRow(row);
    // Selecting a row that is already current emits no currentCellChanged, so the editor is bound
    // explicitly.
    bindEditor();
}

// Writes a tick back to the plan of the same row, then saves and refreshes. The tick is read into
// a local first; the item must not be touched after refreshAll, since rebuilding the table deletes
// its items.
void SimPage::onPlanTicked(QTableWidgetItem* item)
{
    const int row = item->row();
    if (row < 0 || row >= engine->plans.size())
        return;
    const bool ticked = item->checkState() == Qt::Checked;
    plan::Plan& p = engine->plans[row];
    switch (item->column()) {
    case 1:
        p.enabled = ticked;
        break;
    case 2:
        p.reverse = ticked;
        break;
    case 3:
        p.notify = ticked;
        break;
    default:
        break;
    }
    save();
    refreshAll();
}

// The order matters: the plan must be in the list before save and refreshAll, and its row must
// exist before selectPlan can find it.
void SimPage::newPlan()
{
    const QString id = engine->nextFreePlanName();
    if (id.isEmpty()) {
        openWarning(this, QStringLiteral("方案"), limitText);
        return;
    }
    plan::Plan p;
    p.id = id;
    p.name = QStringLiteral("方案%1").arg(id);
    engine->plans.append(p);
    save();
    refreshAll();
    selectPlan(id);
}

void SimPage::duplicatePlan()
{
    const int row = plansTable->currentRow();
    if (row < 0 || row >= engine->plans.size())
        return;
    // Taken by value, because the later append may reallocate the list and leave a reference into
    // it dangling.
    plan::Plan copy = engine->plans.at(row);
    copy.name += QStringLiteral("(复制)");
    // The copy takes no part in scanning until it is ticked, even if its source is enabled.
    copy.enabled = false;
    const QString id = engine->nextFreePlanName();
    if (id.isEmpty()) {
        openWarning(this, QStringLiteral("方案"), limitText);
        return;
    }
    copy.id = id;
    engine->plans.append(copy);
    save();
    // The window's hook refreshes and selects the copy.
    if (engine->onPlansChanged) {
        engine->onPlansChanged(id);
        return;
    }
    refreshAll();
    selectPlan(id);
}

// Asks first, stating how many bets of any status belong to the plan, and removes it only from the
// answer's callback.
void SimPage::deletePlan()
{
    const int row = plansTable->currentRow();
    if (row < 0 || row >= engine->plans.size())
        return;
    const plan::Plan p = engine->plans.at(row);
    const auto n = std::count_if(engine->bets.cbegin(), engine->bets.cend(),
                                 [&p](const sim::BetRecord& b) { return b.plan == p.id; });
    const QString text = n > 0 ? QStringLiteral("将同时删除该方案下的 %1 笔模拟注单（未结算/已结算/作废全部），统计里也不再有"
                                                "它们。\n删除后不能恢复。")
                                     .arg(n)
                               : QStringLiteral("这个方案还没有出单。\n删除后不能恢复。");
    // The page may be destroyed before the answer comes, so the callback checks this guarded
    // pointer. It carries the plan's id rather than its row, which may by then belong to another
    // plan.
    const QPointer<SimPage> self(this);
    askYesNo(this, QStringLiteral("删除方案 %1（%2）？").arg(p.id, shownName(p)), text, [self, id = p.id] {
        if (!self)
            return;
        self->engine->removePlan(id);
        self->refreshAll();
    });
}

// Shared end of both ways to propose a plan: the tools panel's signal and makePlanFrom. The plan
// must arrive with a free id, as none is assigned or checked here.
void SimPage::addProposedPlan(const plan::Plan& plan)
{
    engine->plans.append(plan);
    save();
    refreshAll();
    selectPlan(plan.id);
    tabs->setCurrentIndex(0);
}

} // namespace lumo
