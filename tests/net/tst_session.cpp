/*
 * Runs the client's Session against a test server and compares what the callbacks deliver, what
 * the session then holds and what the server logged. A test usually logs in with loggedIn(),
 * forces a reply through OddsControl, sends an operation and waits for its callback; outcome()
 * turns the different callback forms into one text that data rows can state. The server and its
 * accounts serve the whole run, so init() resets the control state before each data row and
 * cleanup() takes back the static overrides of time-out and pool threshold. The login has to come
 * before a forced reply or a log reset, or it would meet the rule or be counted.
 */
#include "net/session.h"

#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <climits>
#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");
// The server has no route for this path or for kPostPath: without a forced reply both end in a
// 404.
const QString kGetPath = QStringLiteral("/api/thing");
const QString kPostPath = QStringLiteral("/api/post");
// In seconds, one day. The server is started with it, so a new token must expire at the current
// time plus 86400.
const int kTtl = 86400;

qint64 nowSeconds()
{
    // Cut down to whole seconds, the unit of Session::expiresAt.
    return QDateTime::currentMSecsSinceEpoch() / 1000;
}

// Builds a forced reply with a JSON body. The default is Undefined rather than null because null
// is a JSON value of its own: leaving the argument out leaves the member out of the rule.
QJsonObject rule(const QString& path, int status, const QJsonValue& json = QJsonValue::Undefined)
{
    QJsonObject r{{QStringLiteral("path"), path}, {QStringLiteral("status"), status}};
    if (!json.isUndefined())
        r.insert(QStringLiteral("json"), json);
    return r;
}

// Forces the body as raw text, which is how replies that are not valid JSON get sent.
QJsonObject textRule(const QString& path, int status, const QString& body)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("status"), status}, {QStringLiteral("body"), body}};
}

// The server takes and logs the request but does not answer, so only the client's time-out can end
// the call.
QJsonObject hangRule(const QString& path)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("hang"), true}};
}

QString pathOf(const QJsonObject& request)
{
    // "/api/history?match=a" gives "/api/history"; a URL without a query comes back whole.
    return request.value(QStringLiteral("url")).toString().section(QLatin1Char('?'), 0, 0);
}

QJsonObject headersOf(const QJsonObject& request)
{
    // The server logs header names in lower case, so look them up that way.
    return request.value(QStringLiteral("headers")).toObject();
}

// The path of the request an operation sends, as the server logs it.
QString pathFor(const QString& op)
{
    if (op == QStringLiteral("login"))
        return QStringLiteral("/api/login");
    if (op == QStringLiteral("refresh"))
        return QStringLiteral("/api/refresh");
    // Both send the same request and differ in what they make of the reply.
    if (op == QStringLiteral("me") || op == QStringLiteral("probe"))
        return QStringLiteral("/api/me");
    if (op == QStringLiteral("version"))
        return QStringLiteral("/api/version");
    if (op == QStringLiteral("changePassword"))
        return QStringLiteral("/api/password");
    if (op == QStringLiteral("getJson"))
        return kGetPath;
    // Whatever is not named above lands here, so a new operation needs its own branch unless it
    // posts to kPostPath.
    return kPostPath;
}

// An array and a bool, so that headersPerCall() compares more than flat strings.
const QJsonObject kPostBody{{QStringLiteral("items"), QJsonArray{1, 2}}, {QStringLiteral("resolve"), true}};

// An odds-history-like reply of `points` points, about 60 bytes each.
QJsonObject largeReply(int points)
{
    QJsonArray array;
    // The index is widened before it is multiplied: from 35792 on, i * 60000 no longer fits an
    // int. At about 60 bytes a point, 40 points make some 2.4 KB and 6000 some 360 KB.
    for (int i = 0; i < points; ++i)
        array.append(QJsonObject{{QStringLiteral("b"), QStringLiteral("book%1").arg(i % 30)},
                                 {QStringLiteral("t"), 1700000000000 + qint64(i) * 60000},
                                 {QStringLiteral("l"), -0.25 * (i % 5)},
                                 {QStringLiteral("p"), QJsonArray{1.8 + (i % 17) / 100.0, 2.05}}});
    // A key and a value outside ASCII, so that the text comparison also covers UTF-8.
    return {{QStringLiteral("points"), array}, {QStringLiteral("名"), QStringLiteral("主队")}};
}

// Holds every thread of the global pool until released. The pool runs
// queued tasks in order, so a body handed to it afterwards waits behind the
// blockers for as long as a test needs, even when some of them have not
// started yet. They share only their gate, which outlives the block.
class PoolBlock
{
public:
    // Takes the thread count once and queues that many blockers, which leaves no thread free for
    // later work. Create it before sending the request whose parsing is to be held back.
    PoolBlock()
        : threads(QThreadPool::globalInstance()->maxThreadCount())
        , gate(std::make_shared<QSemaphore>())
    {
        for (int i = 0; i < threads; ++i)
            QThreadPool::globalInstance()->start([gate = gate] { gate->acquire(); });
    }
    // Releases on an early return too; otherwise a failed check would leave the pool's threads
    // blocked for the tests that follow.
    ~PoolBlock() { release(); }
    void release()
    {
        // The explicit call and the destructor both come here, and the flag makes them hand out
        // one permit for each blocker in total.
        if (!released)
            gate->release(threads);
        released = true;
    }

private:
    int threads;
    bool released = false;
    // Each blocker holds its own reference, so one that starts after the block is gone still finds
    // a live semaphore.
    std::shared_ptr<QSemaphore> gate;
};

// decoders() and pooledDecoders() fetch these columns by name, so both data functions declare them
// here.
void addDecoderColumns()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QJsonObject>("forced"); // empty: the server's own answer
    QTest::addColumn<QString>("expected");
}

// The rows of the two general operations, in the columns of decoders():
// every decoding rule once, and bodies large enough to be parsed on the pool.
void addJsonReplyRows()
{
    // An object without an "error" member, which makes the client fall back to its own text.
    const QJsonObject noError{{QStringLiteral("message"), QStringLiteral("x")}};
    const QJsonObject someError{{QStringLiteral("error"), QStringLiteral("x")}};
    QTest::newRow("get object") << "getJson" << rule(kGetPath, 200, QJsonObject{{"a", 1}}) << "ok:{\"a\":1}";
    // Success needs a JSON object. The array of the next row is valid JSON and still gives the
    // same failure as plain text.
    QTest::newRow("get array") << "getJson" << rule(kGetPath, 200, QJsonArray{1}) << "FormatException";
    QTest::newRow("get text") << "getJson" << textRule(kGetPath, 200, "nope") << "FormatException";
    // getJson passes on the server's "error" text; without that member, or when the body is a
    // page, the text names the status instead.
    QTest::newRow("get 404 error") << "getJson" << rule(kGetPath, 404, QJsonObject{{"error", "没有这场比赛"}}) << "没有这场比赛";
    QTest::newRow("get 404 page") << "getJson" << textRule(kGetPath, 404, "<h1>404</h1>") << "服务器返回 404";
    QTest::newRow("get 404 no error member") << "getJson" << rule(kGetPath, 404, noError) << "服务器返回 404";
    // An "error" that is present but empty is still taken as it is, not replaced by the status
    // text.
    QTest::newRow("get 500 empty error") << "getJson" << rule(kGetPath, 500, QJsonObject{{"error", ""}}) << "";
    // A bearer token quoted in the server's error must be masked before the text reaches the
    // caller.
    QTest::newRow("get error hides bearer") << "getJson" << rule(kGetPath, 401, QJsonObject{{"error", "Bearer abc rejected"}})
                                            << "Bearer *** rejected";
    // An empty rule forces nothing, so this is the server's real answer to a path it does not
    // know.
    QTest::newRow("get unrouted") << "getJson" << QJsonObject() << "not found";

    QTest::newRow("post object") << "postJson" << rule(kPostPath, 200, QJsonObject{{"ok", 1}}) << "ok:{\"ok\":1}";
    QTest::newRow("post array") << "postJson" << rule(kPostPath, 200, QJsonArray()) << "FormatException";
    // Unlike getJson, postJson ignores the server's "error" and reports only the status.
    QTest::newRow("post 404 error") << "postJson" << rule(kPostPath, 404, someError) << "服务器返回 404";
    QTest::newRow("post 500") << "postJson" << textRule(kPostPath, 500, "") << "服务器返回 500";

    const QJsonObject large = largeReply(6000);
    // Written the same way as in outcome(). QJsonObject keeps its keys sorted, so the text of the
    // decoded reply can be compared character by character.
    const QString largeText = QString::fromUtf8(QJsonDocument(large).toJson(QJsonDocument::Compact));
    QTest::newRow("get large object") << "getJson" << rule(kGetPath, 200, large) << QStringLiteral("ok:") + largeText;
    QTest::newRow("get large array") << "getJson" << rule(kGetPath, 200, large.value("points")) << "FormatException";
    // Only the closing brace is missing, so the fault shows at the very end of the body, after all
    // 6000 points.
    QTest::newRow("get large, cut short") << "getJson" << textRule(kGetPath, 200, largeText.chopped(1))
                                          << "FormatException";
    QJsonObject largeError = large;
    largeError.insert(QStringLiteral("error"), QStringLiteral("数据还没准备好"));
    // The "error" member has to be found in a large body of a failed reply as well, not just in
    // small ones.
    QTest::newRow("get large 503 error") << "getJson" << rule(kGetPath, 503, largeError) << "数据还没准备好";
    // The same cut body under a 404 counts as a page: the status text wins over a format failure.
    QTest::newRow("get large 404 page") << "getJson" << textRule(kGetPath, 404, largeText.chopped(1))
                                        << "服务器返回 404";
    QTest::newRow("post large object") << "postJson" << rule(kPostPath, 200, large) << QStringLiteral("ok:") + largeText;
    QTest::newRow("post large, cut short") << "postJson" << textRule(kPostPath, 200, largeText.chopped(1))
                                           << "FormatException";
    // The body carries an "error" here too, and postJson still leaves it out of its text.
    QTest::newRow("post large 500") << "postJson" << rule(kPostPath, 500, largeError) << "服务器返回 500";
}


} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loginStoresTheAccount();
    void loginReplies_data();
    void loginReplies();
    void decoders_data();
    void decoders();
    void pooledDecoders_data();
    void pooledDecoders();
    void callbacksKeepTheirOrder();
    void unreachable_data();
    void unreachable();
    void headersPerCall_data();
    void headersPerCall();
    void refreshReplacesToken();
    void passwordChangeUpdatesSession();
    void getJsonKeepsLastError();
    void replyBounds_data();
    void replyBounds();
    void keepAliveBranches_data();
    void keepAliveBranches();
    void destroyedSessionStaysSilent_data();
    void destroyedSessionStaysSilent();
    void destroyedDuringPoolParse();
    void deviceIdIsStable();

private:
    // Runs one operation with fixed arguments and waits for its callback. The
    // outcome as text: "ok" (or "ok:<json>") for success, else the failure
    // text; "true"/"false", "login|role"/"none", the status, or the version.
    QString outcome(Session& s, const QString& op);
    // Returns null when the login fails, so callers check the pointer first. The login stays in
    // the request log until control->reset().
    std::unique_ptr<Session> loggedIn();

    OddsServer server;
    // Created in initTestCase(), because the base URL is read from the started server.
    std::unique_ptr<OddsControl> control;
};

void TestSession::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_session"));
    // Starts without the device id or anything else an earlier run stored.
    QSettings().clear();
    // alice has the admin role, which the "me" checks expect to read back. carol exists for
    // passwordChangeUpdatesSession(), which really changes a password; doing that to alice would
    // break each later login with kPass.
    QVERIFY2(server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass,
                           QStringLiteral("--role"), kUser + QStringLiteral(":admin"),
                           QStringLiteral("--account"), QStringLiteral("carol:carol-pass-1"),
                           QStringLiteral("--server-version"), QStringLiteral("9.8.7"),
                           QStringLiteral("--token-ttl"), QString::number(kTtl)}),
             qPrintable(server.errorText()));
    control = std::make_unique<OddsControl>(server.baseUrl());
}

void TestSession::init()
{
    // Runs before each data row, so no logged request or forced reply of the row before is left
    // over.
    QVERIFY(control->reset());
}

void TestSession::cleanup()
{
    // The overrides are static and would reach the following tests. Zero switches the time-out
    // override off, but the pool threshold needs -1, since 0 there means that each body goes to
    // the pool.
    Session::setTimeoutOverrideMs(0);
    Session::setPoolParseBytesOverride(-1);
}

// The callbacks write to locals through references, and the count is kept next to the text so that
// a callback that runs twice is not mistaken for a good result. The old password sent is wrong on
// purpose, so alice's stays valid. The 7 seconds given to getJson come back in the time-out text
// that unreachable() expects.
QString TestSession::outcome(Session& s, const QString& op)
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
        s.changePassword(QStringLiteral("wrong-old"), QStringLiteral("new-pass-123"), verdict);
    else if (op == QStringLiteral("refresh"))
        s.refresh([&](bool ok) { done(ok ? QStringLiteral("true") : QStringLiteral("false")); });
    else if (op == QStringLiteral("me"))
        s.me([&](std::optional<Me> me) { done(me ? me->login + QLatin1Char('|') + me->role : QStringLiteral("none")); });
    else if (op == QStringLiteral("probe"))
        s.probe([&](int status) { done(QString::number(status)); });
    else if (op == QStringLiteral("version"))
        s.version([&](const QString& v) { done(v); });
    else if (op == QStringLiteral("getJson"))
        s.getJson(kGetPath, 7, reply);
    else if (op == QStringLiteral("postJson"))
        s.postJson(kPostPath, kPostBody, reply);
    else
        return QStringLiteral("<unknown op %1>").arg(op);
    // Callbacks arrive through the event loop this wait runs. Its 15 seconds exceed the 7 that
    // getJson is given, so that time-out can report first.
    if (!QTest::qWaitFor([&] { return calls > 0; }, 15000))
        return QStringLiteral("<no callback>");
    QTest::qWait(20); // a second call would show up here
    // Texts in angle brackets belong to the helper and match no expected value, so they fail the
    // comparison and show why.
    return calls == 1 ? result : QStringLiteral("<called %1 times>").arg(calls);
}

std::unique_ptr<Session> TestSession::loggedIn()
{
    auto s = std::make_unique<Session>(server.baseUrl());
    const QString result = outcome(*s, QStringLiteral("login"));
    if (result != QStringLiteral("ok")) {
        // A null pointer alone would not say why the login failed, so the reason goes to the
        // test's output.
        qWarning("login: %s", qPrintable(result));
        return nullptr;
    }
    return s;
}

void TestSession::loginStoresTheAccount()
{
    Session s(server.baseUrl());
    std::optional<QString> refused;
    bool called = false;
    // The refused login comes first, on an empty session, to show that a failure stores no token,
    // user or password.
    s.login(kUser, QStringLiteral("not-the-password"), [&](std::optional<QString> e) {
        refused = e;
        called = true;
    });
    QTRY_VERIFY(called);
    // An absent error means success, so it is given a text that makes the comparison fail
    // readably.
    QCOMPARE(refused.value_or(QStringLiteral("<success>")), QStringLiteral("账号或密码错误"));
    QVERIFY(s.token.isEmpty());
    QVERIFY(s.user.isEmpty());
    QVERIFY(s.password.isEmpty());

    // Taken before the request, so the expiry has to lie between this time plus the lifetime and
    // the time after the reply plus the lifetime. With before = 1000 the lower end is 87400.
    const qint64 before = nowSeconds();
    QCOMPARE(outcome(s, QStringLiteral("login")), QStringLiteral("ok"));
    QVERIFY(!s.token.isEmpty());
    QVERIFY2(s.expiresAt >= before + kTtl && s.expiresAt <= nowSeconds() + kTtl, qPrintable(QString::number(s.expiresAt)));
    QCOMPARE(s.user, kUser);
    // The password is kept because keepAlive() logs in again with it once the token has expired.
    QCOMPARE(s.password, kPass);
    // The token is the server's: it opens the account.
    QCOMPARE(outcome(s, QStringLiteral("me")), QStringLiteral("alice|admin"));
}

void TestSession::loginReplies_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("expires");
    // Blanks, a line break and a tab before the brace must not make the reply look like something
    // other than JSON.
    QTest::newRow("blanks before the object") << QStringLiteral(" \r\n\t {\"token\":\"t1\",\"expires\":1234}") << "t1" << qint64(1234);
    // A missing expiry becomes 0, the value keepAliveBranches() uses for "no expiry known".
    QTest::newRow("no expiry") << QStringLiteral("{\"token\":\"t2\"}") << "t2" << qint64(0);
    // The fraction is cut off, not rounded: 1234.9 gives 1234.
    QTest::newRow("fractional expiry") << QStringLiteral("{\"token\":\"t3\",\"expires\":1234.9}") << "t3" << qint64(1234);
    // 1e300 does not fit a qint64, so the expiry is held at a ceiling of 9000000000000000, a
    // number a double still represents exactly.
    QTest::newRow("absurd expiry") << QStringLiteral("{\"token\":\"t4\",\"expires\":1e300}") << "t4" << qint64(9000000000000000);
}

void TestSession::loginReplies()
{
    QFETCH(QString, body);
    QFETCH(QString, token);
    QFETCH(qint64, expires);
    QVERIFY(control->force(textRule(QStringLiteral("/api/login"), 200, body)));
    Session s(server.baseUrl());
    QCOMPARE(outcome(s, QStringLiteral("login")), QStringLiteral("ok"));
    QCOMPARE(s.token, token);
    QCOMPARE(s.expiresAt, expires);
    QCOMPARE(s.user, kUser);
}

void TestSession::decoders_data()
{
    addDecoderColumns();
    const QString login = QStringLiteral("/api/login");
    const QString connect = QStringLiteral("连不上服务器");
    // Line breaks, runs of blanks, a token, a device and more text than is shown: each must be
    // dealt with before the page appears in an error.
    const QString page = QStringLiteral(
        "<html>\n<body>\n  <h1>502 Bad Gateway</h1>\n  upstream /ws?token=SECRET1&device=win-1 failed; "
        "this page goes on long enough to be cut</body></html>\n");
    const QJsonObject noError{{QStringLiteral("message"), QStringLiteral("x")}};
    const QJsonObject someError{{QStringLiteral("error"), QStringLiteral("x")}};

    QTest::newRow("login 401 with error") << "login" << rule(login, 401, QJsonObject{{"error", "账号停用"}}) << "账号停用";
    // A 401 with readable JSON but no "error" gets the login's own text with the status.
    QTest::newRow("login 401 without error") << "login" << rule(login, 401, noError) << "登录失败 (401)";
    QTest::newRow("login 403 empty error") << "login" << rule(login, 403, QJsonObject{{"error", ""}}) << "";
    // The value of a token in a query is masked, while the rest of the server's text stays.
    QTest::newRow("login error hides token") << "login" << rule(login, 400, QJsonObject{{"error", "bad ?token=abc"}})
                                             << "bad ?token=***";
    // 408, 429 and the 5xx replies count as a server that cannot be reached, so their "error" text
    // is not shown even when there is one.
    QTest::newRow("login 408") << "login" << rule(login, 408, someError) << connect;
    QTest::newRow("login 429") << "login" << rule(login, 429, QJsonObject{{"error", "slow down"}}) << connect;
    QTest::newRow("login 500") << "login" << rule(login, 500, someError) << connect;
    // A body that starts like JSON but does not parse still gives the bare text at 503, while the
    // HTML page of the next row adds the status and an excerpt.
    QTest::newRow("login 503 broken json") << "login" << textRule(login, 503, "{oops") << connect;
    // The excerpt is put on one line with runs of blanks reduced to one, token and device are
    // masked, and what remains is 80 characters long.
    QTest::newRow("login html page")
        << "login" << textRule(login, 502, page)
        << "连不上服务器：返回的不是正常数据（HTTP 502）：<html> <body> <h1>502 Bad Gateway</h1> upstream "
           "/ws?token=***&device=*** failed;";
    // With nothing to quote, the text ends after the status, without a colon.
    QTest::newRow("login empty body") << "login" << textRule(login, 404, "") << "连不上服务器：返回的不是正常数据（HTTP 404）";
    QTest::newRow("login 200 text") << "login" << textRule(login, 200, " ok ") << "连不上服务器：返回的不是正常数据（HTTP 200）：ok";
    // A 200 with valid JSON is no login without a token, and is reported like any other unexpected
    // body.
    QTest::newRow("login 200 without token")
        << "login" << textRule(login, 200, "{\"expires\": 5}")
        << "连不上服务器：返回的不是正常数据（HTTP 200）：{\"expires\": 5}";

    const QString me = QStringLiteral("/api/me");
    QTest::newRow("me") << "me" << QJsonObject() << "alice|admin";
    // Members that are not strings are turned into text: the number 42 gives "42" and true gives
    // "true".
    QTest::newRow("me numbers") << "me" << rule(me, 200, QJsonObject{{"login", 42}, {"role", true}}) << "42|true";
    // A 200 without usable members yields a Me with empty fields, not a missing one; a body that
    // is not JSON ends the same way.
    QTest::newRow("me empty object") << "me" << rule(me, 200, QJsonObject()) << "|";
    QTest::newRow("me not json") << "me" << textRule(me, 200, "hello") << "|";
    // The status decides first: a 401 gives nothing even though the body names a login.
    QTest::newRow("me 401") << "me" << rule(me, 401, QJsonObject{{"login", "alice"}}) << "none";
    QTest::newRow("probe") << "probe" << QJsonObject() << "200";
    // probe hands on the bare status and does not care about the body.
    QTest::newRow("probe 403") << "probe" << rule(me, 403, someError) << "403";
    QTest::newRow("probe html 500") << "probe" << textRule(me, 500, "<p>down</p>") << "500";

    const QString version = QStringLiteral("/api/version");
    QTest::newRow("version") << "version" << QJsonObject() << "9.8.7";
    // version has no error channel; each failure comes back as an empty string.
    QTest::newRow("version 500") << "version" << rule(version, 500, QJsonObject{{"version", "1"}}) << "";
    QTest::newRow("version not json") << "version" << textRule(version, 200, "1.0") << "";

    const QString refresh = QStringLiteral("/api/refresh");
    QTest::newRow("refresh") << "refresh" << QJsonObject() << "true";
    // An empty token counts as a failure. Storing it would lose the token the session still has.
    QTest::newRow("refresh empty token") << "refresh" << rule(refresh, 200, QJsonObject{{"token", ""}}) << "false";
    QTest::newRow("refresh not json") << "refresh" << textRule(refresh, 200, "token") << "false";
    QTest::newRow("refresh 401") << "refresh" << rule(refresh, 401, QJsonObject{{"token", "t"}}) << "false";

    const QString pw = QStringLiteral("/api/password");
    // The server's real answer, since outcome() sends a wrong old password.
    QTest::newRow("password wrong old") << "changePassword" << QJsonObject() << "原密码不对";
    // The status alone picks the text here; the "error" in the body is ignored. Statuses without a
    // text of their own, such as 503, are named by number.
    QTest::newRow("password 400") << "changePassword" << rule(pw, 400, someError) << "新密码至少要 8 位";
    QTest::newRow("password 401") << "changePassword" << rule(pw, 401, someError) << "原密码不对";
    QTest::newRow("password 429") << "changePassword" << textRule(pw, 429, "") << "尝试次数太多，请过几分钟再试";
    QTest::newRow("password 503") << "changePassword" << textRule(pw, 503, "<p/>") << "修改失败（服务器返回 503）";

    addJsonReplyRows();
}

void TestSession::decoders()
{
    QFETCH(QString, op);
    QFETCH(QJsonObject, forced);
    QFETCH(QString, expected);
    // Logs in before the reply is forced; otherwise the rows for /api/login would already break
    // this step.
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    if (!forced.isEmpty())
        QVERIFY(control->force(forced));
    const QString tokenBefore = s->token;
    const QString outcomeText = outcome(*s, op);
    QCOMPARE(outcomeText, expected);
    // getJson leaves its failure text in lastError as well, and the two must agree.
    if (op == QStringLiteral("getJson") && !outcomeText.startsWith(QStringLiteral("ok")))
        QCOMPARE(s->lastError, expected);
    // A failed login or refresh leaves the session's credentials as they were.
    if ((op == QStringLiteral("login") || op == QStringLiteral("refresh")) && expected != QStringLiteral("ok")
        && expected != QStringLiteral("true")) {
        // The session held a good token before the call, so this shows that a bad reply neither
        // clears nor replaces it.
        QCOMPARE(s->token, tokenBefore);
        QCOMPARE(s->password, kPass);
    }
}

// Every reply of the two general operations decodes the same when its body
// is parsed on the pool.
void TestSession::pooledDecoders_data()
{
    addDecoderColumns();
    addJsonReplyRows();
}

void TestSession::pooledDecoders()
{
    // At a threshold of 0 even the smallest body goes to the pool, so the short rows take that way
    // too. cleanup() switches it off again.
    Session::setPoolParseBytesOverride(0);
    // Called directly, decoders() fetches from the current row of this test, which has the same
    // columns.
    decoders();
}

// A reply that finished after one whose body is still being parsed waits for
// it: the callbacks come in the order the replies did, each on the GUI thread.
void TestSession::callbacksKeepTheirOrder()
{
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    QVERIFY(control->reset());
    // Splits the replies: 40 points are about 2.4 KB and go to the pool, while the small replies
    // stay below 1024 bytes and are parsed at once.
    Session::setPoolParseBytesOverride(1024);
    QVERIFY(control->force(rule(kGetPath, 200, largeReply(40))));
    QVERIFY(control->force(rule(kPostPath, 200, largeReply(40))));
    // Stands before the first send, so no large body can be parsed early. Declared after the
    // session, it also lets go of the pool before the session is destroyed on an early return.
    PoolBlock block;

    QStringList order;
    bool offThread = false;
    // Makes a callback that notes its name with the number of points or the failure text. The name
    // is copied into the inner lambda because the parameter is gone by the time the reply arrives.
    auto record = [&](const QString& name) {
        return [&, name](std::optional<QJsonObject> o, const QString& text) {
            offThread = offThread || QThread::currentThread() != qApp->thread();
            order << name + QLatin1Char(':') + (o ? QString::number(o->value("points").toArray().size()) : text);
        };
    };
    // Sends one request and lets its reply come in before the next is sent, so the replies finish
    // in a known order. The log shows when the request arrived; the pause then covers the way
    // back.
    auto sendAndLand = [&](const QString& path, const std::function<void()>& send) {
        const qsizetype before = control->requestsTo(path).size();
        send();
        QTRY_VERIFY(control->requestsTo(path).size() > before);
        QTest::qWait(300); // the reply comes in
    };
    // Large and small alternate, so each small reply is ready while a large one ahead of it is
    // still waiting.
    sendAndLand(kGetPath, [&] { s->getJson(kGetPath, 10, record(QStringLiteral("large get"))); });
    sendAndLand(QStringLiteral("/api/me"), [&] { s->getJson(QStringLiteral("/api/me"), 10, record(QStringLiteral("small"))); });
    sendAndLand(kPostPath, [&] { s->postJson(kPostPath, kPostBody, record(QStringLiteral("large post"))); });
    sendAndLand(QStringLiteral("/nowhere"), [&] { s->getJson(QStringLiteral("/nowhere"), 10, record(QStringLiteral("404"))); });
    // All four replies are in by now, yet none may be delivered: the first one is still held by
    // the blocked pool.
    QVERIFY2(order.isEmpty(), qPrintable(order.join(QLatin1Char(','))));

    block.release();
    QTRY_COMPARE(order.size(), 4);
    // The second reply has no "points", hence 0, and the last one is a failure, hence its text.
    QCOMPARE(order.join(QLatin1Char(',')), QStringLiteral("large get:40,small:0,large post:40,404:not found"));
    QVERIFY(!offThread);
}

void TestSession::unreachable_data()
{
    QTest::addColumn<bool>("timeout"); // else: connection refused
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("expected");
    // One line for each operation, with its text for a refused connection and for a time-out; the
    // loop below turns each into two rows.
    const struct
    {
        const char* op;
        const char* refused;
        const char* timedOut;
    } rows[] = {
        {"login", "连不上服务器：SocketException", "连不上服务器：TimeoutException"},
        {"changePassword", "连不上服务器：SocketException", "连不上服务器：TimeoutException"},
        {"getJson", "SocketException", "等待服务器超过 7 秒"},
        {"postJson", "服务器返回 0", "服务器返回 0"},
        {"refresh", "false", "false"},
        {"me", "none", "none"},
        {"probe", "0", "0"},
        {"version", "", ""},
    };
    // The texts are plain char pointers holding UTF-8, so they are converted explicitly.
    for (const auto& r : rows) {
        QTest::addRow("refused %s", r.op) << false << r.op << QString::fromUtf8(r.refused);
        QTest::addRow("time-out %s", r.op) << true << r.op << QString::fromUtf8(r.timedOut);
    }
}

void TestSession::unreachable()
{
    QFETCH(bool, timeout);
    QFETCH(QString, op);
    QFETCH(QString, expected);
    QString base = server.baseUrl();
    if (timeout) {
        QVERIFY(control->force(hangRule(pathFor(op))));
        // The call is cut off after 300 ms, but getJson's text still names the 7 seconds its
        // caller asked for.
        Session::setTimeoutOverrideMs(300);
    } else {
        // Listening for a moment finds a port that is free. Once the listener is closed, a
        // connection to it is refused at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Read before close(), after which serverPort() returns 0.
        base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
    }
    Session s(base);
    // There is no server to log in to in the refused rows, so the token is set by hand.
    s.token = QStringLiteral("some-token");
    QCOMPARE(outcome(s, op), expected);
    if (timeout)
        QCOMPARE(control->requestsTo(pathFor(op)).size(), 1); // sent once, never retried
}

void TestSession::headersPerCall_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("method");
    // "bearer" says whether the token must be sent, "json" whether there is a body. refresh is a
    // POST without one, and login and version must not send a token.
    QTest::addColumn<bool>("bearer");
    QTest::addColumn<bool>("json");
    QTest::newRow("login") << "login" << "POST" << false << true;
    QTest::newRow("refresh") << "refresh" << "POST" << true << false;
    QTest::newRow("me") << "me" << "GET" << true << false;
    QTest::newRow("probe") << "probe" << "GET" << true << false;
    QTest::newRow("version") << "version" << "GET" << false << false;
    QTest::newRow("changePassword") << "changePassword" << "POST" << true << true;
    QTest::newRow("getJson") << "getJson" << "GET" << true << false;
    QTest::newRow("postJson") << "postJson" << "POST" << true << true;
}

void TestSession::headersPerCall()
{
    QFETCH(QString, op);
    QFETCH(QString, method);
    QFETCH(bool, bearer);
    QFETCH(bool, json);
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    QVERIFY(control->reset());
    // Copied before the call, because login and refresh replace it and the request still has to
    // carry the old one.
    const QString token = s->token;
    // The result does not matter here: getJson and postJson end in a 404, but their requests are
    // logged all the same.
    outcome(*s, op);

    const QJsonArray log = control->requests();
    // Exactly one request, so an extra call or a retry would fail here.
    QCOMPARE(log.size(), 1);
    const QJsonObject request = log.first().toObject();
    const QJsonObject headers = headersOf(request);
    QCOMPARE(request.value(QStringLiteral("method")).toString(), method);
    QCOMPARE(pathOf(request), pathFor(op));
    QCOMPARE(headers.value(QStringLiteral("cache-control")).toString(), QStringLiteral("no-store"));
    if (bearer)
        QCOMPARE(headers.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer ") + token);
    else
        QVERIFY(!headers.contains(QStringLiteral("authorization")));

    const QString raw = request.value(QStringLiteral("body")).toString();
    // Calls without a body must not announce a content type either.
    if (!json) {
        QVERIFY(!headers.contains(QStringLiteral("content-type")));
        QVERIFY(raw.isEmpty());
        return;
    }
    QCOMPARE(headers.value(QStringLiteral("content-type")).toString(), QStringLiteral("application/json"));
    QVERIFY2(!raw.contains(QLatin1Char('\n')) && !raw.contains(QStringLiteral(": ")), qPrintable(raw)); // compact
    // Parsed before comparing, so the order of the members on the wire does not matter.
    const QJsonObject sent = QJsonDocument::fromJson(raw.toUtf8()).object();
    if (op == QStringLiteral("login"))
        QCOMPARE(sent, (QJsonObject{{"login", kUser}, {"password", kPass}}));
    else if (op == QStringLiteral("changePassword"))
        QCOMPARE(sent, (QJsonObject{{"old", "wrong-old"}, {"new", "new-pass-123"}}));
    else
        QCOMPARE(sent, kPostBody);
}

void TestSession::refreshReplacesToken()
{
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    const QString first = s->token;
    // A value long past, so the check below can only pass if refresh stored a new expiry.
    s->expiresAt = 1;
    QCOMPARE(outcome(*s, QStringLiteral("refresh")), QStringLiteral("true"));
    QVERIFY(s->token != first);
    // Five seconds of slack for the clock moving on and for rounding to whole seconds.
    QVERIFY(s->expiresAt >= nowSeconds() + kTtl - 5);
    // Shows that the server accepts the new token, not just that it differs from the first.
    QCOMPARE(outcome(*s, QStringLiteral("probe")), QStringLiteral("200"));

    // A revoked token is not renewed, and the session keeps what it had.
    QVERIFY(control->revoke({{"token", s->token}}));
    // The refused refresh has to leave this very token in place; the probe after it shows that it
    // is indeed dead.
    const QString revoked = s->token;
    QCOMPARE(outcome(*s, QStringLiteral("refresh")), QStringLiteral("false"));
    QCOMPARE(s->token, revoked);
    QCOMPARE(outcome(*s, QStringLiteral("probe")), QStringLiteral("401"));
}

void TestSession::passwordChangeUpdatesSession()
{
    Session s(server.baseUrl());
    // An empty optional means success, so waiting needs a text that is neither success nor a real
    // error. It is set again before each call, or the result of the previous one would end the
    // wait.
    std::optional<QString> error = QStringLiteral("<pending>");
    s.login(QStringLiteral("carol"), QStringLiteral("carol-pass-1"), [&](std::optional<QString> e) { error = e; });
    QTRY_VERIFY(!error);

    error = QStringLiteral("<pending>");
    s.changePassword(QStringLiteral("carol-pass-1"), QStringLiteral("carol-pass-2"), [&](std::optional<QString> e) { error = e; });
    // Waits for either outcome, so a failure is reported with its text by the next check instead
    // of as a time-out.
    QTRY_VERIFY(error != QStringLiteral("<pending>"));
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QCOMPARE(s.password, QStringLiteral("carol-pass-2"));

    // The server took it: the old password is refused now, the new one works.
    error = QStringLiteral("<pending>");
    // A second session, so that nothing the first one stored can help this login.
    Session again(server.baseUrl());
    again.login(QStringLiteral("carol"), QStringLiteral("carol-pass-1"), [&](std::optional<QString> e) { error = e; });
    QTRY_VERIFY(error != QStringLiteral("<pending>"));
    QCOMPARE(error.value_or(QString()), QStringLiteral("账号或密码错误"));
    error = QStringLiteral("<pending>");
    again.login(QStringLiteral("carol"), QStringLiteral("carol-pass-2"), [&](std::optional<QString> e) { error = e; });
    QTRY_VERIFY(!error);

    // A token the server no longer accepts is not reported as a wrong password.
    QVERIFY(control->expire({{"login", "carol"}}));
    error = QStringLiteral("<pending>");
    again.changePassword(QStringLiteral("carol-pass-2"), QStringLiteral("carol-pass-3"), [&](std::optional<QString> e) { error = e; });
    QTRY_VERIFY(error != QStringLiteral("<pending>"));
    // The expired token gives a 403 and the general text with the status, whereas a 401 would have
    // been shown as a wrong old password.
    QCOMPARE(error.value_or(QString()), QStringLiteral("修改失败（服务器返回 403）"));
    // A failed change must not replace the stored password, which is still the valid one.
    QCOMPARE(again.password, QStringLiteral("carol-pass-2"));
}

void TestSession::getJsonKeepsLastError()
{
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    QVERIFY(control->force(rule(kGetPath, 404, QJsonObject{{"error", "gone"}})));
    QCOMPARE(outcome(*s, QStringLiteral("getJson")), QStringLiteral("gone"));
    QCOMPARE(s->lastError, QStringLiteral("gone"));

    // postJson leaves it alone; the next getJson clears it as it starts.
    QCOMPARE(outcome(*s, QStringLiteral("postJson")), QStringLiteral("服务器返回 404"));
    QCOMPARE(s->lastError, QStringLiteral("gone"));
    bool called = false;
    s->getJson(QStringLiteral("/api/me"), 5, [&](std::optional<QJsonObject> o, const QString&) {
        QVERIFY(o);
        called = true;
    });
    // Checked before the event loop runs again, so the text was cleared by the call itself and not
    // by its reply.
    QVERIFY(s->lastError.isEmpty());
    QTRY_VERIFY(called);

    // The caller's path and query go out as given.
    QVERIFY(control->reset());
    outcome(*s, QStringLiteral("me"));
    s->getJson(QStringLiteral("/api/history?match=a%20b&market=ah&hours=3"), 5, [](auto, const QString&) {});
    QTRY_COMPARE(control->requestsTo(QStringLiteral("/api/history")).size(), 1);
    // "%20" must arrive unchanged, neither decoded to a blank nor encoded a second time.
    // requestsTo() is asked for the path alone, so the full URL is read from the log entry.
    QCOMPARE(control->requestsTo(QStringLiteral("/api/history")).first().toObject().value(QStringLiteral("url")).toString(),
             QStringLiteral("/api/history?match=a%20b&market=ah&hours=3"));
}

void TestSession::replyBounds_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body"); // how the server answers (tools/odds-server/lib/hostile.js)
    QTest::addColumn<QString>("expected");

    // A body that does not end: only the client can stop it.
    const QJsonObject endless{{"endless", true}};
    // A body of the given size that closes with "{}". The 24 MB row decodes to an empty object, so
    // what fills the space before it does not disturb the parser.
    const auto sized = [](qint64 bytes) { return QJsonObject{{"bodyBytes", bytes}, {"tail", "{}"}}; };
    // The account calls get a small bound, the general ones 4 MB and the history path 32 MB. The
    // text names the bound that was passed.
    const QString account = QStringLiteral("连不上服务器：返回的数据太大（超过 64 KB）");
    const QString general = QStringLiteral("服务器返回的数据太大（超过 4 MB）");
    const QString history = QStringLiteral("/api/history?match=a&market=ah&hours=72");
    QTest::newRow("login, 512 MB declared") << "login" << "/api/login" << sized(512LL << 20) << account;
    QTest::newRow("login, endless") << "login" << "/api/login" << endless << account;
    QTest::newRow("password, endless") << "changePassword" << "/api/password" << endless << account;
    // me has no way to pass on an error text, so a reply that is too large looks like any other
    // failure.
    QTest::newRow("me, endless") << "me" << "/api/me" << endless << "none";
    QTest::newRow("notices, endless") << "getJson" << "/api/notices" << endless << general;
    // 5 << 20 is 5242880 bytes, past the general bound of 4194304.
    QTest::newRow("notices, 5 MB") << "getJson" << "/api/notices" << sized(5 << 20) << general;
    QTest::newRow("settle, 5 MB") << "postJson" << "/api/settle" << sized(5 << 20) << general;
    // Far past the general bound but within that of the history path, so it shows that the larger
    // bound is really used.
    QTest::newRow("history, 24 MB") << "getJson" << history << sized(24 << 20) << "ok:{}";
    // A single byte too many is enough to be refused.
    QTest::newRow("history, past 32 MB") << "getJson" << history << sized(kHistoryReplyLimit + 1)
                                         << QStringLiteral("服务器返回的数据太大（超过 32 MB）");
}

// A reply past its endpoint's bound fails with a clear text as soon as it
// passes the bound; the server gets to write little more than that.
void TestSession::replyBounds()
{
    QFETCH(QString, op);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, expected);

    // These rules are kept apart from the ones control->reset() clears, so a row would otherwise
    // inherit the one before.
    QVERIFY(control->post(QStringLiteral("/_control/hostile-reset")).value(QStringLiteral("ok")).toBool());
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    // The rule is given the path alone, while the request below still carries its query.
    body.insert(QStringLiteral("path"), path.section(QLatin1Char('?'), 0, 0));
    QVERIFY(control->post(QStringLiteral("/_control/hostile"), body).value(QStringLiteral("ok")).toBool());

    QString result = QStringLiteral("<pending>");
    // The calls are made here and not through outcome(), because the rows bring their own paths.
    auto reply = [&](std::optional<QJsonObject> o, const QString& text) {
        result = o ? QStringLiteral("ok:") + QString::fromUtf8(QJsonDocument(*o).toJson(QJsonDocument::Compact)) : text;
    };
    auto verdict = [&](std::optional<QString> error) { result = error.value_or(QStringLiteral("ok")); };
    if (op == QStringLiteral("login"))
        s->login(kUser, kPass, verdict);
    else if (op == QStringLiteral("changePassword"))
        s->changePassword(kPass, QStringLiteral("new-pass-123"), verdict);
    else if (op == QStringLiteral("me"))
        s->me([&](std::optional<Me> me) { result = me ? me->login : QStringLiteral("none"); });
    else if (op == QStringLiteral("getJson"))
        s->getJson(path, 20, reply);
    else
        s->postJson(path, kPostBody, reply);
    QTRY_VERIFY_WITH_TIMEOUT(result != QStringLiteral("<pending>"), 20000);
    QCOMPARE(result, expected);
    if (op == QStringLiteral("getJson") && !expected.startsWith(QStringLiteral("ok")))
        QCOMPARE(s->lastError, expected);

    // The client stopped reading soon after the bound: the server got rid of
    // that, what the sockets buffer and what a loaded machine lets through
    // before the abort lands (tens of MB; draining the flood, as Qt's network
    // thread does without a read buffer, is gigabytes), and the connections
    // serve the next call.
    QString version = QStringLiteral("<pending>");
    // Doubles as a wait: by the time it is answered, the client has dealt with the refused reply
    // and can use its connections again.
    s->version([&](const QString& v) { version = v; });
    QTRY_COMPARE(version, QStringLiteral("9.8.7"));
    const QJsonObject served =
        control->get(QStringLiteral("/_control/hostile")).value(QStringLiteral("served")).toArray().first().toObject();
    // Only the endless bodies are measured. 256 << 20 is 268435456 bytes, generous next to the
    // bounds, but a client that kept reading would soon exceed it.
    if (!expected.startsWith(QStringLiteral("ok")) && body.contains(QStringLiteral("endless"))) {
        const qint64 written = served.value(QStringLiteral("bytes")).toInteger();
        QVERIFY2(written < (256 << 20), qPrintable(QString::number(written)));
    }
    // Covers the 512 MB row and the history row one byte past its bound: the server must not have
    // got the whole body out. Rows without "bodyBytes" read as 0 and are skipped.
    if (body.value(QStringLiteral("bodyBytes")).toInteger() > kHistoryReplyLimit)
        QVERIFY(!served.value(QStringLiteral("complete")).toBool());
}

void TestSession::keepAliveBranches_data()
{
    QTest::addColumn<int>("secondsLeft"); // INT_MIN: no expiry known
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("refreshStatus"); // 0: the server's own answer
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<QString>("calls");
    // The limit is eight hours, 28800 seconds: one second more needs no request, and exactly that
    // many already starts a refresh.
    QTest::newRow("far from expiry") << 28801 << kPass << 0 << true << true << "";
    QTest::newRow("eight hours left") << 28800 << kPass << 0 << true << false << "/api/refresh";
    // A refused refresh falls back to a login with the stored password, and the next row shows
    // that it ends there without one.
    QTest::newRow("refresh refused, login") << 100 << kPass << 401 << true << false << "/api/refresh,/api/login";
    QTest::newRow("refresh refused, no password") << 100 << "" << 401 << false << false << "/api/refresh";
    // Once expired, the token is not offered for a refresh; the login comes straight away. An
    // unknown expiry is treated the same.
    QTest::newRow("expired, login") << -10 << kPass << 0 << true << false << "/api/login";
    QTest::newRow("no expiry, login") << INT_MIN << kPass << 0 << true << false << "/api/login";
    // With neither a live token nor a password there is nothing to ask the server, so the failure
    // is reported at once.
    QTest::newRow("expired, no password") << -10 << "" << 0 << false << true << "";
    QTest::newRow("expired, login refused") << -10 << "wrong" << 0 << false << false << "/api/login";
}

void TestSession::keepAliveBranches()
{
    QFETCH(int, secondsLeft);
    QFETCH(QString, password);
    QFETCH(int, refreshStatus);
    QFETCH(bool, expected);
    QFETCH(bool, immediate);
    QFETCH(QString, calls);
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    QVERIFY(control->reset());
    if (refreshStatus)
        QVERIFY(control->force(rule(QStringLiteral("/api/refresh"), refreshStatus, QJsonObject{{"error", "no"}})));
    // Set after the login, which stored an expiry of its own. 0 stands for "not known".
    s->expiresAt = secondsLeft == INT_MIN ? 0 : nowSeconds() + secondsLeft;
    s->password = password;
    const QString tokenBefore = s->token;

    int called = 0;
    // Starts as the opposite of what is expected, so a callback that never ran cannot pass for the
    // right result.
    bool result = !expected;
    s->keepAlive([&](bool ok) {
        result = ok;
        ++called;
    });
    // The event loop has not run since the call, so a callback counted here was made inside
    // keepAlive() itself.
    QCOMPARE(called > 0, immediate);
    QTRY_COMPARE(called, 1);
    QTest::qWait(50);
    // The pause before this gives a second callback time to show up, for instance one from both
    // the refresh and the login.
    QCOMPARE(called, 1);
    QCOMPARE(result, expected);

    QStringList paths;
    for (const QJsonValue& v : control->requests())
        paths << pathOf(v.toObject());
    // Compares the paths in the order they were sent, so a login ahead of the refresh would fail
    // as well.
    QCOMPARE(paths.join(QLatin1Char(',')), calls);
    // Where the server was asked and the result is good, the session must hold a new token that
    // works.
    if (expected && !calls.isEmpty()) {
        QVERIFY(s->token != tokenBefore);
        QCOMPARE(outcome(*s, QStringLiteral("probe")), QStringLiteral("200"));
    }
}

void TestSession::destroyedSessionStaysSilent_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("timeout"); // else the reply arrives after the deletion
    QTest::newRow("login, late reply") << "login" << false;
    QTest::newRow("login, time-out") << "login" << true;
    QTest::newRow("getJson, late reply") << "getJson" << false;
    QTest::newRow("getJson, time-out") << "getJson" << true;
    QTest::newRow("keepAlive refresh, late reply") << "keepAlive" << false;
}

void TestSession::destroyedSessionStaysSilent()
{
    QFETCH(QString, op);
    QFETCH(bool, timeout);
    const QString path = op == QStringLiteral("login") ? QStringLiteral("/api/login")
        : op == QStringLiteral("getJson")              ? QStringLiteral("/api/me")
                                                       : QStringLiteral("/api/refresh");
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    QVERIFY(control->reset());
    // The late reply comes after 300 ms, the time-out after 200 ms; both fall well inside the 700
    // ms waited after the deletion.
    QVERIFY(control->force(timeout ? hangRule(path) : QJsonObject{{"path", path}, {"delayMs", 300}}));
    if (timeout)
        Session::setTimeoutOverrideMs(200);

    bool called = false;
    if (op == QStringLiteral("login"))
        s->login(kUser, kPass, [&](std::optional<QString>) { called = true; });
    else if (op == QStringLiteral("getJson"))
        s->getJson(path, 1, [&](std::optional<QJsonObject>, const QString&) { called = true; });
    else {
        // Sixty seconds are left, so keepAlive() asks for a refresh instead of answering at once.
        s->expiresAt = nowSeconds() + 60;
        s->keepAlive([&](bool) { called = true; });
    }
    // The session may go only when the request has reached the server; deleted earlier, there
    // might be no reply on its way to be ignored.
    QTRY_COMPARE(control->requestsTo(path).size(), 1);
    s.reset();
    QTest::qWait(700); // the reply or the abort comes in this time
    // The flag belongs to the test and outlives the session, so a stray callback would show here.
    QVERIFY(!called);
}

// The session goes while its reply's body waits for the pool: the parse
// that follows calls nothing, and a reply that finished behind it neither.
void TestSession::destroyedDuringPoolParse()
{
    std::unique_ptr<Session> s = loggedIn();
    QVERIFY(s);
    QVERIFY(control->reset());
    // About 2.4 KB for 40 points, so the first reply goes to the pool and the small one does not.
    Session::setPoolParseBytesOverride(1024);
    QVERIFY(control->force(rule(kGetPath, 200, largeReply(40))));
    int calls = 0;
    {
        // The inner scope sets the order: the session is reset while the pool is blocked, and the
        // block ends after that, so the parse runs with the session already gone.
        PoolBlock block;
        s->getJson(kGetPath, 10, [&](std::optional<QJsonObject>, const QString&) { ++calls; });
        // This reply is ready at once but has to wait behind the first, so it is the second way a
        // callback could slip out.
        s->getJson(QStringLiteral("/api/me"), 10, [&](std::optional<QJsonObject>, const QString&) { ++calls; });
        QTRY_COMPARE(control->requests().size(), 2);
        // The log shows only that the requests arrived; this gives both replies time to come in
        // before the session goes.
        QTest::qWait(300);
        s.reset();
    }
    // Lets the held parse finish. The short wait after it runs the event loop, where a result
    // posted back to this thread would be handled.
    QThreadPool::globalInstance()->waitForDone(10000);
    QTest::qWait(100);
    QCOMPARE(calls, 0);
}

void TestSession::deviceIdIsStable()
{
    static const QRegularExpression shape(QStringLiteral("^win-[0-9a-f]{16}$"));
    // Nothing is stored now, so the next call has to make an id.
    QSettings().remove(QStringLiteral("device"));
    const QString id = deviceId();
    QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
    QCOMPARE(QSettings().value(QStringLiteral("device")).toString(), id);
    // The second call must return the stored id and not make another.
    QCOMPARE(deviceId(), id);

    // An empty value is treated like a missing one: a new id is made and stored in its place.
    QSettings().setValue(QStringLiteral("device"), QString());
    const QString fresh = deviceId();
    QVERIFY2(shape.match(fresh).hasMatch(), qPrintable(fresh));
    QVERIFY(fresh != id);
    QCOMPARE(QSettings().value(QStringLiteral("device")).toString(), fresh);

    // A value of any other form is made anew and stored.
    for (const QString& odd : {QStringLiteral("dev-42"), QString(20000, u'x'), QStringLiteral("win-0123456789ABCDEF"),
                               QStringLiteral("win-0123456789abcdef\n")}) {
        // Stored directly, past deviceId(), as a damaged settings file might hold it: another
        // form, 20000 characters, capital hex digits, and the right form followed by a line feed.
        QSettings().setValue(QStringLiteral("device"), odd);
        const QString made = deviceId();
        // The message is cut to 40 characters so that the very long value cannot flood the output.
        QVERIFY2(shape.match(made).hasMatch(), qPrintable(made.left(40)));
        QCOMPARE(QSettings().value(QStringLiteral("device")).toString(), made);
    }
}

// The tests need an event loop but no display, so they run on a core application.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
