// The water and line radars end to end: the local odds server moves one
// quote, the feed brings the move into the store, and the hub's next tick
// raises the hit.

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "net/feed.h"
#include "net/session.h"
#include "radar/radarhub.h"
#include "radarmovesrig.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString user = QStringLiteral("radar");
const QString pass = QStringLiteral("radar-pass-1");

} // namespace

class TestRadarFeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void serverMovesRaiseHits();

private:
    OddsServer m_server;
};

void TestRadarFeed::initTestCase()
{
    test::useTestSettings("radarfeed");
    // A quiet market: only the moves the test asks for.
    QVERIFY2(m_server.start({QStringLiteral("--account"), user + QLatin1Char(':') + pass, QStringLiteral("--matches"),
                             QStringLiteral("3"), QStringLiteral("--books"), QStringLiteral("2"),
                             QStringLiteral("--rate"), QStringLiteral("0"), QStringLiteral("--fresh-ms"),
                             QStringLiteral("0")}),
             qPrintable(m_server.errorText()));
}

void TestRadarFeed::serverMovesRaiseHits()
{
    Session session(m_server.baseUrl());
    session.device = QStringLiteral("radar-dev");
    bool loggedIn = false;
    bool answered = false;
    session.login(user, pass, [&](std::optional<QString> error) {
        answered = true;
        loggedIn = !error;
    });
    QVERIFY(QTest::qWaitFor([&] { return answered; }, 10000));
    QVERIFY(loggedIn);

    MarketStore store;
    Feed feed(&session, &store);
    feed.start();
    QVERIFY(QTest::qWaitFor([&] { return store.online && store.quotes.size() > 0; }, 10000));

    RadarHub hub(&store, QDir::tempPath());
    hub.load();
    for (const char* kind : {"water", "line"}) {
        QVariantMap rule = hub.rule(QString::fromLatin1(kind));
        rule.insert(QStringLiteral("on"), true);
        hub.setRule(QString::fromLatin1(kind), rule);
    }
    // The window's radar timer, faster.
    QTimer radar;
    QObject::connect(&radar, &QTimer::timeout, &hub, [&] { hub.tick(nowMs()); });
    radar.start(100);

    // A handicap quote of the snapshot, of a match that is not in its
    // half-time break (no radar looks at those), and its price moved by the server.
    const QString ah = QStringLiteral("ah");
    Quote picked;
    for (auto it = store.quotes.cbegin(); it != store.quotes.cend(); ++it) {
        const auto live = store.liveStates.constFind(it.value().match);
        if (it.value().market == ah && (live == store.liveStates.constEnd() || livePeriod(*live) != 2)) {
            picked = it.value();
            break;
        }
    }
    QVERIFY(!picked.match.isEmpty());
    OddsControl control(m_server.baseUrl());
    const QJsonObject moved = control.post(
        QStringLiteral("/_control/move"),
        {{"m", picked.match}, {"mk", ah}, {"b", picked.book}, {"index", 1}, {"by", 0.05}});
    QVERIFY2(moved.value(QStringLiteral("ok")).toBool(), qPrintable(QJsonDocument(moved).toJson()));

    QVERIFY(QTest::qWaitFor([&] { return !hub.waterHits().isEmpty(); }, 10000));
    const radarrec::WaterHit hit = hub.waterHits().first();
    QCOMPARE(hit.m, picked.match);
    QCOMPARE(hit.b, picked.book);
    QCOMPARE(hit.mk, ah);
    QCOMPARE(hit.side, 1);
    QCOMPARE(hit.base, picked.prices.at(1));
    QVERIFY(qAbs(hit.change - 0.05) < 1e-9);
    QVERIFY(hub.lineHits().isEmpty());

    // A total's line moved up a quarter.
    const QString ou = QStringLiteral("ou");
    const QJsonObject lined = control.post(QStringLiteral("/_control/move"),
                                           {{"m", picked.match}, {"mk", ou}, {"b", picked.book}, {"lineBy", 0.25}});
    QVERIFY(lined.value(QStringLiteral("ok")).toBool());
    QVERIFY(QTest::qWaitFor([&] { return !hub.lineHits().isEmpty(); }, 10000));
    const radarrec::LineHit line = hub.lineHits().first();
    QCOMPARE(line.m, picked.match);
    QCOMPARE(line.mk, ou);
    QVERIFY(line.up);
    QCOMPARE(line.steps, 1.0);
    QCOMPARE(line.line, lined.value(QStringLiteral("item")).toObject().value(QStringLiteral("l")).toDouble());
    QCOMPARE(hub.waterHits().size(), 1);
    feed.stop();
}

QTEST_GUILESS_MAIN(TestRadarFeed)
#include "tst_radarfeed.moc"
