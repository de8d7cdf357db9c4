/*
 * Drives the main window's market grid with simulated clicks, double clicks, hovering and context
 * menus, and checks the dialogs, clipboard, popup and store that result. One local odds server,
 * started in initTestCase, serves the whole run. For every test row, init builds a new Grid, logs
 * it in and shows the live tab with one hand-added match, and cleanup destroys it again. Tests
 * find their cells through Grid's row, column and point helpers, so they depend on a finished
 * model and a window that is on screen. Store changes end with the Grid, whereas the server's
 * stream settings outlive it.
 */
#include "ui/main/mainwindow.h"

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "net/appcontroller.h"
#include "net/credentialstore.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "support/storefixture.h"
#include "ui/common/clipboard.h"
#include "ui/main/loginpage.h"
#include "ui/main/markettablemodel.h"
#include "ui/match/changetablemodel.h"
#include "ui/match/historydialog.h"
#include "ui/match/matchcardpopup.h"
#include "ui/match/teamhistorydialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("gina");
const QString kPass = QStringLiteral("gina-pass-1");
// Not of the form "MM-DD home v away": the whole id is the home team.
const QString kOddId = QStringLiteral("Alder v Brook");
// The ampersand is deliberate test data: in menu text it would turn into a mnemonic marker unless
// it is escaped, which menuEntries checks.
const QString kOddLeague = QStringLiteral("A&B 杯");

// A logged-in window on the quiet local market, with the grid a user sees.
struct Grid
{
    // Member order matters. The window is built from the controller's pointer, and members are
    // destroyed in reverse order, so the window goes before the controller it uses. The raw
    // pointer to the store is read from the controller, which must therefore be initialised first.
    std::unique_ptr<AppController> controller = std::make_unique<AppController>();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(controller.get());
    MarketStore* store = controller->store;
    // The view and the model are borrowed pointers, filled in by the constructor and usable only
    // while the window lives.
    QTableView* view = nullptr;
    MarketTableModel* model = nullptr;

    Grid()
    {
        // Looked up by type alone and kept, because dialogs opened later become children of the
        // window and may bring table views of their own.
        view = window->findChild<QTableView*>();
        model = qobject_cast<MarketTableModel*>(view->model());
        window->show();
    }

    // Item views receive mouse and context-menu events on their viewport, and visualRect also uses
    // viewport coordinates, so events go here and not to the view.
    QWidget* viewport() const { return view->viewport(); }

    // Logs in as a user would: it fills the fields, clicks the button and runs the event loop
    // until the market page holds data. Returns false if that takes longer than 15 seconds.
    bool logIn(const QString& server)
    {
        controller->servers = {server};
        auto* login = window->findChild<LoginPage*>();
        // The account field is recognised by its placeholder; any other line edit on the page gets
        // the password.
        for (QLineEdit* e : login->findChildren<QLineEdit*>())
            e->setText(e->placeholderText() == QStringLiteral("账户") ? kUser : kPass);
        QTest::mouseClick(login->findChild<QPushButton*>(), Qt::LeftButton);
        auto* stack = qobject_cast<QStackedWidget*>(window->centralWidget());
        // The page switch alone does not prove that quotes have arrived, so both conditions must
        // hold. qWaitFor keeps processing events meanwhile, which the network replies need.
        return QTest::qWaitFor([&] { return stack->currentIndex() == 1 && !store->quotes.isEmpty(); }, 15000);
    }

    // Shows the live tab of the handicap market, with one more live match
    // whose id is not of the usual form.
    bool showLive()
    {
        // The added quote uses a book the store already lists, and 皇冠 stands in only when that
        // list is empty. The live state is entered under the same id, and hoverCard later removes
        // it to see the card stay away.
        test::addMeta(*store, kOddId, 1, kOddLeague);
        test::addQuote(*store, kOddId, QStringLiteral("ah"), store->allBooks.value(0, QStringLiteral("皇冠")), 0.5);
        store->liveStates.insert(kOddId, LiveState{10, {1, 0, 1}, 1});
        store->tab = QStringLiteral("live");
        store->marketKey = QStringLiteral("ah");
        // The store's fields are written directly above, so this comes after all of them and
        // before settle refreshes the grid.
        store->touchView();
        return settle();
    }

    // Refreshes the grid and waits for the model, which may still be building when refreshGrid
    // returns. A grid of one row or none counts as not settled, so the result is then false after
    // 5 seconds.
    bool settle()
    {
        window->refreshGrid();
        return QTest::qWaitFor([&] { return !model->isBuilding() && model->rowCount() > 1; }, 5000);
    }

    // The first row of a match, -1 when the grid has none.
    int rowOf(const QString& match) const
    {
        // A match can take several rows, and spanAt is above zero only on the first of them.
        // Testing matchAt alone would also accept continuation rows.
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->matchAt(r) == match && model->spanAt(r) > 0)
                return r;
        }
        return -1;
    }

    // Columns without a book are the fixed ones on the left. The tests also use the result minus
    // one, which is the best-price column, so callers have to rule out -1 first.
    int firstBookColumn() const
    {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (!model->bookAt(c).isEmpty())
                return c;
        }
        return -1;
    }

    // A point inside a cell, at `share` of its height.
    QPoint at(int row, int column, double share = 0.5) const
    {
        // For a cell inside a span, visualRect covers the whole spanned area. With a top of 100
        // and a height of 40, a share of 0.25 gives y = 110 and 0.75 gives y = 130, which are the
        // upper and lower halves that doubleClick tells apart.
        const QRect r = view->visualRect(model->index(row, column));
        return {r.center().x(), r.top() + int(r.height() * share)};
    }

    QList<HistoryDialog*> dialogs() const { return window->findChildren<HistoryDialog*>(); }
    // Deletes the dialogs at once. Calling close() would only schedule their deletion through
    // WA_DeleteOnClose, and dialogs() would go on finding them until the event loop ran.
    void closeDialogs() const { qDeleteAll(dialogs()); }

    // Sends the event synchronously, so this works only if the window shows its menu without
    // blocking. Menus from earlier requests may still exist as children; the visibility test
    // passes over the closed ones. Null means that no menu came up.
    QMenu* menuAt(const QPoint& pos) const
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport()->mapToGlobal(pos));
        QApplication::sendEvent(viewport(), &event);
        for (QMenu* m : window->findChildren<QMenu*>()) {
            if (m->isVisible())
                return m;
        }
        return nullptr;
    }

    MatchCardPopup* popup() const { return window->findChild<MatchCardPopup*>(); }
    // The popup may not exist before the first hover, so its absence counts as not shown.
    bool cardShown() const { return popup() && popup()->isVisible(); }
};

// What the platform delivers for a double click: a click, then a second
// press that comes with the double-click event, then its release.
void doubleClickAt(QWidget* widget, const QPoint& pos)
{
    // The plain click comes first because single-click handling runs during a real double click
    // too. On an odds cell it already opens a history, and doubleClick checks that no second one
    // follows.
    QTest::mouseClick(widget, Qt::LeftButton, {}, pos);
    QTest::mousePress(widget, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

// The prices of a quote as a plain list, whatever list type the store keeps.
template <typename Prices>
QList<double> pricesOf(const Prices& prices)
{
    // QCOMPARE wants the same type on both sides, so prices are copied into a QList<double> before
    // they are compared with history points.
    return QList<double>(prices.begin(), prices.end());
}

// Separators are left out, so the expected lists name just the choices, in menu order.
QStringList entries(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions()) {
        if (!a->isSeparator())
            out << a->text();
    }
    return out;
}

// Matches by prefix, because several labels continue with a team or league name that varies by
// row. The first hit wins, and null means there is none.
QAction* entry(const QMenu* menu, const QString& prefix)
{
    for (QAction* a : menu->actions()) {
        if (a->text().startsWith(prefix))
            return a;
    }
    return nullptr;
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A slot with a partner ending in
// _data runs once per data row, with init and cleanup around every run.
class TestGridInteractions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void clickShowsHistory();
    void doubleClick_data();
    void doubleClick();
    void menuEntries();
    void menuEffects_data();
    void menuEffects();
    void teamHistoryFromMenu_data();
    void teamHistoryFromMenu();
    void hoverCard();
    void jumpToMatch();
    void copyWithoutMainWindow();
    void historyFollowsTheFeed();

private:
    // Destruction runs from the bottom up: first the grid, then the server, and last the temporary
    // directory.
    QTemporaryDir m_data;
    OddsServer m_server;
    std::unique_ptr<Grid> m_grid;
};

void TestGridInteractions::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // Must be set before the first QSettings or AppController is created. init clears the settings
    // stored under these names, so without names of its own the test could wipe those of another
    // program.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_gridinteractions"));
    qputenv("LUMO_CREDS_DISABLE", "1");
    QVERIFY(m_data.isValid());
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.filePath(QStringLiteral("data"))));
    // A rate of 0 keeps the feed still, so quotes do not move between an action and its check.
    // Only historyFollowsTheFeed raises it for a moment. The account has to match what logIn
    // types.
    QVERIFY2(m_server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass, QStringLiteral("--matches"),
                             QStringLiteral("12"), QStringLiteral("--books"), QStringLiteral("3"),
                             QStringLiteral("--rate"), QStringLiteral("0"), QStringLiteral("--fresh-ms"),
                             QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("7")}),
             qPrintable(m_server.errorText()));
}

void TestGridInteractions::init()
{
    // Drops whatever an earlier test saved, before the new controller and window are built.
    QSettings().clear();
    m_grid = std::make_unique<Grid>();
    // A failed check in init makes Qt Test skip the test function, so the tests can rely on an
    // exposed window, a login and a settled grid.
    QVERIFY(QTest::qWaitForWindowExposed(m_grid->window.get()));
    QVERIFY(m_grid->logIn(m_server.baseUrl()));
    QVERIFY(m_grid->showLive());
    QVERIFY(m_grid->rowOf(kOddId) >= 0);
}

void TestGridInteractions::cleanup()
{
    // Runs after failed tests as well. Dialogs, menus and the popup are children of the window and
    // go with it.
    m_grid.reset();
}

void TestGridInteractions::clickShowsHistory()
{
    Grid& g = *m_grid;
    const int column = g.firstBookColumn();
    const int row = 0;
    // Column 0 would not do either, since the column to the left is clicked further down.
    QVERIFY(column > 0);
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.at(row, column));
    // Compared without waiting: the dialog has to exist when the click returns, and only its
    // contents arrive later.
    QCOMPARE(g.dialogs().size(), 1);
    HistoryDialog* d = g.dialogs().first();
    QCOMPARE(d->match, g.model->matchAt(row));
    QCOMPARE(d->book, g.model->bookAt(column));
    QCOMPARE(d->market, g.model->marketKeyAt(row));
    QVERIFY(d->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(d->isVisible() && !d->isModal());
    // The history comes from the local server.
    QTRY_VERIFY_WITH_TIMEOUT(d->statusLabel->text().startsWith(QStringLiteral("共 ")), 10000);
    QVERIFY(d->tableModel->rowCount() > 0);
    QCOMPARE(d->bookCombo->currentData().toString(), g.model->bookAt(column));
    // Its newest point is the quote the feed gave the store.
    const Quote quote = g.store->quotes.value(d->match + QLatin1Char('|') + d->market + QLatin1Char('|') + d->book);
    QVERIFY(!quote.prices.isEmpty());
    const HistPoint* newest = nullptr;
    // The list can hold points of several books. Overwriting on each hit leaves this book's last
    // point, which is the newest because the list is expected to run from old to new.
    for (const HistPoint& p : d->points) {
        if (p.b == d->book)
            newest = &p;
    }
    QVERIFY(newest);
    QCOMPARE(newest->p, pricesOf(quote.prices));
    QCOMPARE(newest->l, quote.line);

    // Other columns open nothing on a single click.
    g.closeDialogs();
    // Column 3 holds the teams and the column before the first book holds the best price. The
    // earlier dialog had to be deleted first, or the emptiness check below would find it.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.at(row, 3));
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.at(row, column - 1));
    QVERIFY(g.dialogs().isEmpty());
}

void TestGridInteractions::doubleClick_data()
{
    // The words league, home, away and cell in the copied column are markers that doubleClick
    // replaces with the row's real text. Other text is expected literally, and an empty string
    // means the clipboard must stay as it was.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("oddMatch");
    QTest::addColumn<double>("share"); // of the cell's height
    QTest::addColumn<QString>("copied");
    QTest::addColumn<int>("dialogs");

    QTest::newRow("odds cell: one history") << "odds" << false << 0.5 << QString() << 1;
    QTest::newRow("best-price column: history of the grid's market") << "best" << false << 0.5 << QString() << 1;
    QTest::newRow("league") << "league" << false << 0.5 << "league" << 0;
    QTest::newRow("teams, upper half: home") << "teams" << false << 0.25 << "home" << 0;
    QTest::newRow("teams, lower half: away") << "teams" << false << 0.75 << "away" << 0;
    QTest::newRow("odd id, upper half: the whole id") << "teams" << true << 0.25 << kOddId << 0;
    QTest::newRow("odd id, lower half: the cell's text") << "teams" << true << 0.75 << "cell" << 0;
}

void TestGridInteractions::doubleClick()
{
    QFETCH(QString, where);
    QFETCH(bool, oddMatch);
    QFETCH(double, share);
    QFETCH(QString, copied);
    QFETCH(int, dialogs);

    Grid& g = *m_grid;
    const int row = oddMatch ? g.rowOf(kOddId) : 0;
    const QString match = g.model->matchAt(row);
    const int books = g.firstBookColumn();
    // The fixed positions are 1 for the league and 3 for the teams. The book columns start after a
    // number of fixed columns, so the odds and best-price positions are derived from the first of
    // them.
    const int column = where == QStringLiteral("odds") ? books
                       : where == QStringLiteral("best") ? books - 1
                       : where == QStringLiteral("league") ? 1
                                                           : 3;
    // Resolved before the double click, so the expected text is what the grid showed at that time.
    if (copied == QStringLiteral("league"))
        copied = g.model->leagueAt(row);
    else if (copied == QStringLiteral("home"))
        copied = g.model->teamsAt(row).home;
    else if (copied == QStringLiteral("away"))
        copied = g.model->teamsAt(row).away;
    else if (copied == QStringLiteral("cell"))
        copied = g.model->index(row, 3).data().toString();
    // A known text makes it visible when nothing was copied; an empty clipboard could not show the
    // difference.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Created before the double click, because a message sent during it would otherwise be missed.
    QSignalSpy messages(g.window->statusBar(), &QStatusBar::messageChanged);

    doubleClickAt(g.viewport(), g.at(row, column, share));

    QCOMPARE(g.dialogs().size(), dialogs);
    if (dialogs > 0) {
        HistoryDialog* d = g.dialogs().first();
        QCOMPARE(d->match, match);
        // The best-price column belongs to no single book, so its dialog gets an empty book and
        // the grid's market key in place of the row's.
        const bool odds = where == QStringLiteral("odds");
        QCOMPARE(d->book, odds ? g.model->bookAt(column) : QString());
        QCOMPARE(d->market, odds ? g.model->marketKeyAt(row) : g.store->marketKey);
    }
    if (copied.isEmpty()) {
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        return;
    }
    QVERIFY(!copied.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    // The status bar may report other changes too, so one matching message among them is enough.
    bool said = false;
    for (const QList<QVariant>& m : messages)
        said = said || m.value(0).toString() == QStringLiteral("已复制：") + copied;
    QVERIFY(said);
}

void TestGridInteractions::menuEntries()
{
    Grid& g = *m_grid;
    const int row = 0;
    const QString match = g.model->matchAt(row);
    // On the teams column the menu offers both teams' histories.
    QMenu* menu = g.menuAt(g.at(row, 3));
    QVERIFY(menu);
    QCOMPARE(entries(menu), (QStringList{QStringLiteral("关注本场"), QStringLiteral("复制比赛名"),
                                         QStringLiteral("历史赛程：%1（主队）").arg(homeTeam(match)),
                                         QStringLiteral("历史赛程：%1（客队）").arg(awayTeam(match)),
                                         QStringLiteral("赔率走势图"),
                                         QStringLiteral("隐藏联赛：") + g.store->meta.value(match).league,
                                         QStringLiteral("隐藏本场")}));
    QCOMPARE(menu->parentWidget(), g.window.get());
    // Closed before the next request, because menuAt returns the first visible menu and could find
    // this one again.
    menu->close();
    menu = g.menuAt(g.at(row, g.firstBookColumn()));
    QVERIFY(menu);
    QVERIFY(entries(menu).filter(QStringLiteral("历史赛程")).isEmpty());
    // The seven entries above less the two team histories, which belong to the teams column.
    QCOMPARE(entries(menu).size(), 5);
    menu->close();

    // A followed match offers to unfollow; an "&" in a league is no mnemonic.
    const int odd = g.rowOf(kOddId);
    // No touchView or refresh follows, so this also checks that the menu reads the favourites at
    // the moment it opens.
    g.store->favourites.insert(kOddId);
    menu = g.menuAt(g.at(odd, 1));
    QVERIFY(menu);
    QCOMPARE(entries(menu).first(), QStringLiteral("取消关注"));
    // iconText is the action's text without mnemonic markers. A league written as A&&B reads A&B
    // here, whereas an unescaped ampersand would have disappeared.
    QCOMPARE(entry(menu, QStringLiteral("隐藏联赛"))->iconText(), QStringLiteral("隐藏联赛：") + kOddLeague);
    menu->close();
    // An id not of the usual form: the whole id is the home team, no away team.
    menu = g.menuAt(g.at(odd, 3));
    QVERIFY(menu);
    QCOMPARE(entries(menu).filter(QStringLiteral("历史赛程")),
             (QStringList{QStringLiteral("历史赛程：%1（主队）").arg(kOddId), QStringLiteral("历史赛程：（客队）")}));
    menu->close();

    // Below the last row there is no match: no menu.
    const QRect last = g.view->visualRect(g.model->index(g.model->rowCount() - 1, 0));
    // The check needs free space under the last row, so it is left out when the rows fill the
    // viewport.
    if (last.bottom() + 10 < g.viewport()->height())
        QVERIFY(!g.menuAt(QPoint(5, last.bottom() + 5)));
}

void TestGridInteractions::menuEffects_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("withoutMeta");
    QTest::newRow("follow") << QStringLiteral("关注本场") << false;
    QTest::newRow("unfollow") << QStringLiteral("取消关注") << false;
    QTest::newRow("copy the name") << QStringLiteral("复制比赛名") << false;
    QTest::newRow("odds history") << QStringLiteral("赔率走势图") << false;
    QTest::newRow("hide the league") << QStringLiteral("隐藏联赛") << false;
    QTest::newRow("hide a league nobody knows") << QStringLiteral("隐藏联赛") << true;
    QTest::newRow("hide the match") << QStringLiteral("隐藏本场") << false;
}

void TestGridInteractions::menuEffects()
{
    QFETCH(QString, choice);
    QFETCH(bool, withoutMeta);
    Grid& g = *m_grid;
    MarketStore* s = g.store;
    const int row = 0;
    const QString match = g.model->matchAt(row);
    // Read before the meta entry is removed, since the expected set of hidden leagues is built
    // from it later.
    const QString league = s->meta.value(match).league;
    if (withoutMeta) {
        s->meta.remove(match);
        s->touchView();
    }
    // The entry for unfollowing is offered only for a followed match, so the match has to be
    // followed before the menu opens.
    if (choice == QStringLiteral("取消关注"))
        s->favourites.insert(match);
    const int column = g.firstBookColumn();
    QMenu* menu = g.menuAt(g.at(row, column));
    QVERIFY(menu);
    QAction* action = entry(menu, choice);
    QVERIFY(action);
    if (withoutMeta)
        QCOMPARE(action->text(), QStringLiteral("隐藏联赛："));
    const QSet<QString> leaguesBefore = s->hiddenLeagues;
    // Taken after the setup above, which may have called touchView itself, so the difference
    // measured below comes from the chosen action alone.
    const qint64 before = s->viewRevision;
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    action->trigger();

    // Every choice except the odds history is expected to raise viewRevision by exactly one. That
    // includes copying the name and hiding a league that is not known.
    const bool viewChange = choice != QStringLiteral("赔率走势图");
    QCOMPARE(s->viewRevision, before + (viewChange ? 1 : 0));
    // A view change refreshes the grid at once.
    if (viewChange)
        QCOMPARE(s->rowKeyRevision, s->rowRevisionKey());
    // For the unfollow row the match was inserted above, so its absence here shows that the action
    // removed it.
    QCOMPARE(s->favourites.contains(match), choice == QStringLiteral("关注本场"));
    QCOMPARE(s->hiddenMatches.contains(match), choice == QStringLiteral("隐藏本场"));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             choice == QStringLiteral("复制比赛名") ? match : QStringLiteral("before"));
    // Without meta there is no league name to hide, and the set must not gain an empty entry.
    if (choice == QStringLiteral("隐藏联赛"))
        QCOMPARE(s->hiddenLeagues, withoutMeta ? leaguesBefore : leaguesBefore + QSet<QString>{league});
    else
        QCOMPARE(s->hiddenLeagues, leaguesBefore);
    QCOMPARE(g.dialogs().size(), viewChange ? 0 : 1);
    if (!viewChange) {
        QCOMPARE(g.dialogs().first()->book, g.model->bookAt(column));
        QCOMPARE(g.dialogs().first()->market, g.model->marketKeyAt(row));
    }
}

void TestGridInteractions::teamHistoryFromMenu_data()
{
    QTest::addColumn<bool>("away");
    QTest::newRow("home team") << false;
    QTest::newRow("away team") << true;
}

void TestGridInteractions::teamHistoryFromMenu()
{
    QFETCH(bool, away);
    Grid& g = *m_grid;
    const int row = 0;
    const QString match = g.model->matchAt(row);
    const QString team = away ? awayTeam(match) : homeTeam(match);
    const qint64 before = g.store->viewRevision;
    // The same entry is chosen twice to show that a second dialog opens and the first is not
    // reused.
    for (int i = 0; i < 2; ++i) {
        QMenu* menu = g.menuAt(g.at(row, 3));
        QVERIFY(menu);
        // Passing both values to one arg call fills the two places in a single pass, so a percent
        // sign in a team name cannot be taken for a place marker.
        QAction* action = entry(menu, QStringLiteral("历史赛程：%1（%2）").arg(team, away ? "客队" : "主队"));
        QVERIFY(action);
        action->trigger();
    }
    // Each choice opens a dialog of its own; the view is left as it was.
    const QList<TeamHistoryDialog*> opened = g.window->findChildren<TeamHistoryDialog*>();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(g.store->viewRevision, before);
    QVERIFY(g.dialogs().isEmpty());
    TeamHistoryDialog* d = opened.first();
    QCOMPARE(d->matchKey, match);
    QCOMPARE(d->side, away ? QStringLiteral("a") : QStringLiteral("h"));
    QCOMPARE(d->teamName, team);
    QCOMPARE(d->league, g.store->meta.value(match).league);
    QVERIFY(d->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(d->isVisible() && !d->isModal());

    // The team's games come from the local server.
    QTRY_VERIFY_WITH_TIMEOUT(!d->games.isEmpty() && !d->techs.isEmpty(), 10000);
    QVERIFY(d->table->rowCount() > 0);
    // The team may have played either side in a past game. When hid equals the dialog's teamId it
    // was at home, so its name has to be in home, and otherwise in away.
    for (const TeamGame& game : d->games)
        QCOMPARE(game.hid == d->teamId ? game.home : game.away, team);
    // close() only schedules the deletion, so the count drops from 2 to 1 once the event loop has
    // run, and the next check has to wait for it.
    d->close();
    QTRY_COMPARE(g.window->findChildren<TeamHistoryDialog*>().size(), 1);
}

void TestGridInteractions::hoverCard()
{
    Grid& g = *m_grid;
    const int row = g.rowOf(kOddId);
    const QPoint league = g.at(row, 1);

    QTest::mouseMove(g.viewport(), league);
    QVERIFY(!g.cardShown()); // only after the pointer rests
    QTRY_VERIFY(g.cardShown());
    QCOMPARE(g.popup()->matchId, kOddId);
    QCOMPARE(g.popup()->parentWidget(), g.window.get());
    // Beside the league cell.
    const QRect cell(g.viewport()->mapToGlobal(g.view->visualRect(g.model->index(row, 1)).topLeft()),
                     g.view->visualRect(g.model->index(row, 1)).size());
    // Either side of the cell is accepted, since the room on the screen decides where the card
    // fits. Both rectangles are in global coordinates.
    QVERIFY(g.popup()->x() >= cell.right() || g.popup()->geometry().right() <= cell.left());
    // The card must not take activation away from the window while the user is only pointing.
    QCOMPARE(QApplication::activeWindow(), g.window.get());

    // Anywhere but a live league cell hides it at once.
    QTest::mouseMove(g.viewport(), g.at(row, 3));
    QVERIFY(!g.cardShown());
    QTest::mouseMove(g.viewport(), league + QPoint(1, 0));
    QTRY_VERIFY(g.cardShown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(g.viewport(), &leave);
    QVERIFY(!g.cardShown());

    // Without a live state, or off the live tab, no card.
    g.store->liveStates.remove(kOddId);
    QTest::mouseMove(g.viewport(), league + QPoint(2, 0));
    // Absence can only be checked after some time. Looking at once would find no card even if one
    // were still due after the hover delay.
    QTest::qWait(300);
    QVERIFY(!g.cardShown());
}

void TestGridInteractions::jumpToMatch()
{
    Grid& g = *m_grid;
    // The last row may be a continuation row of its match, so rowOf turns it into the block's
    // first row, which is the one a jump selects.
    const QString target = g.model->matchAt(g.model->rowCount() - 1);
    const int row = g.rowOf(target);
    g.window->jumpToMatch(target, QStringLiteral("ah"), QString());
    QCOMPARE(g.view->selectionModel()->selectedRows().value(0).row(), row);

    // A match the view hides: nothing moves.
    const QString other = g.model->matchAt(0);
    g.store->hiddenMatches.insert(other);
    g.store->touchView();
    // The hidden match disappears only once the model is rebuilt, so the selection to compare with
    // is read after this.
    QVERIFY(g.settle());
    QCOMPARE(g.rowOf(other), -1);
    const int selected = g.view->selectionModel()->selectedRows().value(0).row();
    const QString tab = g.store->tab;
    g.window->jumpToMatch(other, QString(), QString());
    QCOMPARE(g.view->selectionModel()->selectedRows().value(0).row(), selected);
    QCOMPARE(g.store->tab, tab);
}

void TestGridInteractions::copyWithoutMainWindow()
{
    // The Grid's window still exists at this point, but this widget is not inside it, so the copy
    // has no status bar of its own to report to.
    QWidget lone;
    lone.resize(200, 100);
    lone.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lone));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Empty text must neither replace the clipboard nor show a message.
    copyToClipboard(QString(), &lone);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(!QToolTip::isVisible());

    // A tool tip instead of a status bar, markup shown as written.
    copyToClipboard(QStringLiteral("<b>Alder</b>"), &lone, lone.mapToGlobal(QPoint(20, 20)));
    // The clipboard gets the raw text, whereas the tool tip shows it escaped, with each < as &lt;,
    // so that it is not rendered as bold.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<b>Alder</b>"));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains(QStringLiteral("已复制：&lt;b&gt;Alder&lt;/b&gt;")));
}

void TestGridInteractions::historyFollowsTheFeed()
{
    Grid& g = *m_grid;
    OddsControl control(m_server.baseUrl());
    // Keeps the prices of the handicap quotes by key, to find out afterwards which of them the
    // stream changed.
    QHash<QString, QList<double>> before;
    for (auto it = g.store->quotes.cbegin(); it != g.store->quotes.cend(); ++it) {
        if (it.value().market == QStringLiteral("ah"))
            before.insert(it.key(), pricesOf(it.value().prices));
    }
    control.post(QStringLiteral("/_control/stream"), {{QStringLiteral("rate"), 2000}});
    QTest::qWait(600);
    // Pausing comes before the sequence number is used, because a running stream would go past it
    // and the store's lastSeq might never be seen equal to it.
    const QJsonObject paused = control.post(QStringLiteral("/_control/stream"), {{QStringLiteral("paused"), true}});
    const auto seq = quint64(paused.value(QStringLiteral("seq")).toDouble());
    // The rate goes to 0 in the same request that lifts the pause, so the stream resumes without
    // sending further changes.
    control.post(QStringLiteral("/_control/stream"), {{QStringLiteral("rate"), 0}, {QStringLiteral("paused"), false}});
    QVERIFY(seq > 0);
    // Waits until the store has taken in everything sent up to the pause. Comparing earlier could
    // set a newer history against an older quote.
    QTRY_COMPARE_WITH_TIMEOUT(g.store->lastSeq, seq, 10000);

    // A quote the stream moved: its history ends where the store is now.
    Quote moved;
    // Stops at the first quote whose prices differ. Quotes without prices now are passed over, as
    // they have no current value to compare with.
    for (auto it = before.cbegin(); it != before.cend() && moved.match.isEmpty(); ++it) {
        const Quote now = g.store->quotes.value(it.key());
        if (!now.prices.isEmpty() && pricesOf(now.prices) != it.value())
            moved = now;
    }
    QVERIFY(!moved.match.isEmpty());
    // Opened directly and not by a click, because the moved quote may belong to a match that the
    // live tab does not show.
    g.window->openHistory(moved.match, moved.book, moved.market);
    QCOMPARE(g.dialogs().size(), 1);
    HistoryDialog* d = g.dialogs().first();
    QTRY_VERIFY_WITH_TIMEOUT(d->statusLabel->text().startsWith(QStringLiteral("共 ")), 10000);
    const HistPoint* newest = nullptr;
    for (const HistPoint& p : d->points) {
        if (p.b == moved.book)
            newest = &p;
    }
    QVERIFY(newest);
    QCOMPARE(newest->p, pricesOf(moved.prices));
    QCOMPARE(newest->l, moved.line);
}

QTEST_MAIN(TestGridInteractions)
#include "tst_gridinteractions.moc"
