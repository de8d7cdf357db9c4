/*
 * Follows the research engine through the main window: a login creates and unlocks it, a logout
 * removes it, and destroying the window writes the samples it still holds. The tests log in
 * against a local odds server and read the engine's state through status(). Since init() gives
 * each test its own data directory, a file found there comes from that test alone. Anything the
 * engine should find at its start has to be on disk before logIn().
 */
#include "ui/main/mainwindow.h"

#include "market/datafiles.h"
#include "market/marketstore.h"
#include "net/appcontroller.h"
#include "research/researcher.h"
#include "sim/simengine.h"
#include "support/loggedinsession.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("iris");
const QString kPass = QStringLiteral("iris-pass-3");

// Worked out on each call and not kept in a constant, because init() changes LUMO_TEST_DATA_DIR
// before every test.
QString researchDir()
{
    return dataDir() + QStringLiteral("/ai");
}

// Both flags are needed, as the key can be accepted while data is still loading. A null engine
// counts as locked, so this can be polled before a login has made one.
bool unlocked(const research::Researcher* r)
{
    return r && r->status().value("keyOk").toBool() && !r->status().value("loading").toBool();
}

} // namespace

class TestMainWindowResearch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void eachLoginHasAnEngineOfItsOwn();
    void samplesTheLiveMarketAndWritesThemAtExit();

private:
    bool logIn();
    research::Researcher* unlockedResearcher();

    // Members are destroyed in reverse order, so the window still goes before the controller it
    // points to, and the server outlives both.
    QTemporaryDir m_data;
    OddsServer m_server;
    std::unique_ptr<OddsControl> m_control;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowResearch::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_mainwindow_research"));
    qputenv("LUMO_CREDS_DISABLE", "1");
    QVERIFY(m_data.isValid());
    QVERIFY(m_server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass, QStringLiteral("--matches"),
                            QStringLiteral("12"), QStringLiteral("--books"), QStringLiteral("2")}));
    m_control = std::make_unique<OddsControl>(m_server.baseUrl());
}

void TestMainWindowResearch::init()
{
    QSettings().clear();
    static int run = 0;
    // The counter gives data1 to the first test and data2 to the second, so no samples or key
    // files carry over.
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.filePath(QStringLiteral("data%1").arg(++run))));
    QVERIFY(QDir().mkpath(researchDir()));
    QVERIFY(m_control->reset());
    m_controller = std::make_unique<AppController>();
    m_controller->servers = {m_server.baseUrl()};
    m_window = std::make_unique<MainWindow>(m_controller.get());
}

void TestMainWindowResearch::cleanup()
{
    m_window.reset();
    m_controller.reset();
}

bool TestMainWindowResearch::logIn()
{
    return test::logInThrough(*m_controller, kUser, kPass);
}

// Asks the window for its engine on every poll, because there may be none yet when the wait
// begins. Returns null after 20 seconds without an unlocked engine.
research::Researcher* TestMainWindowResearch::unlockedResearcher()
{
    if (!QTest::qWaitFor([this] { return unlocked(m_window->researcher()); }, 20000))
        return nullptr;
    return m_window->researcher();
}

void TestMainWindowResearch::eachLoginHasAnEngineOfItsOwn()
{
    QVERIFY(!m_window->researcher());
    QVERIFY(logIn());
    research::Researcher* r = unlockedResearcher();
    QVERIFY(r);
    QCOMPARE(r->dir(), researchDir());
    QVERIFY(QFile::exists(researchDir() + "/keyring.json"));

    // The engine goes away with the logout, so r must not be used from here on.
    m_controller->logout(QString());
    QVERIFY(!m_window->researcher());

    // The next login in the same run unlocks a new engine with the same key.
    QVERIFY(logIn());
    QVERIFY(unlockedResearcher());
    QVERIFY(m_window->researcher()->status().value("lockErr").toString().isEmpty());
    // Each of the two logins fetches the key from the server once; a key kept across the logout
    // would leave the count at 1.
    QCOMPARE(m_control->requestsTo("/api/vault/key").size(), 2);
}

void TestMainWindowResearch::samplesTheLiveMarketAndWritesThemAtExit()
{
    // The engine is created during the login, so its settings are written before that. With
    // consent at 1 it must report itself enabled.
    QFile config(researchDir() + "/config.json");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject {{"consent", 1}, {"books", QJsonArray {"皇冠"}}}).toJson());
    config.close();

    QVERIFY(logIn());
    research::Researcher* r = unlockedResearcher();
    QVERIFY(r);
    QVERIFY(r->isEnabled());
    // The simulation's timer drives the engine: it samples the live market.
    QVERIFY(QTest::qWaitFor([r] { return r->pendingCount() > 0; }, 20000));

    // Closing the program writes what is pending.
    auto sampleFiles = [] { return QDir(researchDir()).entryList({"s-*.lmv"}, QDir::Files).size(); };
    // There are samples pending but no file yet, so a file seen later can only come from the exit.
    QCOMPARE(sampleFiles(), 0);
    m_window.reset();
    // The files are polled for, as the writing may finish after the window's destructor has
    // returned.
    QVERIFY(QTest::qWaitFor([&] { return sampleFiles() > 0; }, 10000));
}

QTEST_MAIN(TestMainWindowResearch)
#include "tst_mainwindow_research.moc"
