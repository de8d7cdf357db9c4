// The radars end to end: the local odds server moves one quote (water,
// line) or plants a line mismatch or a 1x2 arbitrage by moving a few, the
// feed brings the moves into the store, and the hub's next tick (or its
// table scan on the pool) raises the hit.

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "net/feed.h"
#include "net/session.h"
#include "radar/radargrouping.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "radarmovesrig.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString user = QStringLiteral("radar");
const QString pass = QStringLiteral("radar-pass-1");

// A quote of the store in a market, of a match that is not in its half-time
// break (no radar looks at those).
Quote pickQuote(const MarketStore& store, const QString& market, const QString& book = {})
{
    for (auto it = store.quotes.cbegin(); it != store.quotes.cend(); ++it) {
        const Quote& q = it.value();
        const auto live = store.liveStates.constFind(q.match);
        if (q.market == market && (book.isEmpty() || q.book == book)
            && (live == store.liveStates.constEnd() || livePeriod(*live) != 2))
            return q;
    }
    return {};
}

// A session logged in, its feed filling a store, and a loaded hub on it with
// some kinds on, ticked by a faster stand-in for the window's radar timer.
struct LiveRadar
{
    explicit LiveRadar(const QString& server)
        : session(server)
    {
    }
    ~LiveRadar()
    {
        radar.stop();
        if (feed)
            feed->stop();
    }

    bool start(std::initializer_list<const char*> kinds)
    {
        session.device = QStringLiteral("radar-dev");
        bool loggedIn = false;
        bool answered = false;
        session.login(user, pass, [&](std::optional<QString> error) {
            answered = true;
            loggedIn = !error;
        });
        if (!QTest::qWaitFor([&] { return answered; }, 10000) || !loggedIn)
            return false;
        feed = std::make_unique<Feed>(&session, &store);
        feed->start();
        if (!QTest::qWaitFor([&] { return store.online && store.quotes.size() > 0; }, 10000))
            return false;
        hub = std::make_unique<RadarHub>(&store, data.path());
        hub->load();
        for (const char* kind : kinds) {
            QVariantMap rule = hub->rule(QString::fromLatin1(kind));
            rule.insert(QStringLiteral("on"), true);
            hub->setRule(QString::fromLatin1(kind), rule);
        }
        QObject::connect(&radar, &QTimer::timeout, hub.get(), [this] { hub->tick(nowMs()); });
        radar.start(100);
        return true;
    }

    // The hub's history files, its own for each test.
    QTemporaryDir data;
    Session session;
    MarketStore store;
    std::unique_ptr<Feed> feed;
    std::unique_ptr<RadarHub> hub;
    QTimer radar;
};

} // namespace

class TestRadarFeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void serverMovesRaiseHits();
    void plantedTableHits();
    void dashHitsFromTheFeed();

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
    LiveRadar live(m_server.baseUrl());
    QVERIFY(live.start({"water", "line"}));
    const MarketStore& store = live.store;
    const RadarHub& hub = *live.hub;

    // A handicap quote of the snapshot, its price moved by the server.
    const QString ah = QStringLiteral("ah");
    const Quote picked = pickQuote(store, ah);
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
}

void TestRadarFeed::plantedTableHits()
{
    // Their default rules: a mismatch needs a gap of a quarter or more and a
    // loss of at most 5 %, an arbitrage a rate of -2 % or better across books.
    LiveRadar live(m_server.baseUrl());
    QVERIFY(live.start({"mis", "eu"}));
    const MarketStore& store = live.store;
    const RadarHub& hub = *live.hub;

    OddsControl control(m_server.baseUrl());
    // The moved quote's prices as the server sent them; empty when refused.
    const auto move = [&control](const QJsonObject& ask) {
        const QJsonObject answer = control.post(QStringLiteral("/_control/move"), ask);
        return answer.value(QStringLiteral("item")).toObject().value(QStringLiteral("p")).toArray();
    };

    // The second book's handicap line half a goal down, and both sides'
    // prices up: home at the first book and away at the second now cover
    // each other with half a goal to spare.
    const QString ah = QStringLiteral("ah");
    const Quote home = pickQuote(store, ah);
    QVERIFY(!home.match.isEmpty());
    const QStringList books = store.allBooks;
    QCOMPARE(books.size(), 2);
    const QString other = books.at(0) == home.book ? books.at(1) : books.at(0);
    const Quote* away = radarQuote(store, home.match, ah, other, 0);
    QVERIFY(away);
    QCOMPARE(away->line, home.line);
    QVERIFY(!move({{"m", home.match}, {"mk", ah}, {"b", other}, {"lineBy", -0.5}}).isEmpty());
    QVERIFY(!move({{"m", home.match}, {"mk", ah}, {"b", home.book}, {"index", 0}, {"by", 0.3}}).isEmpty());
    QVERIFY(!move({{"m", home.match}, {"mk", ah}, {"b", other}, {"index", 1}, {"by", 0.3}}).isEmpty());
    const auto planted = [&] {
        for (const radarrec::MisHit& h : hub.liveMis()) {
            // The main lines, not ladder rungs that happen to stand there.
            if (h.m == home.match && h.a.mk == ah && h.b.mk == ah && h.a.b == home.book && h.b.b == other && h.a.l == home.line
                && h.b.l == home.line - 0.5)
                return true;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(planted, 10000));
    QVERIFY(!hub.misLog().isEmpty());

    // The random prices of the synthetic market make arbitrages of their
    // own: the hit must show the home price planted at one book and the
    // draw at the other, far above any the market makes.
    const QString x12 = QStringLiteral("1x2");
    const Quote three = pickQuote(store, x12, home.book);
    QVERIFY(!three.match.isEmpty());
    const QJsonArray homeWin = move({{"m", three.match}, {"mk", x12}, {"b", home.book}, {"index", 0}, {"by", 10.0}});
    const QJsonArray draw = move({{"m", three.match}, {"mk", x12}, {"b", other}, {"index", 1}, {"by", 10.0}});
    QCOMPARE(homeWin.size(), 3);
    QCOMPARE(draw.size(), 3);
    const auto arbitrage = [&] {
        for (const radarrec::EuHit& h : hub.liveEu()) {
            if (h.m == three.match && h.mk == x12 && h.a.b == home.book && h.b.b == other
                && h.a.p.value(0) == homeWin.at(0).toDouble() && h.b.p.value(1) == draw.at(1).toDouble())
                return h.rate > 0;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(arbitrage, 10000));
    QVERIFY(!hub.euLog().isEmpty());
    live.radar.stop();
    QVERIFY(QTest::qWaitFor([&] { return !hub.tickPending() && !hub.scanning(); }, 20000));
}

void TestRadarFeed::dashHitsFromTheFeed()
{
    LiveRadar live(m_server.baseUrl());
    QVERIFY(live.start({}));
    RadarHub& hub = *live.hub;
    const QStringList books = live.store.allBooks;
    QCOMPARE(books.size(), 2);
    // One pair of the two books at its open defaults: every hedge of theirs.
    QVariantMap pair = defaultDashRule();
    pair.insert(QStringLiteral("A"), books.at(0));
    pair.insert(QStringLiteral("B"), books.at(1));
    QVariantMap rule = hub.rule(QStringLiteral("dash"));
    rule.insert(QStringLiteral("rules"), QVariantList{pair});
    rule.insert(QStringLiteral("on"), true);
    hub.setRule(QStringLiteral("dash"), rule);

    QVERIFY(QTest::qWaitFor([&] { return !hub.liveDash().isEmpty(); }, 10000));
    for (const radarrec::DashHit& h : hub.liveDash()) {
        QCOMPARE(h.a.b, books.at(0));
        QCOMPARE(h.b.b, books.at(1));
        QVERIFY(live.store.meta.contains(h.m));
    }
    QVERIFY(!hub.issuedDash().isEmpty());
    live.radar.stop();
    QVERIFY(QTest::qWaitFor([&] { return !hub.tickPending() && !hub.scanning(); }, 20000));
}

QTEST_GUILESS_MAIN(TestRadarFeed)
#include "tst_radarfeed.moc"
