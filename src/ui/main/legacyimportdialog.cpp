/*
 * Runs an inspection or a migration of an old data folder on a worker thread and shows the outcome
 * as JSON with a status line. Both buttons lead to start(), which copies the inputs, switches the
 * buttons off and launches the run; the future watcher then calls finish() back in the dialog's
 * thread, where the widgets may be touched. The running state is asked of m_run itself, so there
 * is no separate flag to keep in step.
 */
#include "ui/main/legacyimportdialog.h"

#include "market/datafiles.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace lumo {

LegacyImportDialog::LegacyImportDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("导入旧版数据"));
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);

    // The widgets here are made without a parent; they get the dialog as theirs when the row joins
    // its layout.
    auto* sourceRow = new QHBoxLayout;
    m_source = new QLineEdit(legacyDataDir());
    m_source->setObjectName(QStringLiteral("legacySource"));
    auto* browseButton = new QPushButton(QStringLiteral("浏览…"));
    sourceRow->addWidget(new QLabel(QStringLiteral("旧数据目录")));
    sourceRow->addWidget(m_source, 1);
    sourceRow->addWidget(browseButton);
    layout->addLayout(sourceRow);

    auto* accountRow = new QHBoxLayout;
    m_account = new QLineEdit;
    m_account->setObjectName(QStringLiteral("legacyAccount"));
    auto* inspectButton = new QPushButton(QStringLiteral("探测清单（只读）"));
    auto* migrateButton = new QPushButton(QStringLiteral("执行迁移"));
    accountRow->addWidget(new QLabel(QStringLiteral("账号归属（写入报告，可空）")));
    accountRow->addWidget(m_account, 1);
    accountRow->addWidget(inspectButton);
    accountRow->addWidget(migrateButton);
    layout->addLayout(accountRow);

    m_report = new QPlainTextEdit;
    m_report->setReadOnly(true);
    m_report->setPlaceholderText(QStringLiteral("先「探测清单」核对文件与记录数，再「执行迁移」。\n"
                                                "源目录全程只读；迁移在暂存目录完成后原子改名进入本程序数据目录；"
                                                "重复执行自动跳过（幂等）。"));
    layout->addWidget(m_report, 1);

    m_status = new QLabel(QStringLiteral("目标目录：%1").arg(dataDir()));
    m_status->setWordWrap(true);
    // Folder names and report texts are never read as markup.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    m_buttons = {browseButton, inspectButton, migrateButton};
    connect(browseButton, &QPushButton::clicked, this, &LegacyImportDialog::browse);
    connect(inspectButton, &QPushButton::clicked, this, &LegacyImportDialog::inspectNow);
    connect(migrateButton, &QPushButton::clicked, this, &LegacyImportDialog::migrateNow);
}

bool LegacyImportDialog::isRunning() const
{
    return m_run.isRunning();
}

void LegacyImportDialog::browse()
{
    // Opened, not executed: no nested event loop; the chooser goes with the dialog.
    auto* chooser = new QFileDialog(this, QStringLiteral("选择旧版数据目录"), m_source->text());
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    // Cancelling the chooser doesn't send this signal, so the folder entered before stays.
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (!folder.isEmpty())
            m_source->setText(folder);
    });
    chooser->open();
}

void LegacyImportDialog::inspectNow()
{
    start(false);
}

void LegacyImportDialog::migrateNow()
{
    start(true);
}

// QDialog sends both Escape and the window's close button through here, so leaving out the base
// call is enough to keep the dialog open.
void LegacyImportDialog::reject()
{
    // A run half way through keeps its staging folder; let it finish.
    if (!isRunning())
        QDialog::reject();
}

void LegacyImportDialog::start(bool migrate)
{
    // The slots are public and can be called without the buttons, so switching those off doesn't
    // by itself rule out a second run.
    if (isRunning())
        return;
    // Read here because the worker must not touch widgets. The folder goes in as typed, while the
    // account loses its outer blanks, so one made of blanks counts as empty.
    const QString oldDir = m_source->text();
    const QString account = m_account->text().trimmed();
    const QString target = dataDir();
    for (QPushButton* button : std::as_const(m_buttons))
        button->setEnabled(false);
    m_status->setText(migrate ? QStringLiteral("正在迁移…") : QStringLiteral("正在探测…"));
    // The migration makes its own default settings store on the worker.
    m_run.disconnect(this);
    // The connection carries this run's flag, so the previous one has to be gone: after an
    // inspection, a migration would otherwise call finish() twice, first with false. It is made
    // before setFuture() so that the end of a very short run isn't missed.
    connect(&m_run, &QFutureWatcherBase::finished, this, [this, migrate] { finish(migrate); });
    m_run.setFuture(QtConcurrent::run([oldDir, account, target, migrate] {
        return migrate ? migrateLegacyData(oldDir, target, account) : inspectLegacyDir(oldDir, account);
    }));
}

void LegacyImportDialog::finish(bool migrate)
{
    // Doesn't wait, since the watcher has already reported the run as finished.
    const LegacyReport report = m_run.result();
    for (QPushButton* button : std::as_const(m_buttons))
        button->setEnabled(true);
    m_report->setPlainText(
        QString::fromUtf8(QJsonDocument(legacyReportJson(report)).toJson(QJsonDocument::Indented)));
    if (migrate) {
        m_status->setText(report.skipped
                              ? QStringLiteral("已有迁移标记：本次跳过（幂等重跑安全）")
                              : QStringLiteral("迁移完成：复制 %1 项，保留已有 %2 项，损坏 %3 项。详见报告。")
                                    .arg(report.copied)
                                    .arg(report.keptExisting)
                                    .arg(report.damaged));
    } else if (report.error.isEmpty()) {
        // The folder is filled in last, because a "%3" inside a path put in earlier would be taken
        // for a place to fill.
        m_status->setText(QStringLiteral("探测完成：%1 项（损坏 %2）；目标目录 %3")
                              .arg(report.items.size())
                              .arg(report.damaged)
                              .arg(dataDir()));
    } else {
        m_status->setText(QStringLiteral("探测失败：%1").arg(report.error));
    }
}

} // namespace lumo
