#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QBoxLayout;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace lumo {

namespace research {
class Researcher;
struct Rule;
struct RuleCondition;
}

// The research engine's page in the simulation window. It keeps no research
// state: every build reads the engine's status, every control sends one
// command and redraws. The page outlives its engine when the user logs out:
// it then shows the logged-out line and never reaches the engine again.
class AiResearchTab : public QWidget
{
    Q_OBJECT
public:
    AiResearchTab(research::Researcher* researcher, QWidget* parent = nullptr);
    ~AiResearchTab() override;

    void rebuild();
    QString fingerprint() const;
    void refreshValues();
    QFrame* makeCard(const QString& title, QVBoxLayout** body);
    void askConsent();
    void openCustomResearch();
    QGroupBox* ruleCard(const research::Rule& rule, int number);

    // False once the engine is gone (logout).
    bool hasEngine() const { return m_researcher != nullptr; }

Q_SIGNALS:
    void notice(const QString& text);

private:
    // Sends one command and redraws; nothing once the engine is gone.
    void roundTrip(const QJsonObject& cmd);
    void clearPage();
    void buildOffPage(const QJsonObject& st);
    void buildLoggedOut();
    QFrame* engineCard(const QJsonObject& st);
    QFrame* dataCard(const QJsonObject& st);
    QFrame* settingsCard(const QJsonObject& st);
    QFrame* resultsCard(const QJsonObject& st);
    QFrame* maintenanceCard(const QJsonObject& st);
    // A Yes/No question without a default button, opened (not executed);
    // `onYes` runs only on Yes and only while the engine lives.
    void ask(const QString& title, const QString& text, std::function<void()> onYes);
    // A folder chooser, opened; `onChosen` gets a non-empty folder.
    void chooseFolder(const QString& caption, std::function<void(const QString&)> onChosen);
    void engineGone();
    // Outside texts (notes, lock reasons, paths, rule texts, names) must
    // never be read as rich text, so every label of the page is plain.
    static QLabel* plainLabel(const QString& text, bool wrap);

    research::Researcher* m_researcher = nullptr;
    // Lives exactly as long as the engine.
    QPointer<QObject> m_engineLife;
    QVBoxLayout* m_pageLayout = nullptr;
    bool m_busy = false;
    QString m_lastFingerprint;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_statusTextLabel = nullptr;
    QLabel* m_countsLabel = nullptr;
    QLabel* m_spanLabel = nullptr;
    QLabel* m_unreadableLabel = nullptr;
    QLabel* m_progressLabel = nullptr;
    QSlider* m_cpuSlider = nullptr;
    QLabel* m_cpuLabel = nullptr;
};

// One range of a rule's condition, with the indicator's catalogue label.
QString rangeText(const research::RuleCondition& c);
// A bound with two decimals at most and no trailing zeros.
QString boundText(double x);

// A titled row of ticked choices ("chips") of (text, value) pairs.
void addChipRow(QBoxLayout* layout, const QString& title, const QList<std::pair<QString, QString>>& choices);
// The values of the ticked chips of the row with that title.
QJsonArray checkedChipValues(const QWidget* dialog, const QString& title);

} // namespace lumo
