#pragma once

#include "sim/metriccatalogue.h"
#include "sim/plan.h"
#include "sim/simrecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace lumo {

class FlowLayout;
class MarketStore;

namespace sim {
class SimEngine;
}

// The texts of a line picker: 61 values from 0 to 15 in quarter steps, as
// goal steps ("0.5球 · 2档") or as lines ("0.5/1"), optionally led by "不限".
QStringList lineChoices(bool goalSteps, bool leadWithNone);

// The editor of one plan of the simulation engine. The plan is addressed by
// its id and looked up in the engine's list at each use, so appends to the
// list never leave the editor pointing at a moved plan. Every edit writes
// the plan at once, saves the plans file and emits changed(); a plan check
// with a trial run follows 900 ms after the last edit.
class PlanEditorPanel : public QWidget
{
    Q_OBJECT
public:
    // Neither is owned; either may be null.
    PlanEditorPanel(sim::SimEngine* engine, MarketStore* store, QWidget* parent = nullptr);
    ~PlanEditorPanel() override;

    // Binds the engine's plan with this id (empty: none) and loads it into
    // every field; loading is never an edit. Loading the bound plan again
    // leaves a field the user is typing in, and a field that already shows
    // the stored value, as it is.
    void setPlan(const QString& planId);
    QString planId() const { return m_planId; }
    // The bound plan, or null (none bound, or gone from the engine's list).
    plan::Plan* plan() const;
    const sim::TrialResult& lastTrial() const { return m_lastTrial; }

Q_SIGNALS:
    // After every edit, once the plans are saved.
    void changed();

private:
    // The editor's record of one indicator: a copy of its catalogue entry
    // and the controls built for it (null where it has none).
    struct IndicatorRow
    {
        plan::MetricInfo info;
        QCheckBox* check = nullptr;
        QComboBox* modeCombo = nullptr;
        QComboBox* lowerCombo = nullptr;
        QComboBox* upperCombo = nullptr;
        QComboBox* dirCombo = nullptr;
        QWidget* pickRow = nullptr;
        FlowLayout* pickLayout = nullptr;
        QComboBox* addPickCombo = nullptr;
        QLineEdit* lowerEdit = nullptr;
        QLineEdit* upperEdit = nullptr;
        QList<double> shownPicks; // the picks the chips stand for
    };
    // A range cell's reload; `keepTyping` as for a reload of the bound plan.
    using CellReload = std::function<void(bool keepTyping)>;
    using GridRow = std::pair<QString, QStringList>; // label, keys of 强队 弱队 合计 强-弱

    // ---- building
    void buildEditor();
    QWidget* buildCheckSection();
    QWidget* buildBaseSection();
    QGroupBox* leagueTimeGroup();
    QGroupBox* statGrid(const QString& title, const QString& hint, const QList<GridRow>& rows,
                        const QStringList& extraKeys);
    QWidget* condRow(const plan::MetricInfo& info);
    QWidget* rngCell(const QString& key);
    IndicatorRow* rowFor(const plan::MetricInfo& info);
    QCheckBox* tickBox(const QString& key);

    // ---- loading
    void loadPlan(plan::Plan& p, bool keepTyping);
    void loadRow(IndicatorRow& row, bool keepTyping);
    void loadRangeCell(const QString& key, QLineEdit* lower, QLineEdit* upper, bool keepTyping);
    void refreshHeader();
    void updateRowVisibility();
    QStringList bookChoices(const plan::Plan& p) const;

    // ---- edits
    void commitEdit();
    void onMarketChanged();
    void onModeChanged();
    void onDayToggled(int day, bool checked);
    void onTicked(const QString& key, bool checked);
    void onLinePicksChanged(IndicatorRow& row);
    void onListModeChanged(IndicatorRow& row);
    void onPickAdded(IndicatorRow& row, int index);
    void onPickRemoved(const QString& key, double pick);
    void onRowRangeEdited(IndicatorRow& row);
    void onRangeCellEdited(const QString& key, QLineEdit* lower, QLineEdit* upper);
    // Runs `write` on the bound plan and commits; nothing without one.
    void editPlan(const std::function<void(plan::Plan&)>& write);

    // ---- the plan check
    void runCheck();
    void showCheck(const plan::Plan& checked, const sim::TrialResult& result);
    void clearCheckArea();
    void addCheckNote(const QString& text, const QString& colour, int pixelSize);
    void untickUnavailable();

    sim::SimEngine* engine = nullptr;
    MarketStore* store = nullptr;
    QString m_planId;

    QLabel* checkTitle = nullptr;
    QWidget* checkArea = nullptr;
    QTimer* checkTimer = nullptr;
    sim::TrialResult m_lastTrial;
    quint64 m_checkSerial = 0; // a trial result of an older serial is dropped
    bool m_trialRunning = false;
    bool m_trialAgain = false;

    QLabel* bookWarning = nullptr;
    QLabel* baseTitle = nullptr;
    QLineEdit* nameEdit = nullptr;
    QComboBox* marketPicker = nullptr;
    QComboBox* bookPicker = nullptr;
    QComboBox* modePicker = nullptr;
    QComboBox* rangePicker = nullptr;
    QComboBox* sidePicker = nullptr;
    QLineEdit* stakeEdit = nullptr;
    QLineEdit* maxPerMatchEdit = nullptr;
    QLineEdit* waterMoveEdit = nullptr;
    QCheckBox* halfTimeBox = nullptr;
    QComboBox* leagueModePicker = nullptr;
    QLineEdit* keywordEdit = nullptr;
    QLineEdit* kickFromEdit = nullptr;
    QLineEdit* kickToEdit = nullptr;
    QList<QCheckBox*> dayBoxes;

    std::vector<std::unique_ptr<IndicatorRow>> rows; // in order of creation
    QHash<QString, QList<QWidget*>> rowWidgets;      // rows and range cells by key
    QHash<QString, QList<CellReload>> cellReloads;
    QWidget* progressGroup = nullptr;
    QWidget* techGroup = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
};

} // namespace lumo
