/*
 * Runs a SettlementGateway against a local OddsServer and checks when it asks for results and
 * lottery marks, and what the replies do to a SimEngine's bets. A test scripts the server's
 * answers through OddsControl, then builds an engine and a gateway and calls start(), tick() or
 * syncJc(). The gateway's clock is frozen at kNow, so time moves on just by the value handed to
 * tick(). Outcomes are read from the gateway's signals, the engine's bets and the server's log of
 * requests. The tests share one server, so init() has to reset it before each run.
 */
#include "sim/settlementgateway.h"

#include "net/session.h"
#include "sim/simengine.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace lumo;
using namespace lumo::sim;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");
const QString kSettle = QStringLiteral("/api/settle");
const QString kMarks = QStringLiteral("/api/jc/marks");
constexpr qint64 kNow = 1714600000000;
constexpr qint64 kThreeDays = 259200000;

// A home bet at -0.5, so 1:0 wins it and 0:0 loses it. The id follows from ts: bets made with the
// same ts share an id and are told apart here by match.
BetRecord pending(const QString& match, qint64 ts = kNow)
{
    BetRecord b;
    b.id = ts * 1000;
    b.m = match;
    b.mk = QStringLiteral("ah");
    b.sk = QStringLiteral("home");
    b.line = -0.5;
    b.price = 1.9;
    b.stake = 100;
    b.ts = ts;
    return b;
}

QJsonObject bodyOf(const QJsonValue& request)
{
    return QJsonDocument::fromJson(request[QLatin1String("body")].toString().toUtf8()).object();
}

QString fromOf(const QJsonValue& request)
{
    return QUrlQuery(QUrl(request[QLatin1String("url")].toString()).query()).queryItemValue(QStringLiteral("from"));
}

QJsonObject page(const QString& upto, bool more, const QJsonObject& marks = {})
{
    return QJsonObject{{"marks", marks}, {"upto", upto}, {"more", more}};
}

} // namespace

class TestSettleGateway : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void windowsGoOutOnceAMinute();
    void startRule_data();
    void startRule();
    void nothingPendingSendsNothing();
    void replyTimeAndThreeDayNote();
    void failedRequests_data();
    void failedRequests();
    void lateRepliesAfterLogout();
    void noSessionSendsNothing();
    void marksStartDate_data();
    void marksStartDate();
    void marksChainFollowsUpto();
    void marksChainStopsAtThirty();
    void marksUptoRefused_data();
    void marksUptoRefused();

private:
    std::unique_ptr<SettlementGateway> gateway(SimEngine& e);
    // Waits for `n` requests to `path` since the last reset.
    bool waitRequests(const QString& path, int n);

    OddsServer server;
    std::unique_ptr<OddsControl> control;
    std::unique_ptr<Session> session;
};

void TestSettleGateway::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass}), qPrintable(server.errorText()));
    control = std::make_unique<OddsControl>(server.baseUrl());
}

void TestSettleGateway::init()
{
    // Empties the request log, so the counts in a test start from zero. The settle results and the
    // marks pages are reset separately by the two posts that follow.
    QVERIFY(control->reset());
    control->post(QStringLiteral("/_control/settle"), QJsonObject{{"reset", true}});
    control->post(QStringLiteral("/_control/jc"), QJsonObject{{"reset", true}});
    session = std::make_unique<Session>(server.baseUrl());
    bool in = false;
    session->login(kUser, kPass, [&](std::optional<QString> error) { in = !error; });
    QVERIFY(QTest::qWaitFor([&] { return in; }, 10000));
}

void TestSettleGateway::cleanup()
{
    session.reset();
}

// The gateway keeps a pointer to e, so a test must declare the engine first and let it die last.
// The clock is set before the caller can reach start(), because start() already judges bets and
// logins by it.
std::unique_ptr<SettlementGateway> TestSettleGateway::gateway(SimEngine& e)
{
    auto g = std::make_unique<SettlementGateway>([this] { return session.get(); }, &e);
    g->clock = [] { return kNow; };
    return g;
}

// Passes as soon as n requests have arrived, so it says nothing about surplus ones: a test that
// needs an exact count waits a little longer and compares the size. Arrival at the server also
// comes before the reply is handled, hence the extra waits on jcBusy.
bool TestSettleGateway::waitRequests(const QString& path, int n)
{
    return QTest::qWaitFor([&] { return control->requestsTo(path).size() >= n; }, 10000);
}

void TestSettleGateway::windowsGoOutOnceAMinute()
{
    SimEngine e(nullptr, QString());
    for (int i = 0; i < 1200; ++i)
        e.bets.append(pending(QStringLiteral("m%1").arg(i)));
    control->post(QStringLiteral("/_control/settle"),
                  QJsonObject{{"results", QJsonObject{{"m3", QJsonObject{{"s", -1}, {"h", 1}, {"a", 0}}},
                                                      {"m700", QJsonObject{{"s", -1}, {"h", 0}, {"a", 0}}}}}});
    auto g = gateway(e);
    QSignalSpy done(g.get(), &SettlementGateway::done);

    g->start();
    QVERIFY(done.wait(10000));
    QCOMPARE(done.takeFirst(), (QVariantList{1, QString()}));
    QCOMPARE(e.bets.at(3).result, QStringLiteral("赢"));
    QCOMPARE(e.bets.at(700).status, QStringLiteral("pending")); // not in the first window

    g->tick(kNow + 59999);
    QTest::qWait(200);
    QCOMPARE(control->requestsTo(kSettle).size(), 1);
    g->tick(kNow + 60000);
    QVERIFY(done.wait(10000));
    QCOMPARE(done.takeFirst().at(0).toInt(), 1);
    QCOMPARE(e.bets.at(700).result, QStringLiteral("输"));
    g->tick(kNow + 120000);
    QVERIFY(done.wait(10000));
    g->tick(kNow + 180000);
    QVERIFY(done.wait(10000));

    const QJsonArray requests = control->requestsTo(kSettle);
    QCOMPARE(requests.size(), 4);
    // The first window is m0 to m499. With m3 settled, position 500 among the pending bets is
    // m501, and the window ends at m1000. With m700 settled too, position 1000 is m1002, which
    // leaves 198 bets up to m1199. After the end the rotation begins again at m0.
    const QList<QPair<QString, int>> windows = {{"m0", 500}, {"m501", 500}, {"m1002", 198}, {"m0", 500}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject body = bodyOf(requests.at(i));
        QCOMPARE(body.value("resolve"), QJsonValue(true));
        const QJsonArray items = body.value("items").toArray();
        QCOMPARE(items.size(), windows.at(i).second);
        QCOMPARE(items.first()["m"].toString(), windows.at(i).first);
        QCOMPARE(items.first()["kick"], QJsonValue(0));
    }
}

// The limit is exclusive: exactly three days offline still revives, one millisecond more voids. A
// lastOnline of 0 means no known login and must not be read as a time decades ago, which would
// void the bets.
void TestSettleGateway::startRule_data()
{
    QTest::addColumn<qint64>("lastOnline");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("first"); // the first bet's status afterwards
    QTest::newRow("offline exactly 3 days: revive") << kNow - kThreeDays << "" << "pending";
    QTest::newRow("never online: revive") << qint64(0) << "" << "pending";
    QTest::newRow("offline 3 days and 1 ms") << kNow - kThreeDays - 1 << "超过3天未登录，已作废 1 张三天前的未结算单"
                                              << "void";
}

void TestSettleGateway::startRule()
{
    QFETCH(qint64, lastOnline);
    QFETCH(QString, note);
    QFETCH(QString, first);
    SimEngine e(nullptr, QString());
    BetRecord old = pending(QStringLiteral("a"), kNow - kThreeDays);
    // Just one day old, but already void with a text about being offline. start() revives it when
    // the user was back in time and leaves it void otherwise.
    BetRecord legacy = pending(QStringLiteral("b"), kNow - 86400000);
    legacy.status = QStringLiteral("void");
    legacy.result = QStringLiteral("作废(超过2天未登录)");
    e.bets = {old, legacy};
    e.lastOnline = lastOnline;
    auto g = gateway(e);
    QSignalSpy notes(g.get(), &SettlementGateway::note);
    g->start();
    // start() must have applied the rule before it returns, as nothing here waits. It also uses up
    // lastOnline: with 0 left behind, a second start() falls under the never-online row.
    QCOMPARE(e.lastOnline, 0);
    QCOMPARE(notes.size(), note.isEmpty() ? 0 : 1);
    if (!note.isEmpty())
        QCOMPARE(notes.first().first().toString(), note);
    QCOMPARE(e.bets.at(0).status, first);
    QCOMPARE(e.bets.at(1).status, note.isEmpty() ? QStringLiteral("pending") : QStringLiteral("void"));
}

void TestSettleGateway::nothingPendingSendsNothing()
{
    SimEngine e(nullptr, QString());
    BetRecord b = pending(QStringLiteral("a"));
    b.status = QStringLiteral("settled");
    e.bets = {b};
    auto g = gateway(e);
    QSignalSpy done(g.get(), &SettlementGateway::done);
    g->start();
    g->tick(kNow + 60000);
    QTest::qWait(300);
    QCOMPARE(control->requestsTo(kSettle).size(), 0);
    QCOMPARE(done.size(), 0);
    QCOMPARE(g->lastAskMs, kNow + 60000); // the minute moves on all the same
}

// The age of a bet is taken from the gateway's clock. By the server's time in this test,
// 1700000000, both bets would lie in the future and bet a could not be voided.
void TestSettleGateway::replyTimeAndThreeDayNote()
{
    SimEngine e(nullptr, QString());
    e.bets = {pending(QStringLiteral("a"), kNow - kThreeDays), pending(QStringLiteral("b"))};
    control->post(QStringLiteral("/_control/settle"), QJsonObject{{"now", 1700000000.9}});
    auto g = gateway(e);
    QSignalSpy done(g.get(), &SettlementGateway::done);
    QSignalSpy notes(g.get(), &SettlementGateway::note);
    QSignalSpy time(g.get(), &SettlementGateway::serverTime);
    g->start();
    QVERIFY(done.wait(10000));
    QCOMPARE(done.first(), (QVariantList{0, QString()}));
    QCOMPARE(time.size(), 1);
    // The server sends seconds with a fraction, which is dropped before the change to
    // milliseconds: 1700000000.9 becomes 1700000000000, not 1700000000900.
    QCOMPARE(time.first().first().toLongLong(), 1700000000000LL);
    QCOMPARE(g->serverTimeMs, 1700000000000LL);
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.first().first().toString(), QStringLiteral("有 1 张模拟单三天内未取得有效比分，已作废"));
    QCOMPARE(e.bets.at(0).status, QStringLiteral("void"));
    QCOMPARE(e.bets.at(1).status, QStringLiteral("pending"));
}

void TestSettleGateway::failedRequests_data()
{
    // An error status, a body that does not parse, and valid JSON that is not an object. The last
    // two come with status 200, so the status alone does not decide.
    QTest::addColumn<QJsonObject>("rule");
    QTest::newRow("server error") << QJsonObject{{"status", 500}, {"json", QJsonObject{{"error", "忙"}}}};
    QTest::newRow("not JSON") << QJsonObject{{"status", 200}, {"body", "<html>"}};
    QTest::newRow("JSON array") << QJsonObject{{"status", 200}, {"json", QJsonArray{1, 2}}};
}

void TestSettleGateway::failedRequests()
{
    QFETCH(QJsonObject, rule);
    rule.insert("path", kSettle);
    // The forced answer is used up by the first request; the one sent a minute later gets the
    // scripted 1:0.
    rule.insert("count", 1);
    QVERIFY(control->force(rule));
    SimEngine e(nullptr, QString());
    e.bets = {pending(QStringLiteral("a"))};
    control->post(QStringLiteral("/_control/settle"),
                  QJsonObject{{"results", QJsonObject{{"a", QJsonObject{{"s", -1}, {"h", 1}, {"a", 0}}}}}});
    auto g = gateway(e);
    QSignalSpy done(g.get(), &SettlementGateway::done);
    g->start();
    QVERIFY(done.wait(10000));
    QCOMPARE(done.first().at(0).toInt(), 0);
    QVERIFY(!done.first().at(1).toString().isEmpty());
    QCOMPARE(e.bets.at(0).status, QStringLiteral("pending"));
    QVERIFY(!g->settleBusy);

    // Sent again a minute later, and settled then.
    g->tick(kNow + 60000);
    QVERIFY(done.wait(10000));
    QCOMPARE(done.last(), (QVariantList{1, QString()}));
}

void TestSettleGateway::lateRepliesAfterLogout()
{
    SimEngine e(nullptr, QString());
    e.bets = {pending(QStringLiteral("a"))};
    control->post(QStringLiteral("/_control/settle"),
                  QJsonObject{{"results", QJsonObject{{"a", QJsonObject{{"s", -1}, {"h", 1}, {"a", 0}}}}}});
    QVERIFY(control->force(QJsonObject{{"path", kSettle}, {"delayMs", 800}, {"count", 1}}));
    QVERIFY(control->force(QJsonObject{{"path", kMarks}, {"delayMs", 800}, {"count", 1}}));
    auto g = gateway(e);
    QSignalSpy done(g.get(), &SettlementGateway::done);
    QSignalSpy marks(g.get(), &SettlementGateway::jcMarksSynced);
    g->start();
    g->syncJc(QStringLiteral("2024-05-01"));
    // Both requests must have reached the server before stop(); otherwise the test would show that
    // nothing was sent, not that late replies are ignored.
    QVERIFY(waitRequests(kSettle, 1));
    QVERIFY(waitRequests(kMarks, 1));
    g->stop();
    QTest::qWait(1500);
    QCOMPARE(done.size(), 0);
    QCOMPARE(marks.size(), 0);
    QCOMPARE(e.bets.at(0).status, QStringLiteral("pending"));

    // A new login asks again; a reply of the old run arriving meanwhile is
    // not taken for the new one.
    QVERIFY(control->force(QJsonObject{{"path", kSettle}, {"delayMs", 600}, {"count", 1}}));
    g->start();
    // Request 2 is held back 600 ms when the run ends; the next start() sends request 3, which is
    // answered without that delay and settles the bet. The clock has not moved, so start() asks
    // without waiting for the minute.
    QVERIFY(waitRequests(kSettle, 2));
    g->stop();
    g->start();
    QVERIFY(done.wait(10000));
    QTest::qWait(1000);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first(), (QVariantList{1, QString()}));
    QCOMPARE(control->requestsTo(kSettle).size(), 3);
}

// With no session the minute still moves on, but neither busy flag may stay raised: no reply would
// come to lower it again.
void TestSettleGateway::noSessionSendsNothing()
{
    SimEngine e(nullptr, QString());
    e.bets = {pending(QStringLiteral("a"))};
    SettlementGateway g([] { return nullptr; }, &e);
    g.clock = [] { return kNow; };
    g.start();
    g.syncJc(QString());
    g.tick(kNow + 60000);
    QCOMPARE(g.lastAskMs, kNow + 60000);
    QVERIFY(!g.settleBusy);
    QVERIFY(!g.jcBusy);
    QTest::qWait(200);
    QCOMPARE(control->requestsTo(kSettle).size(), 0);
    QCOMPARE(control->requestsTo(kMarks).size(), 0);
}

void TestSettleGateway::marksStartDate_data()
{
    QTest::addColumn<QByteArray>("stored"); // "-": no file
    QTest::addColumn<QString>("from");
    const QString fortnight = QDateTime::fromMSecsSinceEpoch(kNow).date().addDays(-14).toString("yyyy-MM-dd");
    QTest::newRow("stored date") << QByteArray("2024-05-01\n") << "2024-05-02";
    QTest::newRow("end of a month") << QByteArray("2024-02-29") << "2024-03-01";
    QTest::newRow("no file") << QByteArray("-") << fortnight;
    // Other text after the date makes the whole content invalid, and so does a well-formed date
    // that is not in the calendar. A trailing newline is allowed.
    QTest::newRow("junk after the date") << QByteArray("2024-05-01&x=1") << fortnight;
    QTest::newRow("no such day") << QByteArray("2024-02-30") << fortnight;
}

void TestSettleGateway::marksStartDate()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, from);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (stored != "-") {
        QFile f(dir.path() + "/jc_upto.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(stored);
    }
    SimEngine e(nullptr, dir.path());
    auto g = gateway(e);
    g->syncJc(QString());
    QVERIFY(waitRequests(kMarks, 1));
    QCOMPARE(fromOf(control->requestsTo(kMarks).first()), from);
}

void TestSettleGateway::marksChainFollowsUpto()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimEngine e(nullptr, dir.path());
    e.wallClock = [] { return kNow; };
    control->post(QStringLiteral("/_control/jc"),
                  QJsonObject{{"pages", QJsonArray{page("2024-05-10", true, {{"04-29 Alder v Rovers", "周一001"}}),
                                                   page("2024-05-11", false, {{"04-30 Cedar v Town", "周二001"}})}}});
    auto g = gateway(e);
    QSignalSpy synced(g.get(), &SettlementGateway::jcMarksSynced);
    g->syncJc(QStringLiteral("2024-05-01"));
    QVERIFY(waitRequests(kMarks, 2));
    QVERIFY(QTest::qWaitFor([&] { return synced.size() == 2; }, 10000));
    // The date given to syncJc() is used unchanged, and so is upto for the next request: 05-10,
    // not the day after. The second page has more set to false, which ends the chain and puts
    // jcRequests back to 0.
    const QJsonArray requests = control->requestsTo(kMarks);
    QCOMPARE(fromOf(requests.at(0)), QStringLiteral("2024-05-01"));
    QCOMPARE(fromOf(requests.at(1)), QStringLiteral("2024-05-10"));
    QCOMPARE(e.jcMarks.value("04-30 Cedar v Town"), QStringLiteral("周二001"));
    QTest::qWait(200);
    QCOMPARE(control->requestsTo(kMarks).size(), 2);
    QCOMPARE(g->jcRequests, 0);
}

// Forty pages with rising dates, each claiming more, so the limit has to end the chain: the first
// request and 29 that follow it.
void TestSettleGateway::marksChainStopsAtThirty()
{
    SimEngine e(nullptr, QString());
    QJsonArray pages;
    for (int i = 0; i < 40; ++i)
        pages.append(page(QDate(2024, 1, 1).addDays(i).toString("yyyy-MM-dd"), true));
    control->post(QStringLiteral("/_control/jc"), QJsonObject{{"pages", pages}});
    auto g = gateway(e);
    g->syncJc(QStringLiteral("2023-12-31"));
    QVERIFY(waitRequests(kMarks, 30));
    QVERIFY(QTest::qWaitFor([&] { return !g->jcBusy; }, 10000));
    QTest::qWait(300);
    QCOMPARE(control->requestsTo(kMarks).size(), 30);
    // The count stays: a later chain of the same run is cut short at once.
    g->syncJc(QStringLiteral("2024-03-01"));
    QTest::qWait(300);
    QCOMPARE(control->requestsTo(kMarks).size(), 30);
}

void TestSettleGateway::marksUptoRefused_data()
{
    // upto ends up in the query of the next request, where an ampersand would begin a second
    // parameter and a hash would cut the rest off. Full-width digits count as digits in Unicode,
    // so a test for digits in general would let the last row through.
    QTest::addColumn<QString>("upto");
    QTest::newRow("ampersand") << "2024-05-10&from=x";
    QTest::newRow("hash") << "2024-05-10#x";
    QTest::newRow("space") << "2024-05-10 x";
    QTest::newRow("path") << "../../api/me";
    QTest::newRow("wide digits") << "２０２４-05-10";
}

void TestSettleGateway::marksUptoRefused()
{
    QFETCH(QString, upto);
    SimEngine e(nullptr, QString());
    // The bad page claims more and a good page waits behind it, so going on would show as a second
    // request.
    control->post(QStringLiteral("/_control/jc"), QJsonObject{{"pages", QJsonArray{page(upto, true), page("2024-05-12", false)}}});
    auto g = gateway(e);
    g->syncJc(QStringLiteral("2024-05-01"));
    QVERIFY(waitRequests(kMarks, 1));
    QVERIFY(QTest::qWaitFor([&] { return !g->jcBusy; }, 10000));
    QTest::qWait(300);
    QCOMPARE(control->requestsTo(kMarks).size(), 1);
    // A refused upto ends the chain as a last page does: the count goes back to 0, unlike at the
    // limit of thirty.
    QCOMPARE(g->jcRequests, 0);
}

QTEST_MAIN(TestSettleGateway)
#include "tst_settlegateway.moc"
