/*
 * Checks, with a real main window and a local odds server, that the radar buttons open one
 * separate window per kind, that a click on a hit selects its match in the grid, and that logout
 * closes the windows. The server starts once for the whole run, while init() builds a fresh
 * controller and main window before each test. Radar windows are looked up through static calls on
 * RadarWindow, so cleanup() has to close them or they would leak into the next test. Each test
 * logs in by itself, because the buttons stay disabled until then.
 */
#include "market/marketstore.h"
#include "net/appcontroller.h"
#include "radar/radarhub.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "ui/main/mainwindow.h"
#include "radarlogin.h"
#include "ui/main/markettablemodel.h"
#include "ui/radar/radartablemodel.h"
#include "ui/radar/radarwindow.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace lumo;

namespace {


// The object name is checked as well as the text, so a button with the same label but no name
// starting with "pill" is passed over. Null means that no button fits.
QPushButton* toolButton(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->objectName().startsWith(QLatin1String("pill")))
            return b;
    return nullptr;
}

// Tells the grid by the class of its model. The cast looks at the view's direct model, so a proxy
// model put in between would make this return null.
QTableView* gridView(MainWindow* window)
{
    for (QTableView* view : window->findChildren<QTableView*>())
        if (qobject_cast<MarketTableModel*>(view->model()))
            return view;
    return nullptr;
}

// The list of top-level widgets includes hidden ones, so a closed radar window still counts until
// it is really deleted.
bool radarWindowsLeft()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](QWidget* w) { return qobject_cast<RadarWindow*>(w); });
}

} // namespace

class TestMainWindowRadarWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void buttonsOpenOneWindowPerKind();
    void clickedHitSelectsTheGridRow();
    void logoutClosesTheWindows();

private:
    bool logIn();

    QTemporaryDir m_data;
    test::OddsServer m_server;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowRadarWindows::initTestCase()
{
    const QString error = test::startRadarServer(QStringLiteral("tst_mainwindow_radarwindows"), m_data, m_server, 12, 3, 40);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestMainWindowRadarWindows::init()
{
    QSettings().clear();
    // The window gets a bare pointer to the controller, so the controller is made first here and
    // released last in cleanup().
    m_controller = std::make_unique<AppController>();
    m_window = std::make_unique<MainWindow>(m_controller.get());
    m_window->show();
}

void TestMainWindowRadarWindows::cleanup()
{
    // The radar windows have no parent, so Qt's ownership does not delete them together with the
    // main window.
    RadarWindow::closeAll();
    // Each deletes itself from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!radarWindowsLeft(), 30000);
    m_window.reset();
    m_controller.reset();
}

bool TestMainWindowRadarWindows::logIn()
{
    return test::logInUntilRadarRuns(*m_controller, *m_window, m_server);
}

void TestMainWindowRadarWindows::buttonsOpenOneWindowPerKind()
{
    // The order matters: the text at index i is paired with radarKinds().at(i) below, so a new or
    // moved kind needs the same change here.
    const QStringList texts{QStringLiteral("打水雷达"), QStringLiteral("错盘雷达"), QStringLiteral("胜平负雷达"),
                            QStringLiteral("升降水"),   QStringLiteral("升降盘"),   QStringLiteral("赔率历史")};
    for (const QString& text : texts) {
        QVERIFY2(toolButton(m_window.get(), text), qPrintable(text));
        QVERIFY(!toolButton(m_window.get(), text)->isEnabled());
    }
    // Before the first login there is no hub to open a window on.
    m_window->openRadarTool(QStringLiteral("mis"));
    QVERIFY(!RadarWindow::openWindow(QStringLiteral("mis")));

    QVERIFY(logIn());
    for (int i = 0; i < texts.size(); ++i) {
        QPushButton* b = toolButton(m_window.get(), texts.at(i));
        QVERIFY(b->isEnabled());
        b->click();
        RadarWindow* window = RadarWindow::openWindow(radarKinds().at(i));
        QVERIFY2(window, qPrintable(texts.at(i)));
        QVERIFY(window->isWindow());
        QVERIFY(!window->parentWidget());
        // A second click has to find the window already open: the same pointer must come back, not
        // a second window of that kind.
        b->click();
        QCOMPARE(RadarWindow::openWindow(radarKinds().at(i)), window);
    }
}

void TestMainWindowRadarWindows::clickedHitSelectsTheGridRow()
{
    QVERIFY(logIn());
    QTableView* grid = gridView(m_window.get());
    QVERIFY(grid);
    auto* gridModel = qobject_cast<MarketTableModel*>(grid->model());
    // Every match on the grid, whatever the day.
    m_controller->store->tab = QStringLiteral("all");
    // The tab is set by writing the member directly, so the test itself follows up with
    // touchView() and refreshGrid() to bring the grid in line.
    m_controller->store->touchView();
    m_window->refreshGrid();
    QTRY_VERIFY_WITH_TIMEOUT(gridModel->rowCount() > 3, 15000);

    // The hist window lists the feed's changes as they come.
    toolButton(m_window.get(), QStringLiteral("赔率历史"))->click();
    // A second open must not connect the jump twice (it would still select the same row).
    m_window->openRadarTool(QStringLiteral("hist"));
    RadarWindow* hist = RadarWindow::openWindow(QStringLiteral("hist"));
    // The click further down needs a window that is on screen and laid out, or the cell's
    // rectangle would mean nothing.
    QVERIFY(QTest::qWaitForWindowExposed(hist));
    QTRY_VERIFY_WITH_TIMEOUT(hist->model()->rowCount() > 0, 15000);

    // The rows stay put from here: no radar tick rebuilds the table.
    m_window->findChild<QTimer*>(QStringLiteral("radarTimer"))->stop();
    hist->reload();
    grid->clearSelection();
    const int row = hist->model()->rowCount() - 1;
    const QString match = hist->model()->matchAt(row);
    // A match may take up several grid rows, and the jump must land on the first. With rows X, Y,
    // Y and a hit on Y the loop stops at 1; -1 means that the match is not on the grid.
    int first = -1;
    for (int g = 0; g < gridModel->rowCount() && first < 0; ++g)
        if (gridModel->matchAt(g) == match)
            first = g;
    QVERIFY(first >= 0);

    // visualRect() answers in viewport coordinates, which is why the click goes to the viewport
    // and not to the table itself.
    const QRect cell = hist->table()->visualRect(hist->model()->index(row, 4));
    QTest::mouseClick(hist->table()->viewport(), Qt::LeftButton, {}, cell.center());
    // selectedRows() lists a row only when all of it is selected, so a single selected cell would
    // not pass.
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(gridModel->matchAt(selected.first().row()), match);
    QCOMPARE(selected.first().row(), first);
}

void TestMainWindowRadarWindows::logoutClosesTheWindows()
{
    QVERIFY(logIn());
    m_window->openRadarTool(QStringLiteral("water"));
    m_window->openRadarTool(QStringLiteral("dash"));
    // QPointer turns null when its window is destroyed. After the logout the lookup must fail at
    // once, while the deletion itself may wait for the event loop and is therefore polled.
    QPointer<RadarWindow> water = RadarWindow::openWindow(QStringLiteral("water"));
    QPointer<RadarWindow> dash = RadarWindow::openWindow(QStringLiteral("dash"));
    QVERIFY(water && dash);

    m_controller->logout(QString());
    QVERIFY(!RadarWindow::openWindow(QStringLiteral("water")));
    QVERIFY(!RadarWindow::openWindow(QStringLiteral("dash")));
    QTRY_VERIFY(water.isNull() && dash.isNull());

    // A later login opens them anew on the same hub.
    QVERIFY(logIn());
    m_window->openRadarTool(QStringLiteral("water"));
    QVERIFY(RadarWindow::openWindow(QStringLiteral("water")));
}

QTEST_MAIN(TestMainWindowRadarWindows)
#include "tst_mainwindow_radarwindows.moc"
