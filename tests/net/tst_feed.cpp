/*
 * Runs a live Feed over WebSocket against a local odds server and checks what reaches the
 * MarketStore. A test builds a Rig, calls up() to start the server and log in, then starts the
 * feed and steers the server through control posts that drop, refuse, stall or flood the
 * connection. Results are read back from the store, from the list of status texts it passed
 * through and from the server's record of connections opened and closed. Control posts and feed
 * frames travel on separate paths, so tests wait for a state rather than assume it. Feed timings
 * are shared static state, set before the feed is created.
 */
#include "net/feed.h"

#include "market/clock.h"
#include "market/marketstore.h"
#include "net/feedurl.h"
#include "net/session.h"
#include "net/wsclient.h"
#include "net/parsedframe.h"
#include "support/marketdigest.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "support/storefixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <unistd.h>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");
const QString kDevice = QStringLiteral("dev-1");
// Passed to waitForEvent() and events() so that a test sees the feed's connections in the server's
// record.
const QString kFeed = QStringLiteral("feed");

// Short timings keep the suite quick. The three retry delays differ so that backoffAndProbe can
// tell from the timer's interval which step was chosen, and it repeats their values. The 300 ms
// thread wait is far below the 1500 ms for which destroyWhileThreadBusy blocks the thread.
FeedTimings testTimings()
{
    // Fields not set here keep their defaults. The flap window and the queue bound are among them;
    // tests that need other values change their own copy.
    FeedTimings t;
    t.retryFastMs = 200;
    t.retryMidMs = 300;
    t.retrySlowMs = 400;
    t.watchdogMs = 50;
    t.idleLimitMs = 800;
    t.firstFrameLimitMs = 600;
    t.threadWaitMs = 300;
    return t;
}

// Builds the status text expected after a lost connection. For example loss("1006", "remote
// closed", 1) gives "已断开(code=1006:remote closed)，正在第1次重连…".
QString loss(const QString& code, const QString& reason, int n)
{
    // Built without arg(), so a reason holding placeholders shows as it is.
    return QStringLiteral("已断开(code=") + code + QLatin1Char(':') + reason + QStringLiteral(")，正在第") + QString::number(n)
        + QStringLiteral("次重连…");
}

// One feed against a fresh local odds server with a quiet, small market.
struct Rig
{
    OddsServer server;
    std::unique_ptr<OddsControl> control;
    std::unique_ptr<Session> session;
    MarketStore store;
    // Declared after the session and the store, so it is destroyed before the two objects whose
    // raw pointers it was given.
    std::unique_ptr<Feed> feed;
    QStringList statuses; // every change of the status text the store announced
    QList<bool> connected; // onConnected calls

    // Starts the server, logs in and creates the feed, but does not start it. A test can therefore
    // arrange a refusal or a stall before the first connection. Returns false if the server fails
    // to start, or if the login fails or takes longer than ten seconds.
    bool up(int rate = 0)
    {
        if (!server.start(QStringList{QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass,
                                      QStringLiteral("--matches"), QStringLiteral("3"), QStringLiteral("--books"),
                                      QStringLiteral("2"), QStringLiteral("--rate"), QString::number(rate),
                                      QStringLiteral("--fresh-ms"), QStringLiteral("0")})) {
            qWarning("%s", qPrintable(server.errorText()));
            return false;
        }
        control = std::make_unique<OddsControl>(server.baseUrl());
        session = std::make_unique<Session>(server.baseUrl());
        session->device = kDevice;
        // Two flags, because an answer and a success are different things: done ends the wait at
        // once on a rejected login too, and ok then tells which it was.
        bool done = false;
        bool ok = false;
        session->login(kUser, kPass, [&](std::optional<QString> error) {
            done = true;
            ok = !error;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000) || !ok)
            return false;
        // The callback also runs for changes that leave the text alone, so a text equal to the
        // last one is skipped. The list then reads as a sequence of states that a test can compare
        // as a whole.
        store.onChanged = [this] {
            if (statuses.isEmpty() || statuses.last() != store.statusText)
                statuses << store.statusText;
        };
        feed = std::make_unique<Feed>(session.get(), &store);
        feed->onConnected = [this](bool on) { connected << on; };
        return true;
    }

    // Successive calls step through successive connections. A test interested in a reconnect first
    // takes the initial open with one call, or it would examine the wrong connection. An empty
    // object means that no open came in time.
    QJsonObject nextOpen(int timeoutMs = 5000) { return server.waitForEvent(QStringLiteral("feed-open"), kFeed, timeoutMs); }
    bool online(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return store.online; }, timeoutMs);
    }
    QJsonObject post(const QString& op, const QJsonObject& body = {})
    {
        return control->post(QStringLiteral("/_control/") + op, body);
    }
    // The server's own sequence number. It is a stable target for a comparison while the stream is
    // paused.
    qint64 serverSeq() { return control->get(QStringLiteral("/_control/feed")).value(QStringLiteral("seq")).toInteger(); }
};

// {"type":"deltas"} with `count` quotes of book "k", matches "T0", "T1", ...,
// numbered from `first`.
QString bulkDeltas(int count, qint64 first)
{
    // bulkDeltas(2, 1) yields sequence 1 for T0 and sequence 2 for T1. After a full commit the
    // store's lastSeq is first + count - 1, and the last quote has the key "T1|ah|k".
    QString text = QStringLiteral("{\"type\":\"deltas\",\"items\":[");
    for (int i = 0; i < count; ++i) {
        if (i)
            text += QLatin1Char(',');
        text += QStringLiteral("{\"s\":%1,\"q\":{\"m\":\"T%2\",\"mk\":\"ah\",\"b\":\"k\",\"l\":0.25,\"p\":[1.91,1.93]}}")
                    .arg(first + i)
                    .arg(i);
    }
    return text + QStringLiteral("]}");
}

// A snapshot of `count` quotes of matches "T0", "T1", ...
QString bulkSnapshot(int count, qint64 seq)
{
    // Quotes in a snapshot carry no number of their own; the one sequence covers the frame.
    // Callers pass the count as the sequence too, so that lastSeq == n shows that this very
    // snapshot was committed.
    QString text = QStringLiteral("{\"type\":\"snapshot\",\"seq\":%1,\"quotes\":[").arg(seq);
    for (int i = 0; i < count; ++i) {
        if (i)
            text += QLatin1Char(',');
        text += QStringLiteral("{\"m\":\"T%1\",\"mk\":\"ah\",\"b\":\"k\",\"l\":0.25,\"p\":[1.91,1.93]}").arg(i);
    }
    return text + QStringLiteral("]}");
}

// Standard error of this process, captured into a file while it lives.
class StderrCapture
{
public:
    // Flushing first sends text already buffered to the real standard error instead of the file.
    // The duplicate descriptor keeps the original stream open for restore() while number 2 points
    // at the file.
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture and returns what was written; output after this call goes to the real
    // standard error again. The redirected descriptor shares its file offset with m_file, and the
    // writes left it at the end, so reading has to seek back to the start.
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    // Runs from text() and again from the destructor; a negative m_saved makes the second call do
    // nothing. The flush comes before the switch back so that buffered text still lands in the
    // file.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    // The original standard error while the capture runs, -1 once it has been put back.
    int m_saved = -1;
};

} // namespace

// Qt Test runs the slots in the order of declaration. A slot with the suffix _data fills the table
// for the slot it is named after, which then runs once per row. initTestCase() runs once at the
// start, init() before each test and each row.
class TestFeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void url_data();
    void url();
    void logHidesToken();
    void statusTexts_data();
    void statusTexts();
    void resumeAfterDrop();
    void refreshDropsResume();
    void resyncDropsResume();
    void backoffAndProbe();
    void probeRejectionEndsFeed();
    void flapRotatesDevice_data();
    void flapRotatesDevice();
    void kickEndsFeed();
    void watchdog_data();
    void watchdog();
    void largeFrameKeepsArrivalOrder();
    void snapshotRowsForTheWindowView();
    void droppedParseTakesItsConnection_data();
    void droppedParseTakesItsConnection();
    void hugeDeltasCommitInSlices();
    void newConnectionDropsTheRestOfASlicedFrame();
    void slicesKeepLadderMovesWhole();
    void floodDropsBacklogAndResyncs();
    void absurdFramesAreRefused();
    void destroyWhileThreadBusy();
};

// The two names come before QSettings(), which derives its storage place from them, so clear()
// wipes the settings of this test program and not those of another. The log variable is removed
// because an inherited value would change what the tests print.
void TestFeed::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_feed"));
    QSettings().clear();
    qunsetenv("LUMO_WS_LOG");
}

// Timings are static and some tests replace them, so they are put back before each test and row.
void TestFeed::init()
{
    Feed::setTimings(testTimings());
}

// The token under test is "t+k=", whose plus and equals signs must come out as %2B and %3D. A bare
// plus in a query may be read as a space. A resume point of 0 means none, and the since parameter
// is then left out.
void TestFeed::url_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<quint64>("since");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no resume point") << "https://odds.example.net" << quint64(0)
                                     << "wss://odds.example.net/ws?token=t%2Bk%3D&device=win-1";
    QTest::newRow("resume point") << "https://odds.example.net" << quint64(812)
                                  << "wss://odds.example.net/ws?token=t%2Bk%3D&device=win-1&since=812";
    QTest::newRow("port kept") << "https://odds.example.net:8443" << quint64(0)
                               << "wss://odds.example.net:8443/ws?token=t%2Bk%3D&device=win-1";
    // The trailing slash of the base is merged with the added segment: /feed/ becomes /feed/ws,
    // with no doubled slash.
    QTest::newRow("path kept") << "https://odds.example.net/feed/" << quint64(0)
                               << "wss://odds.example.net/feed/ws?token=t%2Bk%3D&device=win-1";
    // A remote host gets the encrypted scheme even when the base says http, as the token travels
    // in the query. Loopback hosts keep plain ws, as rows further down show.
    QTest::newRow("plain remote") << "http://odds.example.net" << quint64(0)
                                  << "wss://odds.example.net/ws?token=t%2Bk%3D&device=win-1";
    QTest::newRow("capital scheme") << "HTTPS://odds.example.net" << quint64(0)
                                    << "wss://odds.example.net/ws?token=t%2Bk%3D&device=win-1";
    QTest::newRow("loopback") << "http://127.0.0.1:9000" << quint64(0)
                              << "ws://127.0.0.1:9000/ws?token=t%2Bk%3D&device=win-1";
    QTest::newRow("localhost") << "http://localhost:9000" << quint64(0)
                               << "ws://localhost:9000/ws?token=t%2Bk%3D&device=win-1";
    // The host merely begins with "localhost". A prefix test on the name would let the token go
    // out unencrypted.
    QTest::newRow("loopback lookalike") << "http://localhost.example.net" << quint64(0)
                                        << "wss://localhost.example.net/ws?token=t%2Bk%3D&device=win-1";
    QTest::newRow("loopback as user info") << "http://127.0.0.1@odds.example.net" << quint64(0)
                                           << "wss://127.0.0.1@odds.example.net/ws?token=t%2Bk%3D&device=win-1";
}

void TestFeed::url()
{
    QFETCH(QString, base);
    QFETCH(quint64, since);
    QFETCH(QString, expected);
    QCOMPARE(feedUrl(base, QStringLiteral("t+k="), QStringLiteral("win-1"), since).toString(QUrl::FullyEncoded),
             expected);
    // A bare host is given "http://" by the session, which makes it HTTPS.
    Session s(QStringLiteral("odds.example.net"));
    QVERIFY(feedUrl(s.baseUrl(), QString(), QString(), 0).toString().startsWith(QStringLiteral("wss://odds.example.net/ws")));
}

// With logging on, the log must show an open and a loss while the token appears as ***. The
// session's real token is searched for in the whole text, so a leak in another log line fails the
// test too.
void TestFeed::logHidesToken()
{
    Rig rig;
    QVERIFY(rig.up());
    qputenv("LUMO_WS_LOG", "1");
    StderrCapture capture;
    rig.feed->start();
    // The outcomes are kept in variables and checked later. A failing QVERIFY returns at once,
    // which would leave LUMO_WS_LOG set for the tests that follow.
    const bool ok = rig.online();
    rig.post(QStringLiteral("close"), {{QStringLiteral("code"), 4001}, {QStringLiteral("reason"), QStringLiteral("bye")}});
    // The count goes back to 0 once the retry succeeds, but the retry waits 200 ms, long enough
    // for the polling to see the 1.
    const bool lostOk = QTest::qWaitFor([&] { return rig.feed->failures == 1; }, 5000);
    const QString log = capture.text();
    qunsetenv("LUMO_WS_LOG");
    QVERIFY(ok && lostOk);
    QVERIFY2(log.contains(QStringLiteral("[ws] OPEN t=")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("token=***&device=dev-1")), qPrintable(log));
    QVERIFY2(!log.contains(rig.session->token), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("[ws] LOST t=")) && log.contains(QStringLiteral("code=4001 reason=bye fails=1")),
             qPrintable(log));
}

// Each row gives a control operation, its body and the exact list of status texts to follow. A
// list with one entry means that the operation must leave the connection and its text alone.
void TestFeed::statusTexts_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QStringList>("expected");

    const QString up = QStringLiteral("已连接");
    QTest::newRow("dropped") << "drop" << QJsonObject()
                             << QStringList{up, loss(QStringLiteral("1006"), QStringLiteral("remote closed"), 1), up};
    QTest::newRow("closed with reason")
        << "close" << QJsonObject{{QStringLiteral("code"), 4000}, {QStringLiteral("reason"), QStringLiteral("bye")}}
        << QStringList{up, loss(QStringLiteral("4000"), QStringLiteral("bye"), 1), up};
    // The close reason is shown to the user, so a token inside it must be masked there just as in
    // the log.
    QTest::newRow("reason carrying a token")
        << "close"
        << QJsonObject{{QStringLiteral("code"), 4002}, {QStringLiteral("reason"), QStringLiteral("retry /ws?token=abc123")}}
        << QStringList{up, loss(QStringLiteral("4002"), QStringLiteral("retry /ws?token=***"), 1), up};
    QTest::newRow("reason holding placeholders")
        << "close" << QJsonObject{{QStringLiteral("code"), 4003}, {QStringLiteral("reason"), QStringLiteral("50%1 off %3")}}
        << QStringList{up, loss(QStringLiteral("4003"), QStringLiteral("50%1 off %3"), 1), up};
    QTest::newRow("closed without reason") << "close" << QJsonObject{{QStringLiteral("code"), 1001}}
                                           << QStringList{up, loss(QStringLiteral("1001"), QStringLiteral("连接被对端关闭"), 1), up};
    // A frame that is not JSON ends the connection from 150000 code units on; the next row, one
    // unit shorter, is ignored. No close frame is involved, so the text shows a marker in place of
    // a code.
    QTest::newRow("large frame not json")
        << "send" << QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}, {QStringLiteral("repeat"), 150000}}
        << QStringList{up, loss(QStringLiteral("无close帧"), QStringLiteral("连接被对端关闭"), 1), up};
    QTest::newRow("small frame not json")
        << "send" << QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}, {QStringLiteral("repeat"), 149999}}
        << QStringList{up};
    // The bound counts UTF-16 code units, whatever the bytes on the wire.
    QTest::newRow("small frame of three-byte characters")
        << "send" << QJsonObject{{QStringLiteral("text"), QStringLiteral("鹿")}, {QStringLiteral("repeat"), 149999}}
        << QStringList{up};
    // These are 450000 bytes in UTF-8. The row before has 449997 bytes and still counts as small,
    // so the bound cannot be one on bytes.
    QTest::newRow("large frame of three-byte characters")
        << "send" << QJsonObject{{QStringLiteral("text"), QStringLiteral("鹿")}, {QStringLiteral("repeat"), 150000}}
        << QStringList{up, loss(QStringLiteral("无close帧"), QStringLiteral("连接被对端关闭"), 1), up};
    // 75000 characters outside the basic plane take two code units each, which makes exactly
    // 150000. Counting characters instead would call this frame small.
    QTest::newRow("large frame of surrogate pairs")
        << "send" << QJsonObject{{QStringLiteral("text"), QStringLiteral("😀")}, {QStringLiteral("repeat"), 75000}}
        << QStringList{up, loss(QStringLiteral("无close帧"), QStringLiteral("连接被对端关闭"), 1), up};
    // Refused before it opened: the client ends it itself, so 1000 and no reason.
    QTest::newRow("upgrade refused") << "refuse" << QJsonObject{{QStringLiteral("count"), 1}}
                                     << QStringList{loss(QStringLiteral("1000"), QStringLiteral("连接被对端关闭"), 1), up};
}

void TestFeed::statusTexts()
{
    QFETCH(QString, op);
    QFETCH(QJsonObject, body);
    QFETCH(QStringList, expected);
    Rig rig;
    QVERIFY(rig.up());
    // A refusal concerns the upgrade request, so it has to be in place before start(). The other
    // operations need an open connection and are posted further down.
    if (op == QStringLiteral("refuse"))
        rig.post(op, body);
    rig.feed->start();
    // This interim text is read straight from the store, because the recorded lists begin with a
    // later one.
    QCOMPARE(rig.store.statusText, QStringLiteral("连接中…"));
    QVERIFY(!rig.store.online);
    // The condition groups as (one entry or refuse) ? whole list : 1. For "dropped", with three
    // entries, this waits for the first 已连接 and the rest is awaited after the post. For "refuse"
    // both entries come without further action.
    QTRY_COMPARE(rig.statuses.size(), expected.size() == 1 || op == QStringLiteral("refuse") ? expected.size() : 1);
    if (op != QStringLiteral("refuse")) {
        // The count in the answer confirms that the operation hit one connection; otherwise a row
        // that expects no change would pass without having tested anything.
        QVERIFY(rig.post(op, body).value(QStringLiteral("count")).toInt() == 1);
        if (expected.size() == 1)
            QTest::qWait(300); // nothing may follow
        else
            QTRY_COMPARE(rig.statuses.size(), expected.size());
    }
    QCOMPARE(rig.statuses, expected);
    QCOMPARE(rig.store.online, true);
    QCOMPARE(rig.feed->failures, 0);
}

// Cuts the connection in mid-stream and checks that the feed asks to continue from its last
// sequence, and that the store ends up equal to the server's market.
void TestFeed::resumeAfterDrop()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    const QJsonObject first = rig.nextOpen();
    // isNull() is true for an explicit JSON null and false for an absent key. The check therefore
    // also fails when nextOpen() timed out and returned an empty object.
    QVERIFY(first.value(QStringLiteral("since")).isNull());
    QCOMPARE(first.value(QStringLiteral("device")).toString(), kDevice);
    QCOMPARE(first.value(QStringLiteral("served")).toString(), QStringLiteral("snapshot"));
    QVERIFY(rig.online());
    // A second start leaves the live connection alone.
    WsClient* const live = rig.feed->client;
    rig.feed->start();
    QCOMPARE(rig.feed->client, live);

    rig.post(QStringLiteral("stream"), {{QStringLiteral("rate"), 400}});
    QTRY_VERIFY(rig.store.lastSeq >= 40);
    // With the stream paused the server's sequence stands still, so the store can catch up with it
    // exactly and the next since value is known in advance.
    rig.post(QStringLiteral("stream"), {{QStringLiteral("paused"), true}});
    const qint64 paused = rig.serverSeq();
    QTRY_COMPARE(qint64(rig.store.lastSeq), paused);
    rig.post(QStringLiteral("drop"));
    // The stream resumes while the feed still waits for its retry. What is sent in that gap can
    // reach the store through the resume alone.
    rig.post(QStringLiteral("stream"), {{QStringLiteral("paused"), false}});

    const QJsonObject again = rig.nextOpen();
    QCOMPARE(again.value(QStringLiteral("since")).toInteger(), paused);
    QCOMPARE(again.value(QStringLiteral("served")).toString(), QStringLiteral("resume"));
    QVERIFY(rig.server.events(kFeed).size() >= 2);
    QTRY_VERIFY(qint64(rig.store.lastSeq) > paused + 40);
    // Ending the stream fixes the model before its digest is taken; with changes still coming in,
    // the two sides would never be comparable.
    rig.post(QStringLiteral("stream"), {{QStringLiteral("end"), true}});
    const QJsonObject model = rig.control->get(QStringLiteral("/_control/digest"));
    QTRY_COMPARE(qint64(rig.store.lastSeq), model.value(QStringLiteral("seq")).toInteger());
    QCOMPARE(lumo::test::marketDigest(rig.store), model.value(QStringLiteral("digest")).toString());
    // One loss in between: the second start() and the resumption add no calls of their own.
    QCOMPARE(rig.connected, (QList<bool>{true, false, true}));
}

void TestFeed::refreshDropsResume()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    rig.nextOpen();
    rig.post(QStringLiteral("stream"), {{QStringLiteral("rate"), 400}});
    QTRY_VERIFY(rig.store.lastSeq >= 20);
    // Set by hand to stand for earlier losses, so that the next check can show refresh() clearing
    // the count.
    rig.feed->failures = 2;
    rig.feed->refresh();
    QCOMPARE(rig.feed->failures, 0);
    QCOMPARE(rig.store.statusText, QStringLiteral("刷新中…"));
    // The store had reached at least 20, yet the new connection asks for no resume point: a
    // refresh fetches the whole market again.
    const QJsonObject again = rig.nextOpen();
    QVERIFY(again.value(QStringLiteral("since")).isNull());
    QCOMPARE(again.value(QStringLiteral("served")).toString(), QStringLiteral("snapshot"));
    QTRY_COMPARE(rig.store.statusText, QStringLiteral("已连接"));
}

void TestFeed::resyncDropsResume()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    rig.nextOpen();
    QVERIFY(rig.online());
    QCOMPARE(rig.store.allBooks, (QStringList{QStringLiteral("皇冠"), QStringLiteral("澳门")}));
    rig.post(QStringLiteral("stream"), {{QStringLiteral("rate"), 400}});
    QTRY_VERIFY(rig.store.lastSeq >= 20);
    // Paused so that no later delta can move lastSeq away from the 0 awaited below.
    rig.post(QStringLiteral("stream"), {{QStringLiteral("paused"), true}});
    rig.post(QStringLiteral("resync"));
    QTRY_COMPARE(rig.store.lastSeq, quint64(0));
    QVERIFY(rig.store.online); // the connection itself is left alone
    rig.post(QStringLiteral("drop"));
    const QJsonObject again = rig.nextOpen();
    QVERIFY(again.value(QStringLiteral("since")).isNull());
    QCOMPARE(again.value(QStringLiteral("served")).toString(), QStringLiteral("snapshot"));
    // The resync cleared the resume point, so the sequence has to come back with the snapshot. The
    // paused stream gives it a fixed value to reach.
    QTRY_COMPARE(qint64(rig.store.lastSeq), rig.serverSeq());
}

void TestFeed::backoffAndProbe()
{
    Rig rig;
    QVERIFY(rig.up());
    // Nine refusals in a row cover the three delay steps and three probes; the tenth attempt
    // connects. The waits add up to 2700 ms, plus three probes of 60 ms each, well within the
    // limit of 15 seconds.
    rig.post(QStringLiteral("refuse"), {{QStringLiteral("count"), 9}});
    // A slow answer keeps the probe visibly out.
    QVERIFY(rig.control->force({{QStringLiteral("path"), QStringLiteral("/api/me")}, {QStringLiteral("delayMs"), 60}}));

    // Every distinct (failures, timer running, timer interval) the feed passes through.
    struct State
    {
        int failures;
        bool active;
        int interval;
        bool operator==(const State&) const = default;
    };
    QList<State> seen;
    QTimer poll;
    // Sampling every 2 ms is fine enough not to miss the 60 ms for which a probe is out, or a
    // retry delay.
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const State s{rig.feed->failures, rig.feed->reconnectTimer.isActive(), rig.feed->reconnectTimer.interval()};
        if (seen.isEmpty() || !(seen.last() == s))
            seen << s;
    });
    poll.start();
    rig.feed->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.store.online, 15000);
    poll.stop();

    const int fast = 200, mid = 300, slow = 400;
    // Delay after failure k, at index k - 1: the first two are fast, the third to the seventh mid,
    // later ones slow.
    const QList<int> delays{fast, fast, mid, mid, mid, mid, mid, slow, slow};
    for (int k = 1; k <= 9; ++k) {
        // Failures 3, 6 and 9 ask /api/me first, and the reconnect timer is started after the
        // answer.
        const bool probe = k % 3 == 0;
        bool waited = false; // the timer stood still while the probe was out
        bool armed = false;
        for (const State& s : std::as_const(seen)) {
            if (s.failures != k)
                continue;
            // An idle timer counts as waiting only before the timer was armed for this failure.
            // After it fires, the feed is idle again with the same count while it connects, and
            // that must not pass for a probe. For k = 3 the expected order is off, on with 300 ms,
            // then perhaps off.
            if (!s.active && !armed)
                waited = true;
            if (s.active && s.interval == delays.at(k - 1))
                armed = true;
        }
        QVERIFY2(armed, qPrintable(QStringLiteral("failure %1: no reconnect after %2 ms").arg(k).arg(delays.at(k - 1))));
        if (probe)
            QVERIFY2(waited, qPrintable(QStringLiteral("failure %1: reconnect without a probe").arg(k)));
    }
    QCOMPARE(rig.control->requestsTo(QStringLiteral("/api/me")).size(), 3);
    QCOMPARE(rig.feed->failures, 0);
}

// The third refusal triggers the probe, and its 403 tells the feed that the login is no longer
// valid. The feed must then report a kick, drop its client and stop retrying.
void TestFeed::probeRejectionEndsFeed()
{
    Rig rig;
    QVERIFY(rig.up());
    QStringList kicks;
    rig.feed->onKicked = [&](const QString& reason) { kicks << reason; };
    rig.control->force({{QStringLiteral("path"), QStringLiteral("/api/me")}, {QStringLiteral("status"), 403},
                        {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QStringLiteral("no")}}}});
    rig.post(QStringLiteral("refuse"), {{QStringLiteral("count"), 3}});
    rig.feed->start();
    QTRY_COMPARE(kicks, QStringList{QStringLiteral("登录已失效，请重新登录")});
    QCOMPARE(rig.store.statusText, QStringLiteral("登录已失效"));
    QCOMPARE(rig.feed->client, nullptr);
    QVERIFY(!rig.feed->reconnectTimer.isActive());
    // Longer than the slowest retry delay of 400 ms, so a reconnect still scheduled would show up
    // in the count of events.
    QTest::qWait(500);
    QCOMPARE(rig.server.events(kFeed).size(), 3); // the three refusals, nothing after them

    // With the forced answer gone, start() must bring the same feed object back: a kick stops it
    // but does not make it unusable.
    rig.control->reset();
    rig.feed->start();
    QVERIFY(rig.feed->client != nullptr);
    QVERIFY(!rig.nextOpen().isEmpty());
    QVERIFY(rig.online());
}

// Each row sets the flap window, the pause before a drop and the device name expected on each
// connection in turn.
void TestFeed::flapRotatesDevice_data()
{
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<int>("spacingMs");
    QTest::addColumn<QStringList>("devices");

    const QString r1 = kDevice + QStringLiteral("-r1");
    // Three losses within the window switch the fourth connection to the name with -r1. The fifth
    // keeps it, since one further loss does not rotate again.
    QTest::newRow("three quick losses") << 120000 << 0 << QStringList{kDevice, kDevice, kDevice, r1, r1};
    // Losses are at least 450 ms apart and the window is 300 ms, so it never holds two of them and
    // the name stays.
    QTest::newRow("losses further apart") << 300 << 450 << QStringList{kDevice, kDevice, kDevice, kDevice, kDevice};
}

void TestFeed::flapRotatesDevice()
{
    QFETCH(int, windowMs);
    QFETCH(int, spacingMs);
    QFETCH(QStringList, devices);
    FeedTimings t = testTimings();
    t.flapWindowMs = windowMs;
    Feed::setTimings(t);
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    QStringList used;
    for (int i = 0; i < devices.size(); ++i) {
        const QJsonObject open = rig.nextOpen();
        QVERIFY(!open.isEmpty());
        used << open.value(QStringLiteral("device")).toString();
        QVERIFY(rig.online());
        if (i + 1 == devices.size())
            break;
        QTest::qWait(spacingMs);
        rig.post(QStringLiteral("drop"));
        // Without this wait the next round's online() could be satisfied by the connection just
        // dropped, and the rounds would get out of step.
        QTRY_VERIFY(!rig.store.online);
    }
    QCOMPARE(used, devices);
}

// A kick is a final answer from the server: the reason goes to onKicked, it is not counted as a
// failure and no retry is scheduled.
void TestFeed::kickEndsFeed()
{
    Rig rig;
    QVERIFY(rig.up());
    QStringList kicks;
    rig.feed->onKicked = [&](const QString& reason) { kicks << reason; };
    rig.feed->start();
    QVERIFY(rig.online());
    rig.post(QStringLiteral("kick"), {{QStringLiteral("reason"), QStringLiteral("maintenance")}});
    QTRY_COMPARE(kicks, QStringList{QStringLiteral("maintenance")});
    QCOMPARE(rig.statuses,
             (QStringList{QStringLiteral("已连接"), QStringLiteral("连接已结束(code=1008)：maintenance")}));
    QCOMPARE(rig.feed->failures, 0);
    QVERIFY(!rig.feed->reconnectTimer.isActive());
    // Well beyond the 200 ms after which a first retry would run.
    QTest::qWait(500);
    QCOMPARE(rig.server.events(kFeed).size(), 2); // the open and its close
}

void TestFeed::watchdog_data()
{
    QTest::addColumn<bool>("beforeFirstFrame");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QStringList>("expected");

    const QString silent = QStringLiteral("长时间没有数据，重连中");
    const QString up = QStringLiteral("已连接");
    // The limits come from testTimings(), which init() installs before each row, so the
    // expectation follows the values in force.
    QTest::newRow("after the first frame") << false << testTimings().idleLimitMs << QStringList{up, silent, up};
    QTest::newRow("before the first frame") << true << testTimings().firstFrameLimitMs << QStringList{silent, up};
}

void TestFeed::watchdog()
{
    QFETCH(bool, beforeFirstFrame);
    QFETCH(int, limitMs);
    QFETCH(QStringList, expected);
    Rig rig;
    QVERIFY(rig.up(100));
    QElapsedTimer silence;
    if (beforeFirstFrame) {
        // Posted before start() so that the new connection stays silent from its beginning and the
        // shorter first-frame limit applies.
        rig.post(QStringLiteral("stall"), {{QStringLiteral("fresh"), true}});
        silence.start();
        rig.feed->start();
    } else {
        rig.feed->start();
        QVERIFY(rig.online());
        QTest::qWait(300); // deltas flow: the watchdog leaves a busy connection alone
        QCOMPARE(rig.statuses, QStringList{QStringLiteral("已连接")});
        rig.post(QStringLiteral("stall"));
        silence.start();
    }
    // The entry before the last is the silence text in both rows: index 1 of three, or index 0 of
    // two.
    QTRY_VERIFY(rig.statuses.contains(expected.at(expected.size() - 2)));
    // A lower bound, so a watchdog that gives up too early fails here. A late one is caught by the
    // timeout of the wait above.
    QVERIFY2(silence.elapsed() >= limitMs, qPrintable(QString::number(silence.elapsed())));
    rig.post(QStringLiteral("unstall"));
    QTRY_COMPARE(rig.statuses, expected);
    // The watchdog closes the connection from the client's side, which the server records as a
    // normal close with code 1000.
    QCOMPARE(rig.server.waitForEvent(QStringLiteral("feed-close"), kFeed).value(QStringLiteral("code")).toInt(), 1000);
}

void TestFeed::largeFrameKeepsArrivalOrder()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    QVERIFY(rig.online());
    QTRY_VERIFY(rig.store.quotes.size() > 0);
    const int n = 3000;
    const QString big = bulkDeltas(n, 1);
    // Makes sure the frame takes the slow path. At some 70 characters an entry, 3000 entries come
    // to over 200000.
    QVERIFY(big.size() >= 150000);
    const QString small = QStringLiteral(
        "{\"type\":\"deltas\",\"items\":[{\"s\":%1,\"q\":{\"m\":\"T0\",\"mk\":\"ah\",\"b\":\"k\",\"l\":0.5,\"p\":[2.5,1.5]}}]}")
                              .arg(n + 1);
    rig.post(QStringLiteral("send"), {{QStringLiteral("texts"), QJsonArray{big, small}}});
    QTRY_COMPARE(rig.store.lastSeq, quint64(n + 1));
    const Quote last = rig.store.quotes.value(QStringLiteral("T0|ah|k"));
    QCOMPARE(last.line, 0.5);
    QCOMPARE(last.prices, (QList<double>{2.5, 1.5}));
    QVERIFY(rig.store.quotes.contains(QStringLiteral("T%1|ah|k").arg(n - 1)));
    QVERIFY(!rig.feed->busy);
}

// A snapshot parsed on the pool comes with its rows built for the window's
// view: after the commit the GUI thread has no row part to redo.
void TestFeed::snapshotRowsForTheWindowView()
{
    // The quiet server sends nothing after its snapshot: no idle reconnect
    // may drop the parse under way.
    FeedTimings timings = testTimings();
    timings.idleLimitMs = 60000;
    Feed::setTimings(timings);
    Rig rig;
    QVERIFY(rig.up());
    rig.store.marketKey = QStringLiteral("ah+ou");
    rig.store.numLines = 3;
    rig.store.tab = QStringLiteral("all");
    // The view is chosen before the feed starts, so it is already known when the big snapshot is
    // parsed and its rows are built.
    rig.store.touchView();
    rig.feed->start();
    QVERIFY(rig.online());
    QTRY_VERIFY(rig.store.quotes.size() > 0);
    const int n = 20000;
    rig.post(QStringLiteral("send"), {{QStringLiteral("texts"), QJsonArray{bulkSnapshot(n, n)}}});
    QVERIFY2(QTest::qWaitFor([&] { return rig.store.lastSeq == quint64(n); }, 20000),
             qPrintable(QStringLiteral("last %1; %2").arg(rig.store.lastSeq).arg(rig.statuses.join(" / "))));
    // The count is exactly n although the server's own quotes were there before: a snapshot
    // replaces the market instead of adding to it.
    QCOMPARE(rig.store.quotes.size(), qsizetype(n));
    // With no time to spend, a call redoes one part at most.
    QVERIFY(rig.store.prepareRows(nowMs(), 0));
    // Each quote belongs to a match of its own, so there are as many rows as quotes.
    QCOMPARE(rig.store.rows(nowMs()).size(), qsizetype(n));
}

void TestFeed::droppedParseTakesItsConnection_data()
{
    QTest::addColumn<bool>("snapshot");
    QTest::newRow("deltas") << false;
    // A stale snapshot holds a whole market: it goes without touching the store.
    QTest::newRow("snapshot") << true;
}

void TestFeed::droppedParseTakesItsConnection()
{
    QFETCH(bool, snapshot);
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    QVERIFY(rig.online());
    // Takes the first open from the record, so that the wait below is for the reconnect.
    rig.nextOpen();
    QTRY_VERIFY(rig.store.quotes.size() > 0);
    bool bigCommitted = false;
    bool smallCommitted = false;
    const int n = 80000;
    // Replaces the rig's recorder. A look at the end could miss a commit that the new connection's
    // snapshot has since overwritten, so the two sequences are looked for at every change.
    rig.store.onChanged = [&] {
        bigCommitted = bigCommitted || rig.store.lastSeq == quint64(n);
        smallCommitted = smallCommitted || rig.store.lastSeq == 1000000;
    };
    const QString small = QStringLiteral(
        "{\"type\":\"deltas\",\"items\":[{\"s\":1000000,\"q\":{\"m\":\"T\",\"mk\":\"ou\",\"b\":\"k0\",\"l\":2.5,\"p\":[1.8,2]}}]}");
    // The big frame is still being parsed when its connection ends; the small
    // one waits behind it. Neither may reach the store.
    const QString big = snapshot ? bulkSnapshot(n, n) : bulkDeltas(n, 1);
    // The server ends the connection right behind the two frames, while the 80000 entries are
    // still being parsed.
    rig.post(QStringLiteral("send"), {{QStringLiteral("texts"), QJsonArray{big, small}},
                                      {QStringLiteral("then"), QStringLiteral("end")}});
    const QJsonObject again = rig.nextOpen(20000);
    QVERIFY(!again.isEmpty());
    QVERIFY2(!bigCommitted, "the big frame was parsed before its connection ended; the case did not arise");
    // Frames were lost with the connection, so resuming from an earlier sequence is ruled out and
    // a full snapshot is required.
    QVERIFY2(again.value(QStringLiteral("since")).isNull(),
             qPrintable(QStringLiteral("resumed from %1").arg(again.value(QStringLiteral("since")).toInteger())));
    // The dropped parse of 80 000 items ends first (seconds in a sanitizer
    // build on a loaded machine).
    QTRY_VERIFY_WITH_TIMEOUT(rig.store.online && !rig.feed->busy, 30000);
    QVERIFY(!smallCommitted);
    QVERIFY(!rig.store.quotes.contains(QStringLiteral("T|ou|k0")));
    QVERIFY(!rig.store.quotes.contains(QStringLiteral("T0|ah|k")));
    QCOMPARE(rig.store.lastSeq, quint64(0));
}

// A deltas frame too big for one turn of the event loop is committed in
// slices: the window runs between them, and the frame that follows is
// committed after the last slice.
void TestFeed::hugeDeltasCommitInSlices()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    QVERIFY(rig.online());
    // Ten full slices and a rest of five, so the last, short slice is covered too.
    const int n = 10 * int(bounds::commitSliceEntries) + 5;
    const QString small = QStringLiteral(
        "{\"type\":\"deltas\",\"items\":[{\"s\":%1,\"q\":{\"m\":\"T0\",\"mk\":\"ah\",\"b\":\"k\",\"l\":0.5,\"p\":[2.5,1.5]}}]}")
                              .arg(n + 1);
    QList<quint64> seen; // the last sequence whenever the event loop had a turn
    QTimer tick;
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, [&] { seen << rig.store.lastSeq; });
    tick.start();
    rig.post(QStringLiteral("send"), {{QStringLiteral("texts"), QJsonArray{bulkDeltas(n, 1), small}}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.store.lastSeq, quint64(n + 1), 20000);
    tick.stop();
    // A value strictly between 1 and n can be seen only if the event loop had a turn while the
    // frame was partly committed.
    QVERIFY2(std::any_of(seen.cbegin(), seen.cend(), [n](quint64 s) { return s > 1 && s < quint64(n); }),
             "the frame was committed in one piece");
    // The big frame sets 0.25 for T0 in its first slice. Finding 0.5 at the end shows that the
    // small frame neither overtook the slices nor was overwritten by them.
    QCOMPARE(rig.store.quotes.value(QStringLiteral("T0|ah|k")).line, 0.5);
    QVERIFY(rig.store.quotes.contains(QStringLiteral("T%1|ah|k").arg(n - 1)));
    QVERIFY(!rig.feed->busy);
}

// A new connection abandons a frame half committed: none of its later
// slices follows.
void TestFeed::newConnectionDropsTheRestOfASlicedFrame()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    QVERIFY(rig.online());
    rig.nextOpen();
    const int n = 10 * int(bounds::commitSliceEntries);
    quint64 atRefresh = 0;
    bool lateEntry = false;
    // The earlier callback is kept and called from the new one, so status texts go on being
    // recorded.
    const auto track = rig.store.onChanged;
    rig.store.onChanged = [&] {
        track();
        // After the refresh the quiet server's snapshot restarts at a low sequence, so a value
        // above atRefresh can come from nothing but a leftover slice.
        lateEntry = lateEntry || (atRefresh > 0 && rig.store.lastSeq > atRefresh);
    };
    QTimer tick;
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, [&] {
        // Acts once, on the first turn of the event loop that finds the frame partly committed.
        // The refresh then opens the new connection in the middle of it.
        if (atRefresh == 0 && rig.store.lastSeq > 0 && rig.store.lastSeq < quint64(n)) {
            atRefresh = rig.store.lastSeq;
            rig.feed->refresh();
        }
    });
    tick.start();
    rig.post(QStringLiteral("send"), {{QStringLiteral("texts"), QJsonArray{bulkDeltas(n, 1)}}});
    const QJsonObject again = rig.nextOpen(20000);
    tick.stop();
    QVERIFY2(atRefresh > 0, "no turn of the event loop inside the frame");
    QVERIFY(again.value(QStringLiteral("since")).isNull());
    QTRY_VERIFY(rig.store.online && !rig.feed->busy);
    // Gives a leftover slice, which would run in a later turn of the event loop, the time to show
    // itself.
    QTest::qWait(50);
    QVERIFY(!lateEntry);
    QVERIFY(!rig.store.quotes.contains(QStringLiteral("T%1|ah|k").arg(n - 1)));
}

// A slice runs on to the end of a ladder move: its removal and its addition
// share one batch, so the move is journalled.
void TestFeed::slicesKeepLadderMovesWhole()
{
    using lumo::test::item;
    // This feed is never started, so nothing connects to the address. commit() is called directly
    // with a frame built by hand, which puts the slice boundary exactly where the case needs it.
    Session session(QStringLiteral("http://127.0.0.1:1"));
    MarketStore store;
    Feed feed(&session, &store);
    const QString m = QStringLiteral("03-14 Alder v Rovers");
    // The ladder starts with the lines -0.75 and -0.25, and the main line is -0.25. The frame then
    // moves the rung at -0.75 to -1.0.
    store.applyDelta(item(m, "ah", "A", -0.25, {1.9, 1.95}), true);
    store.applyDelta(item(m, "ah_all", "A", -0.75, {2.0, 1.8}), true);
    store.applyDelta(item(m, "ah_all", "A", -0.25, {1.9, 1.95}), true);
    ParsedFrame frame;
    frame.type = QStringLiteral("deltas");
    quint64 seq = 1;
    const auto filler = [&] {
        // Braced initialisers are evaluated from left to right, so the name uses the number just
        // counted: the first filler is F2 with sequence 2. Each filler is a match of its own and
        // leaves the ladder alone.
        frame.deltas.append(Delta{++seq, item(QStringLiteral("F%1").arg(seq), "ah", "B", 0, {1.9, 1.9}), true});
    };
    while (frame.deltas.size() < bounds::commitSliceEntries - 1)
        filler();
    // An empty price list removes the line. The fillers stop one short of a slice, so this removal
    // is its last entry and the matching addition would fall into the next slice.
    frame.deltas.append(Delta{++seq, item(m, "ah_all", "A", -0.75, {}), true}); // the slice's last entry
    frame.deltas.append(Delta{++seq, item(m, "ah_all", "A", -1.0, {2.1, 1.75}), true});
    // Entries that remain after the extended slice; without them the frame would be finished in
    // one go and busy would already be false.
    for (int i = 0; i < 10; ++i)
        filler();
    feed.commit(frame);
    QVERIFY(feed.busy); // the rest follows in later turns of the event loop
    QTRY_VERIFY(!feed.busy);
    QCOMPARE(store.lastSeq, seq);
    // One entry, from the rung's move to -1.0. Split over two batches, the removal and the
    // addition would not be recognised as a move.
    QCOMPARE(store.journal.size(), 1);
    QCOMPARE(store.journal.first().market, QStringLiteral("ah_all"));
    QCOMPARE(store.journal.first().newValue, -1.0);
}

// A server that sends faster than its frames can be parsed: the backlog
// never passes its bound, goes when it would, and a fresh connection without
// a resume point brings the market back.
void TestFeed::floodDropsBacklogAndResyncs()
{
    FeedTimings t = testTimings();
    // 2 << 20 is 2097152 bytes. It is set before the rig creates its feed.
    t.maxQueuedBytes = 2 << 20;
    Feed::setTimings(t);
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    rig.nextOpen();
    QVERIFY(rig.online());
    qint64 peak = 0;
    QTimer tick;
    tick.setInterval(0);
    // Samples the queue at every turn of the event loop, so the highest backlog seen can be
    // compared with the bound at the end.
    connect(&tick, &QTimer::timeout, [&] { peak = std::max(peak, rig.feed->queuedBytes()); });
    tick.start();
    // Forty snapshots of 18 000 items, 1.2 MB each, back to back: the bound
    // holds one and a half, so two that arrive during one parse overflow it.
    const QJsonObject flood{{"kind", "snapshot"}, {"matches", 600}, {"books", 30}, {"seq", 5}, {"repeat", 40}};
    rig.post(QStringLiteral("hostile-feed"), {{QStringLiteral("frames"), QJsonArray{flood}}});
    const QString resync = QStringLiteral("数据积压过多，正在重新同步…");
    QTRY_VERIFY_WITH_TIMEOUT(rig.statuses.contains(resync), 20000);
    const QJsonObject again = rig.nextOpen(20000);
    QVERIFY(again.value(QStringLiteral("since")).isNull());
    QCOMPARE(again.value(QStringLiteral("served")).toString(), QStringLiteral("snapshot"));
    // The server's market is quiet, so its digest does not change while the store catches up.
    const QJsonObject model = rig.control->get(QStringLiteral("/_control/digest"));
    QTRY_VERIFY(rig.store.online && !rig.feed->busy);
    QTRY_COMPARE(lumo::test::marketDigest(rig.store), model.value(QStringLiteral("digest")).toString());
    tick.stop();
    QVERIFY2(peak <= t.maxQueuedBytes, qPrintable(QString::number(peak)));
    // Texts before the overflow are ignored. From there on exactly one resync and one new
    // connection may follow, so an overflow that repeats itself fails the test.
    QCOMPARE(rig.statuses.mid(rig.statuses.indexOf(resync)), (QStringList{resync, QStringLiteral("已连接")}));
}

// Frames no working server sends: twenty thousand bookmakers for one match,
// an event list of a hundred thousand lines, a match id of a megabyte. Their
// items are refused (their entries still count for the sequence), and the
// feed goes on.
void TestFeed::absurdFramesAreRefused()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    rig.nextOpen();
    QVERIFY(rig.online());
    const QString m = QStringLiteral("05-01 Alder v Rovers");
    // 1 << 20 characters, each three bytes long in UTF-8, form the name of one team.
    const QString longId = QStringLiteral("05-01 ") + QString(1 << 20, u'名') + QStringLiteral(" v B");
    const QString longName = QString::fromUtf8(QJsonDocument(QJsonObject{
        {"type", "deltas"},
        {"items", QJsonArray{QJsonObject{{"s", 100002}, {"q", QJsonObject{{"m", longId}, {"mk", "ah"}, {"b", "k"},
                                                                        {"l", 0}, {"p", QJsonArray{1.9, 1.9}}}}}}}})
                                                      .toJson(QJsonDocument::Compact));
    const QJsonArray frames{QJsonObject{{"kind", "books"}, {"count", 20000}, {"match", m}, {"seq", 1}},
                            QJsonObject{{"kind", "events"}, {"count", 100000}, {"match", m}, {"seq", 100001}},
                            QJsonObject{{"kind", "text"}, {"text", longName}}};
    rig.post(QStringLiteral("hostile-feed"), {{QStringLiteral("frames"), frames}});
    // 100002 is the sequence of the last frame's single item. Reaching it shows that the oversized
    // item was counted and that the two frames before it did not stop the feed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.store.lastSeq, quint64(100002), 20000);
    QVERIFY(rig.store.online);
    QVERIFY(rig.store.bookQuoteCounts.size() <= bounds::maxBooks);
    // Called for its effect on rowBooks, which the next line checks; the result itself is not
    // needed.
    rig.store.rows(nowMs());
    QVERIFY(rig.store.rowBooks.size() <= bounds::maxBooks);
    // The oversized event list is refused as a whole, not cut to a permitted length.
    QVERIFY(!rig.store.events.contains(m));
    for (auto it = rig.store.quotes.cbegin(); it != rig.store.quotes.cend(); ++it)
        QVERIFY(it->match.size() <= bounds::maxMatchId);
    QTRY_VERIFY(!rig.feed->busy);
}

// Destroying the feed must not block until a stuck thread is done. The destructor waits for its
// limited time, and the thread then finishes and is deleted on its own.
void TestFeed::destroyWhileThreadBusy()
{
    Rig rig;
    QVERIFY(rig.up());
    rig.feed->start();
    QVERIFY(rig.online());
    // The guarded pointer turns null when the thread object is deleted, so it can be asked after
    // the feed is gone.
    QPointer<QThread> thread = rig.feed->ioThread;
    QVERIFY(thread && thread->isRunning());
    // A queued call runs in the thread the client lives in, so the sleep blocks the feed's thread
    // and not the test. The 50 ms wait that follows lets it begin.
    QMetaObject::invokeMethod(rig.feed->client, [] { QThread::msleep(1500); }, Qt::QueuedConnection);
    QTest::qWait(50);
    rig.feed.reset(); // waits 300 ms, then lets the thread go
    // About 350 ms of the 1500 have passed by now, so the thread must still be running. Otherwise
    // the feed did not let go of a busy one.
    QVERIFY(thread && thread->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
}

// Runs the slots with an application object that needs no display. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFeed)
#include "tst_feed.moc"
