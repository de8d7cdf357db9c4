/*
 * Tests how RadarHub reads the market store's event journal, plans its scans, announces hits and
 * keeps its logs. Rows enter through addRows or test::addQuote, a tick hands those after the hub's
 * last serial to the handlers, and RecordingHub notes the serials for comparison. Announcements
 * leave through pushHook, whose reply callbacks some tests keep and answer later. Load comes
 * before the rows under test, because it marks what the journal already holds as read. Each test
 * has its own store and hub, while the settings, emptied before each test, and the temporary
 * directory are shared.
 */
#include "market/marketstore.h"
#include "radar/radarhistorystore.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "support/storefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

using Map = QVariantMap;
using List = QVariantList;

// The leagueFilter test has a local of the same name and reaches this one as ::match.
const QString match = QStringLiteral("05-01 A v B");
// Milliseconds, while addMeta takes the kick-off in seconds, hence the divisions by 1000 further
// down.
const qint64 t0 = 1'800'000'000'000;

// Sees the rows the tick hands over, and how deep the handlers nest.
class RecordingHub : public RadarHub
{
public:
    using RadarHub::RadarHub;
    // Serials in the order they were handed over, so a repeat or a swap shows in a plain
    // comparison.
    QList<qint64> water;
    QList<qint64> line;
    // Runs inside the handler, so a test can fire or tick while the hub is still in the middle of
    // its own tick.
    std::function<void(const EventRow&)> onRow;
    int depth = 0;
    int maxDepth = 0;

protected:
    bool onWater(const EventRow& row) override
    {
        return handle(water, row);
    }
    bool onLineRow(const EventRow& row) override
    {
        return handle(line, row);
    }

private:
    // Depth goes up before onRow and down after it, so a row delivered from within onRow would
    // push maxDepth to 2. The serial is noted first, which keeps the list in order of entry even
    // then.
    bool handle(QList<qint64>& into, const EventRow& row)
    {
        maxDepth = std::max(maxDepth, ++depth);
        into.append(row.seq);
        if (onRow)
            onRow(row);
        --depth;
        return false;
    }
};

// A history kept in memory. Tests fill stored before the hub loads and steer the outcomes through
// clearOk and flushChanged; clearKind leaves stored as it is. The hub owns the object, so a test
// that needs it later keeps a raw pointer from before the move.
class FakeHistory : public RadarHistoryStore
{
public:
    QHash<QString, QList<QJsonObject>> stored;
    QList<QPair<QString, RadarMatchInfo>> added;
    QStringList loaded;
    bool clearOk = true;
    bool flushChanged = false;

    bool load(const QString& kind) override
    {
        loaded.append(kind);
        return true;
    }
    QList<QJsonObject> rows(const QString& kind) const override
    {
        return stored.value(kind);
    }
    void add(const QString& kind, const QJsonObject&, const RadarMatchInfo& info) override
    {
        // The JSON row is dropped; the tests look at the match info the hub looked up for it.
        added.append({kind, info});
    }
    bool flush(qint64) override
    {
        return flushChanged;
    }
    bool clearKind(const QString&) override
    {
        return clearOk;
    }
    QString error() const override
    {
        return {};
    }
    QString kindError(const QString&) const override
    {
        return {};
    }
    QHash<QString, RadarMatchInfo> matches() const override
    {
        return {};
    }
    bool guardsFileExists() const override
    {
        return true;
    }
    bool loadGuards(DashGuards&, int&, QString&) override
    {
        return true;
    }
    bool saveGuards(const DashGuards&, int, QString&) override
    {
        return true;
    }
    bool saveGuardFile(const QByteArray&, QString&) override
    {
        return true;
    }
};

// Rows go in with serial 0 and the store numbers them from 1 in one sequence for all kinds: three
// water rows on a new store give 1, 2 and 3, and a line row after them gets 4.
void addRows(MarketStore& store, int count, const QString& kind = QStringLiteral("water"))
{
    for (int i = 0; i < count; ++i) {
        EventRow row{0, kind, t0, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.5, 0, 1.9, 1.95, {1.95, 1.9}};
        store.appendEvent(row);
    }
}

// Both ends are included: serials(1, 7400) has 7400 entries.
QList<qint64> serials(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 s = from; s <= to; ++s)
        out.append(s);
    return out;
}

// A tick worked through to its end: on a slow run (sanitizers, a loaded
// machine) the hub hands the rows over in several slices, each a turn of
// the event loop.
void tickThrough(RadarHub& hub, qint64 now)
{
    hub.tick(now);
    QVERIFY(QTest::qWaitFor([&hub] { return !hub.tickPending(); }, 20000));
}

// Takes the whole rule and writes it back with one field changed, so the other settings of that
// kind stay as they were.
void switchOn(RadarHub& hub, const QString& kind)
{
    Map rule = hub.rule(kind);
    rule.insert(QStringLiteral("on"), true);
    hub.setRule(kind, rule);
}

// The key is made from the time, so hits at different times stay distinct. The end is left unset,
// and historyStore checks what loading makes of it.
DashHit dashAt(qint64 t)
{
    DashHit h;
    h.key = QString::number(t);
    h.a.m = match;
    h.t = t;
    return h;
}

} // namespace

class TestRadarHub : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void rowsHandedOnceInOrder();
    void rowsWithRulesOff();
    void serialSurvivesSnapshotAndClear();
    void burstBetweenTicksIsKept();
    void needsScanFollowsFingerprint();
    void dueTime_data();
    void dueTime();
    void leagueFilter_data();
    void leagueFilter();
    void dashWindow_data();
    void dashWindow();
    void fireOncePerKey();
    void notifiedIsBounded();
    void pushReplies();
    void lateReplyNeverReentersTick();
    void clearing();
    void historyStore();
    void logsKeepOneDay();

private:
    // Rows added to the store before this call count as read, so tests add the rows they want
    // delivered afterwards.
    std::unique_ptr<RecordingHub> loadedHub(MarketStore& store);
    QTemporaryDir m_dir;
};

void TestRadarHub::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    // The process id gives each run its own settings, so two runs side by side cannot clear each
    // other's.
    QCoreApplication::setApplicationName(
        QStringLiteral("LuMoTreVolQt-radarhub-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_dir.isValid());
}

void TestRadarHub::init()
{
    // Rules changed by one test must not reach the next.
    QSettings().clear();
}

void TestRadarHub::cleanupTestCase()
{
    QFile::remove(QSettings().fileName());
}

std::unique_ptr<RecordingHub> TestRadarHub::loadedHub(MarketStore& store)
{
    auto hub = std::make_unique<RecordingHub>(&store, m_dir.path());
    // Fixed to the same t0 the rows carry, so results do not hang on the real time.
    hub->clock = [] { return t0; };
    hub->load();
    return hub;
}

void TestRadarHub::rowsHandedOnceInOrder()
{
    MarketStore store;
    addRows(store, 3);
    RecordingHub hub(&store, m_dir.path());
    QSignalSpy changed(&hub, &RadarHub::changed);
    // Before load a tick does nothing, even with three rows waiting.
    tickThrough(hub, t0);
    QVERIFY(hub.water.isEmpty());
    QCOMPARE(changed.count(), 0);

    hub.load();
    QCOMPARE(hub.lastSerial(), 3u); // rows from before the load are never handed over
    switchOn(hub, QStringLiteral("water"));
    switchOn(hub, QStringLiteral("line"));
    addRows(store, 2);
    addRows(store, 1, QStringLiteral("line"));
    addRows(store, 1);

    // While the store is stale the tick leaves the rows unread and the serial at 3, so they are
    // put off and not lost.
    store.stale = true;
    tickThrough(hub, t0);
    QVERIFY(hub.water.isEmpty());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(hub.lastSerial(), 3u);

    store.stale = false;
    tickThrough(hub, t0);
    QCOMPARE(hub.water, (QList<qint64>{4, 5, 7}));
    QCOMPARE(hub.line, QList<qint64>{6});
    QCOMPARE(hub.lastSerial(), 7u);
    // One signal for the whole tick, not one for each of the four rows.
    QCOMPARE(changed.count(), 1);

    // With nothing new in the journal, a further tick neither repeats rows nor signals.
    tickThrough(hub, t0 + 1000);
    QCOMPARE(hub.water.size(), 3);
    QCOMPARE(changed.count(), 1);
}

void TestRadarHub::rowsWithRulesOff()
{
    MarketStore store;
    auto hub = loadedHub(store);
    QSignalSpy changed(hub.get(), &RadarHub::changed);
    addRows(store, 2);
    addRows(store, 2, QStringLiteral("line"));
    tickThrough(*hub, t0);
    QVERIFY(hub->water.isEmpty() && hub->line.isEmpty());
    QCOMPARE(changed.count(), 1); // the hist window lists the journal
    // The rows are passed over for good: with the serial at 4, switching a rule on later would
    // start with row 5.
    QCOMPARE(hub->lastSerial(), 4u);
}

void TestRadarHub::serialSurvivesSnapshotAndClear()
{
    MarketStore store;
    // The first quote of a line only sets the base, and each price that then moves makes one row:
    // 1.90 to 1.92 and 1.95 to 1.93 give serials 1 and 2.
    test::addQuote(store, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.5, {1.90, 1.95});
    test::addQuote(store, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.5, {1.92, 1.93});
    auto hub = loadedHub(store);
    switchOn(*hub, QStringLiteral("water"));
    const quint64 before = hub->lastSerial();
    QCOMPARE(before, 2u);

    // A reconnect's snapshot: a store filled without a journal is adopted.
    MarketStore snapshot;
    snapshot.applyDelta(test::item(match, QStringLiteral("ah"), QStringLiteral("b1"), -0.5, {1.8, 2.0}), false);
    store.adoptSnapshot(snapshot, 10);
    // Measured against the adopted snapshot, only 1.80 to 1.85 has moved, so there is one row. It
    // gets serial 3 although the snapshot brought no journal, because numbering goes on across the
    // swap.
    test::addQuote(store, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.5, {1.85, 2.0});
    tickThrough(*hub, t0);
    QCOMPARE(hub->water, QList<qint64>{3});

    // A new login clears the store; the radar keeps its mark for the run.
    store.clear();
    // After the clear this quote is a base again and makes no row; the next one moves 1.95 to 1.99
    // and becomes serial 4. Had numbering started over at 1, the hub would take the row for one
    // already read.
    test::addQuote(store, match, QStringLiteral("ou"), QStringLiteral("b2"), 2.5, {1.90, 1.95});
    test::addQuote(store, match, QStringLiteral("ou"), QStringLiteral("b2"), 2.5, {1.90, 1.99});
    tickThrough(*hub, t0 + 1000);
    QCOMPARE(hub->water, (QList<qint64>{3, 4}));
    QCOMPARE(hub->lastSerial(), 4u);
}

void TestRadarHub::burstBetweenTicksIsKept()
{
    MarketStore store;
    auto hub = loadedHub(store);
    switchOn(*hub, QStringLiteral("water"));
    // Stays under the 4000 limit, so the first tick reads the rows before any trim is due.
    addRows(store, 3900);
    tickThrough(*hub, t0);
    // 3500 more before the next tick: the 4000 -> 3000 trim would drop 500 of them.
    addRows(store, 3500);
    tickThrough(*hub, t0 + 1000);
    // Serials without a gap: 3900 from the first burst and 3500 from the second.
    QCOMPARE(hub->water, serials(1, 7400));

    // A radar that stops reading holds rows only up to the hard bound.
    store.journalReadMark = 0;
    // With the mark set back to 0 all rows count as unread: 7400 + 25000 puts the last serial at
    // 32400, while the journal stops at its bound of 20000 and loses the oldest.
    addRows(store, 25000);
    QCOMPARE(store.journal.size(), 20000);
    QCOMPARE(store.journal.last().seq, 32400);

    // Without a reader the journal keeps its usual size.
    MarketStore plain;
    // Row 4001 sets off the trim: 3000 stay, the oldest 1001 go, and the first one left is 1002.
    addRows(plain, 4001);
    QCOMPARE(plain.journal.size(), 3000);
    QCOMPARE(plain.journal.first().seq, 1002);
    hub.reset();
    // The hub takes its mark back when it is destroyed; otherwise the store would go on holding
    // rows for a reader that no longer exists.
    QCOMPARE(store.journalReadMark, -1);
}

// needsScan is not a pure question: a yes also books the scan, noting the fingerprint and the next
// due time, so the order of these calls is part of the test.
void TestRadarHub::needsScanFollowsFingerprint()
{
    MarketStore store;
    auto hub = loadedHub(store);
    const QString mis = QStringLiteral("mis");
    QVERIFY(hub->needsScan(mis, t0));
    QVERIFY(!hub->needsScan(mis, t0));
    QVERIFY(!hub->needsScan(mis, t0 + 29999));
    // The limit is inclusive: 29999 ms is too early, 30000 is due. This yes moves the next due
    // time to t0 + 60000, so those that follow for this kind come from the fingerprint and not
    // from the clock.
    QVERIFY(hub->needsScan(mis, t0 + 30000)); // due
    test::addQuote(store, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.5);
    QVERIFY(hub->needsScan(mis, t0 + 30001)); // the market changed
    QVERIFY(!hub->needsScan(mis, t0 + 30002));
    // The view revision counts on its own, without any change to the market data.
    ++store.viewRevision;
    QVERIFY(hub->needsScan(mis, t0 + 30003));
    Map rule = hub->rule(mis);
    rule.insert(QStringLiteral("low"), 0.8);
    hub->setRule(mis, rule);
    QVERIFY(hub->needsScan(mis, t0 + 30004)); // the rule changed
    QVERIFY(hub->needsScan(QStringLiteral("eu"), t0)); // each kind has its own schedule
    QVERIFY(!hub->needsScan(QStringLiteral("eu"), t0));

    // Revisions past 32 bits still change the fingerprint.
    store.dataRevision = qint64(1) << 33;
    QVERIFY(hub->needsScan(mis, t0 + 30005));
    store.viewRevision += qint64(1) << 32;
    QVERIFY(hub->needsScan(mis, t0 + 30006));
}

// The usual wait is 30 s. A live window in a group shortens it to 1 s, and a kick-off that falls
// sooner than the wait brings the scan forward to that moment.
void TestRadarHub::dueTime_data()
{
    QTest::addColumn<QVariant>("liveTo"); // inside a group
    QTest::addColumn<qint64>("kickIn");    // ms to a kick-off, 0 none
    QTest::addColumn<qint64>("due");       // after now

    QTest::newRow("no window") << QVariant() << qint64(0) << qint64(30000);
    QTest::newRow("window in a group") << QVariant(80.0) << qint64(0) << qint64(1000);
    QTest::newRow("integral number from JSON") << QVariant(qlonglong(80)) << qint64(0) << qint64(1000);
    // Only a number other than zero makes a window; zero, text, a boolean and null in the rows
    // below keep the 30 s.
    QTest::newRow("zero") << QVariant(0.0) << qint64(0) << qint64(30000);
    QTest::newRow("text") << QVariant(QStringLiteral("80")) << qint64(0) << qint64(30000);
    QTest::newRow("boolean") << QVariant(true) << qint64(0) << qint64(30000);
    QTest::newRow("JSON null") << QVariant::fromValue(nullptr) << qint64(0) << qint64(30000);
    QTest::newRow("kick-off 10 s ahead") << QVariant() << qint64(10000) << qint64(10000);
    // The earlier of the two wins: with 1 s already set, a kick-off 5 s ahead must not put the
    // scan off.
    QTest::newRow("kick-off after the due time") << QVariant(80.0) << qint64(5000) << qint64(1000);
    QTest::newRow("kick-off already past") << QVariant() << qint64(-10000) << qint64(30000);
}

void TestRadarHub::dueTime()
{
    QFETCH(QVariant, liveTo);
    QFETCH(qint64, kickIn);
    QFETCH(qint64, due);
    MarketStore store;
    // A kickIn of 0 means no meta for the match at all, which is not the same as a kick-off at t0.
    if (kickIn != 0)
        test::addMeta(store, match, (t0 + kickIn) / 1000, QStringLiteral("L"));
    // Always present, with kick-off 0: a match without a known time must not pull the due time
    // towards it.
    test::addMeta(store, QStringLiteral("05-01 C v D"), 0, QString());
    auto hub = loadedHub(store);
    Map rule = hub->rule(QStringLiteral("line"));
    Map group = newGroupRule(QStringLiteral("line"));
    if (liveTo.isValid())
        group.insert(QStringLiteral("liveTo"), liveTo);
    // The window sits in a group and not in the rule itself, so the hub has to look through the
    // groups to find it.
    rule.insert(QStringLiteral("groups"), List{group});
    hub->setRule(QStringLiteral("line"), rule);
    QVERIFY(hub->needsScan(QStringLiteral("line"), t0));
    // The due time is read after needsScan, since that call is what works it out.
    QCOMPARE(hub->scanState().value(QStringLiteral("line")).due, t0 + due);
}

// The filter acts only on a real boolean true; the last two rows show that 1 and "true" leave it
// off. Once on, a match without meta is refused, as its league cannot be matched to the list.
void TestRadarHub::leagueFilter_data()
{
    QTest::addColumn<QVariant>("only");
    QTest::addColumn<QString>("match");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("off") << QVariant(false) << "05-01 X v Y" << true;
    QTest::newRow("listed league") << QVariant(true) << match << true;
    QTest::newRow("other league") << QVariant(true) << "05-01 C v D" << false;
    QTest::newRow("no meta") << QVariant(true) << "05-01 X v Y" << false;
    QTest::newRow("number 1 does not filter") << QVariant(1) << "05-01 C v D" << true;
    QTest::newRow("text true does not filter") << QVariant(QStringLiteral("true")) << "05-01 C v D" << true;
}

void TestRadarHub::leagueFilter()
{
    QFETCH(QVariant, only);
    QFETCH(QString, match);
    QFETCH(bool, allowed);
    MarketStore store;
    // The double colon is needed: the fetched column named match hides the constant of the file.
    test::addMeta(store, ::match, t0 / 1000, QStringLiteral("英超"));
    // This league is missing from the rule's list below, which makes it the refused case.
    test::addMeta(store, QStringLiteral("05-01 C v D"), t0 / 1000, QStringLiteral("英冠"));
    auto hub = loadedHub(store);
    Map rule = hub->rule(QStringLiteral("dash"));
    rule.insert(QStringLiteral("leagueOnly"), only);
    rule.insert(QStringLiteral("leagues"), List{QStringLiteral("英超"), QStringLiteral("意甲")});
    hub->setRule(QStringLiteral("dash"), rule);
    QCOMPARE(hub->leagueAllowed(QStringLiteral("dash"), match), allowed);
}

void TestRadarHub::dashWindow_data()
{
    QTest::addColumn<Map>("rule");
    QTest::addColumn<int>("period"); // 0 not in play, -1 no meta either
    QTest::addColumn<double>("minute");
    QTest::addColumn<bool>("open");
    // In play the minute is match time, and the window runs from 10 to 80: 30 is inside, 9 and 81
    // are outside.
    const Map live{{"liveFrom", 10.0}, {"liveTo", 80.0}};
    const Map pre{{"preFrom", 5.0}, {"preTo", 60.0}};
    // Half time is closed even with an empty rule, so no window setting is needed for it.
    QTest::newRow("half time") << Map() << 2 << 45.0 << false;
    QTest::newRow("in the live window") << live << 1 << 30.0 << true;
    QTest::newRow("before the live window") << live << 1 << 9.0 << false;
    QTest::newRow("after the live window") << live << 3 << 81.0 << false;
    // Minute 70 lies outside 5 to 60, yet the window is open: in period 3 the pre limits no longer
    // count.
    QTest::newRow("pre window applies before kick-off only") << pre << 3 << 70.0 << true;
    QTest::newRow("in the pre window") << pre << 0 << 30.0 << true;
    // Before kick-off the minute counts down, so the larger number is the earlier moment: 61
    // minutes ahead is too early for 60, and 4 is too late for 5.
    QTest::newRow("too early") << pre << 0 << 61.0 << false;
    QTest::newRow("too late") << pre << 0 << 4.0 << false;
    QTest::newRow("no pre window, no kick-off") << Map() << -1 << 0.0 << true;
    // Without a kick-off the distance is unknown; a rule that sets a pre window then stays closed,
    // while the empty rule above is open.
    QTest::newRow("pre window, no kick-off") << pre << -1 << 0.0 << false;
    // The ranges list only live play, so a match not yet started is closed whatever its minute.
    QTest::newRow("outside the ranges") << Map{{"ranges", List{"live"}}} << 0 << 30.0 << false;
}

void TestRadarHub::dashWindow()
{
    QFETCH(Map, rule);
    QFETCH(int, period);
    QFETCH(double, minute);
    QFETCH(bool, open);
    MarketStore store;
    // In play needs a kick-off in the past, here one hour ago, and a live state with the period as
    // its third number. For period 0 the kick-off is put ahead instead: 30 minutes become 1800
    // seconds after t0. For -1 the store stays empty.
    if (period > 0) {
        test::addMeta(store, match, t0 / 1000 - 3600, QStringLiteral("L"));
        store.liveStates.insert(match, LiveState{minute, {0, 0, double(period)}, t0});
    } else if (period == 0) {
        test::addMeta(store, match, t0 / 1000 + qint64(minute * 60), QStringLiteral("L"));
    }
    auto hub = loadedHub(store);
    QCOMPARE(hub->dashWindow(rule, match, t0), open);
}

void TestRadarHub::fireOncePerKey()
{
    MarketStore store;
    auto hub = loadedHub(store);
    QStringList pushed;
    // The hook never answers, so the second call is held back by the key alone and does not depend
    // on a reply.
    hub->pushHook = [&](const QString& title, const QString& text, const RadarHub::PushDone&) {
        pushed << title + QLatin1Char('|') + text;
    };
    int built = 0;
    // Counts how often a text is built: three calls with one repeat must give 2, as a repeat is
    // turned away before its text is made.
    const auto text = [&] {
        ++built;
        return QStringLiteral("text %1").arg(built);
    };
    hub->fire(QStringLiteral("water"), QStringLiteral("7|b1|0"), text);
    hub->fire(QStringLiteral("water"), QStringLiteral("7|b1|0"), text);
    hub->fire(QStringLiteral("line"), QStringLiteral("7|b1|0"), text); // keys are per kind
    QCOMPARE(built, 2);
    QCOMPARE(pushed, (QStringList{"升降水雷达|text 1", "升降盘雷达|text 2"}));
}

void TestRadarHub::notifiedIsBounded()
{
    MarketStore store;
    auto hub = loadedHub(store);
    int pushes = 0;
    hub->pushHook = [&](const QString&, const QString&, const RadarHub::PushDone&) { ++pushes; };
    const auto key = [](int i) { return QStringLiteral("0|%1").arg(i); };
    // One key more than the limit of 2000, so exactly one has to go.
    for (int i = 0; i < 2001; ++i)
        hub->fire(QStringLiteral("line"), key(i), [] { return QString(); });
    const QSet<QString>& keys = hub->notified().value(QStringLiteral("line"));
    QCOMPARE(keys.size(), 2000);
    // The newest key must survive the trim, or the same hit could be announced again straight
    // away.
    QVERIFY(keys.contains(key(2000)));
    // The keys sit in a set without order, so the test searches for the one that went instead of
    // assuming it was the oldest.
    int dropped = -1;
    for (int i = 0; i < 2000; ++i) {
        if (!keys.contains(key(i)))
            dropped = i;
    }
    QVERIFY(dropped >= 0);
    QCOMPARE(pushes, 2001);
    // A forgotten key counts as new: it is pushed once more, and the set is trimmed back to 2000.
    hub->fire(QStringLiteral("line"), key(dropped), [] { return QString(); });
    QCOMPARE(pushes, 2002);
    QCOMPARE(hub->notified().value(QStringLiteral("line")).size(), 2000);
}

void TestRadarHub::pushReplies()
{
    MarketStore store;
    auto hub = loadedHub(store);
    QList<RadarHub::PushDone> replies;
    // Keeps the callbacks so that replies can arrive later, in a chosen order and even twice.
    hub->pushHook = [&](const QString&, const QString&, RadarHub::PushDone done) { replies << done; };
    QSignalSpy changed(hub.get(), &RadarHub::changed);
    const auto none = [] { return QString(); };
    hub->fire(QStringLiteral("mis"), QStringLiteral("a"), none);
    hub->fire(QStringLiteral("mis"), QStringLiteral("b"), none);
    QCOMPARE(replies.size(), 2);
    QVERIFY(hub->pushError().isEmpty()); // nothing waits for the reply

    // An error is news and signals at once; the success after it clears the text without a second
    // signal.
    replies.at(0)(QStringLiteral("推送失败：网络"));
    QCOMPARE(hub->pushError(), QStringLiteral("推送失败：网络"));
    QCOMPARE(changed.count(), 1);
    replies.at(1)(QString()); // a later success clears it before the timer shows it
    QVERIFY(hub->pushError().isEmpty());
    QCOMPARE(changed.count(), 1);

    // Without a hook an announcement counts as sent.
    replies.at(0)(QStringLiteral("x"));
    hub->pushHook = nullptr;
    hub->fire(QStringLiteral("mis"), QStringLiteral("c"), none);
    QVERIFY(hub->pushError().isEmpty());

    // A reply for a hub that is gone does nothing.
    hub->pushHook = [&](const QString&, const QString&, RadarHub::PushDone done) { replies << done; };
    hub->fire(QStringLiteral("mis"), QStringLiteral("d"), none);
    // The callback kept in replies outlives the hub, so it must notice that the hub is gone before
    // touching it.
    hub.reset();
    replies.last()(QStringLiteral("late"));
}

void TestRadarHub::lateReplyNeverReentersTick()
{
    MarketStore store;
    auto hub = loadedHub(store);
    switchOn(*hub, QStringLiteral("water"));
    QList<RadarHub::PushDone> replies;
    // The hooks use this plain pointer; the hub stays alive until the end of the test.
    RecordingHub* h = hub.get();
    // A hook that spins the timers while it waits, as a nested event loop
    // would, and answers only later.
    hub->pushHook = [&](const QString&, const QString&, RadarHub::PushDone done) {
        // Called from within a push, within a row handler, within a tick. If it handed rows over,
        // they would appear twice or maxDepth would reach 2.
        h->tick(t0 + 500);
        h->tickDash();
        replies << done;
    };
    hub->onRow = [&](const EventRow& row) {
        h->fire(QStringLiteral("water"), QString::number(row.seq), [] { return QStringLiteral("t"); });
    };
    addRows(store, 3);
    tickThrough(*hub, t0);
    QCOMPARE(hub->water, (QList<qint64>{1, 2, 3}));
    QCOMPARE(hub->maxDepth, 1);
    // One announcement per row, all still unanswered although the tick is through.
    QCOMPARE(replies.size(), 3);

    addRows(store, 1);
    // The late answer comes between two ticks: it must set the error and leave the delivery of row
    // 4 alone.
    replies.at(1)(QStringLiteral("超时"));
    tickThrough(*hub, t0 + 1000);
    QCOMPARE(hub->water, (QList<qint64>{1, 2, 3, 4}));
    QCOMPARE(hub->pushError(), QStringLiteral("超时"));
}

void TestRadarHub::clearing()
{
    MarketStore store;
    auto hub = loadedHub(store);
    QSignalSpy changed(hub.get(), &RadarHub::changed);
    int pushes = 0;
    hub->pushHook = [&](const QString&, const QString&, const RadarHub::PushDone&) { ++pushes; };
    hub->fire(QStringLiteral("water"), QStringLiteral("k"), [] { return QString(); });
    hub->fire(QStringLiteral("line"), QStringLiteral("k"), [] { return QString(); });
    // Books a scan at t0. Asking again at the same time would give no, so the yes after the clear
    // shows that the schedule of this kind was dropped.
    QVERIFY(hub->needsScan(QStringLiteral("water"), t0));
    hub->clear(QStringLiteral("water"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(hub->needsScan(QStringLiteral("water"), t0));
    hub->fire(QStringLiteral("water"), QStringLiteral("k"), [] { return QString(); });
    hub->fire(QStringLiteral("line"), QStringLiteral("k"), [] { return QString(); });
    // Two pushes before the clear and one after it: the water key was forgotten and may fire
    // again, the line key was kept.
    QCOMPARE(pushes, 3);

    // The hist list starts after the newest serial, also when the journal was trimmed.
    addRows(store, 5000);
    tickThrough(*hub, t0);
    // These two rows are not ticked through: the hub has read up to 5000 while the store stands at
    // 5002, and the mark must follow the store.
    addRows(store, 2);
    // Makes sure the trim has really happened, so that counting the rows in the journal would give
    // a wrong mark.
    QVERIFY(store.journal.first().seq > 1);
    hub->clear(QStringLiteral("hist"));
    QCOMPARE(hub->startMark(), 5002u);
}

void TestRadarHub::historyStore()
{
    MarketStore store;
    test::addMeta(store, match, 1714554000, QString());
    auto history = std::make_unique<FakeHistory>();
    FakeHistory* h = history.get();
    QJsonObject first = dashAt(t0 - 5000).toJson();
    // Here "s" is an array of three numbers in place of what toJson wrote. Loading skips this row
    // alone: three are stored, two are issued.
    QJsonObject broken = first;
    broken.insert(QStringLiteral("s"), QJsonArray{1, 2, 3});
    h->stored.insert(QStringLiteral("dash"), {first, broken, dashAt(t0 - 1000).toJson()});

    RecordingHub hub(&store, m_dir.path());
    QCOMPARE(hub.historyDir(), QDir(m_dir.path()).filePath(QStringLiteral("radar-history")));
    // Has to come before load, which reads the kinds from the store set at that time.
    hub.setHistoryStore(std::move(history));
    hub.load();
    QCOMPARE(h->loaded, (QStringList{"dash", "mis", "eu", "water", "line"}));
    QCOMPARE(hub.issuedDash().size(), 2);
    QCOMPARE(hub.issuedDash().at(1).t, t0 - 1000);
    // The saved hit had no end of its own, so its own time stands in for it.
    QCOMPARE(hub.issuedDash().at(1).end, t0 - 1000);
    QCOMPARE(hub.issuedDash().at(0).why, QStringLiteral("命中"));
    QCOMPARE(hub.issuedDash().at(0).m, match);

    hub.recordHistory(QStringLiteral("water"), {}, match);
    // This match has no meta at all and is filed under the fallback league with kick-off 0, unlike
    // the one above, whose empty league is kept.
    hub.recordHistory(QStringLiteral("line"), {}, QStringLiteral("05-09 X v Y"));
    QCOMPARE(h->added.size(), 2);
    QCOMPARE(h->added.at(0).second.league, QString()); // meta without a league stays empty
    QCOMPARE(h->added.at(0).second.kick, 1714554000);
    QCOMPARE(h->added.at(1).second.league, QStringLiteral("其他"));
    QCOMPARE(h->added.at(1).second.kick, 0);

    QSignalSpy changed(&hub, &RadarHub::changed);
    // A clear that fails must not signal, since the stored rows are still there.
    h->clearOk = false;
    hub.clearHistory(QStringLiteral("water"));
    QCOMPARE(changed.count(), 0);
    h->clearOk = true;
    hub.clearHistory(QStringLiteral("water"));
    QCOMPARE(changed.count(), 1);
    // Clearing the water history leaves the issued dash hits alone; they go with their own kind
    // below.
    QCOMPARE(hub.issuedDash().size(), 2);
    hub.clearHistory(QStringLiteral("dash"));
    QCOMPARE(changed.count(), 2);
    QVERIFY(hub.issuedDash().isEmpty());

    // A flush that changed something is news even without journal rows.
    h->flushChanged = true;
    tickThrough(hub, t0);
    QCOMPARE(changed.count(), 3);
}

void TestRadarHub::logsKeepOneDay()
{
    MarketStore store;
    auto history = std::make_unique<FakeHistory>();
    const qint64 day = 86400000;
    // One hit a millisecond over a day old at t0, one exactly a day old and one new.
    history->stored.insert(QStringLiteral("dash"),
                           {dashAt(t0 - day - 1).toJson(), dashAt(t0 - day).toJson(), dashAt(t0).toJson()});
    RecordingHub hub(&store, m_dir.path());
    hub.setHistoryStore(std::move(history));
    hub.load();
    QSignalSpy changed(&hub, &RadarHub::changed);
    // One second earlier the limit is t0 - day - 1000, so all three are still inside and there is
    // nothing to signal.
    tickThrough(hub, t0 - 1000);
    QCOMPARE(hub.issuedDash().size(), 3);
    QCOMPARE(changed.count(), 0);
    tickThrough(hub, t0);
    // At t0 the limit is t0 - day and includes the hit exactly on it; only the one a millisecond
    // older goes, and that removal signals once.
    QCOMPARE(hub.issuedDash().size(), 2);
    QCOMPARE(hub.issuedDash().first().t, t0 - day);
    QCOMPARE(changed.count(), 1);
}

// Brings a QCoreApplication without a display; tickThrough needs its event loop to let the slices
// of a tick run.
QTEST_GUILESS_MAIN(TestRadarHub)
#include "tst_radarhub.moc"
