#pragma once

#include "sim/betrecord.h"
#include "sim/condition.h"
#include "sim/plan.h"
#include "sim/smartsearch.h"
#include "ui/sim/bettexts.h"
#include "ui/sim/simstats.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
template<typename T>
class QFutureWatcher;

namespace lumo {

class MarketStore;
namespace sim {
class SimEngine;
}

// The statistics of a set of settled bets.
using BetStats = GroupTotals;

// The indicator values at bet time (the numeric members of the snapshot's
// "ind"); catalogue keys share the catalogue's texts.
QHash<QString, double> betIndicators(const sim::BetRecord& bet);
// x as a percentage with one decimal: 0.5 reads "50.0%".
QString percentText(double x);
// "plan|mode|market|book|side|reverse": bets of one kind share it.
QString betKindKey(const sim::BetRecord& bet);
// The bets whose values satisfy every condition of the pick, as positions
// into `bets` mapped back through it.
QList<int> matchPick(const smart::SmartPick& pick, const QList<int>& bets, const QList<QHash<QString, double>>& values);
QString smartPlanTitle(bool reverse, const QString& source, const QString& rateA, const QString& rateB, int count);

// One group of the lock-plan tool: bets of one kind with equal indicators.
struct LockGroup
{
    QString planId;
    QHash<QString, std::pair<double, double>> spans;
    QList<int> bets;
    QList<BetRef> refs;
    BetStats stats;
};

// What a run of the smart analysis hands back: the picks with the analysed
// bets they match and the bets' values, or why it failed. Built on the
// worker: at 100 000 bets reading the snapshots alone takes a second.
struct SmartRun
{
    QList<smart::SmartPick> picks;
    QList<QList<int>> matches; // per pick, positions into the analysed bets
    QList<QHash<QString, double>> values;
    QList<bool> holdout; // per analysed bet: among the newest 30 %
    QString failure;
};

// A count of the range filter's hits made along with the scope: the ranges
// it used (all on) and the scope's bets inside them.
struct RangeCount
{
    QHash<QString, plan::Condition> ranges;
    QList<int> hits;
};

// The tools above the statistics table: a range filter, the lock-plan tool
// and the smart analysis, each ending in a proposed plan.
class StatsToolsPanel : public QWidget
{
    Q_OBJECT
public:
    // One goal's search; tests replace it.
    using SearchFn = std::function<QList<smart::SmartPick>(const smart::Dataset& data, int maxConditions,
                                                           bool lossGoal, const smart::SearchControl& control)>;

    StatsToolsPanel(sim::SimEngine* engine, MarketStore* store, QWidget* parent = nullptr);
    ~StatsToolsPanel() override;

    void setScope(const QList<int>& bets, const QString& market, const QString& mode);
    // The same with the bets' references already taken and, if `counted`,
    // the range filter's hits counted (on a worker: at 100 000 bets each
    // costs the GUI thread milliseconds, the count with a range set far more).
    void setScope(const QList<int>& bets, QList<BetRef> refs, const QString& market, const QString& mode,
                  const RangeCount* counted = nullptr);
    bool anyToolOpen() const;
    void notifyExpanded();
    bool metricInScope(const QString& key) const;
    static bool metricInScope(const QString& key, const QString& market, const QString& mode);
    // The ranges that are on; those that would stay on in that scope.
    QHash<QString, plan::Condition> rangesOn() const;
    QHash<QString, plan::Condition> rangesOn(const QString& market, const QString& mode) const;

    void setSearchFunction(SearchFn fn);
    bool smartRunning() const { return m_watcher != nullptr; }
    // The copies of the bets that the row's pick matches.
    QList<sim::BetRecord> pickBets(int row) const;
    // The bets (current indexes) of the latest analysis; gone ones are left out.
    QList<int> smartBetIndexes() const;

    void proposePlan(const QList<int>& bets, const QHash<QString, plan::Condition>& conditions, const QString& title,
                     bool asRanges, std::optional<bool> reverseFlip);

    // The tools' handlers, as the buttons and tables call them.
    void addRange();
    void clearRanges();
    void refreshRanges();
    void planFromRanges();
    void findLockGroups();
    void planFromLockGroup(int row, int column);
    void runSmart();
    void planFromPick(int row);

Q_SIGNALS:
    void planProposed(lumo::plan::Plan np);
    void toolsExpandedChanged(bool anyOpen);

private:
    void buildUi();
    void buildToggleBar();
    QGroupBox* buildRangeSection();
    QGroupBox* buildLockSection();
    QGroupBox* buildSmartSection();
    QList<int> rangeHits() const;
    // With `counted`, the hits are not walked again.
    void refreshRanges(const QList<int>* counted);
    void startSmart(const QList<int>& bets);
    void onSmartFinished();
    void showSmartResults(const QString& failure = {});
    QString noPickText() const;
    void showPickBets(int row);
    void refuse(const QString& text);
    QList<BetRef> refsOf(const QList<int>& bets) const;
    QList<int> resolve(const QList<int>& bets, const QList<BetRef>& refs) const;
    // `subset` of `taken` (positions when `refs` were taken), where they are now.
    QList<int> resolveSubset(const QList<int>& subset, const QList<int>& taken, const QList<BetRef>& refs) const;

public:
    QToolButton* rangeToggle = nullptr;
    QToolButton* lockToggle = nullptr;
    QToolButton* smartToggle = nullptr;
    QToolButton* clearRangesButton = nullptr;
    QToolButton* rangesPlanButton = nullptr;
    QGroupBox* rangeBox = nullptr;
    QGroupBox* lockBox = nullptr;
    QGroupBox* smartBox = nullptr;
    sim::SimEngine* engine = nullptr;
    MarketStore* store = nullptr;
    QHash<QString, plan::Condition> ranges;
    QComboBox* rangeMetricCombo = nullptr;
    QLineEdit* rangeMinEdit = nullptr;
    QLineEdit* rangeMaxEdit = nullptr;
    QLabel* rangeHitLabel = nullptr;
    QWidget* rangeChips = nullptr;
    QSet<QString> lockKeys;
    QWidget* lockChecks = nullptr;
    QLineEdit* lockRateEdit = nullptr;
    QLineEdit* lockCountEdit = nullptr;
    QLineEdit* lockBandEdit = nullptr;
    QTableWidget* lockTable = nullptr;
    QList<LockGroup> lockGroups;
    int smartTotal = 0;
    QCheckBox* smartWinBox = nullptr;
    QCheckBox* smartLossBox = nullptr;
    QCheckBox* smartSlowBox = nullptr;
    QComboBox* smartPrefCombo = nullptr;
    QComboBox* smartMinCombo = nullptr;
    QComboBox* smartMaxCombo = nullptr;
    QPushButton* smartRunButton = nullptr;
    QLabel* smartInfoLabel = nullptr;
    QTableWidget* smartTable = nullptr;
    smart::MachineInfo machine;
    QList<smart::SmartPick> smartPicks;
    QList<int> smartBets;
    QString smartTitle;
    QList<QHash<QString, double>> smartValues;
    QList<int> scopeBets;
    QString scopeMarket;
    QString scopeMode;

private:
    QList<BetRef> m_scopeRefs;
    QList<BetRef> m_smartRefs;
    // The bet list as the latest run took it (shared, not copied):
    // smartBets index it whatever the engine's list does since.
    QList<sim::BetRecord> m_smartList;
    QList<QList<int>> m_smartMatches;
    QList<bool> m_smartHoldout;
    SearchFn m_search;
    QFutureWatcher<SmartRun>* m_watcher = nullptr;
    std::shared_ptr<std::atomic<bool>> m_smartStop;
};

} // namespace lumo
