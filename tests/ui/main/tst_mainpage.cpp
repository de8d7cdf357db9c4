/*
 * Drives the real main window with simulated clicks, keys and saved settings, then checks what the
 * page shows, what the market store holds and what lands in QSettings. Page builds a fresh
 * controller and window and finds the controls by object name and position, so a test calls
 * ready() before it touches them. Many tests skip the network: they put synthetic matches into the
 * store and call onLoggedIn() directly. Those that need a real login or feed start the test server
 * and go through logIn(). Settings, recorded sounds and the current theme are process-wide, so
 * init() resets them before each test, and cleanup() stops the server afterwards.
 */
#include "ui/main/mainwindow.h"

#include "market/clock.h"
#include "market/marketrecords.h"
#include "market/marketstore.h"
#include "net/appcontroller.h"
#include "net/credentialstore.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "support/syntheticmarket.h"
#include "ui/common/theme.h"
#include "ui/main/accountdialog.h"
#include "ui/main/alertsound.h"
#include "ui/main/booksdialog.h"
#include "ui/main/goaltoasthost.h"
#include "ui/main/leaguepickdialog.h"
#include "ui/main/loginpage.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/noticeboard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include "gridfixture.h"

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;
using lumo::test::PaintedRegion;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

// The account startServer() registers and logIn() types in; init() also removes the stored
// credentials under this name.
const QString kUser = QStringLiteral("carol");
const QString kPass = QStringLiteral("carol-pass-1");

// At file level because the sound callbacks are installed once for the whole run, in
// initTestCase(), while init() empties the list for each test.
QStringList sounds; // ids played through the test output

// What the window's backing store holds where `w` is: the pixels on screen,
// as they were left by the paints so far (a grab would paint anew).
QImage onScreen(QWidget* w)
{
    // grabWindow() takes coordinates relative to the window it is given, so the widget's own
    // origin is first translated into its top-level window.
    QWidget* top = w->window();
    const QPoint at = w->mapTo(top, QPoint(0, 0));
    // Both sides of a later comparison get the same pixel format, so they can differ in nothing
    // but their pixels.
    return QGuiApplication::primaryScreen()
        ->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Takes a copy for before-and-after comparisons. The map is sorted by key, so two copies are equal
// exactly when no key was added, lost or changed, whatever order the settings list them in.
QMap<QString, QVariant> allSettings()
{
    QMap<QString, QVariant> out;
    const QSettings settings;
    for (const QString& key : settings.allKeys())
        out.insert(key, settings.value(key));
    return out;
}

// Runs `act` on the next modal dialog once it is up (the caller's click is
// blocked in the dialog's exec meanwhile).
void onNextDialog(std::function<void(QDialog*)> act)
{
    // Arm this before the click that opens the dialog: that click does not return until the dialog
    // closes, so nothing after it could act on the dialog. For the same reason the callers'
    // lambdas may capture locals by reference.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    // The timer is also the context object of its own connection, so the connection ends with it.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // No dialog is up yet: leave the timer running and look again 10 ms later.
        if (!dialog)
            return;
        // Stopped before acting, because the action may run event loops of its own (an opened
        // popup, for one) in which another timeout would run it a second time. Deletion is
        // deferred because the running lambda belongs to this timer's connection.
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start();
}

// Picks an item as a user does: opens the list, moves to the item, Enter.
void choose(QComboBox* box, int index)
{
    // Going through the popup matters: a plain setCurrentIndex() would not emit the signals of a
    // user's choice, and nothing at all for the item that is already current. The "same item
    // again" rows depend on that difference.
    box->showPopup();
    QAbstractItemView* list = box->view();
    list->setCurrentIndex(list->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
}

// A controller and its window, with the main page's controls found the way
// a user sees them: the filter row, the tab row and the top bar, in order.
struct Page
{
    // Declared before the window so that it is destroyed after it: the window is handed a bare
    // pointer to this controller.
    std::unique_ptr<AppController> controller = std::make_unique<AppController>();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(controller.get());
    // Borrowed from the controller, like the widget pointers below are from the window; none of
    // them may outlive the Page.
    MarketStore* store = controller->store;
    QStackedWidget* stack = nullptr;
    QWidget* topBar = nullptr;
    QList<QPushButton*> actions; // ⟳ 联赛 公司 推送 低配 账号 退出
    QToolButton* dayNight = nullptr;
    QToolButton* themeButton = nullptr;
    QLabel* notice = nullptr;
    QComboBox* market = nullptr;
    QComboBox* lines = nullptr;
    QComboBox* odds = nullptr;
    QPushButton* leagues = nullptr;
    QCheckBox* commonOnly = nullptr;
    QCheckBox* favouritesOnly = nullptr;
    QLineEdit* search = nullptr;
    QList<QPushButton*> tabs;
    QList<QPushButton*> radar;
    QCheckBox* goalCard = nullptr;
    QCheckBox* goalSound = nullptr;
    QComboBox* sound = nullptr;
    QTableView* grid = nullptr;
    MarketTableModel* model = nullptr;

    Page()
    {
        // The containers are taken as given and dereferenced at once. The controls inside them are
        // mostly picked with value(), which yields null when too few are found, and ready() then
        // reports that as a plain test failure.
        stack = qobject_cast<QStackedWidget*>(window->centralWidget());
        QWidget* page = stack->widget(1);
        topBar = page->findChild<QWidget*>(QStringLiteral("topBar"));
        actions = topBar->findChildren<QPushButton*>();
        // Found by position: the day/night button comes first among the tool buttons, the theme
        // menu button second.
        const QList<QToolButton*> tools = topBar->findChildren<QToolButton*>();
        dayNight = tools.value(0);
        themeButton = tools.value(1);
        // The notice text is the second label in the bar, hence index 1.
        notice = page->findChild<QWidget*>(QStringLiteral("noticeBar"))->findChildren<QLabel*>().value(1);

        // Three rows share this object name, and their order tells them apart: 0 is the filter
        // row, 1 the radar tools, 2 the goal alerts.
        const QList<QWidget*> cards = page->findChildren<QWidget*>(QStringLiteral("cardRow"));
        QWidget* filters = cards.value(0);
        const QList<QComboBox*> boxes = filters->findChildren<QComboBox*>();
        market = boxes.value(0);
        lines = boxes.value(1);
        odds = boxes.value(2);
        leagues = filters->findChild<QPushButton*>();
        const QList<QCheckBox*> checks = filters->findChildren<QCheckBox*>();
        commonOnly = checks.value(0);
        favouritesOnly = checks.value(1);
        search = filters->findChild<QLineEdit*>();
        tabs = page->findChild<QWidget*>(QStringLiteral("segCard"))->findChildren<QPushButton*>();
        radar = cards.value(1)->findChildren<QPushButton*>();
        const QList<QCheckBox*> goal = cards.value(2)->findChildren<QCheckBox*>();
        goalCard = goal.value(0);
        goalSound = goal.value(1);
        sound = cards.value(2)->findChild<QComboBox*>();
        grid = page->findChild<QTableView*>();
        model = qobject_cast<MarketTableModel*>(grid->model());
        // Shown here, so a constructed Page is already on its way to the screen; ready() waits
        // until it is exposed.
        window->show();
    }

    // The exact counts guard the lookups by position: with a button added to one of these rows,
    // tests fail here instead of acting on a neighbour. The wait for exposure stands last, so it
    // is reached once everything else was found.
    bool ready() const
    {
        return actions.size() == 7 && dayNight && themeButton && notice && market && lines && odds && leagues
            && commonOnly && favouritesOnly && search && tabs.size() == 4 && radar.size() == 7 && goalCard
            && goalSound && sound && model && QTest::qWaitForWindowExposed(window.get());
    }

    // Matches the start of the text because the low-spec button carries its state behind the name:
    // "低配" finds both "低配：关" and "低配：开". Returns null when no button matches.
    QPushButton* action(const char* text) const
    {
        for (QPushButton* b : actions) {
            if (b->text().startsWith(QString::fromUtf8(text)))
                return b;
        }
        return nullptr;
    }

    NoticeBoard* board() const { return window->findChild<NoticeBoard*>(); }
    bool onMainPage() const { return stack->currentIndex() == 1; }
    // The store's rows were asked for at the present revisions: a grid
    // refresh ran since the last view change.
    bool refreshed() const { return store->rowKeyRevision == store->rowRevisionKey(); }

    // Puts generated matches straight into the store, with no server involved. With empty settings
    // a login shows the "live" tab, so these rows are in view without a tab click.
    void fill(int matches, int books)
    {
        SyntheticOptions options;
        options.matches = matches;
        options.books = books;
        options.liveShare = 1.0; // every match under the "live" tab
        SyntheticMarket market(options);
        store->applyDeltas(market.snapshotItems(), false);
    }
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot named with "_data" first to supply the
// rows for its namesake. The private helpers below are not slots, so they are not run as tests.
class TestMainPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pageLayout();
    void rowsFitTheWindow_data();
    void rowsFitTheWindow();
    void controlWritesView_data();
    void controlWritesView();
    void lowSpecToggle();
    void controlsFromSettings_data();
    void controlsFromSettings();
    void settingsRoundTrip();
    void loadedViewReplacesCachedRows();
    void savedThemeAtStart_data();
    void savedThemeAtStart();
    void themeSwitch();
    void themeMenuMarksTheCheckedTheme_data();
    void themeMenuMarksTheCheckedTheme();
    void themeButtonShowsOneArrow();
    void themeKeepsGridLayout();
    void leaguePicker_data();
    void leaguePicker();
    void bookmakers_data();
    void bookmakers();
    void accountButton();
    void gridFollowsViewport();
    void goalCardKeepsGridRows();
    void noticesWhileLoggedIn();
    void refreshButton();

private:
    bool startServer();
    bool logIn(Page& page);

    // Lives as long as the test object, so the data directory handed out in initTestCase() stays
    // valid for the whole run and is removed at its end.
    QTemporaryDir m_data;
    // Idle unless a test calls startServer(), which also creates the control client below; until
    // then m_control is null.
    OddsServer m_server;
    std::unique_ptr<OddsControl> m_control;
};

void TestMainPage::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The default QSettings constructor picks its storage by these two names. They must be set
    // before init() first clears the settings, so that the clearing hits the tests' own storage.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_mainpage"));
    // Environment variables are set here, before the first controller or window of the run is
    // built.
    qputenv("LUMO_CREDS_DISABLE", "1");
    QVERIFY(m_data.isValid());
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.filePath(QStringLiteral("data"))));
    AlertSoundOutput out;
    // Loading reports ready at once and playing just records the id, so no audio is needed and a
    // test can check the list right after the click that should play something.
    out.load = [](const QString&, const QString&, std::function<void()> ready) { ready(); };
    out.play = [](const QString& id) { sounds << id; };
    setAlertSoundOutput(out);
}

void TestMainPage::init()
{
    // Several tests assert that nothing was saved by finding the settings empty, which holds only
    // from a clean start.
    QSettings().clear();
    CredentialStore::remove(kUser);
    sounds.clear();
    // An earlier test may have left another theme as the current one; savedThemeAtStart() expects
    // the light theme's sun before it logs in.
    setCurrentTheme(QStringLiteral("light"));
}

void TestMainPage::cleanup()
{
    // The client goes first because it talks to the server stopped next. This also runs after a
    // failed test and after tests that started no server.
    m_control.reset();
    m_server.stop();
}

bool TestMainPage::startServer()
{
    // The account is passed as name and password joined by a colon, the same pair logIn() types.
    const bool ok = m_server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass,
                                    QStringLiteral("--matches"), QStringLiteral("3"),
                                    QStringLiteral("--books"), QStringLiteral("2"),
                                    QStringLiteral("--rate"), QStringLiteral("5")});
    // The caller's QVERIFY would report no more than a false result, so the server's own reason is
    // printed here.
    if (!ok)
        qWarning("%s", qPrintable(m_server.errorText()));
    // Created even when the start failed; callers wrap this function in QVERIFY, which ends the
    // test before the client is used.
    m_control = std::make_unique<OddsControl>(m_server.baseUrl());
    return ok;
}

// Expects the login page to be showing. If the main page were still up, the wait at the end would
// succeed at once and prove nothing, so a test that logs in twice first waits for the logout to
// finish.
bool TestMainPage::logIn(Page& page)
{
    // Replaced before the click, so the login goes to the test server.
    page.controller->servers = {m_server.baseUrl()};
    auto* login = page.window->findChild<LoginPage*>();
    const QList<QLineEdit*> edits = login->findChildren<QLineEdit*>();
    // The account field is recognised by its placeholder; whatever other line edit the page has
    // gets the password.
    for (QLineEdit* e : edits)
        e->setText(e->placeholderText() == QStringLiteral("账户") ? kUser : kPass);
    QTest::mouseClick(login->findChild<QPushButton*>(), Qt::LeftButton);
    // The login runs asynchronously; a false return means the main page did not appear within 15
    // seconds.
    return QTest::qWaitFor([&] { return page.onMainPage(); }, 15000);
}

void TestMainPage::pageLayout()
{
    Page p;
    QVERIFY(p.ready());

    // The top bar reads, left to right: title and labels, the notice bar, the
    // action buttons, then the two theme buttons.
    QStringList order;
    // Reads the layout instead of the child list, because layout order is what decides the place
    // on screen. Buttons and the notice bar end the descent, other widgets with a layout are
    // entered, and plain labels add nothing. A std::function is used because the lambda calls
    // itself.
    std::function<void(QLayout*)> walk = [&](QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* w = layout->itemAt(i)->widget();
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                order << b->text();
            else if (w && w->objectName() == QStringLiteral("noticeBar"))
                order << QStringLiteral("[notices]");
            else if (w && w->layout())
                walk(w->layout());
        }
    };
    walk(p.topBar->layout());
    QCOMPARE(order, (QStringList{"[notices]", "⟳", "联赛", "公司", "推送", "低配：关", "账号", "退出", "☀",
                                 "主题设置 ▾"}));
    QCOMPARE(p.action("⟳")->toolTip(), QStringLiteral("刷新（重新连接并拉取最新数据）"));
    QCOMPARE(p.action("公司")->toolTip(), QString());
    QCOMPARE(p.notice->text(), QStringLiteral("公告：无"));
    // The ticker carries its colour as markup inside the text; themeSwitch() looks for that colour
    // in text().
    QCOMPARE(p.notice->textFormat(), Qt::RichText);

    // The theme menu lists every theme, "auto" last and without a swatch.
    QStringList ids;
    for (QAction* a : p.themeButton->menu()->actions()) {
        ids << a->data().toString();
        QVERIFY(a->isCheckable());
        // Compares two truths: the icon is missing exactly when the entry is "auto".
        QCOMPARE(a->icon().isNull(), a->data().toString() == QStringLiteral("auto"));
    }
    QCOMPARE(ids, themeIds());
    QCOMPARE(p.themeButton->popupMode(), QToolButton::InstantPopup);

    // Radar tools wait for the radar and the simulation.
    QStringList tools;
    for (QPushButton* b : p.radar) {
        tools << b->text();
        QVERIFY(!b->isEnabled());
        QCOMPARE(b->objectName(), b == p.radar.first() ? QStringLiteral("pillPrimary") : QStringLiteral("pill"));
    }
    QCOMPARE(tools, (QStringList{"策略雷达", "打水雷达", "错盘雷达", "胜平负雷达", "升降水", "升降盘", "赔率历史"}));

    QCOMPARE(p.market->itemData(0).toString(), QStringLiteral("ah"));
    // Index and value differ in this box: item 3 means five lines, and item 2 means three, which
    // the data rows of later tests rely on.
    QCOMPARE(p.lines->itemData(3).toInt(), 5);
    QCOMPARE(p.odds->itemData(2).toString(), QStringLiteral("mix"));
    QCOMPARE(p.sound->itemData(1).toString(), QStringLiteral("whistle2"));
    QCOMPARE(p.leagues->text(), QStringLiteral("全部联赛"));
    QCOMPARE(p.search->placeholderText(), QStringLiteral("搜索球队 / 联赛"));
}

void TestMainPage::rowsFitTheWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << QSize(1280, 800);
    QTest::newRow("minimum size") << QSize(960, 600);
    QTest::newRow("in between") << QSize(1100, 700);
}

// Logged in, at each window size: every control of the top bar, the filter
// row and the tab row is whole (no narrower than it asks to be), inside the
// page, clear of every other control and above the grid.
void TestMainPage::rowsFitTheWindow()
{
    QFETCH(QSize, size);
    QVERIFY(startServer());
    Page p;
    QVERIFY(p.ready());
    QVERIFY(logIn(p));
    p.window->resize(size);
    QWidget* page = p.stack->widget(1);
    // The resize arrives through events, so wait until the page fills the stack and the window
    // really has the requested size.
    QTRY_COMPARE(page->size(), p.stack->size());
    QTRY_VERIFY(p.window->size() == size);
    // Runs a pending layout pass now; without it the geometry read below could still be the old
    // one.
    page->layout()->activate();

    QList<QWidget*> controls;
    // The filter row is the direct parent of its boxes, while the tabs sit in a card of their own
    // inside their row, so that row is two levels up. Hidden widgets are left out, as they take no
    // space on screen.
    for (QWidget* row : {p.topBar, p.market->parentWidget(), p.tabs.first()->parentWidget()->parentWidget()})
        for (QWidget* w : row->findChildren<QWidget*>())
            if (w->isVisible() && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)
                                   || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)))
                controls << w;
    // Keeps the loops below from passing just because the search found few or no controls.
    QVERIFY(controls.size() > 30);
    const QRect gridRect(p.grid->mapTo(page, QPoint(0, 0)), p.grid->size());
    // The rows above must not win their space by squashing the grid.
    QVERIFY2(gridRect.height() >= 150, qPrintable(QString::number(gridRect.height())));
    const auto name = [](QWidget* w) -> QString {
        const auto* b = qobject_cast<QAbstractButton*>(w);
        const auto* l = qobject_cast<QLabel*>(w);
        return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ')
            + (b ? b->text() : l ? l->text() : w->objectName());
    };
    for (QWidget* w : controls) {
        const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
        // Width is held to the full size hint, since a narrower control would cut its text; height
        // need only reach the minimum hint. A button asking for 80 pixels fails at 79.
        QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->minimumSizeHint().height(),
                 qPrintable(name(w) + QStringLiteral(" squeezed")));
        QVERIFY2(page->rect().contains(r), qPrintable(name(w) + QStringLiteral(" cut off")));
        QVERIFY2(!r.intersects(gridRect), qPrintable(name(w) + QStringLiteral(" over the grid")));
        for (QWidget* other : controls) {
            // A child lies within its parent's rectangle by nature, so such pairs are not counted
            // as overlaps.
            if (other == w || w->isAncestorOf(other) || other->isAncestorOf(w))
                continue;
            const QRect o(other->mapTo(page, QPoint(0, 0)), other->size());
            // Neighbours may touch: a control covering x 0 to 99 and one starting at 100 share no
            // pixel and do not intersect.
            QVERIFY2(!r.intersects(o), qPrintable(name(w) + QStringLiteral(" overlaps ") + name(other)));
        }
    }
}

void TestMainPage::controlWritesView_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("index");
    QTest::addColumn<QVariant>("expected"); // the store field afterwards
    QTest::addColumn<bool>("refreshes");
    QTest::addColumn<QString>("savedKey"); // written with the expected value; empty: none

    QTest::newRow("market") << "market" << 1 << QVariant("ou") << true << "view/market";
    // Choosing the item that is already current still counts as a choice: the revision moves by
    // one and the value is saved.
    QTest::newRow("market, same item again") << "market" << 0 << QVariant("ah") << true << "view/market";
    QTest::newRow("line count") << "lines" << 2 << QVariant(3) << true << "view/numLines";
    QTest::newRow("odds format") << "odds" << 2 << QVariant("mix") << true << "view/oddsFmt";
    QTest::newRow("odds format, same item again") << "odds" << 0 << QVariant("hk") << true << "view/oddsFmt";
    // The search text and the two check box filters last for the session only, so their saved key
    // is empty.
    QTest::newRow("search typed") << "search" << 0 << QVariant("x") << true << "";
    QTest::newRow("common only") << "common" << 0 << QVariant(true) << true << "";
    QTest::newRow("favourites only") << "favourites" << 0 << QVariant(true) << true << "";
    QTest::newRow("tab") << "tab" << 2 << QVariant("early") << true << "view/tab";
    QTest::newRow("tab already checked") << "tab" << 1 << QVariant("live") << true << "view/tab";
    // The alert controls are saved and move the view revision like the others, but the grid's rows
    // do not depend on them.
    QTest::newRow("goal card") << "goalCard" << 0 << QVariant(true) << false << "alert/card";
    QTest::newRow("goal sound") << "goalSound" << 0 << QVariant(true) << false << "alert/sound";
    QTest::newRow("sound") << "sound" << 1 << QVariant("whistle2") << false << "alert/sndId";
}

void TestMainPage::controlWritesView()
{
    QFETCH(QString, control);
    QFETCH(int, index);
    QFETCH(QVariant, expected);
    QFETCH(bool, refreshes);
    QFETCH(QString, savedKey);
    Page p;
    QVERIFY(p.ready());
    p.window->onLoggedIn();
    QVERIFY(p.onMainPage());
    // The login itself must write nothing; otherwise a key found at the end would not prove that
    // the control saved it.
    QVERIFY(QSettings().allKeys().isEmpty());
    p.store->rowKeyRevision = -1; // forget the login's own refresh
    // Read after the login, because loading the view moves the revision too. The difference taken
    // below then belongs to this one control.
    const qint64 before = p.store->viewRevision;

    QVariant field;
    if (control == QStringLiteral("market")) {
        choose(p.market, index);
        field = p.store->marketKey;
    } else if (control == QStringLiteral("lines")) {
        choose(p.lines, index);
        field = p.store->numLines;
    } else if (control == QStringLiteral("odds")) {
        choose(p.odds, index);
        field = p.store->oddsFormat;
    } else if (control == QStringLiteral("search")) {
        // A single key press makes a single text change, which keeps the expected revision step at
        // one.
        QTest::keyClick(p.search, Qt::Key_X);
        field = p.store->searchText;
    } else if (control == QStringLiteral("common")) {
        QTest::mouseClick(p.commonOnly, Qt::LeftButton);
        field = p.store->commonOnly;
    } else if (control == QStringLiteral("favourites")) {
        QTest::mouseClick(p.favouritesOnly, Qt::LeftButton);
        field = p.store->favouritesOnly;
    } else if (control == QStringLiteral("tab")) {
        QTest::mouseClick(p.tabs.at(index), Qt::LeftButton);
        field = p.store->tab;
        // The tabs exclude each other: after a click on index 2 just that one is checked. Clicking
        // the tab that is already checked must leave it checked.
        for (int i = 0; i < p.tabs.size(); ++i)
            QCOMPARE(p.tabs.at(i)->isChecked(), i == index);
    } else if (control == QStringLiteral("goalCard")) {
        QTest::mouseClick(p.goalCard, Qt::LeftButton);
        field = p.store->alertCard;
    } else if (control == QStringLiteral("goalSound")) {
        QTest::mouseClick(p.goalSound, Qt::LeftButton);
        field = p.store->alertSound;
    } else if (control == QStringLiteral("sound")) {
        QVERIFY(!p.goalSound->isChecked());
        choose(p.sound, index);
        field = p.store->soundId;
        // The choice is previewed, goal sounds on or off.
        QCOMPARE(sounds, QStringList{expected.toString()});
    }

    QCOMPARE(field, expected);
    // Exactly one step: 0 would mean the change went unnoticed, 2 that one action was handled
    // twice.
    QCOMPARE(p.store->viewRevision - before, 1);
    // A false flag leaves the refresh unchecked; it does not demand that none took place.
    if (refreshes)
        QVERIFY(p.refreshed());
    // Compared as text, because a settings backend may hand back strings: true is compared as
    // "true" and 3 as "3".
    if (!savedKey.isEmpty())
        QCOMPARE(QSettings().value(savedKey).toString(), expected.toString());
    // Playing is reserved for the sound box; even switching goal sounds on must stay silent.
    if (control != QStringLiteral("sound"))
        QVERIFY(sounds.isEmpty());
}

void TestMainPage::lowSpecToggle()
{
    Page p;
    QVERIFY(p.ready());
    p.window->onLoggedIn();
    // The grid's clock timer and the throttle of store changes (the
    // simulation's timer also ticks every second).
    QTimer* gridTimer = nullptr;
    // Both timers are recognised by their normal rhythm, 1000 ms repeating and 300 ms single-shot,
    // so the search has to come before the toggle changes those values. Only the window's direct
    // children are searched, which leaves out timers owned by its widgets.
    QTimer* throttle = nullptr;
    for (QTimer* t : p.window->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        // The radar's and the simulation's timers beat at the same rate.
        if (t->interval() == 1000 && !t->isSingleShot() && t->objectName() != QLatin1String("radarTimer")
            && t->objectName() != QLatin1String("simTimer"))
            gridTimer = t;
        else if (t->interval() == 300 && t->isSingleShot())
            throttle = t;
    }
    QVERIFY(gridTimer && throttle && gridTimer->isActive());

    QPushButton* button = p.action("低配");
    const qint64 revision = p.store->viewRevision;
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(p.store->lowSpec);
    QCOMPARE(button->text(), QStringLiteral("低配：开"));
    // Low-spec mode changes how often the grid is updated, not what it shows, so the view revision
    // stays put.
    QCOMPARE(p.store->viewRevision, revision);
    // The flag is no setting, but the click saves the view.
    QVERIFY(QSettings().contains(QStringLiteral("view/market")));
    // A slower rhythm: the clock refresh every 3 s, store changes at most
    // once a second.
    QCOMPARE(gridTimer->interval(), 3000);
    QVERIFY(gridTimer->isActive());
    QCOMPARE(throttle->interval(), 1000);
    // Attached right after the click, since the new interval counts from there. With 3000 ms no
    // tick may come in the first 2500 ms, and one must come within the following 1000 ms, that is
    // before 3500 ms.
    QSignalSpy ticks(gridTimer, &QTimer::timeout);
    QVERIFY(!ticks.wait(2500));
    QVERIFY(ticks.wait(1000));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!p.store->lowSpec);
    QCOMPARE(button->text(), QStringLiteral("低配：关"));
    // The second click has to restore both rhythms, not just the label and the flag.
    QCOMPARE(gridTimer->interval(), 1000);
    QCOMPARE(throttle->interval(), 300);
}

void TestMainPage::controlsFromSettings_data()
{
    // The first five columns are the raw values put into the settings, "indexes" is what the
    // controls must then show, and the last three are what the store must hold.
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QVariant>("numLines");
    QTest::addColumn<QString>("oddsFmt");
    QTest::addColumn<QString>("sndId");
    QTest::addColumn<QList<int>>("indexes"); // market, lines, odds, sound, tab
    QTest::addColumn<QString>("storeMarket");
    QTest::addColumn<QString>("storeTab");
    QTest::addColumn<int>("storeLines");

    // Reading the index list: "1x2" is market item 2, 3 lines is item 2, "my" is odds item 1,
    // "whistle2" is sound item 1 and "jc" is tab 3.
    QTest::newRow("known values") << "1x2" << "jc" << QVariant(3) << "my" << "whistle2" << QList<int>{2, 2, 1, 1, 3}
                                  << "1x2" << "jc" << 3;
    // The store keeps what was saved; the boxes fall back to their first
    // item. A market or tab the grid does not know would leave it empty:
    // those read as the defaults, which the next save writes back.
    QTest::newRow("unknown values") << "zz" << "zz" << QVariant("abc") << "xx" << "bell" << QList<int>{0, 0, 0, 0, 1}
                                    << "ah" << "live" << 0;
    // The store keeps the whole combination although the box has no item for it and shows its
    // first one. Box and store may therefore disagree, and the box alone does not tell the active
    // market.
    QTest::newRow("a market of known parts that no item offers")
        << "ou+1x2+hh" << "early" << QVariant(1) << "hk" << "whistle1" << QList<int>{0, 0, 0, 0, 2} << "ou+1x2+hh"
        << "early" << 1;
    QTest::newRow("a market with an unknown part") << "ah+zz" << "today" << QVariant(1) << "hk" << "whistle1"
                                                   << QList<int>{0, 0, 0, 0, 0} << "ah" << "today" << 1;
}

void TestMainPage::controlsFromSettings()
{
    QFETCH(QString, market);
    QFETCH(QString, tab);
    QFETCH(QVariant, numLines);
    QFETCH(QString, oddsFmt);
    QFETCH(QString, sndId);
    QFETCH(QList<int>, indexes);
    QFETCH(QString, storeMarket);
    QFETCH(QString, storeTab);
    QFETCH(int, storeLines);
    {
        // The block closes this settings object before the snapshot is taken and the window is
        // built.
        QSettings settings;
        settings.setValue(QStringLiteral("view/market"), market);
        settings.setValue(QStringLiteral("view/numLines"), numLines);
        settings.setValue(QStringLiteral("view/oddsFmt"), oddsFmt);
        settings.setValue(QStringLiteral("view/tab"), tab);
        settings.setValue(QStringLiteral("alert/card"), true);
        settings.setValue(QStringLiteral("alert/sound"), true);
        settings.setValue(QStringLiteral("alert/sndId"), sndId);
    }
    // Taken before the window exists, so a write during construction is caught as well as one
    // during the login.
    const QMap<QString, QVariant> saved = allSettings();
    Page p;
    QVERIFY(p.ready());
    // Attached before onLoggedIn(), which sets the controls from the store, so a toggled signal
    // that leaks out of that load is counted.
    QSignalSpy cardToggled(p.goalCard, &QCheckBox::toggled);
    QSignalSpy soundToggled(p.goalSound, &QCheckBox::toggled);
    p.window->onLoggedIn();

    QCOMPARE(p.market->currentIndex(), indexes.at(0));
    QCOMPARE(p.lines->currentIndex(), indexes.at(1));
    QCOMPARE(p.odds->currentIndex(), indexes.at(2));
    QCOMPARE(p.sound->currentIndex(), indexes.at(3));
    QVERIFY(p.goalCard->isChecked());
    QVERIFY(p.goalSound->isChecked());
    QVERIFY(p.tabs.at(indexes.at(4))->isChecked());
    QCOMPARE(p.store->marketKey, storeMarket);
    QCOMPARE(p.store->tab, storeTab);
    QCOMPARE(p.store->numLines, storeLines);
    QCOMPARE(p.store->oddsFormat, oddsFmt);
    QCOMPARE(p.store->soundId, sndId);

    // Setting the controls from the store writes nothing back.
    QCOMPARE(cardToggled.size(), 0);
    QCOMPARE(soundToggled.size(), 0);
    // Once, by the load itself (the cached rows are stale); the controls add
    // nothing.
    QCOMPARE(p.store->viewRevision, 1);
    QCOMPARE(allSettings(), saved);
    QVERIFY(sounds.isEmpty());
}

// Rows cached before the login's view was loaded (a snapshot's, built under
// the default view) are not served under the loaded view.
void TestMainPage::loadedViewReplacesCachedRows()
{
    Page p;
    QVERIFY(p.ready());
    p.fill(3, 2);
    // Asking for the rows here is what fills the cache under the default "ah" market.
    const QList<MatchRow> before = p.store->rows(nowMs());
    QVERIFY(!before.isEmpty());
    QCOMPARE(before.first().markets.first().key, QStringLiteral("ah"));

    // Written after the window was built, so it is the login that has to pick it up.
    QSettings().setValue(QStringLiteral("view/market"), QStringLiteral("ou"));
    p.window->onLoggedIn();
    QCOMPARE(p.market->currentData().toString(), QStringLiteral("ou"));
    const QList<MatchRow> after = p.store->rows(nowMs());
    // The same number of rows, and not zero, means they were rebuilt for the new market rather
    // than filtered away; it also keeps the loop below from running over nothing.
    QCOMPARE(after.size(), before.size());
    for (const MatchRow& row : after)
        QCOMPARE(row.markets.first().key, QStringLiteral("ou"));
    // The store answers at once, but the grid's model catches up later through the event loop,
    // hence the polling.
    QTRY_COMPARE(p.model->marketKeyAt(0), QStringLiteral("ou"));
    // Loading saved nothing.
    QCOMPARE(QSettings().allKeys(), QStringList{"view/market"});
}

void TestMainPage::settingsRoundTrip()
{
    {
        // The block destroys the first window and its store before the second one is built, so the
        // settings are the one way for the values to cross over.
        Page p;
        QVERIFY(p.ready());
        p.window->onLoggedIn();
        MarketStore* s = p.store;
        // The fields are set directly, past the controls, and touchView() afterwards announces
        // them together. No control was clicked, so no click has saved them.
        s->marketKey = QStringLiteral("ah+ou");
        s->tab = QStringLiteral("early");
        s->oddsFormat = QStringLiteral("mix");
        s->numLines = 5;
        s->favourites = {QStringLiteral("m2"), QStringLiteral("M1")};
        s->hiddenLeagues = {QStringLiteral("乙级")};
        s->hiddenMatches = {QStringLiteral("m9")};
        s->bookOrder = {QStringLiteral("b2"), QStringLiteral("b1")};
        s->hiddenBooks = {QStringLiteral("b3")};
        s->bookFormats = {{QStringLiteral("b1"), QStringLiteral("my")}};
        s->pickedLeagues = {QStringLiteral("英超"), QStringLiteral("德甲")};
        s->alertCard = true;
        s->soundId = QStringLiteral("whistle2");
        s->searchText = QStringLiteral("not saved");
        s->touchView();
        // The logout ends the session the way a user would; the view has to be in the settings
        // once this block is left.
        p.window->onLoggedOut(QString());
    }
    const QMap<QString, QVariant> saved = allSettings();
    // A QSet has no stable order, so the saved list is expected sorted: "M1" comes before "m2"
    // although it was inserted second.
    QCOMPARE(saved.value(QStringLiteral("view/favs")).toStringList(), (QStringList{"M1", "m2"}));

    Page p;
    QVERIFY(p.ready());
    p.window->onLoggedIn();
    const MarketStore* s = p.store;
    QCOMPARE(s->marketKey, QStringLiteral("ah+ou"));
    QCOMPARE(s->tab, QStringLiteral("early"));
    QCOMPARE(s->oddsFormat, QStringLiteral("mix"));
    QCOMPARE(s->numLines, 5);
    QCOMPARE(s->favourites, (QSet<QString>{"m2", "M1"}));
    QCOMPARE(s->hiddenLeagues, QSet<QString>{"乙级"});
    QCOMPARE(s->hiddenMatches, QSet<QString>{"m9"});
    QCOMPARE(s->bookOrder, (QStringList{"b2", "b1"}));
    QCOMPARE(s->hiddenBooks, QStringList{"b3"});
    QCOMPARE(s->bookFormats, (QHash<QString, QString>{{"b1", "my"}}));
    QCOMPARE(s->pickedLeagues, (QSet<QString>{"英超", "德甲"}));
    QVERIFY(s->alertCard);
    QVERIFY(!s->alertSound);
    QCOMPARE(s->soundId, QStringLiteral("whistle2"));
    // Set to a text before the logout but not carried over: a new session starts with an empty
    // search.
    QCOMPARE(s->searchText, QString());

    QCOMPARE(p.market->currentData().toString(), QStringLiteral("ah+ou"));
    QCOMPARE(p.lines->currentData().toInt(), 5);
    QCOMPARE(p.odds->currentData().toString(), QStringLiteral("mix"));
    QVERIFY(p.tabs.at(2)->isChecked());
    QVERIFY(p.goalCard->isChecked());
    QVERIFY(!p.goalSound->isChecked());
    QCOMPARE(p.sound->currentData().toString(), QStringLiteral("whistle2"));
    // The summary is worked out from the picked leagues and the list of known ones, so the
    // expected text comes from the same helper instead of being spelled out.
    QCOMPARE(p.leagues->text(), LeaguePickDialog::summaryText(s->pickedLeagues, s->leagueList));
    // Loading saved nothing.
    QCOMPARE(allSettings(), saved);
}

void TestMainPage::savedThemeAtStart_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("afterLogin"); // else saved before the window is built

    QTest::newRow("dark at start") << "dark" << false;
    QTest::newRow("paper at start") << "paper" << false;
    QTest::newRow("dark read at login") << "dark" << true;
}

void TestMainPage::savedThemeAtStart()
{
    QFETCH(QString, theme);
    QFETCH(bool, afterLogin);
    if (!afterLogin)
        QSettings().setValue(QStringLiteral("view/theme"), theme);
    Page p;
    QVERIFY(p.ready());
    if (afterLogin) {
        // Still the light theme set in init(), which proves that the change seen below comes from
        // the login.
        QCOMPARE(p.dayNight->text(), QStringLiteral("☀"));
        QSettings().setValue(QStringLiteral("view/theme"), theme);
        p.window->onLoggedIn();
    }
    // The page was built before the saved theme was read; it still shows it.
    const Theme& t = themeFor(theme);
    QCOMPARE(currentThemeId(), theme);
    QCOMPARE(p.dayNight->text(), t.dark ? QStringLiteral("☾") : QStringLiteral("☀"));
    // Looking for the theme's colours in the style sheets shows that the built widgets were
    // restyled, not just that the theme id changed.
    QVERIFY2(p.grid->styleSheet().contains(QStringLiteral("background:") + t.base.name()),
             qPrintable(p.grid->styleSheet()));
    QVERIFY(p.topBar->styleSheet().contains(t.topBarStart.name()));
}

void TestMainPage::themeSwitch()
{
    QSettings().setValue(QStringLiteral("view/theme"), QStringLiteral("auto"));
    Page p;
    QVERIFY(p.ready());
    QCOMPARE(currentThemeId(), QStringLiteral("auto"));
    QMenu* menu = p.themeButton->menu();
    // Opens the menu first, so the marks are read in the state a user would see. The menu stays
    // open afterwards: callers hide it, or go on to click in it.
    const auto checkedIds = [menu] {
        menu->popup(QPoint(0, 0));
        QStringList ids;
        for (QAction* a : menu->actions()) {
            if (a->isChecked())
                ids << a->data().toString();
        }
        return ids;
    };
    QCOMPARE(checkedIds(), QStringList{"auto"});
    // An open popup takes the mouse, so it has to be gone before the day/night button is clicked.
    menu->hide();

    // A ticker that is not marked unread, drawn in the top bar's text colour.
    p.board()->applyReply(QJsonObject{
        {QStringLiteral("items"), QJsonArray{QJsonObject{{QStringLiteral("id"), 0}, {QStringLiteral("text"), "维护"}}}}});
    // Attached once the starting theme is in place, so the counts below come from the switches
    // alone: one layout change for each.
    QSignalSpy layouts(p.model, &QAbstractItemModel::layoutChanged);

    // Day/night leaves "auto" for the explicit opposite of what it shows.
    const QString explicitId = themeById(QStringLiteral("auto")).dark ? QStringLiteral("light") : QStringLiteral("dark");
    QTest::mouseClick(p.dayNight, Qt::LeftButton);
    QCOMPARE(currentThemeId(), explicitId);
    QCOMPARE(QSettings().value(QStringLiteral("view/theme")).toString(), explicitId);
    QCOMPARE(p.dayNight->text(), currentTheme().dark ? QStringLiteral("☾") : QStringLiteral("☀"));
    QCOMPARE(checkedIds(), QStringList{explicitId});
    QCOMPARE(layouts.size(), 1);

    // A theme from the menu, chosen with the mouse.
    QAction* paper = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->data().toString() == QStringLiteral("paper"))
            paper = a;
    }
    QVERIFY(paper);
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The menu is still open from the last checkedIds() call. The click goes to the entry's centre
    // in the menu's own coordinates.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paper).center());
    QTRY_COMPARE(currentThemeId(), QStringLiteral("paper"));
    const Theme& t = currentTheme();
    QCOMPARE(QSettings().value(QStringLiteral("view/theme")).toString(), QStringLiteral("paper"));
    QCOMPARE(p.dayNight->text(), QStringLiteral("☀"));
    QCOMPARE(qApp->styleSheet(), themeStyleSheet());
    QVERIFY(p.topBar->styleSheet().contains(t.topBarStart.name()));
    QVERIFY(p.grid->styleSheet().contains(QStringLiteral("background:") + t.base.name()));
    // The ticker's colour is written into its text, so a theme switch has to produce that text
    // anew; restyling the label would leave the old colour there.
    QVERIFY2(p.notice->text().contains(t.topBarText.name()), qPrintable(p.notice->text()));
    // The count runs on from the day/night click: one change then, one now.
    QCOMPARE(layouts.size(), 2);
    QCOMPARE(checkedIds(), QStringList{"paper"});
    menu->hide();
}

void TestMainPage::themeMenuMarksTheCheckedTheme_data()
{
    QTest::addColumn<QString>("id");
    // "auto" gets no row, since it resolves to one of the other themes and has no colours of its
    // own to compare under.
    for (const QString& id : themeIds())
        if (id != QLatin1String("auto"))
            QTest::newRow(qPrintable(id)) << id;
}

// The configured theme's entry looks different from the same entry when
// another theme is configured, under that theme's own colours.
void TestMainPage::themeMenuMarksTheCheckedTheme()
{
    QFETCH(QString, id);
    Page p;
    QVERIFY(p.ready());
    QMenu* menu = p.themeButton->menu();
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toString() == id)
            entry = a;
    QVERIFY(entry);
    // The order of the two calls matters. applyTheme() puts the colours of `id` on the window and
    // setCurrentTheme() then changes the configured id alone; the other way round, applyTheme()
    // would overwrite the configured id and both pictures would show a checked entry.
    const auto shot = [&](const QString& configured) {
        p.window->applyTheme(id);
        setCurrentTheme(configured); // the colours stay those of `id`
        menu->popup(QPoint(0, 0));
        const QImage image = menu->grab(menu->actionGeometry(entry)).toImage();
        menu->hide();
        return image;
    };
    const QImage checked = shot(id);
    QVERIFY(entry->isChecked());
    // The second theme just has to differ from `id`: light serves for all but light itself, which
    // takes dark.
    const QImage unchecked = shot(id == QLatin1String("light") ? QStringLiteral("dark") : QStringLiteral("light"));
    QVERIFY(!entry->isChecked());
    QCOMPARE(checked.size(), unchecked.size());
    int differ = 0;
    for (int y = 0; y < checked.height(); ++y)
        for (int x = 0; x < checked.width(); ++x) {
            const QColor a = checked.pixelColor(x, y);
            const QColor b = unchecked.pixelColor(x, y);
            // A pixel counts as different when its three channel differences add up to more than
            // 90: 31 in each gives 93 and counts, 30 in each gives 90 and does not. The comparison
            // yields 0 or 1, which is added up.
            differ += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 90;
        }
    // A dozen clearly different pixels are asked for, so a few stray ones along an edge do not
    // pass for a mark.
    QVERIFY2(differ >= 12, qPrintable(QString::number(differ)));
}

// Its text ends in "▾"; Qt's own menu arrow would be a second one.
void TestMainPage::themeButtonShowsOneArrow()
{
    Page p;
    QVERIFY(p.ready());
    p.stack->setCurrentIndex(1);
    p.window->resize(1280, 800);
    QTRY_VERIFY(p.themeButton->isVisible() && p.themeButton->width() > 0);
    // Same class, parent, text, font and style sheet as the real button, but no menu, so a menu
    // arrow would be the difference between the two pictures. Declared after the page, it is
    // destroyed before its parent.
    QToolButton twin(p.themeButton->parentWidget());
    twin.setAutoRaise(true);
    twin.setText(p.themeButton->text());
    twin.setFont(p.themeButton->font());
    twin.setStyleSheet(p.themeButton->styleSheet());
    twin.show();
    // Checked before the resize below: room reserved for an arrow would already show up in the
    // size hint.
    QCOMPARE(twin.sizeHint(), p.themeButton->sizeHint());
    twin.resize(p.themeButton->size());
    QCOMPARE(twin.grab().toImage(), p.themeButton->grab().toImage());
}

void TestMainPage::themeKeepsGridLayout()
{
    Page p;
    QVERIFY(p.ready());
    p.fill(3, 2);
    p.store->numLines = 3; // several rows per match, spanned
    p.window->onLoggedIn();
    QTRY_VERIFY(p.model->rowCount() > 1);
    // Spans are set while the grid is built, which may take several turns of the event loop, so
    // wait for them before recording anything.
    QTRY_VERIFY(p.grid->rowSpan(0, 0) > 1);
    const int span = p.grid->rowSpan(0, 0);
    QList<int> heights;
    for (int r = 0; r < p.model->rowCount(); ++r)
        heights << p.grid->rowHeight(r);

    // The repaint for the new colours keeps row heights and spans.
    QTest::mouseClick(p.dayNight, Qt::LeftButton);
    // Lets work queued by the theme switch run first; otherwise the old layout might be compared
    // with itself.
    QCoreApplication::processEvents();
    QCOMPARE(p.grid->rowSpan(0, 0), span);
    for (int r = 0; r < p.model->rowCount(); ++r)
        QCOMPARE(p.grid->rowHeight(r), heights.at(r));
}

void TestMainPage::leaguePicker_data()
{
    QTest::addColumn<bool>("topBarButton"); // else the filter row's button
    QTest::addColumn<bool>("accept");

    QTest::newRow("filter row, cancelled") << false << false;
    QTest::newRow("top bar, confirmed") << true << true;
}

void TestMainPage::leaguePicker()
{
    QFETCH(bool, topBarButton);
    QFETCH(bool, accept);
    Page p;
    QVERIFY(p.ready());
    p.fill(3, 2);
    p.window->onLoggedIn();
    // The grid's build lists the leagues; a loaded machine spreads it over slices.
    QTRY_VERIFY(!p.store->leagueList.isEmpty());
    const QString league = p.store->leagueList.first();
    // Picked behind the button's back, as another login might leave it.
    p.store->pickedLeagues = {league};
    QCOMPARE(p.leagues->text(), QStringLiteral("全部联赛"));
    // Discards the refresh made by the login, so refreshed() can turn true again only through what
    // follows the dialog.
    p.store->rowKeyRevision = -1;
    const qint64 before = p.store->viewRevision;

    bool opened = false;
    onNextDialog([&](QDialog* d) {
        // Records that the right kind of dialog came up; the buttons pressed below exist in other
        // dialogs too.
        opened = dynamic_cast<LeaguePickDialog*>(d) != nullptr;
        if (accept)
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        else
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    QTest::mouseClick(topBarButton ? p.action("联赛") : p.leagues, Qt::LeftButton);
    QVERIFY(opened);

    // Holds for the cancelled row as well: once the dialog closes, the label is brought in line
    // with the store, whose picks were set beforehand.
    QCOMPARE(p.leagues->text(), league);
    QCOMPARE(p.store->pickedLeagues, QSet<QString>{league});
    // Confirming counts as a view change even with the same leagues picked; cancelling does not
    // move the revision. The refresh and the save checked below happen either way.
    QCOMPARE(p.store->viewRevision - before, accept ? 1 : 0);
    QVERIFY(p.refreshed());
    QCOMPARE(QSettings().value(QStringLiteral("view/focusAll")).toStringList(), QStringList{league});
}

void TestMainPage::bookmakers_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("format");

    // A bookmaker's own format turns the grid to "mix", and the box follows.
    QTest::newRow("confirmed") << true << "mix";
    QTest::newRow("cancelled") << false << "hk";
}

void TestMainPage::bookmakers()
{
    QFETCH(bool, accept);
    QFETCH(QString, format);
    Page p;
    QVERIFY(p.ready());
    p.fill(2, 3);
    p.window->onLoggedIn();
    QCOMPARE(p.odds->currentData().toString(), QStringLiteral("hk"));
    // With no settings before the dialog, the value found at the end must have been written
    // because of it.
    QVERIFY(QSettings().allKeys().isEmpty());

    bool opened = false;
    onNextDialog([&](QDialog* d) {
        opened = dynamic_cast<BooksDialog*>(d) != nullptr;
        auto* box = d->findChild<QComboBox*>();
        // The first box in the dialog sets one bookmaker's format. Its item is looked up by value,
        // so the test does not depend on the item order. In the cancelled row this choice has to
        // be dropped.
        choose(box, box->findData(QStringLiteral("my")));
        d->findChild<QDialogButtonBox*>()->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    QTest::mouseClick(p.action("公司"), Qt::LeftButton);
    QVERIFY(opened);

    QCOMPARE(p.store->oddsFormat, format);
    QCOMPARE(p.odds->currentData().toString(), format);
    // Saved in both cases.
    QCOMPARE(QSettings().value(QStringLiteral("view/oddsFmt")).toString(), format);
}

void TestMainPage::accountButton()
{
    Page p;
    QVERIFY(p.ready());
    p.window->onLoggedIn();
    // There was no server login to supply the user, so the data the dialog should show is put in
    // place before it opens.
    p.controller->me = Me{QStringLiteral("bob"), QStringLiteral("admin")};

    QString info;
    onNextDialog([&](QDialog* d) {
        if (qobject_cast<AccountDialog*>(d)) {
            for (QLabel* l : d->findChildren<QLabel*>()) {
                if (l->text().startsWith(QStringLiteral("账号：")))
                    info = l->text();
            }
        }
        // Closes whatever dialog came up, since the click below stays blocked until then. With a
        // different dialog the text stays empty and the comparison fails.
        d->reject();
    });
    QTest::mouseClick(p.action("账号"), Qt::LeftButton);
    QCOMPARE(info, QStringLiteral("账号：bob\n角色：admin"));
}

void TestMainPage::gridFollowsViewport()
{
    Page p;
    QVERIFY(p.ready());
    p.fill(3, 6);
    p.window->onLoggedIn();
    QTRY_COMPARE(p.model->bookCount(), 6);
    // The viewport's width less 540 pixels is shared by the 6 bookmakers, cut to whole pixels and
    // held between 80 and 150. A 1194 pixel viewport gives 654 / 6 = 109, 1000 gives about 76 and
    // is raised to 80, and 1500 gives 160 and is capped at 150. Being a lambda, it is worked out
    // anew at every polling attempt.
    const auto expected = [&] {
        const double w = double(p.grid->viewport()->width() - 540) / 6;
        return w <= 80 ? 80 : int(std::min(150.0, w));
    };
    const int lastColumn = p.model->columnCount() - 1;
    QTRY_COMPARE(p.grid->columnWidth(lastColumn), expected());

    // Goes down to the lower limit and then up to the upper one, so both shrinking and growing are
    // covered.
    for (int width : {1200, 1000, 1500}) {
        p.window->resize(width, 800);
        QTRY_COMPARE(p.window->width(), width);
        QTRY_COMPARE(p.grid->columnWidth(lastColumn), expected());
    }
    // The three sizes give three different widths: 109, 80 and 150.
    QCOMPARE(p.grid->columnWidth(lastColumn), 150);
}

// A goal card takes its height from the grid below its rows: the layout
// pass is not run again (the spans stay), the rows that stay in view are not
// repainted, and the screen shows what a whole repaint of the grid draws.
void TestMainPage::goalCardKeepsGridRows()
{
    Page p;
    QVERIFY(p.ready());
    p.fill(40, 3);
    p.store->numLines = 3; // several rows per match, spanned
    p.window->onLoggedIn();
    p.store->alertCard = true; // after the view settings were loaded
    QTRY_VERIFY(p.model->rowCount() > 40);
    QTRY_VERIFY(p.grid->rowSpan(0, 0) > 1);
    auto* host = p.window->findChild<GoalToastHost*>();
    QVERIFY(host);
    host->setDelays(0, 60000);
    // Lets the paints and layout passes of the first build finish, so they are neither recorded
    // below nor still changing the size stored as `before`.
    QTest::qWait(100);
    const int span = p.grid->rowSpan(0, 0);
    const QSize before = p.grid->viewport()->size();
    // Collects the areas painted in the viewport from here on. It is destroyed before the page,
    // and Qt drops an event filter when the filter object dies.
    PaintedRegion painted;
    p.grid->viewport()->installEventFilter(&painted);

    const QString match = p.model->matchAt(0);
    host->onGoal(GoalEvent{match, QStringLiteral("L"), QStringLiteral("H"), QStringLiteral("A"), 0, 1, 0, 12});
    QWidget* card = nullptr;
    // The assignment sits inside the condition so that each attempt searches again: the card does
    // not have to exist when the goal is reported.
    QTRY_VERIFY((card = p.stack->widget(1)->findChild<QWidget*>(QStringLiteral("goalCard"))) && card->isVisible());
    QTRY_VERIFY(p.grid->viewport()->height() < before.height());
    QTest::qWait(50);
    // Only the height may change; a new width would give new column widths and so repaint the
    // rows.
    QCOMPARE(p.grid->viewport()->width(), before.width());
    QCOMPARE(p.grid->rowSpan(0, 0), span);
    // Below the grid, at the page's right edge, clear of the rows.
    const QRect cardRect(card->mapTo(p.window.get(), QPoint(0, 0)), card->size());
    const QRect gridRect(p.grid->mapTo(p.window.get(), QPoint(0, 0)), p.grid->size());
    QVERIFY(cardRect.top() >= gridRect.bottom());
    QVERIFY(!painted.region.intersects(p.grid->visualRect(p.model->index(0, 3))));
    // Taken before the forced repaint, which would wipe out any stale pixels this test is looking
    // for. repaint() paints at once, so the second picture needs no event loop in between.
    const QImage shown = onScreen(p.grid->viewport());
    p.grid->viewport()->repaint();
    QCOMPARE(onScreen(p.grid->viewport()), shown);

    // The card goes: the grid gets its rows back, the revealed ones painted.
    painted.region = {};
    QTest::mouseClick(card, Qt::LeftButton);
    QTRY_COMPARE(p.grid->viewport()->size(), before);
    QTest::qWait(50);
    QVERIFY(!painted.region.intersects(p.grid->visualRect(p.model->index(0, 3))));
    const QImage back = onScreen(p.grid->viewport());
    p.grid->viewport()->repaint();
    QCOMPARE(onScreen(p.grid->viewport()), back);
}

void TestMainPage::noticesWhileLoggedIn()
{
    // Comes first because it creates m_control, which the next step uses. The notice is posted
    // before the login so that the very first fetch can find it.
    QVERIFY(startServer());
    m_control->post(QStringLiteral("/_control/notices"),
                    {{QStringLiteral("items"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), 3}, {QStringLiteral("text"), "今晚十点维护"}}}}});
    Page p;
    QVERIFY(p.ready());
    // Before a login the timer may not exist yet or may merely be idle; both count as not polling.
    QVERIFY(!p.board()->noticesTimer() || !p.board()->noticesTimer()->isActive());

    QVERIFY(logIn(p));
    // The 10 second limit is well below the 60 second polling interval checked next, so the text
    // must come from a fetch made at the login, not from the first tick of the timer.
    QTRY_VERIFY_WITH_TIMEOUT(p.notice->text().contains(QStringLiteral("今晚十点维护")), 10000);
    QVERIFY(p.board()->noticesTimer()->isActive());
    QCOMPARE(p.board()->noticesTimer()->interval(), 60000);

    QTest::mouseClick(p.action("退出"), Qt::LeftButton);
    // The logout is not instant. Without this wait the second logIn() would find the main page
    // still showing and return at once.
    QTRY_VERIFY(!p.onMainPage());
    QVERIFY(!p.board()->noticesTimer()->isActive());

    // A later login polls again and fetches at once.
    m_control->post(QStringLiteral("/_control/notices"),
                    {{QStringLiteral("items"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), 4}, {QStringLiteral("text"), "新版"}}}}});
    QVERIFY(logIn(p));
    QVERIFY(p.board()->noticesTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(p.notice->text().contains(QStringLiteral("新版")), 10000);
}

void TestMainPage::refreshButton()
{
    QVERIFY(startServer());
    Page p;
    QVERIFY(p.ready());
    QVERIFY(logIn(p));
    QTRY_COMPARE_WITH_TIMEOUT(p.store->statusText, QStringLiteral("已连接"), 10000);
    // Wait for real feed data: only with a sequence number above 0 is there a resume point that
    // the refresh could wrongly send along.
    QTRY_VERIFY_WITH_TIMEOUT(p.store->lastSeq > 0, 10000);
    // The server's count is noted first, so the check below does not depend on how many
    // connections the login took.
    const int opened = m_control->get(QStringLiteral("/_control/feed")).value(QStringLiteral("opened")).toInt();

    QTest::mouseClick(p.action("⟳"), Qt::LeftButton);
    // Checked without waiting: the status has to change within the click itself, before the event
    // loop can report the new connection.
    QCOMPARE(p.store->statusText, QStringLiteral("刷新中…"));
    QTRY_COMPARE_WITH_TIMEOUT(p.store->statusText, QStringLiteral("已连接"), 10000);

    // A new connection without a resume point.
    const QJsonObject feed = m_control->get(QStringLiteral("/_control/feed"));
    // One more than before means a single reconnect, and the list of open connections holding one
    // entry means the old one was closed.
    QCOMPARE(feed.value(QStringLiteral("opened")).toInt(), opened + 1);
    const QJsonArray open = feed.value(QStringLiteral("open")).toArray();
    QCOMPARE(open.size(), 1);
    // An absent "since" and an explicit 0 both read as 0 here, and either means a start from the
    // beginning.
    QCOMPARE(open.first().toObject().value(QStringLiteral("since")).toInt(0), 0);
}

// Supplies a main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestMainPage)
#include "tst_mainpage.moc"
