/*
 * Drives AppController through login, failover, keep-alive, kicks and logout against a local
 * OddsServer. Each test starts the server, uses OddsControl where it needs to bend answers or end
 * connections, and then compares three views: the signals gathered in Log, the controller's own
 * fields, and the requests and events the server recorded. Timings, settings and remembered
 * passwords are shared by the whole process, so init puts them back before each test and data row.
 * Replies arrive through the event loop, which is why most checks wait with QTRY macros or
 * waitForEvent.
 */
#include "net/appcontroller.h"

#include "market/marketstore.h"
#include "market/options.h"
#include "net/credentialstore.h"
#include "net/feed.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");
const QString kFeed = QStringLiteral("feed");
// Compared word for word with the logout text after the sixth kick in deviceChannelKicks.
const QString kDeviceLimitText =
    QStringLiteral("该账号在其它窗口/设备上有连接（设备上限）。\n请关闭另一个程序或设备，稍后再登录。");

// Builds the rule that OddsControl::force takes to answer a path with a chosen status. Callers add
// "port" to limit it to one address or "count" to limit how often it applies.
QJsonObject statusRule(const QString& path, int status, const QJsonObject& json = {})
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("status"), status}, {QStringLiteral("json"), json}};
}

// A loopback URL on which nothing listens.
QString deadServer()
{
    // Listening without a port number lets the system pick a free one. The port must be read
    // before close, because a closed QTcpServer reports 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The controller's signals in the order they came: "ok:<login>",
// "failed:<text>", "out:<text>".
struct Log
{
    QStringList lines;
    QStringList statuses; // distinct store status texts announced by statusTick

    // The lambdas keep pointers to this Log and to the controller, so the Log must stay at the
    // same address while the controller can still emit. That is why loggedIn takes the caller's
    // Log by reference.
    void watch(AppController& c)
    {
        QObject::connect(&c, &AppController::loginOk, [this](const Me& me) { lines << QStringLiteral("ok:") + me.login; });
        QObject::connect(&c, &AppController::loginFailed, [this](const QString& t) { lines << QStringLiteral("failed:") + t; });
        QObject::connect(&c, &AppController::loggedOut, [this](const QString& t) { lines << QStringLiteral("out:") + t; });
        // A text is added only when it differs from the last one, so repeated ticks add nothing,
        // while a text that comes back later is listed again.
        QObject::connect(&c, &AppController::statusTick, [this, &c] {
            if (statuses.isEmpty() || statuses.last() != c.store->statusText)
                statuses << c.store->statusText;
        });
    }
};

} // namespace

// QtTest calls init and cleanup around every data row as well as every plain test, so each row
// gets a freshly started server and cleared settings.
class TestAppController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void failover_data();
    void failover();
    void savedServerFirst_data();
    void savedServerFirst();
    void namesAndRemember_data();
    void namesAndRemember();
    void secondLogin();
    void accountCheckFails();
    void logoutEndsEverything();
    void keepAlive_data();
    void keepAlive();
    void deviceChannelKicks_data();
    void deviceChannelKicks();
    void anotherClientOnTheDevice();
    void otherKicks_data();
    void otherKicks();
    void tokenKick_data();
    void tokenKick();
    void destroyedControllerStaysSilent();

private:
    // Starts the server with the common options followed by extra, and connects m_control to it.
    // Returns false if the server did not start.
    bool startServer(const QStringList& extra = {});
    // A controller on the local server's two ports, logged in.
    std::unique_ptr<AppController> loggedIn(Log& log);
    // Posts one control operation to the running server and returns its JSON answer. It needs
    // startServer first, since m_control is null between tests.
    QJsonObject control(const QString& op, const QJsonObject& body = {})
    {
        return m_control->post(QStringLiteral("/_control/") + op, body);
    }

    // One object is started and stopped again for each test. m_control is rebuilt with it because
    // it holds that run's base URL.
    OddsServer m_server;
    std::unique_ptr<OddsControl> m_control;
};

void TestAppController::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    // One settings file per process, so that two builds' runs never share one.
    QCoreApplication::setApplicationName(QStringLiteral("tst_appcontroller-%1").arg(QCoreApplication::applicationPid()));
    // Passwords stay in process memory, so these tests do not depend on a secret store.
    qputenv("LUMO_CREDS_DISABLE", "1");
    // Retry delays of 50 to 100 ms let several reconnects fit into the waiting time of one QTRY
    // check. The setter is static, so the values also reach the feeds that controllers create for
    // themselves.
    FeedTimings t;
    t.retryFastMs = 50;
    t.retryMidMs = 80;
    t.retrySlowMs = 100;
    t.threadWaitMs = 300;
    Feed::setTimings(t);
}

void TestAppController::init()
{
    // A server or user left by the previous row would change which address is tried first and what
    // savedUser returns.
    QSettings().clear();
    // Memory mode keeps passwords until the process ends, so the account's password has to be
    // removed by hand.
    CredentialStore::remove(kUser);
    // The first value is the keep-alive interval in milliseconds: 1200000 is 20 minutes, so no
    // tick falls inside a test. keepAlive lowers it to 150, and this line restores it. The second
    // is the step by which the wait after each device kick grows.
    AppController::setTimings(ControllerTimings{1200000, 50});
}

void TestAppController::cleanup()
{
    // The control client goes first, as it talks to the server that is stopped next.
    m_control.reset();
    m_server.stop();
}

void TestAppController::cleanupTestCase()
{
    QSettings settings;
    settings.clear();
    // Writes the pending clear now. Left to the destructor, it could create the file again after
    // the removal below.
    settings.sync();
    QFile::remove(settings.fileName());
}

bool TestAppController::startServer(const QStringList& extra)
{
    // One account and one extra port, so baseUrl(0) and baseUrl(1) are two addresses of the same
    // server with a shared request record. Options in extra come last.
    const bool ok = m_server.start(QStringList{QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass,
                                               QStringLiteral("--extra-ports"), QStringLiteral("1"),
                                               QStringLiteral("--server-version"), QStringLiteral("9.8.7"),
                                               QStringLiteral("--matches"), QStringLiteral("2"),
                                               QStringLiteral("--books"), QStringLiteral("2"),
                                               QStringLiteral("--rate"), QStringLiteral("0"),
                                               QStringLiteral("--fresh-ms"), QStringLiteral("0")}
                                   + extra);
    // The callers' QVERIFY would only report false, so the server's own error is printed here.
    if (!ok)
        qWarning("%s", qPrintable(m_server.errorText()));
    m_control = std::make_unique<OddsControl>(m_server.baseUrl());
    return ok;
}

std::unique_ptr<AppController> TestAppController::loggedIn(Log& log)
{
    // Waits up to 10 seconds for a login signal and an online store together. A "failed" line
    // alone does not satisfy it. A timeout only prints a warning and the controller is still
    // returned, so callers check the online state themselves.
    auto c = std::make_unique<AppController>();
    c->servers = {m_server.baseUrl(0), m_server.baseUrl(1)};
    log.watch(*c);
    c->login(kUser, kPass, false);
    if (!QTest::qWaitFor([&] { return !log.lines.isEmpty() && c->store->online; }, 10000))
        qWarning("no login: %s", qPrintable(log.lines.join(QLatin1Char(' '))));
    return c;
}

void TestAppController::failover_data()
{
    // Each row names the state of two servers: "up", "down" for a port nobody listens on, or an
    // HTTP status that the login path of the first one returns.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("serverIndex"); // the `server` stored, -1 none
    QTest::addColumn<bool>("secondTried");

    const QString ok = QStringLiteral("ok:") + kUser;
    QTest::newRow("first down") << "down" << "up" << QStringList{ok} << 1 << true;
    QTest::newRow("first busy") << "500" << "up" << QStringList{ok} << 1 << true;
    // A 401 is an answer about the account, so the search ends there. A 500 or a refused
    // connection says nothing about the account, and the next server gets its turn.
    QTest::newRow("first refuses the account") << "401" << "up" << QStringList{QStringLiteral("failed:账号或密码错误")} << -1
                                               << false;
    // secondTried is false because a dead address is not a port of the test server, which
    // therefore cannot record the attempt.
    QTest::newRow("both down") << "down" << "down" << QStringList{QStringLiteral("failed:暂时无法连接服务器")} << -1 << false;
    QTest::newRow("first answers") << "up" << "up" << QStringList{ok} << 0 << false;
}

void TestAppController::failover()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, expected);
    QFETCH(int, serverIndex);
    QFETCH(bool, secondTried);
    QVERIFY(startServer());
    const QStringList urls{first == QStringLiteral("down") ? deadServer() : m_server.baseUrl(0),
                           second == QStringLiteral("down") ? deadServer() : m_server.baseUrl(1)};
    if (first == QStringLiteral("401") || first == QStringLiteral("500")) {
        QJsonObject rule = statusRule(QStringLiteral("/api/login"), first.toInt(),
                                      {{QStringLiteral("error"), QStringLiteral("账号或密码错误")}});
        // Without the port the rule would hit both addresses, and the second server could not
        // answer normally.
        rule.insert(QStringLiteral("port"), m_server.port(0));
        QVERIFY(m_control->force(rule));
    }

    AppController c;
    // A new controller starts with the built-in list, which the test then replaces before login.
    QCOMPARE(c.servers, defaultServers);
    c.servers = urls;
    Log log;
    log.watch(c);
    c.login(kUser, kPass, false);
    QTRY_VERIFY(!log.lines.isEmpty());
    QTest::qWait(100); // nothing else may follow
    QCOMPARE(log.lines, expected);

    // Adds one for each login request that arrived at the second port. The record covers both
    // ports, so the port number tells them apart.
    int onSecond = 0;
    for (const QJsonValue& r : m_control->requestsTo(QStringLiteral("/api/login")))
        onSecond += r.toObject().value(QStringLiteral("port")).toInt() == m_server.port(1);
    QCOMPARE(onSecond > 0, secondTried && second != QStringLiteral("down"));

    // The address is stored only by a login that worked. With index -1 the missing setting reads
    // as an empty string, which equals QString().
    const QString saved = QSettings().value(QStringLiteral("server")).toString();
    QCOMPARE(saved, serverIndex < 0 ? QString() : urls.at(serverIndex));
    if (serverIndex >= 0) {
        QCOMPARE(c.me.login, kUser);
        // The version and the online state may come later than loginOk, so both are waited for.
        QTRY_COMPARE(c.serverVersion, QStringLiteral("9.8.7"));
        QTRY_VERIFY(c.store->online);
        QVERIFY(c.keepAliveTimer.isActive());
        QVERIFY(log.statuses.contains(QStringLiteral("已连接")));
    } else {
        // A failed first login leaves neither a session nor a feed behind.
        QCOMPARE(c.session, nullptr);
        QCOMPARE(c.feed, nullptr);
    }
}

void TestAppController::savedServerFirst_data()
{
    QTest::addColumn<int>("saved"); // index of the saved server, -1 one outside the list, -2 none
    QTest::addColumn<int>("firstTried");

    QTest::newRow("saved second entry") << 1 << 1;
    QTest::newRow("saved outside the list") << -1 << 0;
    QTest::newRow("nothing saved") << -2 << 0;
}

void TestAppController::savedServerFirst()
{
    QFETCH(int, saved);
    QFETCH(int, firstTried);
    QVERIFY(startServer());
    // For -2 neither branch runs, so the setting stays absent after the clear in init.
    if (saved >= 0)
        QSettings().setValue(QStringLiteral("server"), m_server.baseUrl(saved));
    else if (saved == -1)
        QSettings().setValue(QStringLiteral("server"), deadServer());
    AppController c;
    c.servers = {m_server.baseUrl(0), m_server.baseUrl(1)};
    Log log;
    log.watch(c);
    c.login(kUser, kPass, false);
    QTRY_VERIFY(!log.lines.isEmpty());
    const QJsonArray logins = m_control->requestsTo(QStringLiteral("/api/login"));
    // A single request proves that the expected address was the first choice and not a fallback
    // after another port had refused.
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.at(0).toObject().value(QStringLiteral("port")).toInt(), m_server.port(firstTried));
    // The address that answered is stored, so a saved one from outside the list gets replaced by
    // baseUrl(0).
    QCOMPARE(QSettings().value(QStringLiteral("server")).toString(), m_server.baseUrl(firstTried));
}

void TestAppController::namesAndRemember_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("remember");

    QTest::newRow("padded, remembered") << "  alice \t" << true;
    QTest::newRow("padded, not remembered") << " alice" << false;
    QTest::newRow("plain, remembered") << "alice" << true;
}

void TestAppController::namesAndRemember()
{
    QFETCH(QString, typed);
    QFETCH(bool, remember);
    QVERIFY(startServer());
    // An older password is already there, so the row without remember shows that login deletes it
    // and does not merely skip saving.
    CredentialStore::save(kUser, QStringLiteral("old-password"));
    // With an entry under the empty login, the empty result of savedPassword(QString()) further
    // down cannot come from a plain miss.
    CredentialStore::save(QString(), QStringLiteral("never-read"));
    AppController c;
    c.servers = {m_server.baseUrl(0)};
    Log log;
    log.watch(c);
    c.login(typed, kPass, remember);
    // The padding is trimmed before use: "  alice \t" must log in, and be saved, as "alice".
    QTRY_COMPARE(log.lines, QStringList{QStringLiteral("ok:") + kUser});
    QCOMPARE(QSettings().value(QStringLiteral("user")).toString(), kUser);
    QCOMPARE(AppController::savedUser(), kUser);
    QCOMPARE(AppController::savedPassword(kUser), remember ? kPass : QString());
    // Only login trims; savedPassword looks for the exact text. A padded row asks with its padded
    // name, and the plain row asks with a single blank, since its own name would be found.
    QCOMPARE(AppController::savedPassword(typed == kUser ? QStringLiteral(" ") : typed), QString());
    QCOMPARE(AppController::savedPassword(QString()), QString());
    // init removes only the account's password, so this entry has to be cleaned up here.
    CredentialStore::remove(QString());
}

void TestAppController::secondLogin()
{
    QVERIFY(startServer());
    Log log;
    auto c = loggedIn(log);
    QVERIFY(c->store->online);
    // QPointer turns null when the feed is destroyed, which the end of the test relies on. The raw
    // session pointer is only compared, never followed.
    QPointer<Feed> firstFeed = c->feed;
    Session* firstSession = c->session;
    // Takes the first feed's open event, so that the later wait is met by the second feed.
    m_server.waitForEvent(QStringLiteral("feed-open"), kFeed);

    // A failed attempt changes nothing of the running login.
    c->login(kUser, QStringLiteral("wrong-password"), false);
    QTRY_COMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines.last(), QStringLiteral("failed:账号或密码错误"));
    QCOMPARE(c->feed, firstFeed.data());
    QCOMPARE(c->session, firstSession);
    QVERIFY(c->store->online);
    QCOMPARE(c->me.login, kUser);

    // A successful one replaces feed and session and starts from an empty market.
    c->store->quotes.insert(QStringLiteral("X|ah|b"), Quote());
    c->login(kUser, kPass, false);
    QTRY_COMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines.last(), QStringLiteral("ok:") + kUser);
    // The old feed must be destroyed, not just disconnected, or two feeds could write to one
    // store.
    QVERIFY(firstFeed.isNull());
    QVERIFY(c->feed != nullptr);
    QVERIFY(!m_server.waitForEvent(QStringLiteral("feed-open"), kFeed).isEmpty());
    QTRY_VERIFY(c->store->online);
    QVERIFY(!c->store->quotes.contains(QStringLiteral("X|ah|b")));
}

void TestAppController::accountCheckFails()
{
    QVERIFY(startServer());
    // The lambda runs on the spot and builds a rule that refuses a single account check. The login
    // request itself is not touched.
    QVERIFY(m_control->force([] {
        QJsonObject r = statusRule(QStringLiteral("/api/me"), 401);
        r.insert(QStringLiteral("count"), 1);
        return r;
    }()));
    AppController c;
    c.servers = {m_server.baseUrl(0)};
    Log log;
    log.watch(c);
    c.login(kUser, kPass, true);
    QTRY_COMPARE(log.lines.size(), 2);
    // The order matters: the failure text comes first and the logout second, with no "ok" line,
    // because the login passed but the account check did not.
    QCOMPARE(log.lines, (QStringList{QStringLiteral("failed:登录已失效，请重试"), QStringLiteral("out:已退出登录")}));
    QCOMPARE(c.feed, nullptr);
    QCOMPARE(c.session, nullptr);
    QCOMPARE(c.store->statusText, QStringLiteral("未连接"));
    QVERIFY(!c.keepAliveTimer.isActive());
    // The login itself had succeeded: its settings and password stay.
    QCOMPARE(AppController::savedUser(), kUser);
    QCOMPARE(AppController::savedPassword(kUser), kPass);
}

void TestAppController::logoutEndsEverything()
{
    QVERIFY(startServer());
    Log log;
    auto c = loggedIn(log);
    QVERIFY(c->store->online);
    m_server.waitForEvent(QStringLiteral("feed-open"), kFeed);
    QCOMPARE(c->me.role, QStringLiteral("user"));
    QTRY_COMPARE(c->serverVersion, QStringLiteral("9.8.7"));

    // An empty text is replaced by the default logout message.
    c->logout(QString());
    QCOMPARE(log.lines.last(), QStringLiteral("out:已退出登录"));
    // The fields are checked without waiting, since logout must have cleared them by the time it
    // returns.
    QCOMPARE(c->feed, nullptr);
    QCOMPARE(c->session, nullptr);
    QVERIFY(c->me.login.isEmpty());
    QVERIFY(c->serverVersion.isEmpty());
    QCOMPARE(c->store->statusText, QStringLiteral("未连接"));
    QVERIFY(!c->keepAliveTimer.isActive());
    // The server has to see the connection close as well; null pointers on the client would not
    // prove that.
    QVERIFY(!m_server.waitForEvent(QStringLiteral("feed-close"), kFeed).isEmpty());

    // Logging out again with nothing running still sends the signal, this time with the caller's
    // text.
    c->logout(QStringLiteral("原因"));
    QCOMPARE(log.lines.last(), QStringLiteral("out:原因"));
}

void TestAppController::keepAlive_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("refreshes");
    QTest::addColumn<int>("logins");

    // A refreshed token has the same short life, so every tick refreshes; a
    // fresh login's token is good for long enough that later ticks send nothing.
    QTest::newRow("more than eight hours left") << "far" << false << 0;
    QTest::newRow("less left") << "near" << true << 0;
    // An expired token is not refreshed. The controller logs in again instead, exactly once over
    // the three or so ticks.
    QTest::newRow("expired") << "expired" << false << 1;
    QTest::newRow("no token") << "empty" << false << 0;
    QTest::newRow("logged out") << "out" << false << 0;
}

void TestAppController::keepAlive()
{
    QFETCH(QString, state);
    QFETCH(bool, refreshes);
    QFETCH(int, logins);
    // Set before the controller exists, because its timer takes the interval from here.
    AppController::setTimings(ControllerTimings{150, 50});
    // The limit is eight hours, 28800 seconds. A life of 3600 is below it and makes a tick
    // refresh; 86400 is a full day and does not.
    QVERIFY(startServer({QStringLiteral("--token-ttl"), state == QStringLiteral("near") ? QStringLiteral("3600")
                                                                                        : QStringLiteral("86400")}));
    Log log;
    auto c = loggedIn(log);
    QVERIFY(c->session);
    QCOMPARE(c->keepAliveTimer.interval(), 150);
    // Only the client's copy changes, so the controller has to decide from its own expiry field or
    // empty token.
    if (state == QStringLiteral("expired"))
        c->session->expiresAt = QDateTime::currentSecsSinceEpoch() - 10;
    else if (state == QStringLiteral("empty"))
        c->session->token.clear();
    else if (state == QStringLiteral("out"))
        c->logout(QString());
    // Drops the requests recorded during login, so the counts below cover only the ticks.
    QVERIFY(m_control->reset());
    QTest::qWait(450); // about three ticks
    const int seenRefreshes = int(m_control->requestsTo(QStringLiteral("/api/refresh")).size());
    const int seenLogins = int(m_control->requestsTo(QStringLiteral("/api/login")).size());
    // Refreshes are compared as yes or no because the number of ticks in 450 ms can vary. Logins
    // must match exactly.
    QCOMPARE(seenRefreshes > 0, refreshes);
    QCOMPARE(seenLogins, logins);
}

void TestAppController::deviceChannelKicks_data()
{
    QTest::addColumn<QString>("reason");
    // Both reasons must lead to the same behaviour: move to another device name and reconnect.
    QTest::newRow("device limit") << "device limit (1) reached";
    QTest::newRow("logged in elsewhere") << "logged in elsewhere";
}

void TestAppController::deviceChannelKicks()
{
    QFETCH(QString, reason);
    QVERIFY(startServer());
    Log log;
    auto c = loggedIn(log);
    QVERIFY(c->store->online);
    const QString device = deviceId();
    // Kicks 1 to 5 each move the feed to a new suffix, and the sixth logs the user out.
    for (int k = 1; k <= 6; ++k) {
        const QJsonObject open = m_server.waitForEvent(QStringLiteral("feed-open"), kFeed);
        // The server sees the plain device id at first and then the suffix of the previous kick:
        // for k = 3 it is the id followed by "-r2".
        QCOMPARE(open.value(QStringLiteral("device")).toString(),
                 k == 1 ? device : device + QStringLiteral("-r%1").arg(k - 1));
        QTRY_VERIFY(c->store->online);
        QElapsedTimer sinceKick;
        sinceKick.start();
        // A count of 1 means that exactly one feed was open, so the old connection had not
        // lingered beside the new one.
        QCOMPARE(control(QStringLiteral("kick"), {{QStringLiteral("reason"), reason}}).value(QStringLiteral("count")).toInt(), 1);
        if (k == 6)
            break;
        QTRY_VERIFY(log.statuses.contains(
            QStringLiteral("检测到另一会话占用原设备通道，已切换新线路重连（第 %1/5 次）…").arg(k)));
        QTRY_COMPARE(c->feed->deviceSuffix, QStringLiteral("-r%1").arg(k));
        // The suffix changes before the new connection is made, so the client pointer marks the
        // end of the wait.
        QTRY_VERIFY(c->feed->client != nullptr);
        // The wait grows by 50 ms with each kick, so the third reconnect comes after at least 150
        // ms. Only the lower bound is checked, because a busy machine may take longer.
        QVERIFY2(sinceKick.elapsed() >= k * 50, qPrintable(QString::number(sinceKick.elapsed())));
    }
    QTRY_COMPARE(log.lines.last(), QStringLiteral("out:") + kDeviceLimitText);
    // One "ok" and one "out" line: the first five kicks were handled without logging the user out.
    QCOMPARE(log.lines.size(), 2);
    QCOMPARE(c->feed, nullptr);
}

void TestAppController::anotherClientOnTheDevice()
{
    // With this option a second connection for the same device pushes out the first one.
    QVERIFY(startServer({QStringLiteral("--one-per-device")}));
    Log log;
    auto c = loggedIn(log);
    QVERIFY(c->store->online);
    m_server.waitForEvent(QStringLiteral("feed-open"), kFeed);

    // A second program on this installation takes the device channel.
    Session other(m_server.baseUrl(0));
    // The same device id as the controller's is what makes the two collide.
    other.device = deviceId();
    bool done = false;
    other.login(kUser, kPass, [&](std::optional<QString>) { done = true; });
    QTRY_VERIFY(done);
    // Declared before the feed that points to it, so the feed is destroyed first.
    MarketStore otherStore;
    Feed otherFeed(&other, &otherStore);
    otherFeed.start();

    const QJsonObject kicked = m_server.waitForEvent(QStringLiteral("feed-close"), kFeed);
    // 1008 is the WebSocket close code for a policy violation.
    QCOMPARE(kicked.value(QStringLiteral("sentCode")).toInt(), 1008);
    QCOMPARE(kicked.value(QStringLiteral("sentReason")).toString(), QStringLiteral("logged in elsewhere"));
    QTRY_COMPARE(c->feed->deviceSuffix, QStringLiteral("-r1"));
    // Both must be online together. If the controller had come back under the plain id, the two
    // would keep pushing each other out.
    QTRY_VERIFY(c->store->online && otherStore.online);
    // The user is told nothing through login or logout signals; only the device suffix changed.
    QCOMPARE(log.lines, QStringList{QStringLiteral("ok:") + kUser});
    QCOMPARE(m_control->get(QStringLiteral("/_control/feed")).value(QStringLiteral("open")).toArray().size(), 2);
}

void TestAppController::otherKicks_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected");

    QTest::newRow("server reason") << "kick" << "maintenance" << "连接已结束：maintenance";
    // A reason that contains a server address is replaced by a general text, so the address does
    // not reach the user.
    QTest::newRow("reason naming an address") << "kick" << "moved to wss://odds.example.net/ws" << "暂时无法连接服务器";
    // The reason column stays empty because the revoke and expire operations bring their own text.
    QTest::newRow("token revoked") << "revoke" << "" << "连接已结束：token revoked";
    QTest::newRow("token expired") << "expire" << "" << "连接已结束：token expired";
}

void TestAppController::otherKicks()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    QVERIFY(startServer());
    Log log;
    auto c = loggedIn(log);
    QVERIFY(c->store->online);
    // A kick carries the reason to send, while revoke and expire name the account whose token they
    // end.
    if (how == QStringLiteral("kick"))
        control(how, {{QStringLiteral("reason"), reason}});
    else
        control(how, {{QStringLiteral("login"), kUser}});
    QTRY_COMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines.last(), QStringLiteral("out:") + expected);
    QCOMPARE(c->feed, nullptr);
    QCOMPARE(c->session, nullptr);
}

void TestAppController::tokenKick_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<int>("logins");

    // The probe says the token is gone while its expiry is a day away.
    QTest::newRow("revoked, logged in again") << "revoked" << true << 1 << 1;
    // Every row starts with one refresh. After a single refusal the token is still good, so the
    // refresh works and no login is needed. After a revocation the refresh fails and one login
    // with the password follows, which decides whether the user stays.
    QTest::newRow("refused once, refreshed") << "probe" << true << 1 << 0;
    QTest::newRow("revoked, login refused") << "locked" << false << 1 << 1;
}

void TestAppController::tokenKick()
{
    QFETCH(QString, cause);
    QFETCH(bool, stays);
    QFETCH(int, refreshes);
    QFETCH(int, logins);
    QVERIFY(startServer());
    Log log;
    auto c = loggedIn(log);
    QVERIFY(c->store->online);
    // With more than eight hours left the keep-alive rule would not act, so a new token can only
    // come from the reaction to the refusal.
    QVERIFY(c->session->expiresAt - QDateTime::currentSecsSinceEpoch() > 28800);
    const QString oldToken = c->session->token;
    m_server.waitForEvent(QStringLiteral("feed-open"), kFeed);
    // Clears the record after the first login, so the exact counts at the end start from zero.
    QVERIFY(m_control->reset());

    if (cause == QStringLiteral("probe")) {
        // One refused account check makes a token that is still valid look rejected.
        QJsonObject r = statusRule(QStringLiteral("/api/me"), 401);
        r.insert(QStringLiteral("count"), 1);
        QVERIFY(m_control->force(r));
        control(QStringLiteral("refuse"), {{QStringLiteral("count"), 2}});
    } else {
        // Revoked while the client was away: it learns at its next connect.
        QVERIFY(m_control->revoke({{QStringLiteral("login"), kUser}, {QStringLiteral("quiet"), true}}));
        // With the password refused too, the last way back is closed and the user has to be logged
        // out.
        if (cause == QStringLiteral("locked"))
            QVERIFY(m_control->force(statusRule(QStringLiteral("/api/login"), 401,
                                                {{QStringLiteral("error"), QStringLiteral("账号或密码错误")}})));
    }
    // Breaks the running connection, so the client must reconnect and finds out about its token.
    control(QStringLiteral("drop"));

    if (stays) {
        // The feed is tested before use because it may be null while it is being replaced. Being
        // online is not enough on its own, as the old connection may still count; the changed
        // token shows that recovery took place.
        QTRY_VERIFY_WITH_TIMEOUT(c->feed && c->feed->failures == 0 && c->store->online
                                     && c->session->token != oldToken, 10000);
        QVERIFY(!m_server.waitForEvent(QStringLiteral("feed-open"), kFeed).isEmpty());
        QCOMPARE(log.lines, QStringList{QStringLiteral("ok:") + kUser});
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 2, 10000);
        QCOMPARE(log.lines.last(), QStringLiteral("out:登录已失效，请重新登录"));
    }
    // The counts are exact, so a loop of repeated refreshes or logins would fail even if the
    // client ended up online.
    QCOMPARE(int(m_control->requestsTo(QStringLiteral("/api/refresh")).size()), refreshes);
    QCOMPARE(int(m_control->requestsTo(QStringLiteral("/api/login")).size()), logins);
}

void TestAppController::destroyedControllerStaysSilent()
{
    QVERIFY(startServer());
    // Holds the account check back for 300 ms, which leaves time to destroy the controller while
    // the request is open.
    QJsonObject slow{{QStringLiteral("path"), QStringLiteral("/api/me")}, {QStringLiteral("delayMs"), 300}};
    QVERIFY(m_control->force(slow));
    Log log;
    auto c = std::make_unique<AppController>();
    c->servers = {m_server.baseUrl(0)};
    log.watch(*c);
    c->login(kUser, kPass, false);
    // Logged in, feed started, the account check still out.
    QTRY_VERIFY(c->feed != nullptr);
    // The Log was declared first and outlives the controller, so a late signal would still be
    // recorded.
    c.reset();
    // Twice the delay, so the held reply has had time to arrive before the log is checked.
    QTest::qWait(600);
    QVERIFY(log.lines.isEmpty());
}

QTEST_GUILESS_MAIN(TestAppController)
#include "tst_appcontroller.moc"
