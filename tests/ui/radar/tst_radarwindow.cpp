/*
 * Drives the radar windows as a user would, through their buttons, boxes, table and dialogs, and
 * checks the effect on the hub's rules, the settings, the layout files and the rows shown. init()
 * gives each test a fresh store and a hub on top of it; openFor() then opens the window of one
 * kind on that hub. The windows are kept in a registry shared by the whole process, so cleanup()
 * has to close them and wait until they are deleted before the next test. Settings and the data
 * directory are shared too, and are emptied of rules and layouts in init().
 */
#include "market/datafiles.h"
#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "ui/radar/radarleaguepickdialog.h"
#include "ui/radar/radarsettingsdialog.h"
#include "ui/radar/radartablemodel.h"
#include "ui/radar/radarwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumo;

namespace {

// The teams are part of this key: doubleClickCopies() expects "Arsenal" from it, while
// clickJumps() expects the key as a whole.
const QString kMatch = QStringLiteral("12-27 Arsenal v Chelsea");
const QString kLeague = QStringLiteral("英格兰超级联赛");

// Finds a button by its exact label, at any depth, dialogs included. Null means there is none,
// which toolbarPerKind() uses to test for absence. A button that changes its label has to be
// looked up under the new one.
QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QCheckBox* checkBox(QWidget* root, const QString& text)
{
    for (QCheckBox* b : root->findChildren<QCheckBox*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Skips hidden boxes, so a box that was answered but isn't deleted yet doesn't count as an open
// question.
QMessageBox* shownBox(QWidget* root)
{
    for (QMessageBox* box : root->findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

// A file that is missing or can't be opened reads as empty. Parsed as JSON that gives an empty
// object, so the tests can poll for a key before the file has been written.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from the function it stands in, so on failure it leaves this helper, not the
// calling test. The bytes are flushed when `file` goes out of scope, so the caller can read them
// back at once.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Closes the window and lets the deferred delete run.
void closeAndDelete(RadarWindow* window)
{
    // Turns null when the window is destroyed, which tells a deleted window from one that is
    // merely hidden.
    QPointer<RadarWindow> guard(window);
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000);
}

// topLevelWidgets() lists hidden windows as well, so a closed window still counts until its
// deferred delete has run.
bool radarWindowsLeft()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](QWidget* w) { return qobject_cast<RadarWindow*>(w); });
}

} // namespace

class TestRadarWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void onePerKind();
    void toolbarPerKind_data();
    void toolbarPerKind();
    void switchesStoreTheRule();
    void ruleChangedElsewhere();
    void leagueButton_data();
    void leagueButton();
    void historyMode();
    void histScopeAndSearch();
    void clearAsksFirst();
    void clickJumps();
    void doubleClickCopies();
    void layoutPaths();
    void loadLayout_data();
    void loadLayout();
    void widthsSurviveReopen();
    void widthsNotWrittenUntouched();
    void histAppliesButNeverWrites();
    void hubGoneDoesNothing();
    void dialogsFollowedByReload();

private:
    void addJournalRows(int n);

    QTemporaryDir m_dir;
    // Declared before the hub, which gets a raw pointer to it: members are destroyed in reverse
    // order, so the hub goes first.
    std::unique_ptr<MarketStore> m_store;
    std::unique_ptr<RadarHub> m_hub;
};

void TestRadarWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // A default QSettings takes its place from these two names, so they are set before init()
    // makes the first one. The process id gives test runs that overlap settings of their own.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(QStringLiteral("LuMo-radarwindow-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_dir.isValid());
    // dataDir() is fixed at its first call.
    qputenv("LUMO_TEST_DATA_DIR", m_dir.path().toUtf8());
    // Fails here, before a test can write anything, if an earlier call had already fixed another
    // directory.
    QCOMPARE(dataDir(), m_dir.path());
}

void TestRadarWindow::init()
{
    // Rules that the previous test saved are in these settings and its column widths in the layout
    // directory. Left there, they would change the switches and the default widths the tests start
    // from.
    QSettings().clear();
    QDir(m_dir.path() + QStringLiteral("/radar-layout")).removeRecursively();
    // Drops the old hub before the next line replaces the store whose pointer it was given.
    m_hub.reset();
    m_store = std::make_unique<MarketStore>();
    m_store->meta.insert(kMatch, MatchMeta{1798380000, kLeague});
    m_store->bookLabels.insert(QStringLiteral("sbo"), QStringLiteral("利记"));
    m_hub = std::make_unique<RadarHub>(m_store.get(), m_dir.path() + QStringLiteral("/radar-history"));
    m_hub->load();
}

void TestRadarWindow::cleanup()
{
    // Taken down in the reverse of the order of creation: windows, then the hub, then the store.
    RadarWindow::closeAll();
    // Each deletes itself from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!radarWindowsLeft(), 30000);
    m_hub.reset();
    m_store.reset();
}

void TestRadarWindow::cleanupTestCase()
{
    // The file name follows from the application name and so from the process id; without this
    // each run would leave another settings file behind.
    QFile::remove(QSettings().fileName());
}

// Appends `n` events that differ in their time and new value only: for i = 2 the time ends in 002
// and the new value is 1.903. With match, market and book the same in all of them, a test can
// click any row and expect the same result.
void TestRadarWindow::addJournalRows(int n)
{
    for (int i = 0; i < n; ++i) {
        EventRow row;
        row.kind = QStringLiteral("water");
        row.time = 1798379000000 + i;
        row.match = kMatch;
        row.market = QStringLiteral("ah");
        row.book = QStringLiteral("sbo");
        row.line = -0.5;
        row.oldValue = 1.9;
        row.newValue = 1.9 + 0.001 * (i + 1);
        m_store->appendEvent(std::move(row));
    }
}

void TestRadarWindow::onePerKind()
{
    RadarWindow* dash = RadarWindow::openFor(QStringLiteral("dash"), m_hub.get());
    QVERIFY(dash->isVisible());
    QVERIFY(dash->isWindow());
    QCOMPARE(dash->windowTitle(), QStringLiteral("打水雷达"));
    QCOMPARE(dash->size(), QSize(1000, 560));
    // A second request for a kind that is open returns the same window instead of a new one.
    QCOMPARE(RadarWindow::openFor(QStringLiteral("dash"), m_hub.get()), dash);
    RadarWindow* mis = RadarWindow::openFor(QStringLiteral("mis"), m_hub.get());
    QVERIFY(mis != dash);
    QCOMPARE(RadarWindow::openWindow(QStringLiteral("mis")), mis);

    // A window being closed is replaced at once; once deleted it leaves no entry.
    QPointer<RadarWindow> old(dash);
    dash->close();
    QVERIFY(!RadarWindow::openWindow(QStringLiteral("dash")));
    RadarWindow* fresh = RadarWindow::openFor(QStringLiteral("dash"), m_hub.get());
    QVERIFY(fresh != dash);
    // The old window is deleted after its successor was registered. Its end must not take away the
    // entry of its kind, which by now belongs to `fresh`.
    QTRY_VERIFY(old.isNull());
    QCOMPARE(RadarWindow::openWindow(QStringLiteral("dash")), fresh);
    QCOMPARE(RadarWindow::openWindow(QStringLiteral("mis")), mis);
}

void TestRadarWindow::toolbarPerKind_data()
{
    QTest::addColumn<QString>("kind");
    // False for "hist" alone, which has a scope combo and a search field where the other kinds
    // have the switches and the history button. toolbarPerKind() therefore tests those two against
    // `!switches`.
    QTest::addColumn<bool>("switches");
    QTest::addColumn<bool>("mixed");
    QTest::addColumn<bool>("hint");
    QTest::addColumn<QString>("clearText");
    QTest::newRow("dash") << QStringLiteral("dash") << true << true << true << QStringLiteral("清空历史");
    QTest::newRow("mis") << QStringLiteral("mis") << true << false << true << QStringLiteral("清空历史");
    QTest::newRow("eu") << QStringLiteral("eu") << true << false << true << QStringLiteral("清空历史");
    QTest::newRow("water") << QStringLiteral("water") << true << false << false << QStringLiteral("清空历史");
    QTest::newRow("line") << QStringLiteral("line") << true << false << false << QStringLiteral("清空历史");
    QTest::newRow("hist") << QStringLiteral("hist") << false << false << false << QStringLiteral("清空");
}

void TestRadarWindow::toolbarPerKind()
{
    QFETCH(QString, kind);
    QFETCH(bool, switches);
    QFETCH(bool, mixed);
    QFETCH(bool, hint);
    QFETCH(QString, clearText);
    RadarWindow* w = RadarWindow::openFor(kind, m_hub.get());
    QCOMPARE(checkBox(w, QStringLiteral("启用")) != nullptr, switches);
    QCOMPARE(checkBox(w, QStringLiteral("声音")) != nullptr, switches);
    QCOMPARE(button(w, QStringLiteral("24 小时历史")) != nullptr, switches);
    QCOMPARE(checkBox(w, QStringLiteral("所有网混合不打对头单")) != nullptr, mixed);
    QCOMPARE(w->findChild<QLabel*>(QStringLiteral("radarHint")) != nullptr, hint);
    QCOMPARE(w->findChild<QComboBox*>() != nullptr, !switches);
    QCOMPARE(w->findChild<QLineEdit*>() != nullptr, !switches);
    // The lookup compares whole labels, so the short "清空" of "hist" isn't confused with "清空历史".
    QVERIFY(button(w, clearText));
    QVERIFY(button(w, QStringLiteral("设置")));
    QVERIFY(button(w, QStringLiteral("提示联赛（全部）")));
    // Counted for live mode; history mode adds a column, see historyMode().
    QCOMPARE(w->model()->columnCount(), radarHeaders(kind, false).size());
    const QTableView* table = w->table();
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!table->verticalHeader()->isVisible());
}

void TestRadarWindow::switchesStoreTheRule()
{
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("water"), m_hub.get());
    // Counts from here to the end of the test without a reset: 1 after switching on, and 1 + 2 = 3
    // after switching off.
    QSignalSpy changed(m_hub.get(), &RadarHub::changed);
    QCheckBox* on = checkBox(w, QStringLiteral("启用"));
    // The starting state matters: setChecked(true) on a box that is already checked emits nothing,
    // and no handler would run.
    QVERIFY(!on->isChecked());

    on->setChecked(true);
    QCOMPARE(m_hub->rule(QStringLiteral("water")).value(QStringLiteral("on")).toBool(), true);
    // The hub's rule is the copy in memory; this one is what a later start would load. Both have
    // to follow the click.
    QVERIFY(QSettings().value(QStringLiteral("radar/rt_water")).toString().contains(QStringLiteral("\"on\":true")));
    QCOMPARE(changed.size(), 1); // saved only

    on->setChecked(false);
    QCOMPARE(m_hub->rule(QStringLiteral("water")).value(QStringLiteral("on")).toBool(), false);
    QVERIFY(QSettings().value(QStringLiteral("radar/rt_water")).toString().contains(QStringLiteral("\"on\":false")));
    QCOMPARE(changed.size(), 3); // cleared, then saved

    checkBox(w, QStringLiteral("声音"))->setChecked(true);
    QCOMPARE(m_hub->rule(QStringLiteral("water")).value(QStringLiteral("snd")).toBool(), true);

    RadarWindow* dash = RadarWindow::openFor(QStringLiteral("dash"), m_hub.get());
    checkBox(dash, QStringLiteral("所有网混合不打对头单"))->setChecked(true);
    QCOMPARE(m_hub->rule(QStringLiteral("dash")).value(QStringLiteral("mixedNoHead")).toBool(), true);
    QVERIFY(QSettings().value(QStringLiteral("radar/rt_dash")).toString().contains(QStringLiteral("mixedNoHead")));
}

void TestRadarWindow::ruleChangedElsewhere()
{
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("line"), m_hub.get());
    QCheckBox* on = checkBox(w, QStringLiteral("启用"));
    QSignalSpy toggled(on, &QCheckBox::toggled);
    QSignalSpy changed(m_hub.get(), &RadarHub::changed);
    // rule() gives a map to edit, and the edit counts only once it is handed back with setRule().
    // Starting from the current rule keeps its other keys.
    QVariantMap rule = m_hub->rule(QStringLiteral("line"));
    rule.insert(QStringLiteral("on"), true);
    m_hub->setRule(QStringLiteral("line"), rule);
    m_hub->saveRule(QStringLiteral("line"));
    // The window follows in a later turn of the event loop.
    QVERIFY(!on->isChecked());
    QTRY_VERIFY(on->isChecked());
    // The box followed with its signals blocked: no handler stored anything.
    QCOMPARE(toggled.size(), 0);
    // The one signal comes from the setRule() and saveRule() above. A second would mean that the
    // window had stored the rule again in answer to the change.
    QCOMPARE(changed.size(), 1);
}

// Both rows store the same three leagues. Just `leagueOnly` decides whether the label gives their
// number or says that all leagues count, so a list that is kept but switched off must not show.
void TestRadarWindow::leagueButton_data()
{
    QTest::addColumn<bool>("only");
    QTest::addColumn<QString>("text");
    QTest::newRow("only three") << true << QStringLiteral("提示联赛（3）");
    QTest::newRow("all") << false << QStringLiteral("提示联赛（全部）");
}

void TestRadarWindow::leagueButton()
{
    QFETCH(bool, only);
    QFETCH(QString, text);
    QVariantMap rule = m_hub->rule(QStringLiteral("mis"));
    rule.insert(QStringLiteral("leagueOnly"), only);
    rule.insert(QStringLiteral("leagues"), QVariantList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Set before the window opens, so the label is tested as it is first built, not after an
    // update.
    m_hub->setRule(QStringLiteral("mis"), rule);
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("mis"), m_hub.get());
    QVERIFY(button(w, text));
}

void TestRadarWindow::historyMode()
{
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("eu"), m_hub.get());
    // The pointer is kept, as the label changes with the mode and a second lookup by this text
    // would find nothing.
    QPushButton* hist = button(w, QStringLiteral("24 小时历史"));
    QVERIFY(hist);
    const int live = w->model()->columnCount();
    hist->click();
    QCOMPARE(hist->text(), QStringLiteral("返回实时"));
    QVERIFY(w->model()->histMode());
    QCOMPARE(w->model()->columnCount(), live + 1);
    // Columns count from 0, so the old column count is the index of the one column that history
    // mode appends.
    QCOMPARE(w->model()->headerText(live), QStringLiteral("记录时间"));
    hist->click();
    QCOMPARE(hist->text(), QStringLiteral("24 小时历史"));
    QCOMPARE(w->model()->columnCount(), live);
}

void TestRadarWindow::histScopeAndSearch()
{
    QVariantMap rule = m_hub->rule(QStringLiteral("hist"));
    rule.insert(QStringLiteral("scope"), QStringLiteral("ah"));
    // Stored before the window opens, which has to take its first scope from the rule: of the 3
    // "ah" rows and the 1 "ou" row below it then shows 3.
    m_hub->setRule(QStringLiteral("hist"), rule);
    addJournalRows(3);
    EventRow ou;
    ou.kind = QStringLiteral("water");
    ou.match = QStringLiteral("12-27 Leeds v Fulham");
    ou.market = QStringLiteral("ou");
    ou.book = QStringLiteral("ps");
    ou.oldValue = 1.9;
    ou.newValue = 1.8;
    m_store->appendEvent(ou);

    RadarWindow* w = RadarWindow::openFor(QStringLiteral("hist"), m_hub.get());
    auto* scope = w->findChild<QComboBox*>();
    QCOMPARE(scope->count(), 6);
    QCOMPARE(scope->currentData().toString(), QStringLiteral("ah"));
    QCOMPARE(w->model()->rowCount(), 3);

    // A change in the combo has to do three things at once: update the hub's rule, save it, and
    // refill the table, which now shows 3 + 1 = 4 rows.
    scope->setCurrentIndex(scope->findData(QStringLiteral("full")));
    QCOMPARE(m_hub->rule(QStringLiteral("hist")).value(QStringLiteral("scope")).toString(), QStringLiteral("full"));
    QVERIFY(QSettings().value(QStringLiteral("radar/rt_hist")).toString().contains(QStringLiteral("\"scope\":\"full\"")));
    QCOMPARE(w->model()->rowCount(), 4);

    auto* search = w->findChild<QLineEdit*>();
    QCOMPARE(search->placeholderText(), QStringLiteral("搜索球队/联赛/公司"));
    // Typed in capitals while the match says "Leeds": the search ignores case. Just the "ou" row
    // matches, and clearing the field brings all 4 back.
    QTest::keyClicks(search, QStringLiteral("LEEDS"));
    QCOMPARE(w->model()->rowCount(), 1);
    search->clear();
    QCOMPARE(w->model()->rowCount(), 4);

    // A stored scope the combo does not know selects nothing and reads as "full".
    rule.insert(QStringLiteral("scope"), QStringLiteral("bogus"));
    m_hub->setRule(QStringLiteral("hist"), rule);
    // openFor() would return the window that is still open, so it has to be gone before a new one
    // can read the changed scope.
    closeAndDelete(w);
    w = RadarWindow::openFor(QStringLiteral("hist"), m_hub.get());
    QCOMPARE(w->findChild<QComboBox*>()->currentIndex(), -1);
    QCOMPARE(w->model()->rowCount(), 4);
}

void TestRadarWindow::clearAsksFirst()
{
    addJournalRows(5);
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("hist"), m_hub.get());
    QCOMPARE(w->model()->rowCount(), 5);

    button(w, QStringLiteral("清空"))->click();
    // click() returns with the box already on screen. The question doesn't block in an event loop
    // of its own, so the test can find the box and press its buttons.
    QMessageBox* box = shownBox(w);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("清空赔率历史雷达？"));
    QCOMPARE(box->text(), QStringLiteral("将清空赔率历史的显示记录。\n只影响这个雷达，其他雷达和行情数据不受影响。"));
    // Enter presses the default button, so a hasty Enter keeps the records.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    box->button(QMessageBox::No)->click();
    QTRY_VERIFY(!shownBox(w));
    QCOMPARE(w->model()->rowCount(), 5);
    // Still 0: answering No must leave the rows and the hub's mark as they were.
    QCOMPARE(m_hub->startMark(), quint64(0));

    button(w, QStringLiteral("清空"))->click();
    box = shownBox(w);
    QVERIFY(box);
    box->button(QMessageBox::Yes)->click();
    QCOMPARE(w->model()->rowCount(), 0);
    // Rows from before the clear stay hidden after a reload, while later ones show: 2 rows here,
    // not 5 + 2 = 7.
    addJournalRows(2);
    w->reload();
    QCOMPARE(w->model()->rowCount(), 2);

    // The other kinds empty their history files.
    RadarWindow* water = RadarWindow::openFor(QStringLiteral("water"), m_hub.get());
    button(water, QStringLiteral("清空历史"))->click();
    box = shownBox(water);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("将清空升降水雷达的本地历史记录。\n只影响这个雷达，其他雷达和行情数据不受影响。"));
    // Made after the box has opened, so it counts the signal of the clearing alone.
    QSignalSpy changed(m_hub.get(), &RadarHub::changed);
    box->button(QMessageBox::Yes)->click();
    QCOMPARE(changed.size(), 1);
}

void TestRadarWindow::clickJumps()
{
    addJournalRows(3);
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("hist"), m_hub.get());
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QSignalSpy jumps(w, &RadarWindow::jumpTo);
    QTableView* table = w->table();
    // The window is exposed by now, so the cell has its final place. The rectangle is in viewport
    // coordinates, which is why the click goes to the viewport and not to the table.
    const QRect cell = table->visualRect(w->model()->index(1, 4));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(jumps.size(), 1);
    // The signal carries match, market and book, in this order, as the journal has them and not as
    // the cells display them.
    QCOMPARE(jumps.first().at(0).toString(), kMatch);
    QCOMPARE(jumps.first().at(1).toString(), QStringLiteral("ah"));
    QCOMPARE(jumps.first().at(2).toString(), QStringLiteral("sbo"));
}

void TestRadarWindow::doubleClickCopies()
{
    addJournalRows(1);
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("hist"), m_hub.get());
    QTableView* table = w->table();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Emits the view's signal directly, so no mouse position or exposed window is needed. The
    // clipboard is filled with a known text first; if that is still there afterwards, the column
    // copies nothing, as with column 8.
    auto doubleClick = [&](int column) {
        clipboard->setText(QStringLiteral("before"));
        Q_EMIT table->doubleClicked(w->model()->index(0, column));
        return clipboard->text();
    };
    // The whole league, though the cell may show its short name.
    QCOMPARE(doubleClick(3), kLeague);
    QCOMPARE(doubleClick(4), QStringLiteral("Arsenal"));
    QCOMPARE(doubleClick(8), QStringLiteral("before"));
}

void TestRadarWindow::layoutPaths()
{
    QCOMPARE(radarLayoutPath(QStringLiteral("dash")), m_dir.path() + QStringLiteral("/radar-layout/dash.json"));
    // The kind becomes the name of a file, "dash" giving dash.json. These kinds get an empty path
    // instead, and with it saveLayout() returns false and loadLayout() finds no widths. The match
    // is exact, so "DASH" isn't "dash".
    for (const QString& kind : {QString(), QStringLiteral("../dash"), QStringLiteral("DASH"), QStringLiteral("sim"),
                                QStringLiteral("dash/../../x")}) {
        QVERIFY2(radarLayoutPath(kind).isEmpty(), qPrintable(kind));
        QVERIFY(!RadarWindow::saveLayout(kind, {{QStringLiteral("0:a"), 50.0}}));
        QVERIFY(RadarWindow::loadLayout(kind).isEmpty());
    }
}

void TestRadarWindow::loadLayout_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QVariantMap>("widths");
    // Of six widths three remain: 2000 is cut to 1200, 10 is raised to 44 and 120.5 is kept as it
    // is. Zero, the negative number and the number written as text are dropped rather than
    // clamped.
    QTest::newRow("clamped and skipped")
        << QByteArray(R"({"version":1,"columns":{"0:a":2000,"1:b":10,"2:c":0,"3:d":"80","4:e":-5,"5:f":120.5}})")
        << QVariantMap{{QStringLiteral("0:a"), 1200.0}, {QStringLiteral("1:b"), 44.0}, {QStringLiteral("5:f"), 120.5}};
    QTest::newRow("other version") << QByteArray(R"({"version":2,"columns":{"0:a":100}})") << QVariantMap{};
    // The version has to be a JSON number; "1" as text makes the whole file count as unknown.
    QTest::newRow("version as text") << QByteArray(R"({"version":"1","columns":{"0:a":100}})") << QVariantMap{};
    QTest::newRow("array") << QByteArray(R"([1,2])") << QVariantMap{};
    QTest::newRow("not json") << QByteArray("{oops") << QVariantMap{};
    // Valid JSON with the right version and a good width, padded with 70000 bytes, so its size is
    // the one reason to refuse it.
    QByteArray big = R"({"version":1,"columns":{"0:a":100},"pad":")";
    big.append(QByteArray(70000, 'x'));
    big.append("\"}");
    QTest::newRow("too large") << big << QVariantMap{};
}

void TestRadarWindow::loadLayout()
{
    QFETCH(QByteArray, file);
    QFETCH(QVariantMap, widths);
    writeFile(radarLayoutPath(QStringLiteral("mis")), file);
    const QHash<QString, double> loaded = RadarWindow::loadLayout(QStringLiteral("mis"));
    // The rows hold a QVariantMap, so the hash is copied into one; a comparison of maps also
    // catches extra keys.
    QVariantMap got;
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        got.insert(it.key(), it.value());
    QCOMPARE(got, widths);
}

void TestRadarWindow::widthsSurviveReopen()
{
    const QString path = radarLayoutPath(QStringLiteral("water"));
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("water"), m_hub.get());
    QHeaderView* header = w->table()->horizontalHeader();
    // The default width, which shows that no layout from an earlier test is in play.
    QCOMPARE(header->sectionSize(3), 220);
    header->resizeSection(3, 300);
    // A reload before the save keeps the user's width.
    w->reload();
    QCOMPARE(header->sectionSize(3), 300);
    // The save comes some time after the resize, so the file is polled for instead of expected at
    // once.
    QTRY_VERIFY(QFile::exists(path));
    const QJsonObject root = QJsonDocument::fromJson(readFile(path)).object();
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 1);
    QCOMPARE(root.value(QStringLiteral("columns")).toObject().value(QStringLiteral("3:球队")).toDouble(), 300.0);
    // One resize saves the widths of all 10 live columns, under keys made of index and header
    // text.
    QCOMPARE(root.value(QStringLiteral("columns")).toObject().size(), 10);

    // A resize left unsaved at close is saved then.
    header->resizeSection(4, 150);
    closeAndDelete(w);
    w = RadarWindow::openFor(QStringLiteral("water"), m_hub.get());
    header = w->table()->horizontalHeader();
    QCOMPARE(header->sectionSize(3), 300);
    QCOMPARE(header->sectionSize(4), 150);

    // Widths of history mode's extra column go with the next save in live mode.
    button(w, QStringLiteral("24 小时历史"))->click();
    // The live columns are 0 to 9, so section 10 exists in history mode only.
    header->resizeSection(10, 200);
    QTRY_VERIFY(QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("columns")).toObject().contains(
        QStringLiteral("10:记录时间")));
    button(w, QStringLiteral("返回实时"))->click();
    header->resizeSection(0, 100);
    QTRY_VERIFY(QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("columns")).toObject().value(
                    QStringLiteral("0:开赛时间")) == 100);
    // The wait above proves that the later save has been written. It replaced the whole set of
    // columns, so a key that live mode doesn't have is gone.
    QVERIFY(!QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("columns")).toObject().contains(
        QStringLiteral("10:记录时间")));
}

void TestRadarWindow::widthsNotWrittenUntouched()
{
    const QString path = radarLayoutPath(QStringLiteral("line"));
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("line"), m_hub.get());
    // Reloads, mode switches and their resets resize sections: none of it is the user's.
    for (int i = 0; i < 5; ++i)
        Q_EMIT m_hub->changed();
    button(w, QStringLiteral("24 小时历史"))->click();
    button(w, QStringLiteral("返回实时"))->click();
    // A save would come with a delay, so a missing file proves something only after a wait.
    QTest::qWait(450);
    QVERIFY(!QFile::exists(path));

    // A saved layout is read once per window, not at every reload.
    writeFile(path, R"({"version":1,"columns":{"3:球队":333}})");
    w->reload();
    QCOMPARE(w->table()->horizontalHeader()->sectionSize(3), 220);
    closeAndDelete(w);
    w = RadarWindow::openFor(QStringLiteral("line"), m_hub.get());
    // Also shows that closing an untouched window writes nothing: had it saved its own widths,
    // this would be 220.
    QCOMPARE(w->table()->horizontalHeader()->sectionSize(3), 333);
    const QByteArray before = readFile(path);
    Q_EMIT m_hub->changed();
    QTest::qWait(450);
    QCOMPARE(readFile(path), before);
}

void TestRadarWindow::histAppliesButNeverWrites()
{
    const QString path = radarLayoutPath(QStringLiteral("hist"));
    writeFile(path, R"({"version":1,"columns":{"4:球队":250,"5:球队":99}})");
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("hist"), m_hub.get());
    QHeaderView* header = w->table()->horizontalHeader();
    QCOMPARE(header->sectionSize(4), 250);
    // The key names index and header: a header at another index is not that column.
    QCOMPARE(header->sectionSize(5), 70);
    const QByteArray before = readFile(path);
    // A resize by the user and a direct call to save are what would write the file for "water";
    // for "hist" both must leave it as it was.
    header->resizeSection(4, 120);
    w->persistWidthsNow();
    QTest::qWait(400);
    QCOMPARE(readFile(path), before);
}

void TestRadarWindow::hubGoneDoesNothing()
{
    addJournalRows(2);
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("water"), m_hub.get());
    RadarWindow* hist = RadarWindow::openFor(QStringLiteral("hist"), m_hub.get());
    QCOMPARE(hist->model()->rowCount(), 2);
    // The windows stay open and have to notice that their hub is gone. The store still lives, as
    // cleanup() releases it later.
    m_hub.reset();
    checkBox(w, QStringLiteral("启用"))->setChecked(true);
    button(w, QStringLiteral("设置"))->click();
    button(w, QStringLiteral("清空历史"))->click();
    // None of the three clicks may open a box or a dialog, since there is no hub left to act on.
    QVERIFY(!shownBox(w));
    QVERIFY(!w->findChild<QDialog*>());
    w->reload();
    hist->reload();
    // A reload without a hub keeps the rows already shown instead of emptying the table.
    QCOMPARE(hist->model()->rowCount(), 2);
}

void TestRadarWindow::dialogsFollowedByReload()
{
    RadarWindow* w = RadarWindow::openFor(QStringLiteral("mis"), m_hub.get());
    button(w, QStringLiteral("提示联赛（全部）"))->click();
    auto* leagues = w->findChild<RadarLeaguePickDialog*>();
    QVERIFY(leagues);
    QVERIFY(leagues->isModal());
    // Stored elsewhere while the dialog is open; its cancel still reloads the window.
    QVariantMap rule = m_hub->rule(QStringLiteral("mis"));
    rule.insert(QStringLiteral("leagueOnly"), true);
    rule.insert(QStringLiteral("leagues"), QVariantList{QStringLiteral("英超")});
    m_hub->setRule(QStringLiteral("mis"), rule);
    leagues->reject();
    // Checked without going back to the event loop. A change in the hub reaches the window in a
    // later turn, so the new label must come from the closing of the dialog.
    QVERIFY(button(w, QStringLiteral("提示联赛（1）")));

    button(w, QStringLiteral("设置"))->click();
    auto* settings = w->findChild<RadarSettingsDialog*>();
    QVERIFY(settings);
    QVERIFY(settings->isModal());
    settings->reject();
    // Polled for, as the dialog may remain a child of the window until its deferred delete has
    // run.
    QTRY_VERIFY(!w->findChild<RadarSettingsDialog*>());
}

QTEST_MAIN(TestRadarWindow)
#include "tst_radarwindow.moc"
