// The bets tab: filters, the summary line, the bets table and clearing.

#include "market/releaseelsewhere.h"
#include "sim/simengine.h"
#include "ui/common/celltableview.h"
#include "ui/sim/betcard.h"
#include "ui/sim/bettablemodel.h"
#include "ui/sim/betrows.h"
#include "ui/sim/messageboxes.h"
#include "ui/sim/simpage.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace lumo {

namespace {

// Gives the plan id behind the selected entry, not its visible text. The entry for all plans
// carries an empty string, which the filters below read as "no restriction".
QString planFilterOf(const QComboBox* box)
{
    return box->currentData().toString();
}

} // namespace

QTableView* makeTableView(QAbstractItemModel* model, QWidget* parent)
{
    // A repaint of the visible cells lays out each text once, not three times.
    auto* view = new CellTableView(parent);
    view->setModel(model);
    view->verticalHeader()->hide();
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Rows of one height: the view never measures 100 000 of them.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The height follows the view's font: a font 16 px high gives rows of 24 px.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    return view;
}

QWidget* SimPage::buildBetsTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("方案"), page));
    planFilter = new QComboBox(page);
    planFilter->setObjectName(QStringLiteral("betsPlanFilter"));
    filters->addWidget(planFilter);
    filters->addWidget(new QLabel(QStringLiteral("状态"), page));
    statusFilter = new QComboBox(page);
    statusFilter->setObjectName(QStringLiteral("betsStatusFilter"));
    statusFilter->addItem(QStringLiteral("全部"), QString());
    statusFilter->addItem(QStringLiteral("未结算"), QStringLiteral("pending"));
    statusFilter->addItem(QStringLiteral("已结算"), QStringLiteral("settled"));
    statusFilter->addItem(QStringLiteral("作废"), QStringLiteral("void"));
    filters->addWidget(statusFilter);
    filters->addStretch();
    auto* clearVoid = new QPushButton(QStringLiteral("清除作废单"), page);
    auto* clearAll = new QPushButton(QStringLiteral("清空模拟单"), page);
    filters->addWidget(clearVoid);
    filters->addWidget(clearAll);
    layout->addLayout(filters);

    betsSummary = new QLabel(page);
    betsSummary->setObjectName(QStringLiteral("betsSummary"));
    layout->addWidget(betsSummary);
    betsModel = new BetTableModel(BetTableModel::Layout::BetsTab, this);
    betsTable = makeTableView(betsModel, page);
    betsTable->setObjectName(QStringLiteral("betsTable"));
    betsTable->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    layout->addWidget(betsTable, 1);

    // The signals are connected after the status entries are added and the model exists. Adding
    // the first entry to an empty box changes its current index, which would otherwise start a
    // refresh on a half-built tab.
    connect(betsTable, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { openBetDetail(i.row()); });
    connect(planFilter, &QComboBox::currentIndexChanged, this, &SimPage::refreshBets);
    connect(statusFilter, &QComboBox::currentIndexChanged, this, &SimPage::refreshBets);
    connect(clearVoid, &QPushButton::clicked, this, &SimPage::clearVoidedBets);
    connect(clearAll, &QPushButton::clicked, this, &SimPage::clearShownBets);
    return page;
}

// Rebuilds the plan filter, then filters the bets on a worker and shows the rows when they come
// back. Until then the old rows stay on screen, unless bets were removed. The betsApplied signal
// marks the moment when the new rows can be relied on.
void SimPage::refreshBets()
{
    // Clearing and refilling the box changes its current index, and that signal is connected to
    // this very method; without the blocker it would call itself.
    const QSignalBlocker blockFilter(planFilter);
    const QString saved = planFilterOf(planFilter);
    planFilter->clear();
    planFilter->addItem(QStringLiteral("全部"), QString());
    for (const plan::Plan& p : std::as_const(engine->plans)) {
        const QString text = p.name.isEmpty() ? p.id : QStringLiteral("%1 %2").arg(p.id, p.name);
        planFilter->addItem(text, p.id);
    }
    const int found = planFilter->findData(saved);
    // The selection survives the rebuild by plan id. If that plan is gone, findData gives -1 and
    // the filter falls back to the first entry, all plans.
    planFilter->setCurrentIndex(found > 0 ? found : 0);

    if (engine->bets.size() < betsShownBets) {
        // Bets were removed: the shown rows point at the wrong ones.
        rowBet.clear();
        betsModel->setRows(&engine->bets, {});
        betsShownBets = 0;
    }
    // The walk over every bet runs on the pool over a shared copy; the copy
    // comes back with the rows, so that a list the engine changed meanwhile
    // (it detaches from the copy) is told apart and walked again.
    const quint64 generation = ++betsGeneration;
    using Walk = std::pair<BetRows, QList<sim::BetRecord>>;
    auto* watcher = new QFutureWatcher<Walk>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != betsGeneration || watcher->future().resultCount() == 0)
            return;
        auto [rows, walked] = watcher->future().takeResult();
        // Must be worked out before the copy is moved away below. While the copy is held, a write
        // to the engine's list makes that list move to new storage, so the same address and size
        // mean that it is unchanged and the row indexes still fit.
        const bool current = walked.constData() == engine->bets.constData() && walked.size() == engine->bets.size();
        // The engine may have let go of that list: its last owner frees it
        // off the GUI thread.
        releaseElsewhere(std::move(walked));
        if (!current) {
            // Starts over with a fresh copy and a new generation; nothing of the stale result is
            // shown.
            refreshBets();
            return;
        }
        betsShownBets = rows.betCount;
        betsSummary->setText(betRowsSummary(rows));
        // The copy for double clicks is taken before the rows are moved into the model; in the
        // other order it could come out empty. The summary is read from the same result, so it
        // also has to come first.
        rowBet = rows.rows;
        betsModel->setRows(&engine->bets, std::move(rows.rows));
        Q_EMIT betsApplied();
    });
    watcher->setFuture(QtConcurrent::run(
        [bets = engine->bets, plan = planFilterOf(planFilter), status = statusFilter->currentData().toString()] {
            return Walk(filterBetRows(bets, plan, status), bets);
        }));
}

void SimPage::clearShownBets()
{
    const QString plan = planFilterOf(planFilter);
    // The plan id is held by value, so changing the filter while the question is open does not
    // change what gets deleted. The status filter is left out on purpose, as the question tells
    // the user.
    const auto matches = [plan](const sim::BetRecord& b) { return plan.isEmpty() || b.plan == plan; };
    const auto n = std::count_if(engine->bets.cbegin(), engine->bets.cend(), matches);
    if (n == 0)
        return;
    const QString what = plan.isEmpty() ? QStringLiteral("全部方案的全部 %1 张模拟单").arg(n)
                                        : QStringLiteral("方案 %1 的全部 %2 张模拟单（其它方案的单不动）").arg(plan).arg(n);
    askYesNo(this, QStringLiteral("清空%1？").arg(what),
             QStringLiteral("不管上面“状态”选的是什么，这些未结算、已结算、作废单都会清掉。此操作不可恢复。"),
             [this, matches] {
                 // The test runs again over the list as it stands when the user agrees, not over
                 // the bets counted for the question. The shorter list is saved first; the refresh
                 // then sees fewer bets than the shown rows were built on and clears them at once.
                 engine->bets.removeIf(matches);
                 save();
                 refreshAll();
             });
}

void SimPage::clearVoidedBets()
{
    const QString plan = planFilterOf(planFilter);
    const auto matches = [plan](const sim::BetRecord& b) {
        // The same test counts the bets for the question and removes them after the answer, so
        // both follow one rule. With all plans selected, the status alone decides.
        return b.status == QLatin1String("void") && (plan.isEmpty() || b.plan == plan);
    };
    const auto n = std::count_if(engine->bets.cbegin(), engine->bets.cend(), matches);
    if (n == 0) {
        openInformation(this, QStringLiteral("清除作废单"), QStringLiteral("没有作废单"));
        return;
    }
    const QString what = plan.isEmpty() ? QStringLiteral("全部方案的 %1 张作废单").arg(n)
                                        : QStringLiteral("方案 %1 的 %2 张作废单").arg(plan).arg(n);
    askYesNo(this, QStringLiteral("清除%1？").arg(what),
             QStringLiteral("只删除状态为“作废”的单；未结算、已结算（包括“走”）的单都保留。此操作不可恢复。"),
             [this, matches] {
                 engine->bets.removeIf(matches);
                 save();
                 refreshAll();
             });
}

// Goes from the table row through rowBet to a position in the engine's list. Both steps are
// range-checked, since the list can shrink between a refresh and the double click; an index that
// no longer fits opens nothing.
void SimPage::openBetDetail(int row)
{
    if (row < 0 || row >= rowBet.size())
        return;
    const int i = rowBet.at(row);
    if (i < 0 || i >= engine->bets.size())
        return;
    openBetCard(this, engine->bets.at(i));
}

} // namespace lumo
