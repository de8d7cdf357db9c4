// The statistics tab: filters, groups, the overview line, new plans from
// a group and the dialog of a group's bets.

#include "market/profilescope.h"
#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/sim/betcard.h"
#include "ui/sim/messageboxes.h"
#include "ui/sim/planproposal.h"
#include "ui/sim/simpage.h"
#include "ui/sim/statstablemodel.h"
#include "ui/sim/statstoolspanel.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace lumo {

// Builds the filter row, the overview label and a splitter with the tools above the groups table.
// Every filter box leads to refreshStats, which computes on a worker thread and hands the result
// to applyStats.
QWidget* SimPage::buildStatsTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* filters = new QHBoxLayout;
    // Makes a caption and a box in the filter row. Each entry's user data is the value that goes
    // into the StatsQuery; the visible label plays no part in the query.
    const auto picker = [page, filters](const QString& caption, const QString& name) {
        filters->addWidget(new QLabel(caption, page));
        auto* box = new QComboBox(page);
        box->setObjectName(name);
        filters->addWidget(box);
        return box;
    };
    statsGroupBy = picker(QStringLiteral("分组"), QStringLiteral("statsGroupBy"));
    statsGroupBy->addItem(QStringLiteral("方案"), QStringLiteral("plan"));
    statsGroupBy->addItem(QStringLiteral("联赛"), QStringLiteral("league"));
    statsGroupBy->addItem(QStringLiteral("盘口类别"), QStringLiteral("mk"));
    statsGroupBy->addItem(QStringLiteral("星期"), QStringLiteral("weekday"));
    for (const plan::MetricInfo& m : plan::metricCatalogue())
        statsGroupBy->addItem(m.label, m.key);
    statsMarket = picker(QStringLiteral("盘口类别"), QStringLiteral("statsMarket"));
    // An empty value means no filter: computeStats skips the test for an empty market, mode or
    // plan.
    statsMarket->addItem(QStringLiteral("全部"), QString());
    statsMarket->addItem(QStringLiteral("让球"), QStringLiteral("ah"));
    statsMarket->addItem(QStringLiteral("大小球"), QStringLiteral("ou"));
    statsMarket->addItem(QStringLiteral("半场让球"), QStringLiteral("ah_ht"));
    statsMarket->addItem(QStringLiteral("半场大小"), QStringLiteral("ou_ht"));
    statsMode = picker(QStringLiteral("赛事类型"), QStringLiteral("statsMode"));
    statsMode->addItem(QStringLiteral("全部"), QString());
    statsMode->addItem(QStringLiteral("滚球"), QStringLiteral("live"));
    statsMode->addItem(QStringLiteral("赛前"), QStringLiteral("pre"));
    // Holds just the entry for all plans for now; refreshStats refills it from the engine's plans
    // on each run.
    statsPlan = picker(QStringLiteral("统计范围"), QStringLiteral("statsPlan"));
    statsPlan->addItem(QStringLiteral("全部方案"), QString());
    filters->addStretch();
    layout->addLayout(filters);

    statsLabel = new QLabel(page);
    statsLabel->setObjectName(QStringLiteral("statsOverview"));
    layout->addWidget(statsLabel);

    statsSplitter = new QSplitter(Qt::Vertical, page);
    statsSplitter->setHandleWidth(7);
    statsSplitter->setChildrenCollapsible(false);
    statsSplitter->setStyleSheet(
        QStringLiteral("QSplitter::handle:vertical{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 "
                       "transparent,stop:0.5 palette(mid),stop:1 transparent);margin:2px 40%;border-radius:2px;}"));
    toolsArea = new QScrollArea(statsSplitter);
    toolsArea->setObjectName(QStringLiteral("statsToolsArea"));
    toolsArea->setWidgetResizable(true);
    toolsArea->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget hands ownership to the scroll area.
    statsTools = new StatsToolsPanel(engine, engine->store, nullptr);
    toolsArea->setWidget(statsTools);
    connect(statsTools, &StatsToolsPanel::planProposed, this, &SimPage::addProposedPlan);
    // Sized on the next turn: the panel's size hint still counts a section
    // it has just hidden until its layouts have run.
    connect(statsTools, &StatsToolsPanel::toolsExpandedChanged, this,
            [this] { QTimer::singleShot(0, this, &SimPage::fitStatsTools); });
    statsModel = new StatsTableModel(this);
    statsTable = makeTableView(statsModel, statsSplitter);
    statsTable->setObjectName(QStringLiteral("statsTable"));
    statsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Setting a column delegate does not transfer ownership, so the table is made its parent.
    auto* makeButtons = new ButtonCellDelegate(statsTable);
    statsTable->setItemDelegateForColumn(StatsTableModel::kMakeColumn, makeButtons);
    connect(makeButtons, &ButtonCellDelegate::clicked, this, [this](const QModelIndex& index) {
        if (const StatsGroup* g = statsModel->group(index.row()))
            genPlanFromGroup(g->bets, g->text, index.row());
    });
    // Added in this order, the tools take index 0 and the table index 1. The stretch factors then
    // give extra height to the table.
    statsSplitter->addWidget(toolsArea);
    statsSplitter->addWidget(statsTable);
    statsSplitter->setStretchFactor(0, 0);
    statsSplitter->setStretchFactor(1, 1);
    statsSplitter->setSizes({260, 460});
    layout->addWidget(statsSplitter, 1);

    auto* hint = new QLabel(QStringLiteral("双击一行 = 弹出这一组的全部模拟单。「生成方案」以组内最新一单的当时方案快照为底，并合并区间/"
                                           "联赛/星期（新方案默认禁用可编辑）。"),
                            page);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    // Runs once control is back in the event loop, when the page built here has been returned to
    // its caller.
    QTimer::singleShot(0, this, &SimPage::fitStatsTools);
    connect(statsTable, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // The button column is left out, so that two quick clicks on the button do not also open
        // the group's dialog.
        if (index.column() != StatsTableModel::kMakeColumn)
            openGroupBets(index.row());
    });
    // Connected last: adding the first entry to an empty box changes its index and would otherwise
    // start a refresh while the page is half built.
    for (QComboBox* box : {statsGroupBy, statsMarket, statsMode, statsPlan})
        connect(box, &QComboBox::currentIndexChanged, this, &SimPage::refreshStats);
    return page;
}

void SimPage::fitStatsTools()
{
    fitToolsSplitter(toolsArea, statsSplitter, statsTools->anyToolOpen(), statsTools->sizeHint().height());
}

// Builds the query from the filter boxes, starts computeStats on a copy of the bets and returns at
// once. The result comes back through the watcher on this object's thread, where it is dropped,
// recomputed or applied.
void SimPage::refreshStats()
{
    StatsQuery q;
    q.groupKey = statsGroupBy->currentData().toString();
    q.market = statsMarket->currentData().toString();
    q.mode = statsMode->currentData().toString();
    {
        // Clearing and refilling the box changes its index, which would call this method again
        // from inside itself.
        const QSignalBlocker block(statsPlan);
        const QString saved = statsPlan->currentData().toString();
        statsPlan->clear();
        statsPlan->addItem(QStringLiteral("全部方案"), QString());
        for (const plan::Plan& p : std::as_const(engine->plans))
            statsPlan->addItem(QStringLiteral("%1 %2").arg(p.id, p.name), p.id);
        // findData gives -1 when the remembered plan is gone; max turns that into entry 0, all
        // plans. The query's plan is read after this, so it cannot name a removed one.
        const int found = statsPlan->findData(saved);
        statsPlan->setCurrentIndex(std::max(found, 0));
        q.plan = statsPlan->currentData().toString();
    }
    q.ranges = statsTools->rangesOn(q.market, q.mode);
    // The groups on show hold positions in the bet list. If 120 bets were counted and 90 remain,
    // those positions may be out of range or mean other bets, so the table and the tools are
    // emptied now instead of when the worker ends.
    if (engine->bets.size() < statsShownBets) {
        statsModel->setGroups({});
        statsTools->setScope({}, {}, q.market, q.mode);
        statsShownBets = 0;
    }
    // The copy shares the engine's list; the worker reads it while the
    // engine may go on changing its own.
    const quint64 generation = ++statsGeneration;
    auto* watcher = new QFutureWatcher<std::pair<StatsResult, qsizetype>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, q] {
        watcher->deleteLater();
        // takeResult needs a result to take, so a future that ended without one is dropped here
        // too.
        if (generation != statsGeneration || watcher->future().resultCount() == 0)
            return;
        auto [r, betCount] = watcher->future().takeResult();
        if (engine->bets.size() < betCount) {
            refreshStats(); // bets were removed meanwhile: the indices are off
            return;
        }
        // Remembers the list length the shown positions were computed for; the next refresh
        // compares against it.
        statsShownBets = betCount;
        applyStats(std::move(r), q);
    });
    // Set after finished is connected, so that even a very short run is noticed. The list's size
    // travels with the result because the engine's own list may have changed by then.
    watcher->setFuture(QtConcurrent::run([bets = engine->bets, q] {
        return std::pair<StatsResult, qsizetype>(computeStats(bets, q), bets.size());
    }));
}

void SimPage::applyStats(StatsResult r, const StatsQuery& q)
{
    ProfileScope scope("applyStats");
    // Pairs the hits with the very ranges the worker used, since the panel's ranges may have been
    // edited during the run. The pair is a local passed by address, so it is valid only during the
    // setScope call.
    const RangeCount counted{q.ranges, std::move(r.rangeHits)};
    statsTools->setScope(r.scope, std::move(r.scopeRefs), q.market, q.mode, &counted);
    statsModel->setGroups(std::move(r.groups));
    const GroupTotals& all = r.totals;
    // The last three texts go in through one arg call, which replaces its markers in a single
    // pass, so a percent sign inside one of them is not taken for a marker.
    statsLabel->setText(QStringLiteral("总览：共 %1 张　赢 %2　输 %3　走 %4　胜率 %5　盈亏 %6　回报率 %7")
                            .arg(all.count)
                            .arg(all.wins)
                            .arg(all.losses)
                            .arg(all.pushes)
                            .arg(winRateText(all), QString::number(all.profit, 'f', 2), returnText(all)));
    Q_EMIT statsApplied();
}

// For callers with no table row: row -1 stands for none, and without a group the plan gets no
// indicator condition.
void SimPage::genPlanFromGroup(QList<int> betIdx, QString label)
{
    genPlanFromGroup(std::move(betIdx), std::move(label), -1);
}

// Decides which bets may serve as the template. If all share market, mode and plan, they go
// straight to makePlanFrom; otherwise the user picks first. Bets and label come by value, and the
// range is copied, because the model's groups can be replaced while the picker is open.
void SimPage::genPlanFromGroup(QList<int> betIdx, QString label, int groupRow)
{
    if (betIdx.isEmpty())
        return;
    const StatsGroup* group = statsModel->group(groupRow);
    const RowRange range = group ? group->range : RowRange{};
    QSet<QString> kinds;
    for (int i : std::as_const(betIdx)) {
        if (i >= 0 && i < engine->bets.size()) {
            const sim::BetRecord& b = engine->bets.at(i);
            // The separator keeps the fields apart: without it, "ab" with "c" and "a" with "bc"
            // would count as one kind.
            kinds.insert(QStringList{b.mk, betMode(b), b.plan}.join(QChar(0x1f)));
        }
    }
    // Zero kinds, when no position is in the list, also goes this way; makePlanFrom then finds no
    // newest bet and returns.
    if (kinds.size() <= 1) {
        makePlanFrom(betIdx, label, range);
        return;
    }
    const QPointer<SimPage> self(this);
    pickTemplate(this, *engine, betIdx, QStringLiteral("生成策略"), [self, label, range](const QList<int>& chosen) {
        if (self)
            self->makePlanFrom(chosen, label, range);
    });
}

// Builds a disabled plan from the settings stored with the newest bet, then narrows it to the
// leagues, weekdays and indicator range of the bets given.
void SimPage::makePlanFrom(const QList<int>& betIdx, const QString& label, const RowRange& range)
{
    const sim::BetRecord* newest = nullptr;
    QStringList leagues;
    QSet<int> days;
    for (int i : betIdx) {
        if (i < 0 || i >= engine->bets.size())
            continue;
        const sim::BetRecord& b = engine->bets.at(i);
        // On equal times the later list entry wins: times 100, 200, 200 pick the third bet. The
        // pointer leads into engine->bets, so that list must not change until the last use of
        // newest below.
        if (!newest || b.ts >= newest->ts)
            newest = &b;
        if (!b.league.isEmpty() && !leagues.contains(b.league))
            leagues.append(b.league);
        // betWeekday does not clamp a stored weekday, so a value such as 0 or 8 is left out here.
        if (const int d = betWeekday(b); d >= 1 && d <= 7)
            days.insert(d);
    }
    if (!newest)
        return;
    const QString id = engine->nextFreePlanName();
    if (id.isEmpty()) {
        openWarning(this, QStringLiteral("生成方案"), QStringLiteral("最多 26 个方案"));
        return;
    }
    plan::Plan p = plan::Plan::fromJson(newest->snap.value(QLatin1String("planCfg")).toObject());
    // The stored settings carry their own id, name and enabled state, so these are set after
    // fromJson. Settings not touched below stay as they were when that bet was made.
    p.id = id;
    p.enabled = false;
    p.name = QStringLiteral("由%1统计生成：%2").arg(newest->plan, label);
    // If no bet names a league, the template's own league filter stays in force; the same holds
    // for the days below.
    if (!leagues.isEmpty()) {
        p.leagueMode = QStringLiteral("include");
        // Whole names: a loose word would also match other leagues and teams.
        p.leagueWords = plan::wholeLeagueWords(leagues);
    }
    if (!days.isEmpty())
        p.days = days;
    // Only groups made from an indicator have a key. A group from 0.85 to 0.95 turns into a
    // condition with min 0.85 and max 0.95, in place of one the template had for the same key.
    if (!range.key.isEmpty()) {
        plan::Condition c;
        c.on = true;
        c.hasMin = true;
        c.hasMax = true;
        c.min = range.lower;
        c.max = range.upper;
        p.cond.insert(range.key, c);
    }
    addProposedPlan(p);
}

void SimPage::openGroupBets(int row)
{
    const StatsGroup* group = statsModel->group(row);
    if (!group)
        return;
    // The dialog gets copies of the records rather than positions, which a later change of the
    // list could shift.
    QList<sim::BetRecord> bets;
    for (int i : group->bets) {
        if (i >= 0 && i < engine->bets.size())
            bets.append(engine->bets.at(i));
    }
    showGroupBetsDialog(this, group->text, bets);
}

} // namespace lumo
