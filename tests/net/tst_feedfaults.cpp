// The feed under a stream of connection faults: whatever the cuts, once the
// stream ends the client's market equals the server's model.

#include "net/feed.h"

#include "market/marketstore.h"
#include "net/session.h"
#include "support/marketdigest.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

class TestFeedFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void hundredCutsLoseNothing();
};

void TestFeedFaults::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // QSettings() opens the store these two names select, so both must be set before the clear
    // below; otherwise it would empty whatever another name points at.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_feedfaults"));
    QSettings().clear();
}

void TestFeedFaults::hundredCutsLoseNothing()
{
    // The history holds about half a second of deltas, so short outages
    // resume and longer ones (stalls, back-off) need a snapshot, which is
    // large enough to be parsed on the thread pool.
    OddsServer server;
    // A history of 1500 at a rate of 3000 a second is the half second named above (1500 / 3000 =
    // 0.5). The 6 books come back in the size checks after the digest.
    QVERIFY2(server.start({QStringLiteral("--account"), QStringLiteral("alice:alice-pass-1"), QStringLiteral("--matches"),
                           QStringLiteral("40"), QStringLiteral("--books"), QStringLiteral("6"), QStringLiteral("--rate"),
                           QStringLiteral("3000"), QStringLiteral("--frame-ms"), QStringLiteral("20"),
                           QStringLiteral("--history"), QStringLiteral("1500"), QStringLiteral("--fresh-ms"),
                           QStringLiteral("500"), QStringLiteral("--seed"), QStringLiteral("7"),
                           QStringLiteral("--audit"), QStringLiteral("0.2")}),
             qPrintable(server.errorText()));
    OddsControl control(server.baseUrl());
    auto post = [&](const QString& op, const QJsonObject& body = {}) {
        return control.post(QStringLiteral("/_control/") + op, body);
    };

    // The limits belong to the class, not to one feed, and are set before the feed exists. Retries
    // of 20 to 60 ms keep a hundred reconnects short.
    FeedTimings t;
    t.retryFastMs = 20;
    t.retryMidMs = 40;
    t.retrySlowMs = 60;
    t.watchdogMs = 50;
    t.idleLimitMs = 1500;
    t.firstFrameLimitMs = 1500;
    t.pingIntervalMs = 250; // a stalled connection fails its ping within half a second
    Feed::setTimings(t);

    Session session(server.baseUrl());
    session.device = QStringLiteral("dev-faults");
    bool loggedIn = false;
    // The callback may run later, from the event loop, so it writes to a local that outlives the
    // wait below. An empty optional means success.
    session.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"),
                  [&](std::optional<QString> error) { loggedIn = !error; });
    QTRY_VERIFY(loggedIn);
    MarketStore store;
    // Declared after the session and the store it points to, so it is destroyed before them.
    Feed feed(&session, &store);
    feed.start();
    QTRY_VERIFY(store.online);

    // Logged so that a failing run's choices can be repeated by giving this number to rng. Timing
    // still varies, and with it the number of rounds.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("fault seed %u", seed);
    QRandomGenerator rng(seed);
    const QList<int> codes{1000, 1001, 1011, 1012, 4000, 4999};
    QMap<QString, int> cuts;
    int extras = 0;
    QElapsedTimer clock;
    clock.start();
    // The loop has no step of its own: total grows only when a cut hit a connection, so the rounds
    // may well exceed 100.
    for (int total = 0; total < 100;) {
        // Waits 10 to 249 ms with the event loop running, which lets the feed reconnect and take
        // deltas between faults.
        QTest::qWait(int(rng.bounded(10, 250)));
        QVERIFY2(server.running(), server.stderrText().constData());
        // The roll is 0 to 99, so the bounds below give 35% drops, 30% closes, 15% stalls, 5%
        // garbage, 10% resyncs and 5% refreshes.
        const int roll = int(rng.bounded(100));
        QString kind;
        QJsonObject answer;
        if (roll < 35) {
            kind = QStringLiteral("drop");
            answer = post(kind);
        } else if (roll < 65) {
            kind = QStringLiteral("close");
            answer = post(kind, {{QStringLiteral("code"), codes.at(int(rng.bounded(int(codes.size()))))},
                                 {QStringLiteral("reason"), QStringLiteral("fault %1").arg(total)}});
        } else if (roll < 80) {
            kind = QStringLiteral("stall");
            answer = post(kind);
        } else if (roll < 85) {
            kind = QStringLiteral("garbage");
            // The op is "send" while kind keeps its own name for the tally. A run of closing
            // brackets is no JSON.
            answer = post(QStringLiteral("send"), {{QStringLiteral("text"), QStringLiteral("]")},
                                                    {QStringLiteral("repeat"), 160000}});
        } else if (roll < 95) {
            // Resyncs and refreshes are tallied apart and skip the count below, so they mix in
            // without using up any of the 100 cuts.
            post(QStringLiteral("resync"));
            ++extras;
            continue;
        } else {
            feed.refresh();
            ++extras;
            continue;
        }
        // A fault counts when it hit a connection (between two connections
        // there may be none).
        if (answer.value(QStringLiteral("count")).toInt() > 0) {
            ++cuts[kind];
            ++total;
        }
    }
    qInfo("100 cuts in %lld ms: %d drops, %d closes, %d stalls, %d bad frames; %d resyncs and refreshes",
          clock.elapsed(), cuts.value(QStringLiteral("drop")), cuts.value(QStringLiteral("close")),
          cuts.value(QStringLiteral("stall")), cuts.value(QStringLiteral("garbage")), extras);

    // The last fault may have left the feed between connections, so this waits for it to return
    // before the stream is ended.
    QTRY_VERIFY_WITH_TIMEOUT(store.online, 20000);
    // With the stream ended the server's market stands still, and seq names the last delta the
    // client has to reach.
    const QJsonObject ended = post(QStringLiteral("stream"), {{QStringLiteral("end"), true}});
    const quint64 last = quint64(ended.value(QStringLiteral("seq")).toInteger());
    QVERIFY(last > 10000);
    QTRY_COMPARE_WITH_TIMEOUT(store.lastSeq, last, 30000);
    QTRY_VERIFY(!feed.busy);

    const QJsonObject model = control.get(QStringLiteral("/_control/digest?lines=1"));
    const QString expected = model.value(QStringLiteral("digest")).toString();
    const QString digest = lumo::test::marketDigest(store);
    if (digest != expected) {
        QSet<QString> theirs;
        for (const QJsonValue& v : model.value(QStringLiteral("lines")).toArray())
            theirs.insert(v.toString());
        const QStringList mine = lumo::test::marketDigestLines(store);
        const QSet<QString> ours(mine.cbegin(), mine.cend());
        int shown = 0;
        for (const QString& l : ours - theirs) {
            if (shown++ < 10)
                qWarning("client only: %s", qPrintable(l));
        }
        for (const QString& l : theirs - ours) {
            if (shown++ < 20)
                qWarning("server only: %s", qPrintable(l));
        }
    }
    QCOMPARE(digest, expected);
    QCOMPARE(store.allBooks.size(), 6);
    QCOMPARE(store.freshness.size(), 6);

    // Both ways back were taken, and snapshots went through the thread pool.
    int resumes = 0;
    int snapshots = 0;
    for (const QJsonObject& open : server.events(QStringLiteral("feed"))) {
        if (open.value(QStringLiteral("event")).toString() != QStringLiteral("feed-open"))
            continue;
        const QString served = open.value(QStringLiteral("served")).toString();
        resumes += served == QStringLiteral("resume");
        if (served == QStringLiteral("snapshot")) {
            ++snapshots;
            QVERIFY(open.value(QStringLiteral("chars")).toInt() >= 150000);
        }
    }
    qInfo("%d resumes, %d snapshots", resumes, snapshots);
    QVERIFY(resumes > 0);
    // The first connection has nothing to resume from and accounts for one snapshot, so a second
    // shows that a later connection needed one too.
    QVERIFY(snapshots > 1);
}

QTEST_GUILESS_MAIN(TestFeedFaults)
#include "tst_feedfaults.moc"
