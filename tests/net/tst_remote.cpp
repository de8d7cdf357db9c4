// Tests that need a "remote" host: they run in a network namespace of their
// own (tests/support/netns.sh), where 192.0.2.1 sits on the loopback device
// but is not a loopback address to the client's rules. Nothing leaves the
// machine, and a listener on that address stands for anybody else's server.
#include "net/appcontroller.h"
#include "net/feed.h"
#include "net/session.h"

#include "market/marketstore.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kRemote = QStringLiteral("192.0.2.1");
const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");
const QString kFeed = QStringLiteral("feed");

// Accepts connections on the remote address and keeps whatever arrives, then
// hangs up, so a client that came here fails at once instead of waiting.
class Capture : public QObject
{
public:
    Capture()
    {
        // No port is given, so the system picks a free one; port() reads it back for the redirect
        // target.
        m_server.listen(QHostAddress(kRemote));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained until it returns null.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                // Counted on accept, before a byte is read, so a client that merely opens a
                // connection or starts a TLS handshake is noticed too.
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    bytes += s->readAll();
                    s->disconnectFromHost();
                });
                // The sockets are children of the server object; this frees each one when it
                // closes instead of at the end of the test.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    int connections = 0;
    QByteArray bytes;

private:
    // Declared after the counters, so it is destroyed before them: its child sockets go while the
    // members their lambdas write to still exist.
    QTcpServer m_server;
};

// Runs one operation and turns whatever its callback delivers into text: "ok" or the error for
// login and changePassword, "ok:" plus compact JSON for getJson and postJson, "true" or "false"
// for refresh, the login name or "none" for me, the number for probe. Texts starting with '<' are
// the helper's own and mean that no verdict was reached. Only getJson and postJson use the path
// argument.
QString runOp(Session& s, const QString& op, const QString& path)
{
    QString result;
    int calls = 0;
    auto done = [&](const QString& text) {
        result = text;
        ++calls;
    };
    auto reply = [&](std::optional<QJsonObject> o, const QString& text) {
        done(o ? QStringLiteral("ok:") + QString::fromUtf8(QJsonDocument(*o).toJson(QJsonDocument::Compact)) : text);
    };
    auto verdict = [&](std::optional<QString> error) { done(error ? *error : QStringLiteral("ok")); };
    if (op == QStringLiteral("login"))
        s.login(kUser, kPass, verdict);
    else if (op == QStringLiteral("changePassword"))
        s.changePassword(kPass, QStringLiteral("new-pass-123"), verdict);
    else if (op == QStringLiteral("refresh"))
        s.refresh([&](bool ok) { done(ok ? QStringLiteral("true") : QStringLiteral("false")); });
    else if (op == QStringLiteral("me"))
        s.me([&](std::optional<Me> me) { done(me ? me->login : QStringLiteral("none")); });
    else if (op == QStringLiteral("probe"))
        s.probe([&](int status) { done(QString::number(status)); });
    else if (op == QStringLiteral("getJson"))
        s.getJson(path, 10, reply);
    else if (op == QStringLiteral("postJson"))
        s.postJson(path, QJsonObject{{QStringLiteral("secret"), kPass}}, reply);
    else
        return QStringLiteral("<unknown op %1>").arg(op);
    // The wait spins the event loop, which is where the replies are delivered; a plain sleep would
    // never see a callback.
    if (!QTest::qWaitFor([&] { return calls > 0; }, 15000))
        return QStringLiteral("<no callback>");
    return calls == 1 ? result : QStringLiteral("<called %1 times>").arg(calls);
}

} // namespace

class TestRemote : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void redirectsAreNotFollowed_data();
    void redirectsAreNotFollowed();
    void plainHttpNeverLeavesLoopback();
    void controllerKeepsPlainHttpOnLoopback();
    void plainWsOnlyOnLoopback();

private:
    // One server for the whole run. Its request log and reply rules outlast a test, so init()
    // clears both.
    OddsServer m_wide; // on every address of the namespace
};

void TestRemote::initTestCase()
{
    // Checked before anything else, because on a host without the address the tests would send
    // their connections out to a real network.
    QVERIFY2(QNetworkInterface::allAddresses().contains(QHostAddress(kRemote)),
             "192.0.2.1 is not on this host: run this test through ctest, which starts it in its own "
             "network namespace (tests/support/netns.sh)");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    // The names select the QSettings store, so they are set before the first QSettings object. The
    // process id gives each run a store of its own, and cleanupTestCase() deletes its file.
    QCoreApplication::setApplicationName(QStringLiteral("tst_remote-%1").arg(QCoreApplication::applicationPid()));
    qputenv("LUMO_CREDS_DISABLE", "1");
    FeedTimings t;
    t.retryFastMs = 50;
    t.retryMidMs = 80;
    t.retrySlowMs = 100;
    t.threadWaitMs = 300;
    // The timings are static and hold for the whole process, so they are set before
    // plainWsOnlyOnLoopback() creates its Feed.
    Feed::setTimings(t);
    QVERIFY2(m_wide.start({QStringLiteral("--host"), QStringLiteral("0.0.0.0"), QStringLiteral("--account"),
                           kUser + QLatin1Char(':') + kPass, QStringLiteral("--matches"), QStringLiteral("2"),
                           QStringLiteral("--books"), QStringLiteral("2"), QStringLiteral("--rate"),
                           QStringLiteral("0"), QStringLiteral("--fresh-ms"), QStringLiteral("0")}),
             qPrintable(m_wide.errorText()));
}

void TestRemote::init()
{
    // controllerKeepsPlainHttpOnLoopback() saves a server address, which must not reach the next
    // test.
    QSettings().clear();
    OddsControl control(m_wide.baseUrl());
    QVERIFY(control.reset());
    // The hostile rules need a reset of their own: control.reset() leaves them in place, and
    // redirectsAreNotFollowed() relies on that.
    QVERIFY(control.post(QStringLiteral("/_control/hostile-reset")).value(QStringLiteral("ok")).toBool());
}

void TestRemote::cleanupTestCase()
{
    QSettings settings;
    settings.clear();
    // Flushes the clearing first, so that nothing pending is written back after the file is
    // removed.
    settings.sync();
    QFile::remove(settings.fileName());
}

void TestRemote::redirectsAreNotFollowed_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("target"); // %1: the capture's port

    const QString plain = QStringLiteral("http://192.0.2.1:%1");
    const QString login = QStringLiteral("/api/login");
    // 307 and 308 keep the method and the body, so following one would send the password again.
    QTest::newRow("login 307") << "login" << login << 307 << plain + login;
    QTest::newRow("login 308") << "login" << login << 308 << plain + login;
    QTest::newRow("login 307 scheme-relative") << "login" << login << 307 << QStringLiteral("//192.0.2.1:%1") + login;
    // Capture speaks no TLS but counts the connection, so a client that follows redirects to https
    // is caught as well.
    QTest::newRow("login 307 to https") << "login" << login << 307 << QStringLiteral("https://192.0.2.1:%1") + login;
    QTest::newRow("me 301") << "me" << "/api/me" << 301 << plain + QStringLiteral("/api/me");
    QTest::newRow("probe 302") << "probe" << "/api/me" << 302 << plain + QStringLiteral("/api/me");
    QTest::newRow("notices 301") << "getJson" << "/api/notices" << 301 << plain + QStringLiteral("/api/notices");
    QTest::newRow("notices 302") << "getJson" << "/api/notices" << 302 << plain + QStringLiteral("/api/notices");
    QTest::newRow("refresh 307") << "refresh" << "/api/refresh" << 307 << plain + QStringLiteral("/api/refresh");
    QTest::newRow("password 307") << "changePassword" << "/api/password" << 307
                                  << plain + QStringLiteral("/api/password");
    QTest::newRow("post 308 to https") << "postJson" << "/api/settle" << 308
                                       << QStringLiteral("https://192.0.2.1:%1/api/settle");
}

// A redirect elsewhere would carry the password, the token or the body to
// another host: the reply ends with the redirect's own status instead.
void TestRemote::redirectsAreNotFollowed()
{
    QFETCH(QString, op);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, target);

    Capture capture;
    QVERIFY(capture.listening());
    // The session talks to the server on loopback; only the redirect points away.
    OddsServer& server = m_wide;
    OddsControl control(server.baseUrl());
    Session s(server.baseUrl());
    // The other operations need a token. This login runs before the rule is set, so it gets the
    // server's normal answer; the login rows start with an empty session.
    if (op != QStringLiteral("login")) {
        QCOMPARE(runOp(s, QStringLiteral("login"), QString()), QStringLiteral("ok"));
        QVERIFY(!s.token.isEmpty());
    }
    const QJsonObject rule{{QStringLiteral("path"), path},
                           {QStringLiteral("redirect"),
                            QJsonObject{{QStringLiteral("status"), status},
                                        {QStringLiteral("location"), target.arg(capture.port())}}}};
    QVERIFY(control.post(QStringLiteral("/_control/hostile"), rule).value(QStringLiteral("ok")).toBool());
    // Drops the login above from the request log, so that the count at the end covers the tested
    // call alone. The rule stays in force.
    QVERIFY(control.reset());

    const QString result = runOp(s, op, path);
    QTest::qWait(50); // a connection under way would land now
    QVERIFY2(capture.connections == 0, capture.bytes.constData());
    // Rules out each form of success runOp() can return, and its own '<' texts, so what remains is
    // a failure the client reported.
    QVERIFY2(!result.startsWith(QStringLiteral("ok")) && result != QStringLiteral("true")
                 && result != kUser && !result.startsWith(QLatin1Char('<')),
             qPrintable(result));
    // Asked once, not again after the redirect.
    QCOMPARE(control.requestsTo(path).size(), 1);
    if (op == QStringLiteral("probe"))
        QCOMPARE(result, QString::number(status));
}

void TestRemote::plainHttpNeverLeavesLoopback()
{
    OddsControl control(m_wide.baseUrl());
    // The constructor is handed a plain address that is not loopback. The last check shows that
    // the session turns it into https, so its TLS handshake meets a plain HTTP server and fails.
    Session s(QStringLiteral("http://%1:%2").arg(kRemote).arg(m_wide.port()));
    const QString text = runOp(s, QStringLiteral("login"), QString());
    // No login can succeed here, so the token is set by hand to give probe something it could
    // leak.
    s.token = QStringLiteral("secret-token");
    const QString probed = runOp(s, QStringLiteral("probe"), QString());
    // Nothing arrived as plain HTTP: the server saw no request at all.
    QCOMPARE(control.requests().size(), 0);
    // Only the start is compared, as the rest depends on how the connection failed.
    QVERIFY2(text.startsWith(QStringLiteral("连不上服务器：")), qPrintable(text));
    QCOMPARE(probed, QStringLiteral("0"));
    QVERIFY(s.baseUrl().startsWith(QStringLiteral("https://")));
}

void TestRemote::controllerKeepsPlainHttpOnLoopback()
{
    OddsControl control(m_wide.baseUrl());
    const QString plain = QStringLiteral("http://%1:%2").arg(kRemote).arg(m_wide.port());
    QSettings().setValue(QStringLiteral("server"), plain); // saved by an older version
    AppController c;
    // The second entry has its scheme in capitals, which a case-sensitive comparison would not
    // take for plain HTTP.
    c.servers = {plain, QStringLiteral("HTTP://%1:%2").arg(kRemote).arg(m_wide.port())};
    // Both signals write to one list, so a loginOk, or a second failure by then, would make it
    // differ from the single expected line.
    QStringList lines;
    QObject::connect(&c, &AppController::loginOk, [&](const Me& me) { lines << QStringLiteral("ok:") + me.login; });
    QObject::connect(&c, &AppController::loginFailed, [&](const QString& t) { lines << QStringLiteral("failed:") + t; });
    c.login(kUser, kPass, false);
    QTRY_COMPARE_WITH_TIMEOUT(lines, QStringList{QStringLiteral("failed:暂时无法连接服务器")}, 30000);
    QCOMPARE(control.requests().size(), 0);
}

void TestRemote::plainWsOnlyOnLoopback()
{
    Session s(QStringLiteral("http://%1:%2").arg(kRemote).arg(m_wide.port()));
    s.token = QStringLiteral("secret-token");
    MarketStore store;
    // The feed is given pointers to the session and the store; declared after them, it is
    // destroyed first.
    Feed feed(&s, &store);
    feed.start();
    // The client speaks TLS to a plain server: its handshake fails, and the
    // server never sees an upgrade request, so never the token.
    QTRY_VERIFY(feed.failures >= 1);
    // Read after at least one failed attempt, so the list is not empty merely because nothing had
    // been tried yet.
    QVERIFY(m_wide.events(kFeed).isEmpty());
}

// The network classes need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestRemote)
#include "tst_remote.moc"
