/*
 * Checks how the wiring ties a login session to a research engine, using a local odds server.
 * attach() makes the engine on a folder and asks the server for the folder's key, detach() drops
 * the engine, and the fetcher set on the engine asks for match results. What the wiring tells the
 * user goes into the list "shown", which the tests compare by text and duration. Rules forced on
 * the server must be set before the call that sends the request, and waits afterwards show that
 * late replies change nothing.
 */
#include "market/marketstore.h"
#include "net/session.h"
#include "research/researcher.h"
#include "sim/simengine.h"
#include "ui/main/researchwiring.h"

#include "support/loggedinsession.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("rhea");
const QString kPass = QStringLiteral("rhea-pass-7");
// The message of a successful unlock, and the signal the tests wait for before they look at the
// engine.
const QString kReady = QStringLiteral("智能研究已就绪（本地数据已解锁）");

// One message from the wiring: its text and how long it should stay, in milliseconds.
struct Shown
{
    QString text;
    int ms = 0;
};

} // namespace

class TestResearchWiring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void keyUnlocksTheFolder();
    void keyFailures_data();
    void keyFailures();
    void newLoginMakesANewEngine();
    void keyReplyAfterLogout();
    void results_data();
    void results();
    void resultsWithoutSession();

private:
    // Empty when the login fails, which init() checks before a test may run.
    std::unique_ptr<Session> loggedIn();
    // A wiring over this test's session (null when `session` is false).
    std::unique_ptr<ResearchWiring> wiring(bool session = true);
    bool waitForText(const QString& text, int ms = 10000);

    // The server, its control and the market store serve the whole run. The folder, engine and
    // session are renewed for each test.
    OddsServer server;
    std::unique_ptr<OddsControl> control;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Session> session;
    MarketStore store;
    std::unique_ptr<sim::SimEngine> engine;
    // Messages in order of arrival. Tests that wait for the same text twice must clear it in
    // between.
    QList<Shown> shown;
};

void TestResearchWiring::initTestCase()
{
    // Test mode and the two names decide which settings are opened, so they must be set before
    // clear(), which would otherwise wipe a different store.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_researchwiring"));
    QSettings().clear();
    // The account is passed as user and password joined by a colon, the same pair loggedIn() uses
    // later.
    QVERIFY2(server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass}),
             qPrintable(server.errorText()));
    control = std::make_unique<OddsControl>(server.baseUrl());
}

void TestResearchWiring::init()
{
    // Comes before the login and the test body, whose checks expect exact numbers of requests.
    QVERIFY(control->reset());
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    engine = std::make_unique<sim::SimEngine>(&store, dir->path());
    session = loggedIn();
    QVERIFY(session);
    // Last, so that a test starts from an empty list.
    shown.clear();
}

void TestResearchWiring::cleanup()
{
    // A test's wiring is a local and already gone here. The engine goes before the folder whose
    // path it was given.
    session.reset();
    engine.reset();
    dir.reset();
}

std::unique_ptr<Session> TestResearchWiring::loggedIn()
{
    return test::loggedInSession(server.baseUrl(), kUser, kPass);
}

// The getter reads the member at each call instead of holding a pointer, so a test can replace the
// session and the same wiring finds the new one.
std::unique_ptr<ResearchWiring> TestResearchWiring::wiring(bool withSession)
{
    ResearchWiring::SessionGetter getter;
    if (withSession)
        getter = [this] { return session.get(); };
    else
        getter = [] { return static_cast<Session*>(nullptr); };
    return std::make_unique<ResearchWiring>(getter, [this](const QString& text, int ms) { shown << Shown {text, ms}; });
}

// Looks through the whole list, not just the last entry, and runs the event loop until the text is
// there or the time is up. An older message with the same text ends the wait at once.
bool TestResearchWiring::waitForText(const QString& text, int ms)
{
    return QTest::qWaitFor(
        [&] { return std::any_of(shown.cbegin(), shown.cend(), [&](const Shown& s) { return s.text == text; }); },
        ms);
}

void TestResearchWiring::keyUnlocksTheFolder()
{
    auto w = wiring();
    const QString folder = dir->filePath("ai");
    w->attach(engine.get(), &store, folder);
    research::Researcher* r = w->researcher();
    QVERIFY(r);
    QVERIFY(waitForText(kReady));
    QCOMPARE(shown.last().ms, 9000);
    QVERIFY(r->status().value("keyOk").toBool());
    // The unlock leaves a keyring in the folder, which later engines on this folder find there.
    QVERIFY(QFile::exists(folder + "/keyring.json"));

    // Attaching again while the engine lives changes nothing.
    w->attach(engine.get(), &store, folder);
    // The same pointer and a single key request show that the second call returned early and did
    // not rebuild the engine.
    QCOMPARE(w->researcher(), r);
    QCOMPARE(control->requestsTo("/api/vault/key").size(), 1);

    // Called directly on the engine to show that its folder change is passed on as a message. The
    // path is just text here.
    r->onDirChanged("/elsewhere/ai");
    QCOMPARE(shown.last().text, QStringLiteral("智能研究数据已切换到新数据位置：/elsewhere/ai"));
    QCOMPARE(shown.last().ms, 10000);
}

// Each row gives a server reply, the message expected for it and its duration. The request path is
// the same for all rows and is added in keyFailures().
void TestResearchWiring::keyFailures_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");

    // The server's own error text ends up inside the brackets of the message.
    QTest::newRow("server error") << QJsonObject {{"status", 503}, {"json", QJsonObject {{"error", "维护中"}}}}
                                  << QStringLiteral("智能研究：拿不到本机数据密钥（维护中），继续离线积累") << 8000;
    // Status 200 does not help if the body cannot be parsed: the message then names the kind of
    // error in place of a server text.
    QTest::newRow("not json") << QJsonObject {{"status", 200}, {"body", "<html>"}}
                              << QStringLiteral("智能研究：拿不到本机数据密钥（FormatException），继续离线积累")
                              << 8000;
    // Valid JSON with a key that is not accepted counts as having no key, with its own wording and
    // 9000 ms instead of 8000.
    QTest::newRow("no usable key")
        << QJsonObject {{"status", 200}, {"json", QJsonObject {{"key", "short"}, {"login", kUser}}}}
        << QStringLiteral("智能研究：暂时拿不到本机数据的密钥（要联网登录）。") << 9000;
}

void TestResearchWiring::keyFailures()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QString, text);
    QFETCH(int, ms);
    rule.insert("path", "/api/vault/key");
    // Must be in place before attach(), which sends the key request itself.
    QVERIFY(control->force(rule));
    auto w = wiring();
    w->attach(engine.get(), &store, dir->filePath("ai"));
    // On a timeout the last message is printed, which tells a wrong text from no message at all.
    QVERIFY2(waitForText(text), qPrintable(shown.isEmpty() ? QString("nothing shown") : shown.last().text));
    QCOMPARE(shown.last().ms, ms);
    // One failure gives one message, with no second notice on top.
    QCOMPARE(shown.size(), 1);
    QVERIFY(!w->researcher()->status().value("keyOk").toBool());
}

void TestResearchWiring::newLoginMakesANewEngine()
{
    auto w = wiring();
    const QString folder = dir->filePath("ai");
    w->attach(engine.get(), &store, folder);
    QVERIFY(waitForText(kReady));

    // Drops the engine but keeps the wiring, which can be attached again.
    w->detach();
    QVERIFY(!w->researcher());
    w->tick(1'741'060'800'000); // no engine: nothing to do
    // The first login left the same ready text in the list, and the second wait would end on it
    // without a new unlock.
    shown.clear();

    // The next login unlocks a new engine on the same folder with the same key.
    session = loggedIn();
    QVERIFY(session);
    w->attach(engine.get(), &store, folder);
    QVERIFY(w->researcher());
    QVERIFY(waitForText(kReady));
    QVERIFY(w->researcher()->status().value("keyOk").toBool());
    // No lock error: the first engine no longer holds the folder when the second one opens it.
    QVERIFY(w->researcher()->status().value("lockErr").toString().isEmpty());
    // One request per engine, so the key is fetched again and not kept by the wiring.
    QCOMPARE(control->requestsTo("/api/vault/key").size(), 2);
}

void TestResearchWiring::keyReplyAfterLogout()
{
    // The delay applies to one request, that of the first engine. The second engine's request is
    // answered without it and overtakes the first.
    QVERIFY(control->force({{"path", "/api/vault/key"}, {"delayMs", 400}, {"count", 1}}));
    auto w = wiring();
    const QString folder = dir->filePath("ai");
    w->attach(engine.get(), &store, folder);
    w->detach();
    // The late reply of the first login's engine reaches nothing; the new
    // engine gets its own.
    w->attach(engine.get(), &store, folder);
    QVERIFY(waitForText(kReady));
    // Twice the 400 ms delay, so the late reply has arrived by the time the messages are counted.
    QTest::qWait(800);
    QCOMPARE(shown.size(), 1);

    // A reply for a wiring that is gone.
    QVERIFY(control->force({{"path", "/api/vault/key"}, {"delayMs", 300}, {"count", 1}}));
    // attach() does nothing while an engine lives, so the old one has to go before a new request
    // can be sent.
    w->detach();
    w->attach(engine.get(), &store, folder);
    w.reset();
    // Outlasts the 300 ms delay. The count stays at the one message from before, so the reply for
    // the destroyed wiring said nothing.
    QTest::qWait(600);
    QCOMPARE(shown.size(), 1);
}

void TestResearchWiring::results_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("waitMs");

    const QJsonObject results {{"results", QJsonObject {{"03-04-a-b", QJsonObject {{"s", -1}, {"h", 2}, {"a", 0}}}}}};
    QTest::newRow("reply") << QJsonObject {{"status", 200}, {"json", results}} << true << 10000;
    QTest::newRow("server error") << QJsonObject {{"status", 500}, {"json", QJsonObject {{"error", "x"}}}} << false << 10000;
    // The reply is good but comes after 1500 ms, while the wiring waits 300 ms, so the caller gets
    // the empty answer.
    QTest::newRow("later than the wait") << QJsonObject {{"status", 200}, {"json", results}, {"delayMs", 1500}}
                                         << false << 300;
}

void TestResearchWiring::results()
{
    QFETCH(QJsonObject, rule);
    QFETCH(bool, answered);
    QFETCH(int, waitMs);
    rule.insert("path", "/api/settle");
    QVERIFY(control->force(rule));
    auto w = wiring();
    // Set before the fetcher is called, since the wait belongs to that request.
    w->settleWaitMs = waitMs;
    w->attach(engine.get(), &store, dir->filePath("ai"));
    QVERIFY(w->researcher()->settleFetcher);

    const QJsonArray items {QJsonObject {{"m", "03-04-a-b"}, {"kick", 1741050000}}};
    QList<QJsonObject> replies;
    w->researcher()->settleFetcher(items, [&](const QJsonObject& o) { replies << o; });
    // A failure must also produce an answer, so this ends for all three rows.
    QVERIFY(QTest::qWaitFor([&] { return !replies.isEmpty(); }, 10000));
    // Neither a late reply nor the wait's end may be a second answer.
    QVERIFY(QTest::qWaitFor([&] { return control->requestsTo("/api/settle").size() == 1; }, 5000));
    // In the late row the answer falls due at about 300 ms and the reply at 1500 ms. A further
    // 1800 ms covers that reply, which must not call back again.
    QTest::qWait(answered ? 300 : 1800);
    QCOMPARE(replies.size(), 1);
    // An empty object is how the fetcher reports failure, so the caller needs no separate error
    // path.
    QCOMPARE(replies[0].isEmpty(), !answered);
    if (answered)
        QCOMPARE(replies[0], rule.value("json").toObject());

    const QJsonArray sent = control->requestsTo("/api/settle");
    QCOMPARE(sent.size(), 1);
    // The server logs the body as a string, so it is parsed again and compared as JSON, where the
    // order of keys does not matter.
    const QJsonObject body = QJsonDocument::fromJson(sent[0].toObject().value("body").toString().toUtf8()).object();
    QCOMPARE(body, (QJsonObject {{"items", items}, {"resolve", true}}));
}

void TestResearchWiring::resultsWithoutSession()
{
    // The getter returns null here, yet attach() still makes an engine with a fetcher.
    auto w = wiring(false);
    w->attach(engine.get(), &store, dir->filePath("ai"));
    QList<QJsonObject> replies;
    w->researcher()->settleFetcher({}, [&](const QJsonObject& o) { replies << o; });
    // Checked without running the event loop: with no session the callback is called before the
    // fetcher returns.
    QCOMPARE(replies.size(), 1);
    QVERIFY(replies[0].isEmpty());
    QTest::qWait(200);
    QVERIFY(shown.isEmpty()); // no session: no key request and nothing to say
    QVERIFY(control->requestsTo("/api/vault/key").isEmpty());
    QVERIFY(control->requestsTo("/api/settle").isEmpty());
}

QTEST_MAIN(TestResearchWiring)
#include "tst_researchwiring.moc"
