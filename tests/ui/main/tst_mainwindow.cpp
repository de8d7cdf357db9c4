/*
 * Drives a real controller and main window through start, login, logout, settings and exit, and
 * checks what a user would see and what ends up in QSettings. Each test builds a Shell, which
 * looks up the window's widgets and timers, and must pass ready() before it uses them. Tests that
 * need a real login first start the odds server with one known account and point the controller at
 * it; the others call the window's slots directly or plant state in the controller and its store.
 * Settings and the stored credential are cleared before each test, and the server is stopped after
 * it.
 */
#include "ui/main/mainwindow.h"

#include "market/datafiles.h"
#include "market/marketstore.h"
#include "net/appcontroller.h"
#include "net/credentialstore.h"
#include "net/session.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "ui/main/loginpage.h"
#include "ui/common/theme.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/pagewarmup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdlib>
#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

// The one account the test server is started with; init() also removes its stored credential.
const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");

// Reduces rich text to what is read on screen, so tests compare words and not markup: "<b>a</b>
// &amp; b" becomes "a & b".
QString plain(const QString& richText)
{
    QTextDocument doc;
    doc.setHtml(richText);
    return doc.toPlainText();
}

// A controller and its window, with the widgets a user would look at.
struct Shell
{
    // Must stay declared before the window: members are destroyed in reverse order, so the window
    // goes first and its raw controller pointer stays valid for its whole life.
    std::unique_ptr<AppController> controller = std::make_unique<AppController>();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(controller.get());
    // The widget and timer pointers are borrowed from the window and dangle once it is reset, as
    // exitSaves() does. One that was not found stays null, which ready() reports.
    QStackedWidget* stack = nullptr;
    LoginPage* page = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* pass = nullptr;
    QPushButton* loginButton = nullptr;
    QLabel* error = nullptr;
    QLabel* account = nullptr;
    QLabel* link = nullptr;
    QPushButton* lowSpec = nullptr;
    QTimer* gridTimer = nullptr;
    QTimer* refreshTimer = nullptr;

    // Finds the widgets by what tells them apart at startup, such as texts, order and intervals,
    // so a change to one of these in the window has to be followed here.
    Shell()
    {
        stack = qobject_cast<QStackedWidget*>(window->centralWidget());
        page = window->findChild<LoginPage*>();
        // The conditional picks which pointer is assigned: the field with the account placeholder
        // becomes user, any other one pass.
        for (QLineEdit* e : page->findChildren<QLineEdit*>())
            (e->placeholderText() == QStringLiteral("账户") ? user : pass) = e;
        loginButton = page->findChild<QPushButton*>();
        // The error label is known only as the one that does not carry the page's title, so this
        // has to run while the title still has that exact text.
        for (QLabel* l : page->findChildren<QLabel*>()) {
            if (l->text() != QStringLiteral("鹿墨看盘"))
                error = l;
        }
        QWidget* topBar = window->findChild<QWidget*>(QStringLiteral("topBar"));
        QList<QLabel*> labels = topBar->findChildren<QLabel*>();
        // logo, title, account, link, in layout order
        account = labels.value(2);
        // value() gives null past the end of the list, so a missing label makes ready() fail
        // instead of reading out of range.
        link = labels.value(3);
        for (QPushButton* b : topBar->findChildren<QPushButton*>()) {
            // Matched by tooltip because the button's text changes with the mode, from 低配：关 to
            // 低配：开.
            if (b->toolTip().startsWith(QStringLiteral("低配模式")))
                lowSpec = b;
        }
        // The timers are told apart by interval and kind: the repeating 1000 ms one and the
        // single-shot 300 ms one. Changing either in the window leaves the pointer null here.
        for (QTimer* t : window->findChildren<QTimer*>()) {
            if (t->interval() == 1000 && !t->isSingleShot())
                gridTimer = t;
            else if (t->interval() == 300 && t->isSingleShot())
                refreshTimer = t;
        }
        window->show();
    }

    // Kept apart from the constructor because QVERIFY can only fail a test from the test function
    // itself. The pointers are checked first, so the wait for the window to appear is skipped when
    // a lookup failed.
    bool ready() const
    {
        return stack && page && user && pass && loginButton && error && account && link && lowSpec && gridTimer
            && refreshTimer && QTest::qWaitForWindowExposed(window.get());
    }

    bool onLoginPage() const { return stack->currentWidget() == page; }
    QString statusLine() const { return window->statusBar()->currentMessage(); }
    QString errorText() const { return plain(error->text()); }

    // Clicks the real button, so a disabled one would ignore it. It does not wait for the outcome;
    // callers wait for the page change or for a signal.
    void typeAndLogin(const QString& name, const QString& password)
    {
        user->setText(name);
        pass->setText(password);
        QTest::mouseClick(loginButton, Qt::LeftButton);
    }
};

} // namespace

// Qt Test runs the private slots as tests: initTestCase() once, init() and cleanup() around each
// test and each data row, and a slot ending in _data supplies the rows for its namesake. The
// helpers sit in a plain private section so that they are not run as tests.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startState();
    void statusLine_data();
    void statusLine();
    void coalescedRefresh();
    void statusTicksKeepStyleSheets();
    void loginKeepsAnUnchangedTheme();
    void loginAndLogout();
    void warmupLeavesTheMainPageAsItWas();
    void warmupStopsAtTheLogin();
    void failedLogin_data();
    void failedLogin();
    void viewSettings();
    void exitSaves_data();
    void exitSaves();

private:
    bool startServer();
    bool logIn(Shell& shell);

    // Lives as long as the test object, since the environment variable set in initTestCase()
    // points into it; the directory is removed with it.
    QTemporaryDir m_data;
    // Shared by all tests but started only by those that call startServer(). A test's Shell is
    // local, so it is gone before cleanup() stops the server.
    OddsServer m_server;
    std::unique_ptr<OddsControl> m_control;
};

// Has to come before the first window or QSettings. The organisation and application names choose
// the store a default QSettings opens, so the clear() in init() empties the test's own settings
// and not a user's.
void TestMainWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_mainwindow"));
    qputenv("LUMO_CREDS_DISABLE", "1");
    QVERIFY(m_data.isValid());
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.filePath(QStringLiteral("data"))));
}

// Runs before every data row too, so nothing saved by one row reaches the next: the second row of
// exitSaves() relies on view/favs being absent again.
void TestMainWindow::init()
{
    QSettings().clear();
    CredentialStore::remove(kUser);
}

// Also runs after a failed check, so a server does not live on into the next test. It is called
// for tests that started none as well.
void TestMainWindow::cleanup()
{
    m_control.reset();
    m_server.stop();
}

// The account goes in as name:password, here alice:alice-pass-1, and the version 9.8.7 comes back
// in the status line that loginAndLogout() expects. On failure the server's message is logged and
// false returned, which callers check with QVERIFY.
bool TestMainWindow::startServer()
{
    const bool ok = m_server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass,
                                    QStringLiteral("--server-version"), QStringLiteral("9.8.7"),
                                    QStringLiteral("--matches"), QStringLiteral("3"),
                                    QStringLiteral("--books"), QStringLiteral("2"),
                                    QStringLiteral("--rate"), QStringLiteral("20")});
    if (!ok)
        qWarning("%s", qPrintable(m_server.errorText()));
    m_control = std::make_unique<OddsControl>(m_server.baseUrl());
    return ok;
}

// Needs startServer() first, for the base URL. Events are processed while it waits, and it returns
// false if the login page is still showing after 15 seconds.
bool TestMainWindow::logIn(Shell& shell)
{
    shell.controller->servers = {m_server.baseUrl()};
    shell.typeAndLogin(kUser, kPass);
    return QTest::qWaitFor([&] { return !shell.onLoginPage(); }, 15000);
}

// The user and password are stored before the Shell is built, so that the new login page can be
// checked for having picked them up.
void TestMainWindow::startState()
{
    QSettings().setValue(QStringLiteral("user"), kUser);
    CredentialStore::save(kUser, QStringLiteral("saved-pass"));
    Shell s;
    QVERIFY(s.ready());
    QCOMPARE(s.window->windowTitle(), QStringLiteral("鹿墨看盘 LuMo 0.1.0"));
    QVERIFY(s.onLoginPage());
    QCOMPARE(s.user->text(), kUser);
    QCOMPARE(s.pass->text(), QStringLiteral("saved-pass"));
    // The login page has a small window of its own; loginAndLogout() checks that the limits grow
    // to 960x600 after a login and shrink back on logout.
    QCOMPARE(s.window->minimumSize(), QSize(480, 420));
    QCOMPARE(s.window->size(), QSize(480, 470));
    QCOMPARE(s.statusLine(), QStringLiteral("未连接"));
    QVERIFY(!s.gridTimer->isActive());
    QCOMPARE(s.account->text(), QString());
    QCOMPARE(s.link->text(), QStringLiteral("未连接"));
    QCOMPARE(s.lowSpec->text(), QStringLiteral("低配：关"));
}

void TestMainWindow::statusLine_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing known") << "" << "" << "" << "已连接";
    QTest::newRow("version only") << "2.0" << "" << "" << "已连接  ·  服务器 2.0";
    QTest::newRow("all three") << "2.0" << "t" << "bob" << "已连接  ·  服务器 2.0  ·  bob";
    QTest::newRow("before the version reply") << "" << "t" << "bob" << "已连接  ·  bob";
    // The controller has a login name but the session has no token, so the name is left out of the
    // status line although the account label still shows it.
    QTest::newRow("session without a token") << "2.0" << "" << "bob" << "已连接  ·  服务器 2.0";
    QTest::newRow("markup in the login name") << "" << "t" << "<i>bob</i>" << "已连接  ·  <i>bob</i>";
}

void TestMainWindow::statusLine()
{
    QFETCH(QString, version);
    QFETCH(QString, token);
    QFETCH(QString, login);
    QFETCH(QString, expected);
    Shell s;
    QVERIFY(s.ready());
    // Declared after the Shell, so on leaving the test the guard clears the controller's pointer
    // first, then the session is destroyed, and the controller last.
    Session session(QStringLiteral("http://127.0.0.1:1"));
    session.token = token;
    s.controller->session = &session;
    // The controller must not keep the stack session past a failed check.
    const auto forget = qScopeGuard([&] { s.controller->session = nullptr; });
    s.controller->serverVersion = version;
    s.controller->me.login = login;
    s.controller->store->statusText = QStringLiteral("已连接");
    s.controller->store->lowSpec = true;
    // Called directly, so the result can be checked at once; coalescedRefresh() covers the delay
    // behind the controller's signal.
    s.window->onStatusTick();
    QCOMPARE(s.statusLine(), expected);
    QCOMPARE(s.account->text(), login);
    // The link label follows the token and not the store's text: in the "version only" row the
    // status line says 已连接 while the label says 未连接.
    QCOMPARE(s.link->text(), token.isEmpty() ? QStringLiteral("未连接") : QStringLiteral("已连接"));
    QCOMPARE(s.lowSpec->text(), QStringLiteral("低配：开"));
    // Server texts are never taken for markup.
    QCOMPARE(s.account->textFormat(), Qt::PlainText);
    QCOMPARE(s.link->textFormat(), Qt::PlainText);
}

namespace {

// Counts the style changes a widget is sent.
struct StyleChanges : QObject
{
    int count = 0;
    // Returns false so that the event still reaches the widget; the filter only counts.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::StyleChange)
            ++count;
        return false;
    }
};

} // namespace

// A status tick sets the top bar's and the page's style sheets only when the
// theme has changed them: setting one re-polishes every widget below it.
void TestMainWindow::statusTicksKeepStyleSheets()
{
    Shell s;
    QVERIFY(s.ready());
    QWidget* topBar = s.window->findChild<QWidget*>(QStringLiteral("topBar"));
    StyleChanges changes;
    topBar->installEventFilter(&changes);
    // The text differs on every round, so each tick has something new to show and a zero count is
    // not owed to idle ticks.
    for (int i = 0; i < 5; ++i) {
        s.controller->store->statusText = QStringLiteral("s%1").arg(i);
        s.window->onStatusTick();
    }
    QCOMPARE(changes.count, 0);
    QCOMPARE(s.link->text(), QStringLiteral("未连接"));

    const QString before = topBar->styleSheet();
    setCurrentTheme(QStringLiteral("dark"));
    // The theme belongs to the whole process, so it is put back even when a check below fails;
    // otherwise later tests would run in the dark one.
    const auto restore = qScopeGuard([] { setCurrentTheme(QStringLiteral("light")); });
    s.window->onStatusTick();
    QVERIFY(changes.count > 0);
    QVERIFY(topBar->styleSheet() != before);
}

// The login reads the saved theme again; the one the window was built with
// is not applied a second time, which would re-polish every widget.
void TestMainWindow::loginKeepsAnUnchangedTheme()
{
    Shell s;
    QVERIFY(s.ready());
    StyleChanges changes;
    // A style sheet set on the application sends a style change to the widgets under it, so a
    // single button is enough to notice a second application.
    s.loginButton->installEventFilter(&changes);
    const QString sheet = qApp->styleSheet();
    s.window->onLoggedIn();
    QCOMPARE(changes.count, 0);
    QCOMPARE(qApp->styleSheet(), sheet);
    // Proves the theme was already in place before the login, so the zero count means it was not
    // applied again.
    QCOMPARE(sheet, themeStyleSheet());
}

void TestMainWindow::coalescedRefresh()
{
    Shell s;
    QVERIFY(s.ready());
    // Created after ready(), so messages shown while the window was starting are not counted.
    QSignalSpy shown(s.window->statusBar(), &QStatusBar::messageChanged);
    MarketStore* store = s.controller->store;

    QElapsedTimer clock;
    clock.start();
    // The loop never returns to the event loop, so the timer cannot fire in between: all 200
    // changes have to end in one refresh showing the last text, s199.
    for (int i = 0; i < 200; ++i) {
        store->statusText = QStringLiteral("s%1").arg(i);
        Q_EMIT s.controller->statusTick();
    }
    QCOMPARE(shown.size(), 0);
    QVERIFY(s.refreshTimer->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 3000);
    // Qt's coarse timers may be off by 5%, and 300 ms less 5% is 285 ms.
    QVERIFY2(clock.elapsed() >= 285, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(s.statusLine(), QStringLiteral("s199"));
    QTest::qWait(100);
    QCOMPARE(shown.size(), 1);

    // The window runs from the first change: later changes in it do not
    // push the refresh back.
    QTest::qWait(10);
    clock.restart();
    store->statusText = QStringLiteral("a");
    Q_EMIT s.controller->statusTick();
    QTest::qWait(150);
    store->statusText = QStringLiteral("b");
    Q_EMIT s.controller->statusTick();
    // With the second change about 150 ms in, at most 300 - 150 + 30 = 180 ms may remain; a timer
    // restarted by that change would still have about 300.
    if (shown.size() == 1) // else the machine was too slow to tell
        QVERIFY2(s.refreshTimer->remainingTime() <= 300 - clock.elapsed() + 30,
                 qPrintable(QString::number(s.refreshTimer->remainingTime())));
    QTRY_COMPARE(s.statusLine(), QStringLiteral("b"));
    // Longer than the 300 ms interval, so a refresh left over from the second change would show up
    // as a third message.
    QTest::qWait(350);
    QCOMPARE(shown.size(), 2);
}

void TestMainWindow::loginAndLogout()
{
    QVERIFY(startServer());
    Shell s;
    QVERIFY(s.ready());
    s.controller->servers = {m_server.baseUrl()};
    s.typeAndLogin(kUser, kPass);
    // Checked straight after the click, while the login is still pending: the button is locked
    // against a second attempt until the result is in.
    QVERIFY(!s.loginButton->isEnabled());
    QCOMPARE(s.loginButton->text(), QStringLiteral("登录中…"));

    QTRY_VERIFY_WITH_TIMEOUT(!s.onLoginPage(), 15000);
    QCOMPARE(s.window->minimumSize(), QSize(960, 600));
    QCOMPARE(s.window->size(), QSize(1280, 800));
    QVERIFY(s.gridTimer->isActive());
    QVERIFY(s.loginButton->isEnabled());
    // Waits separately from the page change, because the status line can be shown before the
    // version reply has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(s.statusLine(), QStringLiteral("已连接  ·  服务器 9.8.7  ·  alice"), 10000);
    QCOMPARE(s.account->text(), kUser);
    QCOMPARE(s.link->text(), QStringLiteral("已连接"));
    for (const QString& dir : {dataDir(), aiDir(), radarHistoryDir()})
        QVERIFY2(QDir(dir).exists(), qPrintable(dir));

    // The live market reaches the grid, and its goals the main page.
    auto* model = qobject_cast<MarketTableModel*>(s.window->findChild<QTableView*>()->model());
    QVERIFY(model);
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 0, 10000);
    // Page 1 of the stack is the main page. Goal cards are counted as its direct children, so the
    // count taken before the goal is the baseline and only the difference matters.
    QWidget* mainPage = s.stack->widget(1);
    const auto cards = [mainPage] { return mainPage->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(); };
    const qsizetype before = cards();
    s.controller->store->alertCard = true;
    GoalEvent goal;
    goal.match = model->matchAt(0);
    goal.home = QStringLiteral("主队");
    goal.away = QStringLiteral("客队");
    goal.homeGoals = 1;
    // Calls the store's callback by hand, so the test does not depend on the server producing a
    // goal.
    s.controller->store->onGoal(goal);
    QTRY_COMPARE_WITH_TIMEOUT(cards(), before + 1, 5000);

    // With an empty reason the login page shows the plain logged-out text.
    s.controller->logout(QString());
    QVERIFY(s.onLoginPage());
    QCOMPARE(s.errorText(), QStringLiteral("已退出登录"));
    QCOMPARE(s.statusLine(), QStringLiteral("未连接"));
    QVERIFY(!s.gridTimer->isActive());
    QCOMPARE(s.window->minimumSize(), QSize(480, 420));
    // Works only if the logout lowered the minimum again; with 960x600 still in force the resize
    // would be held at that size.
    s.window->resize(480, 420);
    QCOMPARE(s.window->size(), QSize(480, 420));
    QTRY_COMPARE(s.link->text(), QStringLiteral("未连接"));
    QCOMPARE(s.account->text(), QString());

    // A second login in the same window works as the first.
    s.typeAndLogin(kUser, kPass);
    QTRY_VERIFY_WITH_TIMEOUT(!s.onLoginPage(), 15000);
    // The logged-out message from before must not survive a successful login.
    QCOMPARE(s.errorText(), QString());
}

namespace {

// What the user gets of the main page once it is shown: the window's pixels
// on screen, every widget's place, and the focus.
struct ShownPage
{
    QImage screen;
    // Kept as text from describe(), so that two different windows can be compared although their
    // widget pointers differ.
    QStringList widgets;
    QString focus;
};

// Gives class, object name, position in the parent and size, such as "QLabel#x 10,8 120x20", or
// "none" for null, so a lack of focus can be compared too.
QString describe(const QWidget* w)
{
    if (!w)
        return QStringLiteral("none");
    const QString name = QStringLiteral("%1#%2").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    // A hidden widget is placed when it is shown.
    if (!w->isVisible())
        return name + QStringLiteral(" hidden");
    return name + QStringLiteral(" %1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
}

// The same picture but for the rounding of a gradient, which differs by a
// step where a part of it was repainted apart from the rest.
bool samePicture(const QImage& a, const QImage& b)
{
    // Has to come first, since the loops index both images by the size of one.
    if (a.size() != b.size())
        return false;
    // RGB32 stores each pixel as one 32-bit value, which is what lets the scan lines be read as
    // QRgb.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // Each channel may differ by up to 2: 200 against 202 passes, 200 against 203 does
            // not.
            if (std::abs(qRed(p[col]) - qRed(q[col])) > 2 || std::abs(qGreen(p[col]) - qGreen(q[col])) > 2
                || std::abs(qBlue(p[col]) - qBlue(q[col])) > 2)
                return false;
        }
    }
    return true;
}

// Switches to the main page by calling the login slot, without a server, and records the result
// after the paints have settled. Both the cold and the warmed window go through it, so they differ
// only in the warm-up.
ShownPage showMainPage(Shell& s)
{
    s.window->onLoggedIn();
    // The window's pending paints.
    QTest::qWait(300);
    ShownPage shown;
    // Reads the pixels from the screen. QWidget::grab() would render the page anew and hide
    // anything stale or unpainted.
    shown.screen = s.window->screen()->grabWindow(s.window->winId()).toImage();
    // Popups (menus, the combo boxes' lists) are placed when they open.
    for (const QWidget* w : s.stack->widget(1)->findChildren<QWidget*>()) {
        // A popup is a window of its own, so its window() is not the main window.
        if (w->window() == s.window.get())
            shown.widgets.append(describe(w));
    }
    shown.focus = describe(QApplication::focusWidget());
    return shown;
}

} // namespace

// The warm-up paints the hidden main page ahead; once shown, the page is the
// one a window without the warm-up shows, and what is on screen is all of it.
void TestMainWindow::warmupLeavesTheMainPageAsItWas()
{
    const int flash = QApplication::cursorFlashTime();
    // A blinking cursor could be on in one picture and off in the other.
    QApplication::setCursorFlashTime(0); // a steady text cursor
    const auto restore = qScopeGuard([flash] { QApplication::setCursorFlashTime(flash); });

    // Filled in a scope of its own, so the first window is gone before the second opens and the
    // two do not compete for the focus or cover each other.
    ShownPage cold;
    {
        Shell s;
        // Gone before its first turn.
        delete s.window->findChild<PageWarmup*>();
        QVERIFY(s.ready());
        QTest::qWait(200);
        cold = showMainPage(s);
    }
    Shell s;
    QVERIFY(s.ready());
    // Taken before waiting for the warm-up, to show below that painting the hidden page did not
    // move the focus.
    const QString loginFocus = describe(QApplication::focusWidget());
    auto* warmup = s.window->findChild<PageWarmup*>();
    QVERIFY(warmup);
    QTRY_VERIFY(warmup->isFinished());
    // Every widget of the page but the hidden ones (the search field's
    // clear button, the grid's scroll bars).
    QVERIFY2(warmup->paintedCount() > 40, qPrintable(QString::number(warmup->paintedCount())));
    // The warm-up works while the login page is showing, so it must neither switch the page nor
    // resize the window.
    QVERIFY(s.onLoginPage());
    QCOMPARE(s.window->size(), QSize(480, 470));
    QCOMPARE(describe(QApplication::focusWidget()), loginFocus);

    const ShownPage warmed = showMainPage(s);
    QCOMPARE(warmed.widgets, cold.widgets);
    QCOMPARE(warmed.focus, cold.focus);
    QCOMPARE(warmed.screen.size(), QSize(1280, 800));
    QVERIFY(samePicture(warmed.screen, cold.screen));
    // Nothing on screen is left from the login page or unpainted: the page's
    // own fresh rendering is what the screen holds.
    QWidget* page = s.stack->widget(1);
    // Cuts the page's area out of the window picture by mapping its top left corner to window
    // coordinates. This needs one image pixel per widget pixel, which the 1280x800 check above has
    // established.
    QVERIFY(samePicture(warmed.screen.copy(QRect(page->mapTo(s.window.get(), QPoint()), page->size())),
                        page->grab().toImage()));
}

// A login before the warm-up is done leaves the rest to the page's own show.
void TestMainWindow::warmupStopsAtTheLogin()
{
    Shell s;
    QVERIFY(s.ready());
    auto* warmup = s.window->findChild<PageWarmup*>();
    QVERIFY(warmup);
    // Compared with itself later and not with zero, since ready() ran the event loop and some
    // widgets may already be painted.
    const int before = warmup->paintedCount();
    s.window->onLoggedIn();
    // Gives a leftover warm-up turn the chance to run, which would raise the count.
    QTest::qWait(300);
    QVERIFY(warmup->isFinished());
    QCOMPARE(warmup->paintedCount(), before);
}

void TestMainWindow::failedLogin_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accountCheckFails");
    QTest::addColumn<QString>("reason");

    QTest::newRow("wrong password") << "wrong" << false << "账号或密码错误";
    // The password is right here, so the login gets as far as the account request and fails there,
    // with another message.
    QTest::newRow("account check fails") << kPass << true << "登录已失效，请重试";
}

void TestMainWindow::failedLogin()
{
    QFETCH(QString, password);
    QFETCH(bool, accountCheckFails);
    QFETCH(QString, reason);
    QVERIFY(startServer());
    if (accountCheckFails) {
        QVERIFY(m_control->force({{QStringLiteral("path"), QStringLiteral("/api/me")},
                                  {QStringLiteral("status"), 401},
                                  {QStringLiteral("count"), 1}}));
    }
    // The user's saved view, which a failed login must leave alone.
    QSettings().setValue(QStringLiteral("view/market"), QStringLiteral("ou"));
    QSettings().setValue(QStringLiteral("view/favs"), QStringList{QStringLiteral("Zeta")});

    Shell s;
    QVERIFY(s.ready());
    // Both spies are connected before the login starts, so no signal is missed.
    QSignalSpy failed(s.controller.get(), &AppController::loginFailed);
    QSignalSpy out(s.controller.get(), &AppController::loggedOut);
    s.controller->servers = {m_server.baseUrl()};
    s.typeAndLogin(kUser, password);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
    if (accountCheckFails)
        QTRY_COMPARE(out.size(), 1);
    // Lets handlers that run late finish, so the checks below see the final state.
    QTest::qWait(50);

    QVERIFY(s.onLoginPage());
    QVERIFY(s.loginButton->isEnabled());
    QCOMPARE(s.loginButton->text(), QStringLiteral("登录"));
    QCOMPARE(s.errorText(), reason);
    QVERIFY(!s.gridTimer->isActive());
    QCOMPARE(s.statusLine(), QStringLiteral("未连接"));
    const QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("view/market")).toString(), QStringLiteral("ou"));
    QCOMPARE(settings.value(QStringLiteral("view/favs")).toStringList(), QStringList{QStringLiteral("Zeta")});
    // The tab was never stored above, so finding it would mean that the failed login had saved the
    // view.
    QVERIFY(!settings.contains(QStringLiteral("view/tab")));
}

void TestMainWindow::viewSettings()
{
    {
        QSettings settings;
        settings.setValue(QStringLiteral("view/tab"), QStringLiteral("today"));
        settings.setValue(QStringLiteral("view/numLines"), 3);
        // Two names differing only in case, both of which have to survive loading and saving.
        settings.setValue(QStringLiteral("view/favs"), QStringList{QStringLiteral("b"), QStringLiteral("B")});
        // Only entries with a name before an equals sign count: "=hk" and "book2" are dropped, and
        // "book3=x=y" is split at the first sign into book3 and "x=y".
        settings.setValue(QStringLiteral("view/bookFmt"),
                          QStringList{QStringLiteral("book1=my"), QStringLiteral("=hk"), QStringLiteral("book2"),
                                      QStringLiteral("book3=x=y")});
        // No view/focusAll yet: the older per-tab lists are merged once.
        settings.setValue(QStringLiteral("view/focus/live"),
                          QStringList{QStringLiteral("  英超 "), QString(), QStringLiteral("西甲")});
        // Merged with the live list: the padded 英超 is trimmed and matches this one, the empty
        // entry is dropped, and two leagues remain.
        settings.setValue(QStringLiteral("view/focus/today"), QStringList{QStringLiteral("英超")});
        settings.setValue(QStringLiteral("alert/sound"), true);
    }
    Shell s;
    QVERIFY(s.ready());
    MarketStore* store = s.controller->store;
    s.window->onLoggedIn();

    QCOMPARE(store->tab, QStringLiteral("today"));
    QCOMPARE(store->numLines, 3);
    // No market was stored, so this is the default.
    QCOMPARE(store->marketKey, QStringLiteral("ah"));
    QCOMPARE(store->favourites, (QSet<QString>{QStringLiteral("b"), QStringLiteral("B")}));
    QCOMPARE(store->bookFormats,
             (QHash<QString, QString>{{QStringLiteral("book1"), QStringLiteral("my")},
                                      {QStringLiteral("book3"), QStringLiteral("x=y")}}));
    QCOMPARE(store->pickedLeagues, (QSet<QString>{QStringLiteral("英超"), QStringLiteral("西甲")}));
    QVERIFY(store->alertSound);
    QVERIFY(!store->alertCard);
    const QList<QPushButton*> tabs = s.window->findChild<QWidget*>(QStringLiteral("segCard"))->findChildren<QPushButton*>();
    QCOMPARE(tabs.size(), 4);
    QVERIFY(tabs.at(0)->isChecked()); // 今日
    QVERIFY(!tabs.at(1)->isChecked());

    // Loading wrote nothing; a view change after it saves everything.
    QVERIFY(!QSettings().contains(QStringLiteral("view/focusAll")));
    store->marketKey = QStringLiteral("ou");
    // Setting the field alone saves nothing; this call announces the change that gets the view
    // written.
    store->touchView();
    {
        const QSettings settings;
        // A QSet has no fixed order, so the expected lists below are in sorted order, with "B"
        // before "b".
        QCOMPARE(settings.value(QStringLiteral("view/market")).toString(), QStringLiteral("ou"));
        QCOMPARE(settings.value(QStringLiteral("view/favs")).toStringList(),
                 (QStringList{QStringLiteral("B"), QStringLiteral("b")}));
        QCOMPARE(settings.value(QStringLiteral("view/focusAll")).toStringList(),
                 (QStringList{QStringLiteral("英超"), QStringLiteral("西甲")}));
        // The older per-tab list stays in the settings after the merge.
        QVERIFY(settings.contains(QStringLiteral("view/focus/live")));
    }

    // After the logout view changes are no longer saved.
    s.window->onLoggedOut(QString());
    store->marketKey = QStringLiteral("hh");
    store->touchView();
    // Still the value saved before the logout, not "hh".
    QCOMPARE(QSettings().value(QStringLiteral("view/market")).toString(), QStringLiteral("ou"));
}

void TestMainWindow::exitSaves_data()
{
    QTest::addColumn<bool>("quitLoop"); // else the window is destroyed

    QTest::newRow("window closed, event loop ends") << true;
    QTest::newRow("window destroyed") << false;
}

void TestMainWindow::exitSaves()
{
    QFETCH(bool, quitLoop);
    QVERIFY(startServer());
    Shell s;
    QVERIFY(s.ready());
    QVERIFY(logIn(s));
    // State that no view change has saved yet.
    s.controller->store->favourites.insert(QStringLiteral("Zeta"));
    // The set was changed without touchView(), so only the save on exit can write it.
    QVERIFY(!QSettings().contains(QStringLiteral("view/favs")));

    if (quitLoop) {
        // Fires once exec() runs, so the window closes from inside the event loop as it would for
        // a user.
        QTimer::singleShot(0, s.window.get(), &QWidget::close);
        // Ends the loop after 20 seconds if closing the window does not. A single-shot timer is
        // inactive once it has fired, so isActive() afterwards tells that the loop ended by
        // itself.
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
        safety.start(20000);
        QApplication::exec();
        QVERIFY(safety.isActive());
        QVERIFY(!s.window->isVisible());
        // Closing is not a logout.
        QVERIFY(s.controller->session != nullptr);
    } else {
        // From here on only the controller may be used; the Shell's widget pointers are no longer
        // valid.
        s.window.reset();
        // The store outlives the window and keeps no callback into it.
        QVERIFY(!s.controller->store->onGoal);
        QVERIFY(!s.controller->store->onViewChanged);
    }
    // In the first row the window object still exists here, so the save cannot have come from its
    // destructor.
    QCOMPARE(QSettings().value(QStringLiteral("view/favs")).toStringList(), QStringList{QStringLiteral("Zeta")});
}

// Supplies main() with a QApplication. The moc file has to be included because the Q_OBJECT class
// is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
