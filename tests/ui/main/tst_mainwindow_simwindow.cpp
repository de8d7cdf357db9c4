/*
 * Drives a real MainWindow against a local test odds server and checks what its simulation engine
 * makes visible: the simulation window, pushed notices, status bar messages and settled bets. The
 * server is started once, while init() gives each test an empty data directory, a fresh
 * AppController and a fresh window. A test first calls loadedEngine(), which logs in and waits
 * until the engine has loaded; before that the simulation button is disabled. After that the tests
 * change the engine's lists directly, call simTick() by hand instead of waiting for time to pass,
 * and read results from the widgets or from the server's control interface.
 */
#include "ui/main/mainwindow.h"

#include "market/datafiles.h"
#include "net/appcontroller.h"
#include "radar/notifier.h"
#include "sim/settlementgateway.h"
#include "sim/simengine.h"
#include "support/loggedinsession.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "ui/sim/simpage.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace lumo;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");

// Callers vary the plan and the match, nothing else, so a test can tell its bets apart by these
// two. The id is left at its default.
sim::BetRecord newBet(const QString& plan, const QString& match = QStringLiteral("05-01 Alder v Rovers"))
{
    sim::BetRecord b;
    b.plan = plan;
    b.m = match;
    b.league = QStringLiteral("英超");
    b.mk = QStringLiteral("ah");
    b.book = QStringLiteral("皇冠");
    b.sk = QStringLiteral("home");
    b.line = -0.5;
    b.price = 1.9;
    b.stake = 100;
    b.ts = QDateTime::currentMSecsSinceEpoch();
    return b;
}

} // namespace

class TestMainWindowSimWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void simButtonOpensOneWindow();
    void betsOfNotifyPlansArePushed();
    void engineNoticeReachesTheStatusBar();
    void liveMarketBetsPlacedAndSettled();

private:
    sim::SimEngine* loadedEngine();
    QAbstractButton* simButton() const;
    QJsonArray received() const;

    QTemporaryDir m_data;
    test::OddsServer m_server;
    // Created in initTestCase(), because the base URL is read from the server after it has
    // started.
    std::unique_ptr<test::OddsControl> m_control;
    // Declared before the window, which is given a raw pointer to it: members are destroyed in
    // reverse order, so the window goes first even if cleanup() did not run.
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowSimWindow::initTestCase()
{
    // Test mode and the two names decide where settings and standard paths lie. They have to be
    // set before the first QSettings is made, since init() clears whatever store these names lead
    // to.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_mainwindow_simwindow"));
    qputenv("LUMO_CREDS_DISABLE", "1");
    QVERIFY(m_data.isValid());
    // Enough matches that some are in play and some kick off on a later
    // day at any hour, for the plans of the live login test to meet.
    QVERIFY2(m_server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass, QStringLiteral("--matches"),
                             QStringLiteral("30"), QStringLiteral("--books"), QStringLiteral("2")}),
             qPrintable(m_server.errorText()));
    m_control = std::make_unique<test::OddsControl>(m_server.baseUrl());
}

void TestMainWindowSimWindow::init()
{
    // Settings outlive a test, so what the previous one stored is dropped before a new controller
    // and window can read it.
    QSettings().clear();
    static int run = 0;
    // The counter gives data1, data2 and so on, so files saved by one test do not turn up in the
    // next. The variable is set before dataDir() is called and before the controller exists.
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.filePath(QStringLiteral("data%1").arg(++run))));
    QVERIFY(QDir().mkpath(dataDir()));
    QVERIFY(m_control->reset());
    QVERIFY(!m_control->post(QStringLiteral("/_control/notify"), {}).isEmpty());
    m_controller = std::make_unique<AppController>();
    // Replaces the whole server list before any login, which leaves the test server as the one
    // address to log in to.
    m_controller->servers = {m_server.baseUrl()};
    m_window = std::make_unique<MainWindow>(m_controller.get());
    m_window->show();
}

void TestMainWindowSimWindow::cleanup()
{
    // The window holds a pointer to the controller, so it has to be destroyed first.
    m_window.reset();
    m_controller.reset();
    // The window goes with the main window that owns its engine.
    QVERIFY(!SimPage::instance());
}

// Returns null when the login fails or loading takes over 15 seconds, and callers check for that.
// QVERIFY cannot be used in here, as it returns without a value. Tests may touch the engine's
// lists after this, when no load is running that could replace them.
sim::SimEngine* TestMainWindowSimWindow::loadedEngine()
{
    if (!test::logInThrough(*m_controller, kUser, kPass))
        return nullptr;
    sim::SimEngine* e = m_window->simEngine();
    if (!e || !QTest::qWaitFor([e] { return !e->loadRunning(); }, 15000))
        return nullptr;
    return e;
}

// Finds the button by its visible text, so a changed label makes this return null.
QAbstractButton* TestMainWindowSimWindow::simButton() const
{
    for (QPushButton* b : m_window->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("策略雷达"))
            return b;
    }
    return nullptr;
}

// Asks the server anew on each call, which is what lets a test poll it until a push has arrived. A
// missing field reads as an empty array.
QJsonArray TestMainWindowSimWindow::received() const
{
    return m_control->get(QStringLiteral("/_control/notify")).value(QStringLiteral("received")).toArray();
}

void TestMainWindowSimWindow::simButtonOpensOneWindow()
{
    QAbstractButton* button = simButton();
    QVERIFY(button);
    QVERIFY(!button->isEnabled());
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    QVERIFY(button->isEnabled());
    // Appending to the list goes past addScannedBet(), so nothing tells the page about the bet;
    // the click has to bring it in.
    e->bets.append(newBet(QStringLiteral("A")));
    button->click();
    SimPage* page = m_window->simWindow();
    QVERIFY(page && page->isVisible());
    // With this attribute off, an open simulation window does not keep the application running
    // after the main window is closed.
    QVERIFY(!page->testAttribute(Qt::WA_QuitOnClose));
    QTRY_COMPARE(page->findChild<QTableView*>(QStringLiteral("betsTable"))->model()->rowCount(), 1);

    page->close();
    QVERIFY(!page->isVisible());
    e->bets.append(newBet(QStringLiteral("A")));
    button->click();
    // Closing merely hides the page: the second click shows the same object again, now with the
    // bet that was added while it was hidden.
    QCOMPARE(m_window->simWindow(), page);
    QVERIFY(page->isVisible());
    QTRY_COMPARE(page->findChild<QTableView*>(QStringLiteral("betsTable"))->model()->rowCount(), 2);

    // The 30th tick refreshes the window on screen.
    e->bets.append(newBet(QStringLiteral("A")));
    // Thirty ticks in a row contain one 30th tick wherever the count stands: from 7, for example,
    // they run through 8 to 37.
    for (int i = 0; i < 30; ++i)
        m_window->simTick(QDateTime::currentMSecsSinceEpoch());
    QTRY_COMPARE(page->findChild<QTableView*>(QStringLiteral("betsTable"))->model()->rowCount(), 3);
    QVERIFY(page->findChild<QLabel*>(QStringLiteral("simHeader"))->text().contains(QStringLiteral("模拟单 3 张")));
}

void TestMainWindowSimWindow::betsOfNotifyPlansArePushed()
{
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    plan::Plan quiet;
    quiet.id = QStringLiteral("A");
    plan::Plan loud;
    loud.id = QStringLiteral("B");
    loud.notify = true;
    e->plans = {quiet, loud};
    notify::Notifier* n = m_window->notifier();
    QVERIFY(n);
    // Switch, token and chat are all filled in to make the channel ready; further down, turning
    // off the switch alone is enough to silence it.
    n->cfg.tgOn = true;
    n->cfg.tgToken = QStringLiteral("tok");
    n->cfg.tgChats = QStringLiteral("9");

    // The path a scan's bet takes into the engine.
    e->bets.clear();
    QVERIFY(e->addScannedBet(newBet(QStringLiteral("A")), 1));
    QVERIFY(e->addScannedBet(newBet(QStringLiteral("B")), 1));
    // Plan A's bet went in first, so if it were pushed too, either the count or the title checked
    // below would be wrong.
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), 1, 10000);
    const QJsonObject push = received().at(0).toObject();
    QCOMPARE(push.value(QStringLiteral("title")).toString(), QStringLiteral("模拟出单 方案B"));
    const QString text = push.value(QStringLiteral("text")).toString();
    QVERIFY2(text.contains(QStringLiteral("比赛：05-01 Alder v Rovers")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("联赛：英超")), qPrintable(text));

    // Without a ready channel nothing is sent.
    n->cfg.tgOn = false;
    // Another match, so this is not a repeat of plan B's earlier bet and the engine accepts it.
    QVERIFY(e->addScannedBet(newBet(QStringLiteral("B"), QStringLiteral("05-01 Cedar v Dune")), 1));
    // A push that does not come gives no signal to wait for, so a fixed time passes before the
    // count is compared.
    QTest::qWait(300);
    QCOMPARE(received().size(), 1);
}

void TestMainWindowSimWindow::engineNoticeReachesTheStatusBar()
{
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    e->lastNotice = QStringLiteral("Alder 进球：1 张进球前 1 分钟内出的单已作废");
    // A tick moves the notice to the status bar and empties lastNotice, so the next tick does not
    // show it again.
    m_window->simTick(QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Alder 进球：1 张进球前 1 分钟内出的单已作废"));
    QVERIFY(e->lastNotice.isEmpty());
}

// The window over a real login: plans that the synthetic market meets bet
// on it, and the bets tab shows them pending, then settled once the server
// reports the match over.
void TestMainWindowSimWindow::liveMarketBetsPlacedAndSettled()
{
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    e->bets.clear();
    e->plans.clear();
    // Each plan is appended before the next name is asked for; otherwise both would be given the
    // same free name. The live plan comes first, which the lookup by constFirst() below relies on.
    for (const char* mode : {"live", "pre"}) {
        plan::Plan p;
        p.id = e->nextFreePlanName();
        p.mode = QString::fromLatin1(mode);
        p.enabled = true;
        e->plans.append(p);
    }
    simButton()->click();
    SimPage* page = m_window->simWindow();
    QVERIFY(page && page->isVisible());
    QAbstractItemModel* bets = page->findChild<QTableView*>(QStringLiteral("betsTable"))->model();
    QCOMPARE(bets->rowCount(), 0);

    // Bets of the live plan: their matches have kicked off, so they are
    // asked about; the pre-match plan's may be days ahead.
    const QString livePlan = e->plans.constFirst().id;
    // Returns copies, because the engine may add to or change its list whenever the event loop
    // runs.
    const auto liveBets = [e, &livePlan] {
        QList<sim::BetRecord> out;
        for (const sim::BetRecord& b : std::as_const(e->bets)) {
            if (b.plan == livePlan)
                out.append(b);
        }
        return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!liveBets().isEmpty(), 30000);
    // The window's own refresh, every 30th tick, until its bets are shown.
    const auto refreshTicks = [this, page] {
        // The spy is set up before the ticks. Its wait() counts just the signals that come after
        // the call, so this relies on the page applying its bets later, from the event loop.
        QSignalSpy shown(page, &SimPage::betsApplied);
        for (int i = 0; i < 30; ++i)
            m_window->simTick(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(shown.wait(10000));
    };
    refreshTicks();
    QCOMPARE(bets->rowCount(), e->bets.size());
    // The engine appends and the table shows the list reversed: of 5 bets, index 4 is row 0 and
    // index 0 is row 4. The row is worked out on each call, since a new bet shifts the others
    // down.
    const auto rowOf = [e](qint64 id) { // newest first
        for (qsizetype i = 0; i < e->bets.size(); ++i) {
            if (e->bets.at(i).id == id)
                return int(e->bets.size() - 1 - i);
        }
        return -1;
    };
    const QList<sim::BetRecord> placed = liveBets();
    // Keyed by match, so two bets on one match share a single result.
    QJsonObject results;
    for (const sim::BetRecord& b : placed) {
        const int row = rowOf(b.id);
        QVERIFY(row >= 0);
        const QString match = bets->data(bets->index(row, 4)).toString();
        // The cell shows the match without its date, such as "Alder v Rovers" for "05-01 Alder v
        // Rovers". The check for empty text is needed because endsWith() accepts an empty string.
        QVERIFY2(!match.isEmpty() && b.m.endsWith(match), qPrintable(b.m + QStringLiteral(" / ") + match));
        // A bet may have been settled already, so the pending texts are expected just for those
        // that are not.
        if (b.status == QStringLiteral("pending")) {
            QCOMPARE(bets->data(bets->index(row, 9)).toString(), QStringLiteral("未结算"));
            QCOMPARE(bets->data(bets->index(row, 11)).toString(), QString());
        }
        // The match is over 2:0.
        results.insert(b.m, QJsonObject{{"kick", double(b.kick)}, {"s", -1}, {"h", 2}, {"a", 0}});
    }
    QVERIFY(!m_control->post(QStringLiteral("/_control/settle"), QJsonObject{{"results", results}}).isEmpty());

    // The gateway asks once a minute; here at every check.
    auto* gateway = m_window->findChild<sim::SettlementGateway*>();
    QVERIFY(gateway);
    // Looks for a settled live bet and, finding none, also clears the time of the last request so
    // that the gateway asks again at its next check. While a request is under way that time is
    // left alone. Being polled by qWaitFor(), it repeats this until the result is in.
    const auto settledOne = [&]() -> std::optional<sim::BetRecord> {
        for (const sim::BetRecord& b : liveBets()) {
            if (b.status == QStringLiteral("settled"))
                return b;
        }
        if (!gateway->settleBusy)
            gateway->lastAskMs = 0;
        return std::nullopt;
    };
    QVERIFY(QTest::qWaitFor([&] { return settledOne().has_value(); }, 20000));
    refreshTicks();
    const sim::BetRecord settled = *settledOne();
    const int row = rowOf(settled.id);
    QVERIFY(!settled.result.isEmpty());
    QCOMPARE(bets->data(bets->index(row, 9)).toString(), settled.result);
    QCOMPARE(bets->data(bets->index(row, 10)).toString(), QStringLiteral("2:0"));
    // The table shows the profit with two decimals, so 90 would read "90.00".
    QCOMPARE(bets->data(bets->index(row, 11)).toString(), QString::number(settled.profit, 'f', 2));
    QVERIFY(page->findChild<QLabel*>(QStringLiteral("betsSummary"))->text().contains(QStringLiteral("已结算盈亏")));
}

QTEST_MAIN(TestMainWindowSimWindow)
#include "tst_mainwindow_simwindow.moc"
