#pragma once

#include "migrate/legacymigration.h"

#include <QDialog>
#include <QFutureWatcher>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumo {

// Inspects or imports an older client's data folder into this program's data
// folder and shows the full report. Each run goes to a worker, so the window
// stays live over a large folder; while one runs the buttons are off and the
// dialog does not close.
class LegacyImportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LegacyImportDialog(QWidget* parent = nullptr);

    bool isRunning() const;

public Q_SLOTS:
    void browse();
    void inspectNow();
    void migrateNow();
    void reject() override;

private:
    void start(bool migrate);
    void finish(bool migrate);

    QLineEdit* m_source = nullptr;
    QLineEdit* m_account = nullptr;
    QPlainTextEdit* m_report = nullptr;
    QLabel* m_status = nullptr;
    QList<QPushButton*> m_buttons;
    QFutureWatcher<LegacyReport> m_run;
};

} // namespace lumo
