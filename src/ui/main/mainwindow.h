#pragma once

#include "ui/main/gridspanner.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QTimer>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace lumo {

class AppController;
class GoalToastHost;
class LoginPage;
class MarketTableModel;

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

public Q_SLOTS:
    void onLoggedIn();
    void onLoggedOut(QString message);
    void onLoginFailed(QString message);
    void onStatusTick();

private:
    // Main page (mainwindow_ui.cpp).
    QWidget* buildUi();
    QWidget* buildTopBar(QWidget* page);
    QBoxLayout* buildTabRow(QWidget* page);
    void buildGrid(QWidget* page);
    QPushButton* makeTopBarButton(const QString& text, const QString& toolTip);
    static void insertBeforeStretch(QBoxLayout* layout, QWidget* widget);

    // View settings (mainwindow_settings.cpp).
    void loadSettings();
    void saveSettings();

    void requestLogin(const QString& user, const QString& pass, bool remember);
    void scheduleRefresh();
    // Saves what a logout would save; runs when the application quits while
    // logged in, so closing the window loses nothing.
    void saveBeforeExit();

    AppController* m_controller = nullptr;
    QStackedWidget* m_stack = nullptr;
    LoginPage* m_loginPage = nullptr;
    QWidget* m_mainPage = nullptr;
    QTableView* m_gridView = nullptr;
    GridSpanner m_spanner;
    QTimer m_spanTimer;
    MarketTableModel* m_gridModel = nullptr;
    GoalToastHost* m_toastHost = nullptr;
    QTimer* m_gridTimer = nullptr;
    QTimer* m_refreshTimer = nullptr;
    bool m_refreshPending = false;
    QList<QAbstractButton*> m_tabButtons;
    QWidget* m_topBar = nullptr;
    QLabel* m_accountLabel = nullptr;
    QLabel* m_linkLabel = nullptr;
    QPushButton* m_lowSpecButton = nullptr;

    bool m_loggedIn = false;
    // A failure text of the current attempt is on the login page; the
    // logout that follows a failed account check must not replace it.
    bool m_failureShown = false;
    // The view settings were read in this login: only then may a save
    // write the store's view state over the saved one.
    bool m_viewLoaded = false;
};

} // namespace lumo
