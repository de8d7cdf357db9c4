#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;
class QTimer;

namespace lumo {

class RadarHub;
class RadarTableModel;

// The layout file of a kind's column widths; empty for anything but the six
// kinds, so a kind text can never name another file.
QString radarLayoutPath(const QString& kind);

// The hit window of one radar kind: a toolbar that edits the kind's rule in
// the hub at once, the hit table and its saved column widths. One window per
// kind (openFor); deleted when closed. The window never keeps the hub alive:
// once it is gone, every handler does nothing and the table keeps its rows.
class RadarWindow : public QWidget
{
    Q_OBJECT
public:
    // Raises the open window of the kind, or makes one; the main window
    // passes no parent, so each is a top-level window.
    static RadarWindow* openFor(const QString& kind, RadarHub* hub, QWidget* parent = nullptr);
    // The open window of a kind, null when none.
    static RadarWindow* openWindow(const QString& kind);
    // Closes every radar window (each deletes itself later).
    static void closeAll();

    RadarWindow(const QString& kind, RadarHub* hub, QWidget* parent = nullptr);
    ~RadarWindow() override;

    QString kind() const { return m_kind; }
    QTableView* table() const { return m_table; }
    RadarTableModel* model() const { return m_model; }

    // Column key ("index:header") -> width; empty when the file is missing,
    // too large or not ours.
    static QHash<QString, double> loadLayout(const QString& kind);
    static bool saveLayout(const QString& kind, const QHash<QString, double>& widths);

Q_SIGNALS:
    void jumpTo(QString match, QString mk, QString book);

public Q_SLOTS:
    void reload();
    void toggleHist();
    void confirmClear();
    // A user's resize: one save 300 ms after the last.
    void saveWidths();
    void persistWidthsNow();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static QHash<QString, QPointer<RadarWindow>>& registry();
    static void forget(RadarWindow* window);

    QWidget* buildToolbar();
    void setOn(bool on);
    void setSound(bool on);
    void setMixedNoHead(bool on);
    void setHistScope();
    void setSearch(const QString& text);
    void copyCell(const QModelIndex& index);
    // The settings or the league dialog of the kind.
    template <typename Dialog>
    void openDialog();
    // Sets a rule key and saves the rule.
    void storeKey(const QString& kind, const QString& key, const QVariant& value);
    void applyWidths();
    QHash<QString, double> shownWidths() const;

    QTimer* m_saveTimer = nullptr;
    // A reload the hub asked for, made in a later turn of the event loop.
    QTimer* m_reloadTimer = nullptr;
    bool m_closing = false;
    QString m_kind;
    QPointer<RadarHub> m_hub;
    bool m_histMode = false;
    QString m_searchText;
    QTableView* m_table = nullptr;
    RadarTableModel* m_model = nullptr;
    QCheckBox* m_onBox = nullptr;
    QCheckBox* m_soundBox = nullptr;
    QCheckBox* m_mixedNoHeadBox = nullptr;
    QPushButton* m_histButton = nullptr;
    QPushButton* m_leagueButton = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QComboBox* m_scopeCombo = nullptr;
    QLabel* m_statusLabel = nullptr;
    // The layout as last read or written: a busy radar rebuilds every second,
    // and neither the file nor the disk need to hear of it.
    QHash<QString, double> m_layout;
    // Set while reload() applies widths, so that its resizes are not taken
    // for the user's.
    bool m_applyingWidths = false;
};

} // namespace lumo
