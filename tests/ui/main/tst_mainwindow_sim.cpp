/*
 * Tests the betting simulation as the main window runs it: loading bets at login, settling them
 * with the server, saving on every thirtieth pass and at exit, and ignoring replies that arrive
 * after a logout. Before each test init() writes one pending bet to bets.json and gives the server
 * the result of its match, so a login alone is enough to settle it. The tests then compare three
 * places: the engine's bets in memory, the file on disk and the server's log of requests. The
 * engine is created at the first login and kept across a logout, so a pointer to it stays good for
 * as long as the window lives.
 */
#include "ui/main/mainwindow.h"

#include "market/datafiles.h"
#include "net/appcontroller.h"
#include "net/credentialstore.h"
#include "sim/simengine.h"
#include "support/loggedinsession.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");
const QString kMatch = QStringLiteral("05-01 Alder v Rovers");
// Used in the bet and in the result given to the server, and expected back in the settle request,
// so all three agree.
constexpr qint64 kKick = 1714550400;

// Builds a bet that the posted result settles as won. It is returned as JSON because init() writes
// it to disk, while other tests turn it back into a record and append it to the running engine.
QJsonObject pendingBet(qint64 id)
{
    sim::BetRecord b;
    b.id = id;
    b.plan = QStringLiteral("A");
    b.m = kMatch;
    b.mk = QStringLiteral("ah");
    b.sk = QStringLiteral("home");
    b.line = -0.5;
    b.price = 1.9;
    b.stake = 100;
    b.ts = QDateTime::currentMSecsSinceEpoch();
    b.kick = kKick;
    return b.toJson();
}

// Reads the file anew on each call. A file that cannot be opened gives an empty array, so the size
// checks see 0 bets.
QJsonArray betsOnDisk()
{
    QFile f(dataDir() + QStringLiteral("/bets.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

// An index past the end gives an empty string and not a crash, as QJsonArray::at() then returns an
// undefined value.
QString statusOnDisk(int i)
{
    return betsOnDisk().at(i)[QLatin1String("status")].toString();
}

} // namespace

class TestMainWindowSim : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void loginLoadsAndSettles();
    void everyThirtiethTickSaves();
    void logoutDropsLateReplies();
    void exitSavesWhatTheLastSecondsChanged();

private:
    bool logIn();
    sim::SimEngine* loadedEngine();

    QTemporaryDir m_data;
    OddsServer m_server;
    std::unique_ptr<OddsControl> m_control;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowSim::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_mainwindow_sim"));
    qputenv("LUMO_CREDS_DISABLE", "1");
    QVERIFY(m_data.isValid());
    QVERIFY(m_server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass, QStringLiteral("--matches"),
                            QStringLiteral("3"), QStringLiteral("--books"), QStringLiteral("2")}));
    m_control = std::make_unique<OddsControl>(m_server.baseUrl());
}

void TestMainWindowSim::init()
{
    QSettings().clear();
    static int run = 0;
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.filePath(QStringLiteral("data%1").arg(++run))));
    QVERIFY(QDir().mkpath(dataDir()));
    // The engine loads this file at login, so it has to be complete and closed before a test logs
    // in.
    QFile bets(dataDir() + QStringLiteral("/bets.json"));
    QVERIFY(bets.open(QIODevice::WriteOnly));
    bets.write(QJsonDocument(QJsonArray{pendingBet(1)}).toJson());
    bets.close();
    // The server is shared by all the tests; without the reset the exact request counts would
    // include calls from earlier ones.
    QVERIFY(m_control->reset());
    // The bet is on the home side at -0.5. A score of 2 to 0 leaves 2 - 0.5 = 1.5 against 0, so it
    // wins, which loginLoadsAndSettles() expects as 赢.
    const QJsonObject result{{"kick", double(kKick)}, {"s", -1}, {"h", 2}, {"a", 0}};
    m_control->post(QStringLiteral("/_control/settle"),
                    QJsonObject{{"reset", true}, {"results", QJsonObject{{kMatch, result}}}});
    m_controller = std::make_unique<AppController>();
    m_controller->servers = {m_server.baseUrl()};
    m_window = std::make_unique<MainWindow>(m_controller.get());
}

void TestMainWindowSim::cleanup()
{
    m_window.reset();
    m_controller.reset();
}

bool TestMainWindowSim::logIn()
{
    return test::logInThrough(*m_controller, kUser, kPass);
}

// Call it after logIn(): without an engine it returns null at once. It waits for loading to end,
// since the bets cannot be relied on before that.
sim::SimEngine* TestMainWindowSim::loadedEngine()
{
    sim::SimEngine* e = m_window->simEngine();
    if (!e || !QTest::qWaitFor([e] { return !e->loadRunning(); }, 15000))
        return nullptr;
    return e;
}

void TestMainWindowSim::loginLoadsAndSettles()
{
    QVERIFY(!m_window->simEngine());
    QStringList shown;
    // Collects every message from before the login on, because a later one may have replaced the
    // settlement text by the time the test looks.
    connect(m_window->statusBar(), &QStatusBar::messageChanged, this, [&shown](const QString& t) { shown << t; });
    QVERIFY(logIn());
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    QVERIFY(e->active);
    QCOMPARE(e->bets.size(), 1);
    auto* timer = m_window->findChild<QTimer*>(QStringLiteral("simTimer"));
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 1000);

    QTRY_COMPARE_WITH_TIMEOUT(e->bets.at(0).status, QStringLiteral("settled"), 10000);
    QCOMPARE(e->bets.at(0).result, QStringLiteral("赢"));
    QVERIFY(shown.contains(QStringLiteral("策略结算：1 张已结")));
    // The status line does not push the message away; the research engine's
    // own message, at about the same time, may follow it.
    QTest::qWait(700);
    const QString now = m_window->statusBar()->currentMessage();
    QVERIFY2(now == QStringLiteral("策略结算：1 张已结") || now == QStringLiteral("智能研究已就绪（本地数据已解锁）"),
             qPrintable(now));

    const QJsonArray settle = m_control->requestsTo(QStringLiteral("/api/settle"));
    QCOMPARE(settle.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(settle.at(0)[QLatin1String("body")].toString().toUtf8()).object();
    // The whole array is compared, so a second item or an extra field in the one item would fail
    // as well.
    QCOMPARE(body.value("items").toArray(), (QJsonArray{QJsonObject{{"m", kMatch}, {"kick", double(kKick)}}}));
    QTRY_COMPARE_WITH_TIMEOUT(m_control->requestsTo(QStringLiteral("/api/jc/marks")).size(), 1, 10000);

    // A later login reuses the engine and asks for no second marks chain.
    m_controller->logout(QString());
    QVERIFY(logIn());
    QCOMPARE(m_window->simEngine(), e);
    QVERIFY(e->active);
    // A request that should not come cannot be polled for, so the test leaves it some time to show
    // up and then counts.
    QTest::qWait(300);
    QCOMPARE(m_control->requestsTo(QStringLiteral("/api/jc/marks")).size(), 1);
}

void TestMainWindowSim::everyThirtiethTickSaves()
{
    QVERIFY(logIn());
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    // With the timer stopped, the simTick() calls below are the only passes, and they can be
    // counted.
    m_window->findChild<QTimer*>(QStringLiteral("simTimer"))->stop();
    QTRY_COMPARE_WITH_TIMEOUT(e->bets.at(0).status, QStringLiteral("settled"), 10000);
    // A save still running from the settlement would be mistaken for the one the loop below looks
    // for.
    QVERIFY(QTest::qWaitFor([e] { return !e->saveRunning(); }, 10000));

    // Find where the count of passes stands: the first save it makes.
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    int calls = 0;
    // The timer has already made an unknown number of passes. If 12 have been counted, the 18th
    // call here saves; 30 calls are enough from any starting point. Moving now on by 1000 stands
    // for one second without waiting for it.
    while (!e->saveRunning() && calls < 30) {
        m_window->simTick(now += 1000);
        ++calls;
    }
    QVERIFY(e->saveRunning());
    QVERIFY(QTest::qWaitFor([e] { return !e->saveRunning(); }, 10000));
    QCOMPARE(statusOnDisk(0), QStringLiteral("settled"));

    // Appended in memory only, so the file shows whether a save has taken place since.
    e->bets.append(sim::BetRecord::fromJson(pendingBet(2)));
    // Passes 1 to 29 after the last save must not start another; the call after the loop is the
    // 30th.
    for (int i = 1; i < 30; ++i) {
        m_window->simTick(now += 1000);
        QVERIFY2(!e->saveRunning(), qPrintable(QString::number(i)));
    }
    QCOMPARE(betsOnDisk().size(), 1);
    m_window->simTick(now += 1000);
    // If that pass started no save, this wait ends at once and the size check below still finds 1
    // bet and fails.
    QVERIFY(QTest::qWaitFor([e] { return !e->saveRunning(); }, 10000));
    QCOMPARE(betsOnDisk().size(), 2);
}

void TestMainWindowSim::logoutDropsLateReplies()
{
    // Holds back one settle reply by 1.5 seconds. The count of 1 leaves the request of the second
    // login undelayed.
    QVERIFY(m_control->force(QJsonObject{{"path", "/api/settle"}, {"delayMs", 1500}, {"count", 1}}));
    QVERIFY(logIn());
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    // The logout must fall between request and reply, so the test goes on as soon as the server
    // has logged the request.
    QTRY_COMPARE_WITH_TIMEOUT(m_control->requestsTo(QStringLiteral("/api/settle")).size(), 1, 10000);
    m_controller->logout(QString());
    QVERIFY(!m_window->findChild<QTimer*>(QStringLiteral("simTimer"))->isActive());
    QVERIFY(!e->active);
    // Waits 2.5 seconds, longer than the 1.5 of the delay, so the late reply has had its chance to
    // change the bet.
    QTest::qWait(2500);
    QCOMPARE(e->bets.at(0).status, QStringLiteral("pending"));
    QVERIFY(QTest::qWaitFor([e] { return !e->saveRunning(); }, 10000));
    QCOMPARE(statusOnDisk(0), QStringLiteral("pending"));

    // The next login asks again and settles.
    QVERIFY(logIn());
    QTRY_COMPARE_WITH_TIMEOUT(e->bets.at(0).status, QStringLiteral("settled"), 10000);
}

void TestMainWindowSim::exitSavesWhatTheLastSecondsChanged()
{
    QVERIFY(logIn());
    sim::SimEngine* e = loadedEngine();
    QVERIFY(e);
    QTRY_COMPARE_WITH_TIMEOUT(e->bets.at(0).status, QStringLiteral("settled"), 10000);
    // Nothing returns to the event loop between this line and the reset, so no timer pass can save
    // the second bet first.
    e->bets.append(sim::BetRecord::fromJson(pendingBet(2)));
    // Closing the window without a logout.
    m_window.reset();
    // Read without any wait: the save at exit has to be finished when the window's destructor
    // returns, unlike the saves of the passes, which run on in the background.
    const QJsonArray bets = betsOnDisk();
    QCOMPARE(bets.size(), 2);
    QCOMPARE(bets.at(0)[QLatin1String("status")].toString(), QStringLiteral("settled"));
    QVERIFY(QFile::exists(dataDir() + QStringLiteral("/online.txt")));
}

QTEST_MAIN(TestMainWindowSim)
#include "tst_mainwindow_sim.moc"
