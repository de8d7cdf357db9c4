/*
 * Checks how a rule picks its odds types, its match ranges and its time window. A list stored
 * under "types" or "ranges" wins, even an empty one; without it, scope and preMode decide, and
 * normaliseScope() turns that answer into stored lists. The range tests use one store, filled in
 * initTestCase() around the system clock, while the window test builds a store per row around a
 * fixed time. The remaining tests need no store.
 */
#include "market/clock.h"
#include "market/marketstore.h"
#include "radar/radarrules.h"
#include "radar/radarscope.h"
#include "support/storefixture.h"

#include <QTest>

using namespace lumo;

namespace {

using Map = QVariantMap;
using List = QVariantList;

// initTestCase() gives the first three their kick-offs relative to the present, whatever dates the
// texts contain. noMeta stays unknown to the store, and jcMatch is entered as a lottery match and
// nothing else.
const QString liveMatch = QStringLiteral("05-01 A v B");
const QString todayMatch = QStringLiteral("05-01 C v D");
const QString earlyMatch = QStringLiteral("05-04 E v F");
const QString noMeta = QStringLiteral("05-01 G v H");
const QString jcMatch = QStringLiteral("05-01 I v J");

// The period goes in as the third number. In the window rows 1 is the first half, 2 half time and
// 3 the second half.
LiveState running(double minute, int period, qint64 stamp)
{
    return LiveState{minute, {1, 0, double(period)}, stamp};
}

} // namespace

class TestRadarScope : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void types_data();
    void types();
    void typeEnabled();
    void ranges_data();
    void ranges();
    void matchInRanges_data();
    void matchInRanges();
    void normalise();
    void radarWindow_data();
    void radarWindow();
    void bounds_data();
    void bounds();

private:
    MarketStore m_store;
    qint64 m_now = 0;
};

void TestRadarScope::initTestCase()
{
    // inScope counts days on the system clock.
    m_now = nowMs();
    // Kick-offs are in seconds, the clock in milliseconds. 1800 s back fits the minute 30 of the
    // live state below. The second match started 7200 s ago but gets no live state, so it is not
    // in play.
    test::addMeta(m_store, liveMatch, m_now / 1000 - 1800, QStringLiteral("L1"));
    test::addMeta(m_store, todayMatch, m_now / 1000 - 7200, QStringLiteral("L1"));
    test::addMeta(m_store, earlyMatch, m_now / 1000 + 3 * 86400, QStringLiteral("L2"));
    m_store.liveStates.insert(liveMatch, running(30, 1, m_now));
    m_store.lotteryMatches.insert(jcMatch);
}

void TestRadarScope::types_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Map>("rule");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("markets");

    const Map mis = defaultRule(QStringLiteral("mis"));
    QTest::newRow("mis defaults") << "mis" << mis << QStringList{"pre_ah", "pre_ou", "live_ah", "live_ou"}
                                  << QStringList{"ah", "ou"};
    Map m = mis;
    m.insert("preMode", "live");
    QTest::newRow("mis live") << "mis" << m << QStringList{"live_ah", "live_ou"} << QStringList{"ah", "ou"};
    m = mis;
    m.insert("scope", "half");
    // "single" leaves this kind its pre types; an eu rule further down gets both phases from the
    // same mode.
    m.insert("preMode", "single");
    QTest::newRow("half, single") << "mis" << m << QStringList{"pre_ah_ht", "pre_ou_ht"}
                                  << QStringList{"ah_ht", "ou_ht"};
    m.insert("scope", "ou_ht");
    QTest::newRow("one market") << "line" << m << QStringList{"pre_ou_ht"} << QStringList{"ou_ht"};

    Map eu = defaultRule(QStringLiteral("eu"));
    QTest::newRow("eu defaults") << "eu" << eu << QStringList{"pre_1x2", "live_1x2"} << QStringList{"1x2"};
    eu.insert("scope", "all");
    eu.insert("preMode", "today");
    QTest::newRow("eu all, today") << "eu" << eu << QStringList{"pre_1x2", "pre_1x2_ht", "pre_hh"}
                                   << QStringList{"1x2", "1x2_ht", "hh"};
    eu.insert("preMode", "single");
    eu.insert("scope", "hh");
    QTest::newRow("eu single takes both phases") << "eu" << eu << QStringList{"pre_hh", "live_hh"}
                                                 << QStringList{"hh"};

    // Holds a number, a repeat and types of two families. Each kind takes what fits it: eu keeps
    // live_1x2, line keeps pre_ah once, and both drop the 5.
    const List mixed{"pre_ah", 5, "live_1x2", "pre_ah"};
    QTest::newRow("eu keeps its own types") << "eu" << Map{{"types", mixed}} << QStringList{"live_1x2"}
                                            << QStringList{"1x2"};
    QTest::newRow("line keeps its own, once each") << "line" << Map{{"types", mixed}} << QStringList{"pre_ah"}
                                                   << QStringList{"ah"};
    // The scope says "ah" but the chosen list wins, in its own order, and two types of one market
    // give that market once.
    QTest::newRow("a list of texts counts as chosen")
        << "water" << Map{{"types", QStringList{"live_ou", "pre_ou"}}, {"scope", "ah"}}
        << QStringList{"live_ou", "pre_ou"} << QStringList{"ou"};
    // An empty list is a choice of nothing and does not fall back to the scope, while null in the
    // next row does.
    QTest::newRow("chosen empty") << "dash" << Map{{"types", List()}} << QStringList() << QStringList();
    QTest::newRow("null is not chosen") << "line" << Map{{"types", QVariant()}, {"scope", "ah"}}
                                        << QStringList{"pre_ah", "live_ah"} << QStringList{"ah"};
}

void TestRadarScope::types()
{
    QFETCH(QString, kind);
    QFETCH(Map, rule);
    QFETCH(QStringList, types);
    QFETCH(QStringList, markets);
    QCOMPARE(typeList(kind, rule), types);
    QCOMPARE(marketsOf(kind, rule), markets);
}

void TestRadarScope::typeEnabled()
{
    const Map rule = defaultRule(QStringLiteral("water"));
    // Qualified, since the slot hides the free function. The scope "full" admits "ah_all" but
    // neither a half-time market nor 1x2.
    QVERIFY(lumo::typeEnabled(QStringLiteral("water"), rule, QStringLiteral("ah_all"), true));
    QVERIFY(lumo::typeEnabled(QStringLiteral("water"), rule, QStringLiteral("ou"), false));
    QVERIFY(!lumo::typeEnabled(QStringLiteral("water"), rule, QStringLiteral("ah_ht"), true));
    QVERIFY(!lumo::typeEnabled(QStringLiteral("water"), rule, QStringLiteral("1x2"), false));
    QVERIFY(!lumo::typeEnabled(QStringLiteral("water"), {{"types", List()}}, QStringLiteral("ah"), false));
    // The dash pair keeps a repeated type; the kinds' type lists do not.
    const Map pair{{"types", List{"pre_ah", "pre_ah", "pre_1x2"}}};
    QCOMPARE(handicapTypeList(pair), (QStringList{"pre_ah", "pre_ah"}));
    // Alphabetical, so live comes before pre here, whereas types derived from a scope put pre
    // first.
    QCOMPARE(marketTypesFor(QStringLiteral("eu")),
             (QStringList{"live_1x2", "live_1x2_ht", "live_hh", "pre_1x2", "pre_1x2_ht", "pre_hh"}));
    QCOMPARE(marketTypesFor(QStringLiteral("mis")),
             (QStringList{"live_ah", "live_ah_ht", "live_ou", "live_ou_ht", "pre_ah", "pre_ah_ht", "pre_ou", "pre_ou_ht"}));
}

void TestRadarScope::ranges_data()
{
    QTest::addColumn<Map>("rule");
    QTest::addColumn<QStringList>("ranges");
    QTest::newRow("null, pre") << Map{{"ranges", QVariant()}, {"preMode", "pre"}}
                               << QStringList{"today", "live", "early", "jc"};
    QTest::newRow("null, jc") << Map{{"preMode", "jc"}} << QStringList{"jc"};
    QTest::newRow("null, single") << Map{{"preMode", "single"}} << QStringList{"today", "live", "early", "jc"};
    // The unknown text, the number and the second jc go, the order stays, and the mode "early" has
    // no say once ranges are chosen.
    QTest::newRow("chosen") << Map{{"ranges", List{"jc", "x", 1, "live", "jc"}}, {"preMode", "early"}}
                            << QStringList{"jc", "live"};
    QTest::newRow("chosen empty") << Map{{"ranges", QStringList()}} << QStringList();
}

void TestRadarScope::ranges()
{
    QFETCH(Map, rule);
    QFETCH(QStringList, ranges);
    QCOMPARE(rangeList(rule), ranges);
}

void TestRadarScope::matchInRanges_data()
{
    QTest::addColumn<Map>("rule");
    QTest::addColumn<QString>("match");
    QTest::addColumn<bool>("in");

    QTest::newRow("no ranges, no mode") << Map() << noMeta << true;
    QTest::newRow("no ranges, pre") << Map{{"preMode", "pre"}} << earlyMatch << true;
    // The same match without a kick-off passes by mode and fails three rows down by a chosen
    // range, so the two paths must stay separate.
    QTest::newRow("mode today: no kick-off counts as today") << Map{{"preMode", "today"}} << noMeta << true;
    QTest::newRow("mode today, early match") << Map{{"preMode", "today"}} << earlyMatch << false;
    QTest::newRow("mode live") << Map{{"preMode", "live"}} << liveMatch << true;
    QTest::newRow("chosen today: no kick-off fails") << Map{{"ranges", List{"today"}}} << noMeta << false;
    QTest::newRow("chosen today, past kick-off") << Map{{"ranges", List{"today"}}} << todayMatch << true;
    QTest::newRow("chosen today, live match") << Map{{"ranges", List{"today"}}} << liveMatch << false;
    QTest::newRow("chosen early") << Map{{"ranges", List{"today", "early"}}} << earlyMatch << true;
    // One fitting range is enough: today fails for want of a kick-off, jc passes through the
    // lottery matches.
    QTest::newRow("chosen jc without meta") << Map{{"ranges", List{"today", "jc"}}} << jcMatch << true;
    QTest::newRow("chosen empty") << Map{{"ranges", List()}} << liveMatch << false;
}

void TestRadarScope::matchInRanges()
{
    QFETCH(Map, rule);
    QFETCH(QString, match);
    QFETCH(bool, in);
    QCOMPARE(lumo::matchInRanges(m_store, rule, match), in);
}

void TestRadarScope::normalise()
{
    Map rule = newGroupRule(QStringLiteral("mis"));
    rule.insert("preMode", "live");
    // Writes the lists that scope and preMode stand for into the rule. From then on they are
    // chosen lists, so the new scope and mode set below change nothing.
    normaliseScope(QStringLiteral("mis"), rule);
    QCOMPARE(rule.value("types").toStringList(), (QStringList{"live_ah", "live_ou"}));
    QCOMPARE(rule.value("ranges").toStringList(), QStringList{"live"});
    rule.insert("scope", "half");
    rule.insert("preMode", "pre");
    QCOMPARE(typeList(QStringLiteral("mis"), rule), (QStringList{"live_ah", "live_ou"}));
    QCOMPARE(rangeList(rule), QStringList{"live"});

    // Picked types survive, they are not replaced by the scope's.
    Map water{{"types", QStringList{"pre_ou_ht"}}, {"scope", "full"}};
    normaliseScope(QStringLiteral("water"), water);
    QCOMPARE(water.value("types").toStringList(), QStringList{"pre_ou_ht"});
    QCOMPARE(water.value("ranges").toStringList(), (QStringList{"today", "live", "early", "jc"}));
    QCOMPARE(scopeLabels().value(QStringLiteral("half")), QStringLiteral("半场（让球+大小球）"));
}

void TestRadarScope::radarWindow_data()
{
    QTest::addColumn<Map>("rule");
    QTest::addColumn<int>("period");   // 0: not in play
    QTest::addColumn<double>("minute"); // in play: the clock; before: minutes to kick-off
    QTest::addColumn<bool>("open");

    const Map none;
    const Map end5{{"endMin", 5.0}};
    const Map pre30{{"preMin", 30.0}};
    // Half time is closed even for a rule with no limits at all, and limits of 0 do not open it.
    QTest::newRow("half time, no limits") << none << 2 << 45.0 << false;
    QTest::newRow("half time, limits open") << Map{{"endMin", 0.0}, {"preMin", 0.0}} << 2 << 45.0 << false;
    QTest::newRow("first half, no limits") << none << 1 << 20.0 << true;
    // endMin counts back from minute 90, not from the end of the half: 90 - 5 = 85, so 84 is too
    // early and 85 is in. Minute 44 of the first half stays out.
    QTest::newRow("endMin 5, first half") << end5 << 1 << 44.0 << false;
    QTest::newRow("endMin 5, minute 84") << end5 << 3 << 84.0 << false;
    QTest::newRow("endMin 5, minute 85") << end5 << 3 << 85.0 << true;
    // Each limit works on its own side of the kick-off: endMin does not hold back a match that has
    // not started, nor preMin one in play. For preMin 30, 31 minutes before is too early and
    // exactly 30 is in.
    QTest::newRow("endMin 5, before kick-off") << end5 << 0 << 120.0 << true;
    QTest::newRow("preMin 30, 31 minutes before") << pre30 << 0 << 31.0 << false;
    QTest::newRow("preMin 30, 30 minutes before") << pre30 << 0 << 30.0 << true;
    QTest::newRow("preMin 30, in play") << pre30 << 1 << 10.0 << true;
    QTest::newRow("outside the ranges") << Map{{"ranges", List{"jc"}}} << 1 << 10.0 << false;
}

void TestRadarScope::radarWindow()
{
    QFETCH(Map, rule);
    QFETCH(int, period);
    QFETCH(double, minute);
    QFETCH(bool, open);
    MarketStore store;
    const QString match = QStringLiteral("05-02 K v L");
    // A fixed time in milliseconds, passed to radarWindow() as an argument, so the edge rows do
    // not shift with the moment of the run.
    const qint64 now = 1'800'000'000'000;
    if (period > 0) {
        test::addMeta(store, match, now / 1000 - 3600, QStringLiteral("L"));
        // Stamped with now, so no time has passed since the minute was read. The kick-off above is
        // an hour back in each in-play row; the minute comes from here.
        store.liveStates.insert(match, running(minute, period, now));
    } else {
        // For minute 31 the kick-off is 31 * 60 = 1860 seconds after now.
        test::addMeta(store, match, now / 1000 + qint64(minute * 60), QStringLiteral("L"));
    }
    QCOMPARE(store.radarWindow(rule, match, now), open);
    // Reached by the two preMin 30 rows before kick-off; X v Y was never added to the store.
    if (period == 0 && rule.contains("preMin")) {
        // Without a kick-off there is no "last minutes before" it.
        QVERIFY(!store.radarWindow(rule, QStringLiteral("05-02 X v Y"), now));
    }
}

void TestRadarScope::bounds_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("in");
    QTest::newRow("no bounds") << -50.0 << 0.0 << 0.0 << true;
    QTest::newRow("inside") << 0.9 << 0.8 << 0.95 << true;
    // Bounds given the wrong way round are put in order: 0.95 and 0.8 mean 0.8 to 0.95.
    QTest::newRow("swapped") << 0.9 << 0.95 << 0.8 << true;
    // 5e-10 below the bound still counts as on it, which absorbs floating-point rounding; 0.01
    // below does not.
    QTest::newRow("below, within slack") << 0.8 - 5e-10 << 0.8 << 0.95 << true;
    QTest::newRow("below") << 0.79 << 0.8 << 0.95 << false;
    QTest::newRow("above") << 0.96 << 0.95 << 0.8 << false;
    QTest::newRow("open low") << -3.0 << 0.0 << 0.9 << true;
    QTest::newRow("negative low is open") << -3.0 << -1.0 << 0.9 << true;
    // An open bound has to be recognised before the two are put in order. Sorting 0.9 and 0 first
    // would give 0 to 0.9 and shut out 99.
    QTest::newRow("open high") << 99.0 << 0.9 << 0.0 << true;
}

void TestRadarScope::bounds()
{
    QFETCH(double, value);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, in);
    QCOMPARE(inBounds(value, low, high), in);
}

QTEST_GUILESS_MAIN(TestRadarScope)
#include "tst_radarscope.moc"
