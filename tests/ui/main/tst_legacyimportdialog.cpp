/*
 * Runs the legacy import dialog against real files in a temporary folder: its defaults, the
 * read-only inspection, a missing source, the migration itself and the folder chooser.
 * initTestCase first points the data folder and the settings at test locations. The Shown helper
 * opens a dialog, presses a button by its caption and waits for the worker to finish. The tests
 * share one target folder and one set of settings, so order counts: the migration leaves a marker
 * there, and the tests that need a target without one come before it.
 */
#include "market/datafiles.h"
#include "migrate/legacymigration.h"
#include "ui/main/legacyimportdialog.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::putFile;

namespace {

// Gives null when no button carries the caption. The callers use the result directly, so their
// captions must match the dialog's to the character.
QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

struct Shown
{
    // Members are initialised in the order they are declared, and the ones below search inside the
    // dialog, so it has to stay first.
    std::unique_ptr<LegacyImportDialog> dialog = std::make_unique<LegacyImportDialog>();
    // There are two line edits, so type alone would not tell them apart; they are found by object
    // name.
    QLineEdit* source = dialog->findChild<QLineEdit*>(QStringLiteral("legacySource"));
    QLineEdit* account = dialog->findChild<QLineEdit*>(QStringLiteral("legacyAccount"));
    QPlainTextEdit* report = dialog->findChild<QPlainTextEdit*>();
    // Takes the last label the search returns. A label added to the dialog after the status line
    // would be picked up instead.
    QLabel* status = dialog->findChildren<QLabel*>().constLast();

    Shown() { dialog->show(); }
    // Text that is not a JSON object gives an empty one, on which value() returns nothing and the
    // fallback of toBool() or toInt() applies.
    QJsonObject reportObject() const { return QJsonDocument::fromJson(report->toPlainText().toUtf8()).object(); }
    // Clicks and waits for the run on the worker to come back.
    void run(const QString& buttonText)
    {
        // QTRY_VERIFY keeps the event loop turning, which the dialog needs to learn of the
        // worker's end. If time runs out, the failure is recorded but only this helper returns,
        // not the test that called it.
        buttonNamed(dialog.get(), buttonText)->click();
        QTRY_VERIFY(!dialog->isRunning() && buttonNamed(dialog.get(), buttonText)->isEnabled());
    }
};

} // namespace

class TestLegacyImportDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // These variables must be set before the first dialog opens. The target shown in the
        // status line comes from dataDir(), and the default source is expected in LuMoTreVol under
        // APPDATA.
        qputenv("LUMO_TEST_DATA_DIR", m_root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("APPDATA", m_root.path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_legacyimportdialog"));
        // Comes after the names are set, since a default QSettings picks its store by them; this
        // empties the test's own settings, so no value from an earlier run can pass for an
        // imported one.
        QSettings().clear();
    }

    void opensOnTheDefaults()
    {
        Shown s;
        QCOMPARE(s.dialog->windowTitle(), QStringLiteral("导入旧版数据"));
        QCOMPARE(s.source->text(), m_root.filePath(QStringLiteral("LuMoTreVol")));
        QVERIFY(s.account->text().isEmpty());
        QVERIFY(s.report->isReadOnly());
        QVERIFY(s.report->placeholderText().startsWith(QStringLiteral("先「探测清单」核对文件与记录数")));
        QCOMPARE(s.status->text(), QStringLiteral("目标目录：%1").arg(dataDir()));
        QVERIFY(s.status->wordWrap());
    }

    void inspectShowsTheReport()
    {
        const QString old = m_root.filePath(QStringLiteral("inspect-old"));
        // An array that breaks off and a text that is no JSON make up the two damaged items. The
        // total of 10 goes beyond the three files placed here.
        putFile(old + QStringLiteral("/plans.json"), "[1");
        putFile(old + QStringLiteral("/bets.json"), "nope");
        putFile(old + QStringLiteral("/online.txt"), "1");
        Shown s;
        s.source->setText(old);
        // The account loses its surrounding blanks and tab and is reported as "ann".
        s.account->setText(QStringLiteral("  ann \t"));
        s.run(QStringLiteral("探测清单（只读）"));
        QCOMPARE(s.status->text(), QStringLiteral("探测完成：10 项（损坏 2）；目标目录 %1").arg(dataDir()));
        const QJsonObject o = s.reportObject();
        QCOMPARE(o.value("accountId").toString(), QStringLiteral("ann"));
        QCOMPARE(o.value("damaged").toInt(), 2);
        QCOMPARE(o.value("sourceDir").toString(), old);
        // The indented form, as printed for a reader.
        QVERIFY(s.report->toPlainText().contains(QStringLiteral("\n    \"accountId\": \"ann\"")));
        // Inspecting must leave no marker, or a later migration into the same folder would be
        // skipped.
        QVERIFY(!QFileInfo::exists(migrationMarkerPath(dataDir())));
    }

    void missingFolderReportsIt_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::newRow("inspect") << QStringLiteral("探测清单（只读）") << QStringLiteral("探测失败：旧数据目录不存在：%1");
        QTest::newRow("migrate") << QStringLiteral("执行迁移")
                                 << QStringLiteral("迁移完成：复制 0 项，保留已有 0 项，损坏 0 项。详见报告。");
    }
    void missingFolderReportsIt()
    {
        QFETCH(QString, button);
        QFETCH(QString, line);
        // Used exactly as typed: a trailing blank is part of the name.
        const QString typed = m_root.filePath(QStringLiteral("nowhere "));
        Shown s;
        s.source->setText(typed);
        s.run(button);
        // Only the inspection line names the folder. The other has no %1, and arg() would print a
        // warning for it.
        QCOMPARE(s.status->text(), line.contains(QLatin1String("%1")) ? line.arg(typed) : line);
        // The fallback is true, so a report without the "ok" key fails here instead of passing as
        // false.
        QCOMPARE(s.reportObject().value("ok").toBool(true), false);
        QCOMPARE(s.reportObject().value("error").toString(), QStringLiteral("旧数据目录不存在：%1").arg(typed));
    }

    void migrateImportsOnceIntoTheDataFolder()
    {
        const QString old = m_root.filePath(QStringLiteral("migrate-old"));
        // This file and the preferences file below are the two items the status line counts as
        // copied.
        putFile(old + QStringLiteral("/plans.json"), "[{\"id\":\"A\"}]");
        putFile(old + QStringLiteral("/shared_preferences.json"),
            "{\"flutter.view/tab\":\"early\",\"flutter.server\":\"http://elsewhere.example\"}");
        Shown s;
        s.source->setText(old);

        QPushButton* migrate = buttonNamed(s.dialog.get(), QStringLiteral("执行迁移"));
        // Clicks by hand instead of through run(), because the checks that follow are about the
        // time before the worker is back. No event loop turns until QTRY_VERIFY.
        migrate->click();
        // Until the worker is back: no second run, and the window stays.
        QVERIFY(!migrate->isEnabled());
        QVERIFY(!buttonNamed(s.dialog.get(), QStringLiteral("浏览…"))->isEnabled());
        QCOMPARE(s.status->text(), QStringLiteral("正在迁移…"));
        s.dialog->reject();
        QVERIFY(s.dialog->isVisible());
        QTRY_VERIFY(migrate->isEnabled());

        QCOMPARE(s.status->text(), QStringLiteral("迁移完成：复制 2 项，保留已有 0 项，损坏 0 项。详见报告。"));
        QFile plans(dataDir() + QStringLiteral("/plans.json"));
        QVERIFY(plans.open(QIODevice::ReadOnly));
        QCOMPARE(plans.readAll(), QByteArray("[{\"id\":\"A\"}]"));
        // The application's own settings took the view key, never the server.
        const QSettings settings;
        // The key was "flutter.view/tab" in the old file; it arrives without the "flutter."
        // prefix.
        QCOMPARE(settings.value(QStringLiteral("view/tab")).toString(), QStringLiteral("early"));
        QVERIFY(!settings.contains(QStringLiteral("server")));

        // The same source again: the marker from the first run is found, so nothing is copied and
        // the report says skipped. With no run going on, reject() then closes the window it could
        // not close before.
        s.run(QStringLiteral("执行迁移"));
        QCOMPARE(s.status->text(), QStringLiteral("已有迁移标记：本次跳过（幂等重跑安全）"));
        QCOMPARE(s.reportObject().value("skipped").toBool(), true);
        s.dialog->reject();
        QVERIFY(!s.dialog->isVisible());
    }

    void browsePicksAFolder()
    {
        const QString picked = m_root.filePath(QStringLiteral("picked"));
        QDir().mkpath(picked);
        Shown s;
        const QString before = s.source->text();

        s.dialog->browse();
        auto* chooser = s.dialog->findChild<QFileDialog*>();
        QVERIFY(chooser);
        QCOMPARE(chooser->windowTitle(), QStringLiteral("选择旧版数据目录"));
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        // Backing out of the chooser must leave the path as it was.
        chooser->reject();
        QCOMPARE(s.source->text(), before);

        s.dialog->browse();
        // Waits until the first chooser is gone, so that findChild() cannot return the rejected
        // one.
        QTRY_VERIFY(s.dialog->findChildren<QFileDialog*>().size() == 1);
        chooser = s.dialog->findChild<QFileDialog*>();
        // What the chooser reports when the user picks a folder.
        Q_EMIT chooser->fileSelected(picked);
        QCOMPARE(s.source->text(), picked);
    }

private:
    // Shared by all tests and deleted with its contents at the end. Each test names its own
    // subfolder, so their sources do not mix.
    QTemporaryDir m_root;
};

QTEST_MAIN(TestLegacyImportDialog)
#include "tst_legacyimportdialog.moc"
