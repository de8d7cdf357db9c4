#include "ui/main/mainwindow.h"

#include "market/clock.h"
#include "market/datafiles.h"
#include "market/marketstore.h"
#include "market/options.h"
#include "market/profilescope.h"
#include "net/appcontroller.h"
#include "net/session.h"
#include "sim/simengine.h"
#include "ui/common/theme.h"
#include "ui/main/goaltoasthost.h"
#include "ui/main/gridlayout.h"
#include "ui/main/loginpage.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/oddsgridview.h"
#include "ui/main/pagewarmup.h"
#include "ui/main/noticeboard.h"
#include "ui/main/researchwiring.h"
#include "ui/radar/radarwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include <utility>

namespace lumo {

namespace {

constexpr int kGridIntervalMs = 1000;
constexpr int kCoalesceMs = 300;
// Low-def mode: the grid follows the clock and the feed at a third of the
// usual rate.
constexpr int kLowSpecGridIntervalMs = 3000;
constexpr int kLowSpecCoalesceMs = 1000;

const QSize kLoginMinimum(480, 420);
const QSize kLoginSize(420, 470); // the minimum width wins: 480 wide
const QSize kMainMinimum(960, 600);
const QSize kMainSize(1280, 800);
// What the grid keeps of its height while goal cards are stacked below it:
// its header and about four matches.
constexpr int kGridKeptHeight = 180;
// The login page's own first paint goes before the main page's warm-up.
constexpr int kWarmupDelayMs = 100;

// Setting a style sheet re-polishes the widget and all its children (tens of
// milliseconds for the main page) even when the text is the same, and the
// status widgets are updated on every status tick.
void setStyleSheetIfChanged(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

} // namespace

MainWindow::MainWindow(AppController* controller, QWidget* parent)
    : QMainWindow(parent)
    , m_controller(controller)
{
    connectSpanTimer(m_spanTimer, m_spanner);
    setWindowTitle(QStringLiteral("鹿墨看盘 LuMo %1").arg(appVersion()));

    m_stack = new QStackedWidget(this);
    m_loginPage = new LoginPage(this);
    const QString user = AppController::savedUser();
    m_loginPage->prefill(user, AppController::savedPassword(user));
    m_stack->addWidget(m_loginPage);
    m_mainPage = buildUi();
    m_stack->addWidget(m_mainPage);
    setCentralWidget(m_stack);
    m_stack->setCurrentWidget(m_loginPage);

    m_toastHost = new GoalToastHost(m_mainPage, m_controller->store);
    m_toastHost->setKeeper(m_gridView, kGridKeptHeight);
    m_controller->store->onGoal = [this](const GoalEvent& goal) {
        if (m_toastHost)
            m_toastHost->onGoal(goal);
    };

    setMinimumSize(kLoginMinimum);
    resize(kLoginSize);
    statusBar()->showMessage(QStringLiteral("未连接"));

    m_gridTimer = new QTimer(this);
    m_gridTimer->setInterval(kGridIntervalMs);
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(kCoalesceMs);

    connect(m_gridTimer, &QTimer::timeout, this, &MainWindow::refreshGrid);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        m_refreshPending = false;
        refreshGrid();
        onStatusTick();
    });
    connect(m_loginPage, &LoginPage::loginRequested, this, &MainWindow::requestLogin);
    connect(m_controller, &AppController::loginOk, this, [this] { onLoggedIn(); });
    connect(m_controller, &AppController::loggedOut, this, &MainWindow::onLoggedOut);
    connect(m_controller, &AppController::loginFailed, this, &MainWindow::onLoginFailed);
    connect(m_controller, &AppController::statusTick, this, &MainWindow::scheduleRefresh);
    // Closing the window is no logout: when that ends the event loop, the
    // logout's saves run here, while everything they need still exists.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::saveBeforeExit);
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (text.isEmpty() && m_timedStatusUntil != 0 && nowMs() >= m_timedStatusUntil) {
            m_timedStatusUntil = 0;
            onStatusTick();
        }
    });

    // Only the theme is applied here; nothing is written.
    setCurrentTheme(QSettings().value(QStringLiteral("view/theme"), QStringLiteral("light")).toString());
    applyThemePalette();
    qApp->setStyleSheet(themeStyleSheet());
    // The page was built under the default theme.
    restyleThemed();

    onStatusTick();

    // The main page's first show at its size is a long turn of first-time
    // work (style rules, fonts, glyphs): done ahead while the login page
    // waits for the user.
    // The page fills the window above the status bar.
    auto* warmup = new PageWarmup(m_mainPage, [this] {
        return QSize(kMainSize.width(), kMainSize.height() - statusBar()->sizeHint().height());
    }, this);
    warmup->startAfterShow(kWarmupDelayMs);
}

MainWindow::~MainWindow()
{
    saveBeforeExit();
    // The simulation window reads the engine, which goes with this window.
    delete m_simWindow;
    // The store outlives the window: leave it no callback into a dead window.
    if (MarketStore* store = m_controller->store) {
        store->setOnViewChanged({});
        store->onGoal = nullptr;
    }
}

void MainWindow::requestLogin(const QString& user, const QString& pass, bool remember)
{
    m_loginPage->setBusy(true);
    m_loginPage->setError(QString());
    m_failureShown = false;
    m_controller->login(user, pass, remember);
}

void MainWindow::onLoggedIn()
{
    ProfileScope scope("onLoggedIn");
    // Failures are ignored here: the components that use the folders report
    // their own.
    ensureDir(dataDir(), nullptr);
    ensureDir(aiDir(), nullptr);
    ensureDir(radarHistoryDir(), nullptr);

    // The notices poll runs from each login to the next logout.
    m_notices->startNoticesTimer();
    m_notices->loadNotices();

    m_loggedIn = true;
    m_failureShown = false;
    m_loginPage->setBusy(false);
    // The account's texts before the switch: the show lays the page out with
    // them, and no relayout waits behind it.
    updateStatusWidgets();
    // Sized before the switch, so the main page is laid out once, at the
    // size its warm-up laid it out at, not first at the login page's.
    setMinimumSize(kMainMinimum);
    resize(kMainSize);
    m_stack->setCurrentWidget(m_mainPage);
    // Each widget shown posts an update of itself, which would come after the
    // window's expose and paint the whole page a second time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);

    loadSettings();
    m_viewLoaded = true;
    m_controller->store->setOnViewChanged([this] { saveSettings(); });

    setupRadar();
    m_gridTimer->start();
    refreshGrid();
    onStatusTick();

    setupSim();
}

void MainWindow::onLoginFailed(QString message)
{
    m_failureShown = true;
    m_loginPage->setBusy(false);
    m_loginPage->setError(message);
}

void MainWindow::onLoggedOut(QString message)
{
    m_gridTimer->stop();
    stopRadar();
    m_notices->stopNoticesTimer();
    RadarWindow::closeAll();
    stopSim();

    // A failed account check at the first login logs out before anything was
    // loaded; saving then would write the store's defaults over the user's
    // saved view.
    if (std::exchange(m_viewLoaded, false))
        saveSettings();
    m_controller->store->setOnViewChanged({});

    m_loggedIn = false;
    m_loginPage->setBusy(false);
    m_stack->setCurrentWidget(m_loginPage);
    setMinimumSize(kLoginMinimum);
    resize(kLoginSize);

    // The reason of a failed attempt stays; the generic logout text that the
    // controller sends after a failed account check would hide it.
    if (!m_failureShown)
        m_loginPage->setError(message);
    statusBar()->showMessage(QStringLiteral("未连接"));
}

void MainWindow::saveBeforeExit()
{
    if (std::exchange(m_viewLoaded, false))
        saveSettings();
    saveSimBeforeExit();
}

void MainWindow::scheduleRefresh()
{
    // Throttle, not debounce: a steady stream of changes still refreshes
    // every 300 ms.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    m_refreshTimer->start();
}

void MainWindow::onStatusTick()
{
    // A timed message keeps the bar until it expires (messageChanged then
    // brings the status line back).
    if (nowMs() < m_timedStatusUntil) {
        updateStatusWidgets();
        return;
    }
    const MarketStore* store = m_controller->store;
    QString line = store->statusText;
    if (!m_controller->serverVersion.isEmpty())
        line += QStringLiteral("  ·  服务器 ") + m_controller->serverVersion;
    const Session* session = m_controller->session;
    if (session && !session->token.isEmpty() && !m_controller->me.login.isEmpty())
        line += QStringLiteral("  ·  ") + m_controller->me.login;
    statusBar()->showMessage(line);
    updateStatusWidgets();
}

void MainWindow::applyLowSpec()
{
    const bool low = m_controller->store->lowSpec;
    m_gridTimer->setInterval(low ? kLowSpecGridIntervalMs : kGridIntervalMs);
    m_refreshTimer->setInterval(low ? kLowSpecCoalesceMs : kCoalesceMs);
}

void MainWindow::refreshGrid()
{
    ProfileScope scope("refreshGrid");
    if (m_gridModel)
        m_gridModel->refresh(nowMs());
}

void MainWindow::updateStatusWidgets()
{
    if (!m_topBar)
        return;
    const MarketStore* store = m_controller->store;
    const Session* session = m_controller->session;
    m_accountLabel->setText(m_controller->me.login);
    m_linkLabel->setText(session && !session->token.isEmpty() ? store->statusText : QStringLiteral("未连接"));
    m_lowSpecButton->setText(store->lowSpec ? QStringLiteral("低配：开") : QStringLiteral("低配：关"));

    const Theme& t = currentTheme();
    setStyleSheetIfChanged(m_topBar,
        QStringLiteral("#topBar{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 %1,stop:1 %2);}"
                       "#topBar QLabel{color:%3;}"
                       "#topBar QPushButton{color:#FFFFFF;background:rgba(255,255,255,34);"
                       "border:1px solid rgba(255,255,255,120);border-radius:11px;padding:3px 11px;}"
                       "#topBar QPushButton:hover{background:rgba(255,255,255,70);}"
                       "#noticeBar{background:rgba(0,0,0,40);border-radius:12px;}"
                       "#topBar QToolButton{color:#FFFFFF;background:transparent;border:none;padding:2px 6px;}")
            .arg(t.topBarStart.name(), t.topBarEnd.name(), t.topBarText.name()));
    setStyleSheetIfChanged(m_mainPage,
        QStringLiteral("#cardRow{background:%1;border:1px solid %2;border-radius:12px;}"
                       "#segCard{background:%3;border-radius:11px;}"
                       "#segCard QPushButton{border:none;border-radius:8px;background:transparent;color:%4;}"
                       "#segCard QPushButton:checked{background:%5;color:white;font-weight:700;}"
                       "#pill{background:%3;border:1px solid %2;border-radius:14px;padding:4px 12px;color:%4;}"
                       "#pill:hover{border-color:%5;color:%5;}"
                       "#pillPrimary{background:%5;border-radius:14px;padding:4px 12px;color:white;font-weight:600;}")
            .arg(t.base.name(), t.border.name(), t.alternate.name(), t.text.name(), t.accent.name()));
    syncTabButtons();
}

void MainWindow::applyGridStyle()
{
    if (m_gridView)
        m_gridView->applyThemeStyle();
}

void MainWindow::syncTabButtons()
{
    const QString& tab = m_controller->store->tab;
    const qsizetype n = std::min(m_tabButtons.size(), tabOptions.size());
    for (qsizetype i = 0; i < n; ++i)
        m_tabButtons.at(i)->setChecked(tab == tabOptions.at(i).key);
}

} // namespace lumo
