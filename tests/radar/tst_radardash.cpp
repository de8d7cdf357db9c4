/*
 * Runs the dash scan of a radar hub on made-up quotes and checks which hits are listed live,
 * issued, saved, sounded and pushed. Quotes go into a market store and a rule with pairs of books
 * goes to the hub; a tick then scans a copy of the store on a worker, and the result is applied
 * later through the event loop, so tests let it settle before they look. New hits are issued only
 * if their guard counts could be saved first, while the history line may reach the disk later. The
 * Dash fixture moves the clock by hand, so that restarts, full disks and whole days are played out
 * without real waiting.
 */
#include "market/clock.h"
#include "market/marketstore.h"
#include "radar/radarhistory.h"
#include "radar/radarhub.h"
#include "radar/radarsplit.h"
#include "support/storefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

using Map = QVariantMap;
using List = QVariantList;

// M sorts before M2, and the sorted key lists below rely on that.
const QString M = QStringLiteral("05-01 东京 v 大阪");
const QString M2 = QStringLiteral("05-02 C v D");

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Padding to three digits turns 7 into H007, so the order of the texts is the order of the
// numbers. The ties in bestFourHundred(), which go by key, depend on it.
QString matchId(int i)
{
    return QStringLiteral("05-03 H%1 v A").arg(i, 3, 10, QLatin1Char('0'));
}

// A hub on a real history folder, with its clock, sounds and dash pushes
// recorded.
struct Dash
{
    // The folder and the store are declared before the hub, so both are still there when the hub
    // is destroyed.
    QTemporaryDir dir;
    MarketStore store;
    std::unique_ptr<RadarHub> hub;
    // The time the hub sees. It stands still until a test moves it, so recorded times can be
    // compared for equality.
    qint64 now = nowMs();
    QStringList sounds;
    QStringList pushed;

    Dash() { start(); }

    // The hooks are in place before load(), so whatever is read from the history is already judged
    // by the test's clock.
    void start()
    {
        hub = std::make_unique<RadarHub>(&store, dir.path());
        hub->clock = [this] { return now; };
        hub->soundSink = [this](const QString& id) { sounds.append(id); };
        hub->dashHook = [this](const DashHit& h) { pushed.append(h.key); };
        hub->load();
    }
    // The old hub is destroyed first, so two hubs are never open on the same folder. The store,
    // the clock and the recorded sounds and pushes carry on.
    void restart()
    {
        hub.reset();
        start();
    }
    // Lays the values of kind over the hub's current dash rule, puts in the pairs and switches the
    // rule on. Entries of the rule that are not named stay as they were.
    void setPairs(const List& pairs, const Map& kind = {})
    {
        Map rule = hub->rule(QStringLiteral("dash"));
        for (auto it = kind.cbegin(); it != kind.cend(); ++it)
            rule.insert(it.key(), it.value());
        rule.insert(QStringLiteral("rules"), pairs);
        rule.insert(QStringLiteral("on"), true);
        hub->setRule(QStringLiteral("dash"), rule);
    }
    // One radar second long enough after the last that the dash is due
    // again, and the scan it started read and applied.
    void tick()
    {
        now += 30000;
        hub->tick(now);
        settle();
    }
    // Runs the event loop until no tick is waiting and no scan is under way. The lists change only
    // when a scan is applied, so a check made earlier would still see the old ones.
    void settle() { QVERIFY(QTest::qWaitFor([this] { return !hub->tickPending() && !hub->scanning(); }, 20000)); }
    QString historyDir() const { return hub->historyDir(); }
    QString historyFile() const { return QDir(historyDir()).filePath(QStringLiteral("dash.jsonl")); }
    QString guardFile() const { return QDir(historyDir()).filePath(QStringLiteral("dash-guards.json")); }
    // Sorted, so expected lists have to be given in key order and not in the order of quality.
    QStringList liveKeys() const
    {
        QStringList keys = hub->liveDash().keys();
        keys.sort();
        return keys;
    }
};

// A rule pair of books b1 and b2, with the entries of over added or put in their place.
Map pair(const Map& over = {})
{
    Map p = {{"A", "b1"}, {"B", "b2"}};
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

// Builds the key the hub gives a hit, for example 0|b1|b2|match|pre_ah|-0.25|1. The line is text
// in the hub's own form, so zero has to be given as 0.0. The five texts are filled in by one arg()
// call, so a percent sign in one of them is not taken for a place marker.
QString key(int rule, const QString& a, const QString& b, const QString& match, const QString& type,
            const QString& line, int side)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7").arg(rule).arg(a, b, match, type, line).arg(side);
}

// Book 1 at 1.95/1.90, book 2 at 1.92/1.98: side 0 pairs 0.95 with 0.98
// (1.93), side 1 pairs 0.90 with 0.92 (1.82).
void hedge(MarketStore& s, const QString& match = M, double line = -0.25)
{
    // A hit takes opposite sides at the two books: side 0 is A's first price with B's second, side
    // 1 is A's second with B's first.
    test::addQuote(s, match, QStringLiteral("ah"), QStringLiteral("b1"), line, {1.95, 1.90});
    test::addQuote(s, match, QStringLiteral("ah"), QStringLiteral("b2"), line, {1.92, 1.98});
}

} // namespace

class TestRadarDash : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void candidates_data();
    void candidates();
    void hitFields();
    void bestFourHundred();
    void guardsLimitNewHits();
    void failedGuardSaveIssuesNothing();
    void failingHistoryStopsIssuing();
    void restartRestoresLimitsAndHits();
    void startWithoutGuardFile();
    void startFaultsCloseIssuing_data();
    void startFaultsCloseIssuing();
    void clearingStartsOver();
    void soundsAndPushes();
    void everyKindKeepsItsHistory();
    void scanReadsOffTheGuiThread();
    void dayOldHitsLeave();
};

void TestRadarDash::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(
        QStringLiteral("LuMoTreVolQt-radardash-%1").arg(QCoreApplication::applicationPid()));
}

void TestRadarDash::init()
{
    QSettings().clear();
}

void TestRadarDash::cleanupTestCase()
{
    // The settings file is named after the process, so without this each run would leave another
    // one behind.
    QFile::remove(QSettings().fileName());
}

void TestRadarDash::candidates_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<List>("pairs");
    QTest::addColumn<Map>("kind");
    QTest::addColumn<QStringList>("keys");

    const QString pre = QStringLiteral("pre_ah");
    const QString side0 = key(0, "b1", "b2", M, pre, "-0.25", 0);
    const QString side1 = key(0, "b1", "b2", M, pre, "-0.25", 1);
    QTest::newRow("both sides") << "hedge" << List{pair()} << Map{} << QStringList{side0, side1};
    // Side 0 has 1.93 and passes the minimum of 1.9; side 1 has 1.82 and does not.
    QTest::newRow("pair total") << "hedge" << List{pair({{"totalMin", 1.9}})} << Map{} << QStringList{side0};
    QTest::newRow("multiplied total") << "hedge" << List{pair({{"sumMode", "mul"}, {"totalMax", 1.9}})} << Map{}
                                      << QStringList{side1};
    // Side 0 takes the 1.90 of each book, side 1 takes the 1.894 of b1.
    QTest::newRow("side bound after rounding") << "rounding" << List{pair({{"sideMin", 0.9}})} << Map{}
                                               << QStringList{side0};
    QTest::newRow("same book twice") << "hedge" << List{pair({{"B", "b1"}})} << Map{} << QStringList{};
    QTest::newRow("empty book") << "hedge" << List{pair({{"B", ""}})} << Map{} << QStringList{};
    QTest::newRow("pair off") << "hedge" << List{pair({{"on", false}})} << Map{} << QStringList{};

    List eleven;
    // Books x and y have no quotes, so these pairs yield nothing and only use up places in the
    // list.
    for (int i = 0; i < 10; ++i)
        eleven.append(pair({{"A", "x"}, {"B", "y"}}));
    // Nine fillers and then a real pair, which gets index 9. The other list has ten fillers, so
    // its real pair gets index 10 and is past the limit of ten.
    List ten = eleven.mid(0, 9);
    ten.append(pair({{"totalMin", 1.9}}));
    eleven.append(pair());
    QTest::newRow("tenth pair scans") << "hedge" << ten << Map{}
                                      << QStringList{key(9, "b1", "b2", M, pre, "-0.25", 0)};
    QTest::newRow("eleventh pair does not") << "hedge" << eleven << Map{} << QStringList{};
    // With b2 as A, the good combination of 0.98 and 0.95 uses A's second price and becomes side
    // 1.
    QTest::newRow("books swapped") << "hedge" << List{pair({{"A", "b2"}, {"B", "b1"}, {"totalMin", 1.9}})} << Map{}
                                   << QStringList{key(0, "b2", "b1", M, pre, "-0.25", 1)};
    QTest::newRow("suspended book") << "suspended" << List{pair()} << Map{} << QStringList{};
    QTest::newRow("league not chosen") << "hedge" << List{pair()}
                                       << Map{{"leagueOnly", true}, {"leagues", QStringList{"L2"}}} << QStringList{};
    QTest::newRow("league chosen") << "hedge" << List{pair({{"totalMin", 1.9}})}
                                   << Map{{"leagueOnly", true}, {"leagues", QStringList{"L1"}}} << QStringList{side0};
    // The quotes are for a match not in play, so their type is pre_ah, which is not in the list.
    QTest::newRow("type not chosen") << "hedge" << List{pair({{"types", QStringList{"live_ah", "pre_ou"}}})} << Map{}
                                     << QStringList{};
    QTest::newRow("other lines do not pair") << "two lines" << List{pair()} << Map{} << QStringList{};
    // The ladder quote of b2 is filed under ou_all, but the hit still gets the type of the main
    // market, pre_ou.
    QTest::newRow("ladder pairs with main") << "ladder" << List{pair({{"totalMin", 1.9}})} << Map{}
                                            << QStringList{key(0, "b1", "b2", M, "pre_ou", "2.5", 0)};
    // With b2's newer 2.05/1.80, side 0 is 0.95 + 0.80 = 1.75 and side 1 is 0.90 + 1.05 = 1.95.
    // Had the older main quote been used, side 0 would be listed instead.
    QTest::newRow("newest quote of a book") << "newer ladder" << List{pair({{"totalMin", 1.9}})} << Map{}
                                            << QStringList{side1};
    QTest::newRow("in play") << "live" << List{pair({{"totalMin", 1.9}})} << Map{}
                             << QStringList{key(0, "b1", "b2", M, "live_ah", "-0.25", 0)};
    QTest::newRow("half time") << "half time" << List{pair()} << Map{} << QStringList{};
    // The live setup is at minute 30, outside the window from 60 to 80.
    QTest::newRow("live window") << "live" << List{pair({{"liveFrom", 60}, {"liveTo", 80}})} << Map{}
                                 << QStringList{};
    // Covering two of three outcomes leaves one open, so a quote with a third price is not paired.
    QTest::newRow("three prices are no hedge") << "three prices" << List{pair()} << Map{} << QStringList{};
}

void TestRadarDash::candidates()
{
    QFETCH(QString, setup);
    QFETCH(List, pairs);
    QFETCH(Map, kind);
    QFETCH(QStringList, keys);
    Dash d;
    test::addMeta(d.store, M, 0, QStringLiteral("L1"));
    if (setup == "rounding") {
        // 1.894 is 0.894 (0.89) and fails; 1.90 is 0.8999... (0.90) and passes.
        test::addQuote(d.store, M, "ah", "b1", -0.25, {1.90, 1.894});
        test::addQuote(d.store, M, "ah", "b2", -0.25, {1.90, 1.90});
    } else if (setup == "two lines") {
        test::addQuote(d.store, M, "ah", "b1", -0.25, {1.95, 1.90});
        test::addQuote(d.store, M, "ah", "b2", -0.5, {1.92, 1.98});
    } else if (setup == "ladder" || setup == "newer ladder") {
        if (setup == "ladder") {
            test::addQuote(d.store, M, "ou", "b1", 2.5, {1.95, 1.90});
            test::addQuote(d.store, M, "ou_all", "b2", 2.5, {1.92, 1.98});
        } else {
            // b2's ladder quote at the same line is newer than its main quote.
            hedge(d.store);
            test::addQuote(d.store, M, "ah_all", "b2", -0.25, {2.05, 1.80});
            const QString k = M + "|ah_all|b2|" + QStringLiteral("-0.25");
            // Checks the key before operator[] is used, which would otherwise add a blank quote
            // under a misspelt key and leave the real one unchanged.
            QVERIFY(d.store.allQuotes.contains(k));
            d.store.allQuotes[k].changedAt = d.store.quotes.value(M + "|ah|b2").changedAt + 1;
        }
    } else if (setup == "three prices") {
        test::addQuote(d.store, M, "ah", "b1", -0.25, {1.95, 1.90, 3.0});
        test::addQuote(d.store, M, "ah", "b2", -0.25, {1.92, 1.98});
    } else {
        hedge(d.store);
    }
    if (setup == "suspended")
        d.store.suspensions[M].insert(QStringLiteral("b2"), QStringLiteral("book"));
    if (setup == "live" || setup == "half time") {
        LiveState live;
        // The third value is what separates the two setups: 1 is listed as in play, 2 is half time
        // and yields no hit.
        live.values = {2, 1, setup == "live" ? 1.0 : 2.0};
        live.minute = 30;
        live.stamp = d.now;
        d.store.liveStates.insert(M, live);
    }
    d.setPairs(pairs, kind);
    d.tick();
    QCOMPARE(d.liveKeys(), keys);
    // On a first scan without limits, each listed hit is also an issued one.
    QCOMPARE(d.hub->issuedDash().size(), keys.size());
}

void TestRadarDash::hitFields()
{
    Dash d;
    hedge(d.store);
    // Side 0 is 0.90 + 0.94 = 1.84 and misses the minimum of 1.9; side 1 is 1.00 + 2.25 = 3.25. So
    // this match has one hit, on side 1.
    test::addQuote(d.store, M2, "ou", "b1", 2.75, {1.90, 2.0});
    test::addQuote(d.store, M2, "ou", "b2", 2.75, {3.25, 1.94});
    d.store.oddsFormat = QStringLiteral("mix");
    d.store.bookFormats.insert(QStringLiteral("b2"), QStringLiteral("my"));
    LiveState live;
    // The goals are not whole numbers here and are rounded for the score: 2.4 and 0.6 give 2-1.
    live.values = {2.4, 0.6, 3};
    live.stamp = d.now;
    d.store.liveStates.insert(M2, live);
    d.setPairs({pair({{"totalMin", 1.9}, {"fixSide", "B"}, {"amount", 500}, {"ratioB", 2}, {"rebA", 1},
                      {"round", 10}})});
    d.tick();
    QCOMPARE(d.liveKeys(), (QStringList{key(0, "b1", "b2", M, "pre_ah", "-0.25", 0),
                                        key(0, "b1", "b2", M2, "live_ou", "2.75", 1)}));

    const DashHit h = d.hub->liveDash().value(key(0, "b1", "b2", M2, "live_ou", "2.75", 1));
    QCOMPARE(h.m, M2);
    QCOMPARE(h.mk, QStringLiteral("ou"));
    QCOMPARE(h.type, QStringLiteral("live_ou"));
    QCOMPARE(h.score, QStringLiteral("2-1"));
    QCOMPARE(h.rule, 0);
    QCOMPARE(h.sideA, 1);
    QCOMPARE(h.line, 2.75);
    QCOMPARE(h.t, d.now);
    QCOMPARE(h.a.b, QStringLiteral("b1"));
    QCOMPARE(h.a.p, (QList<double>{1.90, 2.0}));
    QCOMPARE(h.b.b, QStringLiteral("b2"));
    QVERIFY(h.a.valid && h.b.valid);
    // b2 shows Malay odds: its 2.25 Hong Kong is -0.44.
    QCOMPARE(h.dispA, QStringLiteral("hk"));
    QCOMPARE(h.dispB, QStringLiteral("my"));
    QCOMPARE(h.priceA, 1.0);
    QCOMPARE(h.priceB, -0.44);
    // The total is formed from the Hong Kong prices, 1.0 and 2.25, and not from the -0.44 that is
    // shown for b2.
    QCOMPARE(h.total, pairTotal(1.0, 2.25, QStringLiteral("add")));
    DashSplitParams p;
    p.ratioB = 2;
    // The rule holds the rebate as a percentage and the split takes a fraction, so 1 becomes 0.01.
    p.rebA = 0.01;
    p.fixSide = QStringLiteral("B");
    p.amount = 500;
    p.round = 10;
    const DashSplit s = dashStakeSplit(1.0, -0.44, p);
    QCOMPARE(h.stakeA, s.stakeA);
    // B is the fixed side, so its stake is the amount itself, and the ratio of 2 scales it to
    // 1000. The stake of A is worked out from that and rounded to a multiple of 10.
    QCOMPARE(h.stakeB, 500.0);
    QCOMPARE(h.scaledB, 1000.0);
    QCOMPARE(h.rebateA, s.rebateA);
    QCOMPARE(h.winA, s.winA);
    QCOMPARE(h.winB, s.winB);
    QCOMPARE(std::fmod(h.stakeA, 10.0), 0.0);

    // Logged with its record time as soon as it is issued, and written.
    QCOMPARE(d.hub->issuedDash().size(), 2);
    for (const DashHit& logged : d.hub->issuedDash()) {
        QCOMPARE(logged.end, d.now);
        QCOMPARE(logged.why, QStringLiteral("命中"));
    }
    const QList<QByteArray> lines = readAll(d.historyFile()).split('\n');
    // Two records, each ended by a line break, plus the empty piece behind the last break.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).contains("\"league\":"));

    // A later scan keeps the first time and type but refreshes the values.
    const qint64 first = d.now;
    test::addQuote(d.store, M2, "ou", "b1", 2.75, {1.90, 2.02});
    d.tick();
    const DashHit again = d.hub->liveDash().value(h.key);
    QCOMPARE(again.t, first);
    QCOMPARE(again.priceA, 1.02);
    // The key is already listed, so the better price changes the live hit but does not issue it
    // again.
    QCOMPARE(d.hub->issuedDash().size(), 2);
}

// 250 matches: side 0 gets better with the match number, side 1 is the same
// everywhere, so the order is known.
void TestRadarDash::bestFourHundred()
{
    Dash d;
    for (int i = 0; i < 250; ++i) {
        test::addQuote(d.store, matchId(i), "ah", "b1", 0, {1.5 + i * 0.002, 1.5});
        test::addQuote(d.store, matchId(i), "ah", "b2", 0, {1.5, 1.5});
    }
    d.setPairs({pair({{"round", 0}})});
    d.tick();
    QStringList expected;
    // Side 0 of matches 1 to 249 fills 249 places. Match 0 has 1.5 on both sides and so ties with
    // side 1 of all matches at 1.00. Of these 251 ties, 151 fit: match 0 with both sides, then
    // side 1 of matches 1 to 149, which makes 400.
    for (int i = 1; i < 250; ++i)
        expected.append(key(0, "b1", "b2", matchId(i), "pre_ah", "0.0", 0));
    // Then the ties, by key.
    expected.append(key(0, "b1", "b2", matchId(0), "pre_ah", "0.0", 0));
    for (int i = 0; i < 150; ++i)
        expected.append(key(0, "b1", "b2", matchId(i), "pre_ah", "0.0", 1));
    expected.sort();
    QCOMPARE(d.liveKeys(), expected);
    QCOMPARE(d.hub->issuedDash().size(), 400);

    QList<DashHit> listed = d.hub->liveDash().values();
    std::sort(listed.begin(), listed.end(), dashHitBefore);
    QCOMPARE(listed.first().key, key(0, "b1", "b2", matchId(249), "pre_ah", "0.0", 0));

    // A live hit that falls below the best 400 leaves; the next one comes in.
    test::addQuote(d.store, matchId(0), "ah", "b1", 0, {1.5, 1.49});
    d.tick();
    QCOMPARE(d.hub->liveDash().size(), 400);
    QVERIFY(!d.hub->liveDash().contains(key(0, "b1", "b2", matchId(0), "pre_ah", "0.0", 1)));
    QVERIFY(d.hub->liveDash().contains(key(0, "b1", "b2", matchId(150), "pre_ah", "0.0", 1)));
    QCOMPARE(d.hub->issuedDash().size(), 401);
}

void TestRadarDash::guardsLimitNewHits()
{
    Dash d;
    hedge(d.store);
    hedge(d.store, M2);
    // Pair 0 may issue once per match; pair 1 (b2 against b3) then finds the
    // match used up, whichever pair raised the issue.
    test::addQuote(d.store, M, "ah", "b3", -0.25, {1.99, 1.99});
    d.setPairs({pair({{"matchLimit", 1}}), pair({{"A", "b3"}, {"B", "b2"}, {"matchLimit", 1}})});
    d.tick();
    // Hits are issued best first. In M, pair 1 has 0.99 + 0.98 = 1.97 on side 0 and pair 0 has
    // 1.93 at best, so pair 1 takes the one issue the match allows and pair 0 is refused.
    const QString best = key(1, "b3", "b2", M, "pre_ah", "-0.25", 0);
    const QString m2 = key(0, "b1", "b2", M2, "pre_ah", "-0.25", 0);
    QCOMPARE(d.liveKeys(), (QStringList{m2, best}));
    // The count belongs to the match and not to a pair, which is why one pair's issue stops the
    // other.
    const QString matchCount = guardKey({QStringLiteral("match"), M});
    QCOMPARE(d.hub->dashGuards().counts.value(matchCount), 1);

    // The listed hit stays although its match is at the limit; the refused
    // ones stay out and are not counted.
    d.tick();
    QCOMPARE(d.liveKeys(), (QStringList{m2, best}));
    QCOMPARE(d.hub->dashGuards().counts.value(matchCount), 1);
    QCOMPARE(d.hub->issuedDash().size(), 2);

    // Once it is gone, the match stays used up.
    d.store.suspensions[M].insert(QStringLiteral("b3"), QStringLiteral("book"));
    d.tick();
    QCOMPARE(d.liveKeys(), QStringList{m2});
    QCOMPARE(d.hub->issuedDash().size(), 2);
}

void TestRadarDash::failedGuardSaveIssuesNothing()
{
    Dash d;
    hedge(d.store);
    d.setPairs({pair({{"totalMin", 1.9}, {"notify", true}})});
    d.tick();
    const QString first = key(0, "b1", "b2", M, "pre_ah", "-0.25", 0);
    QCOMPARE(d.liveKeys(), QStringList{first});
    const QByteArray guards = readAll(d.guardFile());
    QCOMPARE(d.sounds.size(), 1);

    // The guard file cannot be replaced: no new hit, and the old one stays
    // even though its quote has gone.
    QVERIFY(QDir().mkpath(d.guardFile() + ".next"));
    hedge(d.store, M2);
    d.store.suspensions[M].insert(QStringLiteral("b1"), QStringLiteral("book"));
    d.tick();
    QCOMPARE(d.liveKeys(), QStringList{first});
    // The save comes before the issue, so a failed one leaves the live list, the log, both files,
    // sounds and pushes as they were. The error is set, but the dash stays open, unlike after a
    // fault at start.
    QCOMPARE(d.hub->guardError(), QStringLiteral("打水限制记录保存失败，已暂停新增出单"));
    QVERIFY(d.hub->dashOpen());
    QCOMPARE(d.hub->issuedDash().size(), 1);
    QCOMPARE(readAll(d.guardFile()), guards);
    QCOMPARE(readAll(d.historyFile()).count('\n'), 1);
    QCOMPARE(d.sounds.size(), 1);
    QCOMPARE(d.pushed.size(), 1);

    // The next scan tries again.
    QVERIFY(QDir().rmdir(d.guardFile() + ".next"));
    d.tick();
    // The whole result is applied this time: the hit of the suspended book leaves and the one of
    // M2 is issued.
    QCOMPARE(d.liveKeys(), QStringList{key(0, "b1", "b2", M2, "pre_ah", "-0.25", 0)});
    QCOMPARE(d.hub->issuedDash().size(), 2);
    QVERIFY(readAll(d.guardFile()) != guards);
    QCOMPARE(d.pushed.size(), 2);
}

void TestRadarDash::failingHistoryStopsIssuing()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QFAIL("/dev/full is needed to make a write fail");
    Dash d;
    hedge(d.store);
    d.setPairs({pair({{"totalMin", 1.9}})});
    // The history file takes no more bytes (a full disk).
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), d.historyFile()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot call seek")));
    d.tick();
    // The guards could be saved, so the hit is issued in memory although its line has not reached
    // the disk.
    QCOMPARE(d.hub->issuedDash().size(), 1);

    // Nothing more is issued while the hit cannot be written.
    hedge(d.store, M2);
    // One call covers one message, and a message that does not come fails the test. So this also
    // shows that the second tick tries the kept line again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot call seek")));
    d.tick();
    QCOMPARE(d.liveKeys(), QStringList{key(0, "b1", "b2", M, "pre_ah", "-0.25", 0)});
    QCOMPARE(d.hub->guardError(), QStringLiteral("历史记录暂时无法保存"));
    QCOMPARE(d.hub->issuedDash().size(), 1);

    // Room again: the kept line is written, then issuing goes on.
    QVERIFY(QFile::remove(d.historyFile()));
    d.tick();
    // This tick writes only the line that was kept. The hit of M2 waits for the next one, after
    // the history has been found in order.
    QCOMPARE(readAll(d.historyFile()).count('\n'), 1);
    d.tick();
    QCOMPARE(d.hub->issuedDash().size(), 2);
    QCOMPARE(readAll(d.historyFile()).count('\n'), 2);
}

void TestRadarDash::restartRestoresLimitsAndHits()
{
    Dash d;
    hedge(d.store);
    hedge(d.store, M2);
    d.setPairs({pair({{"lineLimit", 1}, {"noHead", true}})});
    d.tick();
    QCOMPARE(d.hub->issuedDash().size(), 2); // one side per match: the other is refused
    const QList<DashHit> issued = d.hub->issuedDash();
    // Copied before the restart, to be compared with what the new hub reads from the disk.
    const DashGuards guards = d.hub->dashGuards();
    const int generation = d.hub->guardGeneration();

    d.restart();
    QCOMPARE(d.hub->dashGuards(), guards);
    QCOMPARE(d.hub->guardGeneration(), generation);
    QCOMPARE(d.hub->issuedDash().size(), 2);
    for (qsizetype i = 0; i < issued.size(); ++i) {
        const DashHit& was = issued.at(i);
        const DashHit& is = d.hub->issuedDash().at(i);
        QCOMPARE(is.key, was.key);
        QCOMPARE(is.t, was.t);
        // A restored hit has no known end, so its time of issue stands in for it.
        QCOMPARE(is.end, was.t);
        QCOMPARE(is.why, QStringLiteral("命中"));
        QCOMPARE(is.stakeB, was.stakeB);
        QCOMPARE(is.a.p, was.a.p);
    }
    // The limits hold across the restart: nothing new is issued.
    d.setPairs({pair({{"lineLimit", 1}, {"noHead", true}})});
    d.tick();
    // Hits from the history return to the log and not to the live list. The quotes would still
    // give both, but the restored counts refuse them.
    QVERIFY(d.hub->liveDash().isEmpty());
    QCOMPARE(d.hub->issuedDash().size(), 2);
}

// An older client's folder: history, no guard file. The guards are counted
// from the history, a hit without a type by its match's kick-off.
void TestRadarDash::startWithoutGuardFile()
{
    Dash d;
    hedge(d.store);
    d.setPairs({pair({{"totalMin", 1.9}})});
    d.tick();
    const DashGuards counted = d.hub->dashGuards();
    QVERIFY(QFile::remove(d.guardFile()));

    QJsonObject row = d.hub->issuedDash().constFirst().toJson();
    row.insert("type", QString());
    // Kick-off is in seconds and the clock in milliseconds. This one lies a minute before the hit,
    // so the row without a type has to be counted as live.
    row.insert("kick", double((d.now - 60000) / 1000));
    row.insert("key", QStringLiteral("typeless"));
    QFile file(d.historyFile());
    QVERIFY(file.open(QIODevice::Append));
    file.write(QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n');
    file.close();

    d.restart();
    QVERIFY(d.hub->dashOpen());
    QVERIFY(QFile::exists(d.guardFile()));
    // The first hit as counted before, plus the same hit taken as live_ah, is what the rebuilt
    // guards must hold.
    DashGuards expected = counted;
    DashHit live = d.hub->issuedDash().constFirst();
    live.type = QStringLiteral("live_ah");
    expected.record(live);
    QCOMPARE(d.hub->dashGuards(), expected);
    DashGuards onDisk;
    int generation = -1;
    QString error;
    // A second reader on the same folder shows that the rebuilt guards were written and not just
    // held in memory. The generation starts again at 0.
    RadarHistory reader(d.historyDir());
    QVERIFY(reader.loadGuards(onDisk, generation, error));
    QCOMPARE(onDisk, expected);
    QCOMPARE(generation, 0);
}

void TestRadarDash::startFaultsCloseIssuing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::newRow("history unreadable") << "history" << QStringLiteral("历史记录无法读取，请检查本地文件权限");
    QTest::newRow("guard file malformed") << "guards" << QStringLiteral("打水限制记录读取失败，已暂停出单，请检查本地文件");
    QTest::newRow("guard file cannot be written") << "rebuild"
                                                  << QStringLiteral("打水限制记录保存失败，已暂停新增出单");
}

void TestRadarDash::startFaultsCloseIssuing()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // Dash loads its hub in the constructor, so it cannot be used here: the fault has to be in the
    // folder before load() runs.
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("radar-history"));
    QVERIFY(QDir().mkpath(folder));
    if (fault == "history") {
        // A folder under the name of the history file cannot be read as a file.
        QVERIFY(QDir().mkpath(folder + "/dash.jsonl"));
    } else if (fault == "guards") {
        QFile f(folder + "/dash-guards.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // JSON that breaks off. A damaged guard file closes issuing and is not rebuilt from the
        // history as a missing one would be.
        f.write("{\"counts\":");
    } else {
        // There is no guard file, so the hub has to build one, and the folder in the way of its
        // temporary file stops the save.
        QVERIFY(QDir().mkpath(folder + "/dash-guards.json.next"));
    }
    MarketStore store;
    hedge(store);
    RadarHub hub(&store, dir.path());
    hub.load();
    // Without guards that are known and saved, the limits could not be kept, so the dash stays
    // closed even with a rule that is on.
    QVERIFY(!hub.dashOpen());
    QCOMPARE(hub.guardError(), error);
    Map rule = hub.rule(QStringLiteral("dash"));
    rule.insert("rules", List{pair()});
    rule.insert("on", true);
    hub.setRule(QStringLiteral("dash"), rule);
    hub.tick(nowMs());
    QVERIFY(hub.liveDash().isEmpty());
}

void TestRadarDash::clearingStartsOver()
{
    Dash d;
    hedge(d.store);
    d.setPairs({pair({{"totalMin", 1.9}})});
    d.tick();
    QCOMPARE(d.hub->issuedDash().size(), 1);

    // A reset that cannot save the new guards keeps everything.
    QVERIFY(QDir().mkpath(d.guardFile() + ".next"));
    d.hub->clearHistory(QStringLiteral("dash"));
    QCOMPARE(d.hub->guardError(), QStringLiteral("打水限制记录保存失败，已暂停新增出单"));
    // Generation, live hits and counts stay together: with the new guards unsaved, none of them
    // may be reset.
    QCOMPARE(d.hub->guardGeneration(), 0);
    QCOMPARE(d.hub->liveDash().size(), 1);
    QVERIFY(!d.hub->dashGuards().counts.isEmpty());

    QVERIFY(QDir().rmdir(d.guardFile() + ".next"));
    d.hub->clearHistory(QStringLiteral("dash"));
    QCOMPARE(d.hub->guardError(), QString());
    QVERIFY(d.hub->dashOpen());
    // A reset that was saved raises the generation by one, and the file carries the new number
    // together with the empty counts.
    QCOMPARE(d.hub->guardGeneration(), 1);
    QVERIFY(d.hub->liveDash().isEmpty());
    QVERIFY(d.hub->issuedDash().isEmpty());
    QCOMPARE(d.hub->dashGuards(), DashGuards{});
    QCOMPARE(readAll(d.historyFile()), QByteArray());
    QCOMPARE(readAll(d.guardFile()), QByteArray("{\"counts\":{},\"directions\":{},\"generation\":1}"));

    // The same hit is new again.
    d.tick();
    QCOMPARE(d.hub->issuedDash().size(), 1);
}

void TestRadarDash::soundsAndPushes()
{
    Dash d;
    hedge(d.store);
    test::addQuote(d.store, M, "ah", "b3", -0.25, {1.99, 1.99});
    const List pairs = {pair({{"totalMin", 1.9}, {"sndId", "coin"}, {"notify", true}}),
                        pair({{"A", "b3"}, {"totalMin", 1.95}, {"sndId", "chime"}})};
    d.setPairs(pairs);
    d.tick();
    // Pair 0 gives 1.93 on side 0. Pair 1 gives 1.97 on side 0 and 1.91 on side 1, and its minimum
    // of 1.95 leaves just the first.
    QCOMPARE(d.hub->liveDash().size(), 2);
    // One sound per scan, that of the best new hit (b3's).
    QCOMPARE(d.sounds, QStringList{"chime"});
    // Pair 1 does not ask for pushes, so its hit is played but not pushed.
    QCOMPARE(d.pushed, QStringList{key(0, "b1", "b2", M, "pre_ah", "-0.25", 0)});

    // Listed again: no sound, no second push.
    d.tick();
    QCOMPARE(d.sounds.size(), 1);
    QCOMPARE(d.pushed.size(), 1);

    // Push switched off and on: the live hit is pushed once more.
    List quiet = pairs;
    Map first = quiet.at(0).toMap();
    first.insert("notify", false);
    quiet[0] = first;
    d.setPairs(quiet);
    // A scan has to run while the push is off; that is when the hub can notice the change.
    d.tick();
    d.setPairs(pairs);
    d.tick();
    QCOMPARE(d.pushed.size(), 2);

    // The dash tick records but plays nothing; the kind's switch mutes all.
    hedge(d.store, M2);
    d.now += 30000;
    // M2 has no quote from b3, so pair 0 alone adds a hit here. Its sound is left out because this
    // is the dash's own tick.
    d.hub->tickDash();
    d.settle();
    QCOMPARE(d.hub->issuedDash().size(), 3);
    QCOMPARE(d.sounds.size(), 1);
    d.setPairs(pairs, {{"snd", false}});
    test::addQuote(d.store, "05-09 E v F", "ah", "b1", 0, {1.95, 1.90});
    test::addQuote(d.store, "05-09 E v F", "ah", "b2", 0, {1.92, 1.98});
    d.tick();
    QCOMPARE(d.hub->issuedDash().size(), 4);
    QCOMPARE(d.sounds.size(), 1);
}

// Not only the dash: each kind's hits reach its file, come back after a
// restart and go with a clear.
void TestRadarDash::everyKindKeepsItsHistory()
{
    Dash d;
    test::addMeta(d.store, M, 1714554000, QStringLiteral("L1"));
    WaterHit w;
    w.t = d.now;
    w.row.m = M;
    w.row.mk = QStringLiteral("ah");
    w.row.b = QStringLiteral("b1");
    LineHit l;
    l.t = d.now;
    l.row = w.row;
    d.hub->recordHistory(QStringLiteral("water"), w.toJson(), M);
    d.hub->recordHistory(QStringLiteral("line"), l.toJson(), M);
    // The records are given to the hub above, and the tick makes sure they are in the files.
    d.tick();
    const QString waterFile = QDir(d.historyDir()).filePath(QStringLiteral("water.jsonl"));
    QCOMPARE(readAll(waterFile).count('\n'), 1);
    QVERIFY(readAll(waterFile).contains("\"league\":\"L1\""));

    d.restart();
    QCOMPARE(d.hub->waterLog().size(), 1);
    // The tick moved the clock 30 seconds on, so this is the time the hit was recorded, which a
    // restored hit gets as its end.
    QCOMPARE(d.hub->waterLog().constFirst().end, d.now - 30000);
    QCOMPARE(d.hub->waterLog().constFirst().why, QStringLiteral("命中"));
    QCOMPARE(d.hub->lineLog().size(), 1);

    d.hub->clearHistory(QStringLiteral("water"));
    QVERIFY(d.hub->waterLog().isEmpty());
    QCOMPARE(readAll(waterFile), QByteArray());
    // Clearing one kind leaves the log of the others alone.
    QCOMPARE(d.hub->lineLog().size(), 1);
}

// The scan reads a copy on a worker and applies on the GUI thread later;
// whatever replaces the dash state meanwhile wins, and a hub that goes
// first is never called back.
void TestRadarDash::scanReadsOffTheGuiThread()
{
    Dash d;
    hedge(d.store);
    d.setPairs({pair({{"totalMin", 1.9}})});
    d.now += 30000;
    d.hub->tick(d.now);
    QVERIFY(d.hub->scanning());
    // The result is applied through the event loop, which has not run since the tick, so the list
    // is still empty here.
    QVERIFY(d.hub->liveDash().isEmpty());
    // A change to the live store after the copy was taken is not seen.
    d.store.quotes.remove(M + QStringLiteral("|ah|b2"));
    d.settle();
    QCOMPARE(d.liveKeys(), QStringList{key(0, "b1", "b2", M, "pre_ah", "-0.25", 0)});
    QCOMPARE(readAll(d.historyFile()).count('\n'), 1); // written when applied

    hedge(d.store);
    hedge(d.store, M2);
    d.now += 30000;
    d.hub->tick(d.now);
    QVERIFY(d.hub->scanning());
    // Clears the live list while a scan is on its way. The result of that scan is dropped when it
    // arrives, so M2 is not issued, and the log keeps its one earlier hit.
    d.hub->clear(QStringLiteral("dash"));
    d.settle();
    QVERIFY(d.hub->liveDash().isEmpty());
    QCOMPARE(d.hub->issuedDash().size(), 1);

    d.now += 30000;
    d.hub->tick(d.now);
    QVERIFY(d.hub->scanning());
    d.hub.reset();
    // Gives the worker time to finish and runs the event loop, so that a call to the destroyed hub
    // would happen within this test.
    QTest::qWait(200);
}

// The 24-hour view and the file lose an issue together, a day after it.
void TestRadarDash::dayOldHitsLeave()
{
    Dash d;
    hedge(d.store);
    d.setPairs({pair({{"totalMin", 1.9}})});
    d.tick();
    const qint64 issued = d.now;
    hedge(d.store, M2);
    d.tick();
    QCOMPARE(d.hub->issuedDash().size(), 2);

    // The tick adds 30 seconds, which makes the first hit exactly 86400000 ms old. The limit
    // itself is still inside the day.
    d.now = issued + 86400000 - 30000;
    d.tick(); // exactly a day old: kept
    QCOMPARE(d.hub->issuedDash().size(), 2);
    QCOMPARE(readAll(d.historyFile()).count('\n'), 2);
    d.tick();
    // The first hit is now 30 seconds over the day. The second was issued 30 seconds later, so it
    // is exactly a day old and stays.
    QCOMPARE(d.hub->issuedDash().size(), 1);
    QCOMPARE(d.hub->issuedDash().constFirst().t, issued + 30000);
    // The file is purged once a minute.
    d.now += 30000;
    d.tick();
    QCOMPARE(readAll(d.historyFile()).count('\n'), 0);
    QVERIFY(d.hub->issuedDash().isEmpty());
    // The limits stay.
    QCOMPARE(d.hub->dashGuards().counts.value(guardKey({QStringLiteral("match"), M})), 1);
}

QTEST_GUILESS_MAIN(TestRadarDash)
#include "tst_radardash.moc"
