#pragma once

#include "sim/plan.h"
#include "ui/sim/simstats.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractItemModel;
class QComboBox;
class QLabel;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

namespace lumo {

class BetTableModel;
class PlanEditorPanel;
class StatsTableModel;
class StatsToolsPanel;

namespace research {
class Researcher;
}
namespace sim {
class SimEngine;
}

// The read-only, whole-row, single-selection table of the window's tabs.
QTableWidget* makeTable(const QStringList& headers);
// The same look for a model's rows, all of one height.
QTableView* makeTableView(QAbstractItemModel* model, QWidget* parent);
// The statistics tab's splitter: room for open tools, else as high as the
// tools' size hint (at least 36 px) above the table.
void fitToolsSplitter(QWidget* area, QSplitter* splitter, bool anyToolOpen, int toolsHintHeight);

// The simulation window: plans, simulated bets, statistics and the research
// page. One per process; closing hides it. Every edit changes the engine's
// lists in place and saves at once.
class SimPage : public QWidget
{
    Q_OBJECT
public:
    SimPage(sim::SimEngine* engine, QWidget* parent = nullptr);
    ~SimPage() override;

    // Shows, raises and refreshes the window, made on first use.
    static SimPage* open(sim::SimEngine* engine);
    // The window, when one exists.
    static SimPage* instance();
    // The research page of that engine; null puts back the logged-out
    // state, so that no page outlives the engine it reads.
    void setResearcher(research::Researcher* researcher);
    int rowOfPlan(const QString& id) const;

public Q_SLOTS:
    void refreshAll();
    void refreshPlans();
    void refreshBets();
    void refreshStats();
    void newPlan();
    void duplicatePlan();
    void deletePlan();
    void bindEditor();
    void genPlanFromGroup(QList<int> betIdx, QString label, int groupRow);
    void genPlanFromGroup(QList<int> betIdx, QString label);
    void clearVoidedBets();
    void clearShownBets();
    void openBetDetail(int row);
    void openGroupBets(int row);

Q_SIGNALS:
    // A refresh's groups are on screen.
    void statsApplied();
    // A refresh's bets are on screen, walked from the list as it is.
    void betsApplied();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildPlansTab();
    QWidget* buildBetsTab();
    QWidget* buildStatsTab();
    QWidget* buildResearchTab();
    void onPlanTicked(QTableWidgetItem* item);
    // Appends a plan made elsewhere, saves and selects it on the plans tab.
    void addProposedPlan(const plan::Plan& plan);
    // The splitter after a tool was shown or hidden.
    void fitStatsTools();
    void selectPlan(const QString& id);
    void makePlanFrom(const QList<int>& betIdx, const QString& label, const RowRange& range);
    void applyStats(StatsResult r, const StatsQuery& q);
    void save();

    sim::SimEngine* engine = nullptr;
    QLabel* header = nullptr;
    QTabWidget* tabs = nullptr;
    QTableWidget* plansTable = nullptr;
    PlanEditorPanel* editor = nullptr;
    QComboBox* statsMarket = nullptr;
    QComboBox* statsMode = nullptr;
    QComboBox* planFilter = nullptr;
    QComboBox* statusFilter = nullptr;
    QTableView* betsTable = nullptr;
    BetTableModel* betsModel = nullptr;
    QLabel* betsSummary = nullptr;
    QList<int> rowBet;
    // The bets tab's walk runs on a worker too; the same rules as below.
    quint64 betsGeneration = 0;
    qsizetype betsShownBets = 0;
    QComboBox* statsGroupBy = nullptr;
    QTableView* statsTable = nullptr;
    StatsTableModel* statsModel = nullptr;
    QLabel* statsLabel = nullptr;
    // The grouping runs on a worker; only the newest refresh is shown.
    quint64 statsGeneration = 0;
    // The bet count the shown rows index; fewer bets now means some were
    // removed and the rows point at the wrong bets.
    qsizetype statsShownBets = 0;
    QComboBox* statsPlan = nullptr;
    // Holds the statistics tools; the splitter sizes follow them.
    QScrollArea* toolsArea = nullptr;
    StatsToolsPanel* statsTools = nullptr;
    QSplitter* statsSplitter = nullptr;
    QVBoxLayout* researchHolder = nullptr;
};

} // namespace lumo
