#pragma once

#include "ui/main/gridspanner.h"
#include "ui/sim/simpage.h"

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;
class QVariant;

namespace lumo {

class AppController;
class GoalToastHost;
class LoginPage;
class MarketTableModel;
class MatchCardPopup;
class OddsGridView;
class NoticeBoard;
class RadarHub;
class ResearchWiring;
class Session;

namespace research {
class Researcher;
} // namespace research
namespace sim {
class SettlementGateway;
class SimEngine;
struct BetRecord;
} // namespace sim
namespace notify {
class Notifier;
} // namespace notify

// The program's one application window: a page stack with the login page and
// the main page, and the place where the controller's signals become page
// switches, window sizes, the status line and grid refreshes. The controller
// must outlive the window. GUI thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(AppController* controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    void refreshGrid();
    void updateStatusWidgets();
    void applyGridStyle();
    void syncTabButtons();
    // Switches the program's theme and saves it as "view/theme". Only the
    // day/night button and the theme menu call it; start-up and the settings
    // loader set the saved theme without writing it back.
    void applyTheme(const QString& id);

    // The notice bar (see NoticeBoard).
    void loadNotices();
    void showNoticeList();
    void updateNoticeBar();

    // The account dialog, run modally; returns when it closes.
    void openAccountInfo();
    // The bookmaker and league dialogs, run modally, with their follow-ups:
    // the controls, the grid and the saved view.
    void openBookmakers();
    void openLeaguePicker();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The grid's mouse and menu (mainwindow_grid.cpp).
    // Selects and centres the first row of the match; a match the view hides
    // leaves the grid as it is. The market key and book are not used.
    void jumpToMatch(const QString& match, const QString& marketKey, const QString& book);
    // A modeless odds history; an empty market key is the grid's market.
    void openHistory(const QString& match, const QString& book, const QString& marketKey);
    // A modeless history of the match's home team, or of its away team.
    void openTeamHistory(const QString& match, bool away);
    // The controller's current session, null when logged out; the history
    // views ask it at each request.
    std::function<Session*()> sessionGetter() const;

    // The radar engine and the push notifier, made at the first login and
    // kept for the run (null before it); the radar timer runs while logged in.
    void setupRadar();
    RadarHub* radarHub() const;
    notify::Notifier* notifier() const;
    void openNotifySettings();

    // The simulation (mainwindow_sim.cpp). The engine exists from the first
    // login on, null before.
    sim::SimEngine* simEngine() const { return m_simEngine.get(); }
    // One pass of the simulation timer.
    void simTick(qint64 nowMs);
    // The research engine of this login (mainwindow_research.cpp): made once
    // the simulation is loaded, null before and after a logout.
    research::Researcher* researcher() const;
    // A status-bar message that the status line does not replace for `ms`.
    void showTimedStatus(const QString& text, int ms);
    // A radar tool button's action: "sim" opens the simulation window, any
    // other key that radar's hit window, with one jumpTo connection to the grid.
    void openRadarTool(const QString& kind);
    // The simulation window, once opened.
    SimPage* simWindow() const { return m_simWindow; }

public Q_SLOTS:
    void onLoggedIn();
    void onLoggedOut(QString message);
    void onLoginFailed(QString message);
    void onStatusTick();

private:
    // Main page (mainwindow_ui.cpp).
    QWidget* buildUi();
    QWidget* buildTopBar(QWidget* page);
    void buildThemeButtons(QWidget* group, QBoxLayout* row);
    QWidget* buildFilterRow(QWidget* page);
    QWidget* buildTabRow(QWidget* page);
    QWidget* buildRadarRow(QWidget* page);
    QWidget* buildGoalRow(QWidget* page);
    void buildGrid(QWidget* page);
    void connectControls();
    QPushButton* makeTopBarButton(QWidget* group, const QString& text, const QString& toolTip);

    // Grid interactions (mainwindow_grid.cpp).
    void connectGridInteractions();
    void onGridViewportEvent(QEvent* event);
    void onGridHover(const QPoint& pos);
    void hideHoverCard();
    void showHoverCard(const QPoint& pos);
    // The live match under a viewport position in the league column, or empty.
    QString hoverMatchAt(const QPoint& pos) const;
    void onTableMenu(const QPoint& pos);
    void onGridClicked(const QModelIndex& index);
    void onGridDoubleClicked(const QModelIndex& index);

    // View settings (mainwindow_settings.cpp).
    void loadSettings();
    void saveSettings();

    // The page's handlers (mainwindow_page.cpp).
    // A view change: the store announces it, then the grid follows at once.
    void viewChanged();
    void selectTab(int index);
    void checkThemeMenu();
    // Selects the first item whose data is value, else the first item.
    static void selectItemWithData(QComboBox* box, const QVariant& value);
    // What shows the theme in force beyond the style sheets: the day/night
    // button's sign, the bell icon, the grid's style and the notice bar.
    void restyleThemed();

    void requestLogin(const QString& user, const QString& pass, bool remember);
    void radarTick();
    void stopRadar();
    void scheduleRefresh();
    // The refresh rhythm of the store's low-def flag.
    void applyLowSpec();
    // Saves what a logout would save; runs when the application quits while
    // logged in, so closing the window loses nothing.
    void saveBeforeExit();

    // The simulation (mainwindow_sim.cpp).
    void setupSim();
    // Taken over once the engine's files are loaded.
    void startSimGateway();
    void stopSim();
    void saveSimBeforeExit();
    void attachResearcher();
    // Refreshes the simulation window when it is on screen.
    void refreshSimWindow();
    // A push of a new bet of a plan that pushes.
    void pushBet(const sim::BetRecord& bet);

    AppController* m_controller = nullptr;
    QStackedWidget* m_stack = nullptr;
    LoginPage* m_loginPage = nullptr;
    QWidget* m_mainPage = nullptr;
    OddsGridView* m_gridView = nullptr;
    GridSpanner m_spanner;
    QTimer m_spanTimer;
    MarketTableModel* m_gridModel = nullptr;
    GoalToastHost* m_toastHost = nullptr;
    QTimer* m_gridTimer = nullptr;
    QTimer* m_refreshTimer = nullptr;
    bool m_refreshPending = false;
    QToolButton* m_dayNightButton = nullptr;
    QToolButton* m_themeButton = nullptr;
    QMenu* m_themeMenu = nullptr;
    QComboBox* m_marketBox = nullptr;
    QComboBox* m_lineCountBox = nullptr;
    QComboBox* m_oddsFormatBox = nullptr;
    QLineEdit* m_searchField = nullptr;
    QCheckBox* m_commonOnlyBox = nullptr;
    QCheckBox* m_favouritesOnlyBox = nullptr;
    QPushButton* m_leaguesButton = nullptr;
    QList<QAbstractButton*> m_tabButtons;
    // The first is the simulation button.
    QList<QAbstractButton*> m_radarToolButtons;
    QWidget* m_topBar = nullptr;
    QLabel* m_accountLabel = nullptr;
    QLabel* m_linkLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_topLeaguesButton = nullptr;
    QPushButton* m_booksButton = nullptr;
    QPushButton* m_pushButton = nullptr;
    QPushButton* m_lowSpecButton = nullptr;
    QPushButton* m_accountButton = nullptr;
    QPushButton* m_logoutButton = nullptr;
    QLabel* m_bellIcon = nullptr;
    QCheckBox* m_goalCardBox = nullptr;
    QCheckBox* m_goalSoundBox = nullptr;
    QComboBox* m_soundBox = nullptr;
    QLabel* m_noticeLabel = nullptr;
    NoticeBoard* m_notices = nullptr;

    QTimer* m_hoverTimer = nullptr;
    QPoint m_hoverPos;     // viewport position that last (re)started the hover timer
    QString m_hoveredMatch;
    MatchCardPopup* m_hoverPopup = nullptr; // made at the first card, kept
    // Where the last double click landed (viewport), from its event: the
    // view's signal carries no position.
    QPoint m_doubleClickPos;

    RadarHub* m_radarHub = nullptr; // a child of the window
    // Shared so that the hub's hooks can hold it weakly: the window's members
    // go before its children.
    std::shared_ptr<notify::Notifier> m_notifier;
    QTimer* m_radarTimer = nullptr;

    bool m_loggedIn = false;
    // A failure text of the current attempt is on the login page; the
    // logout that follows a failed account check must not replace it.
    bool m_failureShown = false;
    // The view settings were read in this login: only then may a save
    // write the store's view state over the saved one.
    bool m_viewLoaded = false;

    std::unique_ptr<sim::SimEngine> m_simEngine;
    sim::SettlementGateway* m_settleGateway = nullptr;
    QTimer* m_simTimer = nullptr;
    int m_simTicks = 0; // runs on across logins
    // The lottery marks are asked for once a run, at the first login that
    // finds the engine loaded.
    bool m_marksAsked = false;
    qint64 m_timedStatusUntil = 0;
    // After the engine: it goes first, the host reading the engine until then.
    std::unique_ptr<ResearchWiring> m_research;
    QPointer<SimPage> m_simWindow;
};

} // namespace lumo
