#include "market/marketstore.h"
#include "market/markettexts.h"
#include "support/storefixture.h"
#include "support/syntheticmarket.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace lumo;
using lumo::test::addMeta;
using lumo::test::addQuote;
using lumo::test::item;

namespace {

constexpr qint64 dayMs = 86400000;
constexpr qint64 shiftMs = 14400000; // days start at 04:00 UTC

// Every test reads the present through the real clock: isVisibleInView and
// inScope have no time parameter, and score items are stamped with it.
qint64 now()
{
    return nowMs();
}

qint64 todayKickoff()
{
    return now() / 1000;
}

// An hour before today's 04:00 UTC boundary: yesterday.
qint64 yesterdayKickoff()
{
    const qint64 start = (now() - shiftMs) / dayMs * dayMs + shiftMs;
    return (start - 3600000) / 1000;
}

qint64 earlyKickoff()
{
    return now() / 1000 + 2 * 86400;
}

void setLive(MarketStore& s, const QString& match, int period, double minute, qint64 ageMs = 0)
{
    s.liveStates.insert(match, LiveState{minute, {0, 0, double(period)}, now() - ageMs});
}

QStringList idsOf(const QList<MatchRow>& rows)
{
    QStringList out;
    for (const MatchRow& r : rows)
        out << r.matchId;
    return out;
}

QList<double> linesOf(const RowMarket& m)
{
    QList<double> out;
    for (const RowLine& l : m.lines)
        out << l.line;
    return out;
}

const QString Live = QStringLiteral("03-14 Live v Rovers");
const QString Today = QStringLiteral("03-14 Today v Rovers");
const QString Yesterday = QStringLiteral("03-13 Yester v Rovers");
const QString Early = QStringLiteral("03-16 Early v Rovers");
const QString NoMeta = QStringLiteral("03-14 Nometa v Rovers");
const QString Lottery = QStringLiteral("03-14 Lottery v Rovers");
const QString Closed = QStringLiteral("03-14 Closed v Rovers");

// Matches of every tab, each quoted "ah" by book A.
void fillTabs(MarketStore& s)
{
    addMeta(s, Live, todayKickoff() - 1800, "英超");
    addMeta(s, Today, todayKickoff(), "英超");
    addMeta(s, Yesterday, yesterdayKickoff(), "西甲");
    addMeta(s, Early, earlyKickoff(), "德甲");
    addMeta(s, Lottery, earlyKickoff(), "意甲");
    s.applyDelta(item(Lottery, "meta", "jc", double(earlyKickoff()), {1}, "意甲"), true);
    addMeta(s, Closed, todayKickoff(), "法甲");
    for (const QString& m : {Live, Today, Yesterday, Early, NoMeta, Lottery, Closed})
        addQuote(s, m, "ah", "A", -0.5);
    setLive(s, Live, 1, 30);
    s.closedMatches.insert(Closed);
}

} // namespace

class TestRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tabs_data();
    void tabs();
    void filters();
    void hiddenBooks();
    void commonOnly_data();
    void commonOnly();
    void jcRows();
    void singleLineOrdering();
    void lineCounts_data();
    void lineCounts();
    void threeWay();
    void consensusTie_data();
    void consensusTie();
    void marketSelection();
    void bookColumns_data();
    void bookColumns();
    void liveOrderAndStaleSecondHalf();
    void cache();
    void snapshotHandOver_data();
    void snapshotHandOver();
    void syntheticMarketInvariants();
    void changedMatchesOnly();
    void incrementalEqualsFresh_data();
    void incrementalEqualsFresh();
    void preparedInSteps_data();
    void preparedInSteps();
    void judgedInSteps_data();
    void judgedInSteps();
    void stepsReadOneMarketState();
    void changeDuringJudgingStartsOver_data();
    void changeDuringJudgingStartsOver();
    void writesWhileCollecting_data();
    void writesWhileCollecting();
    void marksOutliveAnAbandonedBuild_data();
    void marksOutliveAnAbandonedBuild();
    void largeParts_data();
    void largeParts();
    void bookChurn();
    void visibleInView();
    void scope_data();
    void scope();
    void goalScorer();
    void wantsGoalAlert_data();
    void wantsGoalAlert();
};

void TestRows::tabs_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QStringList>("ids"); // in display order
    QTest::addColumn<QStringList>("leagues");
    QTest::newRow("live") << "live" << QStringList{Live} << QStringList{"英超"};
    // A running match is never "today", even if it kicked off today; one
    // that kicked off before today's boundary still is; no meta counts as
    // today, with kick-off 0 first.
    QTest::newRow("today") << "today" << QStringList{NoMeta, Yesterday, Today}
                           << QStringList{"其他", "英超", "西甲"};
    QTest::newRow("early") << "early" << QStringList{Early, Lottery} << QStringList{"德甲", "意甲"};
    QTest::newRow("jc") << "jc" << QStringList{Lottery} << QStringList{"意甲"};
    QTest::newRow("other tab") << "all" << QStringList{Live, NoMeta, Yesterday, Today, Early, Lottery}
                               << QStringList{"其他", "德甲", "意甲", "英超", "西甲"};
}

void TestRows::tabs()
{
    QFETCH(QString, tab);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, leagues);
    MarketStore s;
    fillTabs(s);
    s.tab = tab;
    const QList<MatchRow> rows = s.buildRows(now());
    QCOMPARE(idsOf(rows), ids);
    QCOMPARE(s.leagueList, leagues);
    for (const MatchRow& r : rows) {
        QCOMPARE(r.live, r.matchId == Live);
        QCOMPARE(r.home + " v " + r.away, r.matchId.mid(6));
    }
    const auto noMeta = std::find_if(rows.cbegin(), rows.cend(), [](const MatchRow& r) { return r.matchId == NoMeta; });
    if (noMeta != rows.cend()) {
        QCOMPARE(noMeta->league, QStringLiteral("其他"));
        QCOMPARE(noMeta->kickoff, 0);
    }
}

void TestRows::filters()
{
    MarketStore s;
    fillTabs(s);
    s.tab = "today";

    s.hiddenLeagues = {"英超"};
    QCOMPARE(idsOf(s.buildRows(now())), (QStringList{NoMeta, Yesterday}));
    // Hidden leagues are still offered in the picker.
    QCOMPARE(s.leagueList, (QStringList{"其他", "英超", "西甲"}));
    s.hiddenLeagues.clear();

    s.hiddenMatches = {Yesterday};
    QCOMPARE(idsOf(s.buildRows(now())), (QStringList{NoMeta, Today}));
    s.hiddenMatches.clear();

    s.pickedLeagues = {"西甲", "德甲"};
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Yesterday});
    QCOMPARE(s.leagueList.size(), 3);
    s.pickedLeagues.clear();

    s.favourites = {Today, Early};
    QCOMPARE(s.buildRows(now()).size(), 3); // favourites alone filter nothing
    s.favouritesOnly = true;
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Today});
    s.favouritesOnly = false;

    // The needle is trimmed and both sides are lower-cased; it finds the
    // date, the teams and the league.
    s.searchText = "  TODAY ";
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Today});
    s.searchText = "v";
    QCOMPARE(s.buildRows(now()).size(), 3);
    s.searchText = "03-13";
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Yesterday});
    s.searchText = "西";
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Yesterday});
    addMeta(s, Today, todayKickoff(), "EPL North");
    s.searchText = "epl";
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Today});
    s.searchText = "EPL";
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Today});
    s.tab = "early";
    s.searchText = "ea";
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Early});
    s.searchText = "意甲";
    QCOMPARE(idsOf(s.buildRows(now())), QStringList{Lottery});
}

void TestRows::hiddenBooks()
{
    const QString M = Today;
    MarketStore s;
    s.tab = "today";
    addMeta(s, M, todayKickoff(), "英超");
    addQuote(s, M, "ah", "A", -0.5, {1.90, 2.00});
    addQuote(s, M, "ah", "B", -0.5, {2.05, 1.80});
    addQuote(s, M, "ah", "C", -0.25, {1.95, 1.95});
    s.hiddenBooks = {"B"};
    QList<MatchRow> rows = s.buildRows(now());
    QCOMPARE(rows.size(), 1);
    const RowLine& main = rows.first().markets.first().lines.first();
    QCOMPARE(main.line, -0.5);
    QCOMPARE(main.quotes.keys(), QStringList{"A"});
    QCOMPARE(main.best, (QList<double>{1.90, 2.00})); // B's better price is not counted
    QCOMPARE(s.rowBooks, (QStringList{"A", "C"}));

    s.hiddenBooks = {"A", "B", "C"};
    QVERIFY(s.buildRows(now()).isEmpty());
    QVERIFY(s.rowBooks.isEmpty());
    QCOMPARE(s.leagueList, QStringList{"英超"});

    // A suspended book is left out like a hidden one, a suspended match altogether.
    s.hiddenBooks.clear();
    s.applyDelta(item(M, "susp", "A", 0, {1}, "book"), true);
    QCOMPARE(s.buildRows(now()).first().markets.first().lines.first().quotes.keys(), QStringList{"B"});
    s.applyDelta(item(M, "susp", "all", 0, {1}, "match"), true);
    QVERIFY(s.buildRows(now()).isEmpty());
}

void TestRows::commonOnly_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("serverBooks"); // allBooks
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("ids");

    // m1 is quoted by A, B and C; m2 by A and B; m3 by C alone; m4 by A and
    // B on "ah" and by C on "ou" only.
    QTest::newRow("off") << "ah" << QStringList{} << QStringList{} << false
                         << QStringList{"03-01 m1 v x", "03-01 m2 v x", "03-01 m3 v x", "03-01 m4 v x"};
    QTest::newRow("every column") << "ah" << QStringList{} << QStringList{} << true << QStringList{"03-01 m1 v x"};
    QTest::newRow("a hidden book is no column")
        << "ah" << QStringList{"C"} << QStringList{} << true
        << QStringList{"03-01 m1 v x", "03-01 m2 v x", "03-01 m4 v x"};
    QTest::newRow("a book the server does not list is no column")
        << "ah" << QStringList{} << QStringList{"A", "B"} << true
        << QStringList{"03-01 m1 v x", "03-01 m2 v x", "03-01 m4 v x"};
    QTest::newRow("any market of the selection counts")
        << "ah+ou" << QStringList{} << QStringList{} << true << QStringList{"03-01 m1 v x", "03-01 m4 v x"};
}

void TestRows::commonOnly()
{
    QFETCH(QString, market);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, serverBooks);
    QFETCH(bool, on);
    QFETCH(QStringList, ids);

    MarketStore s;
    const qint64 kickoff = todayKickoff();
    const QHash<QString, QStringList> quoted{
        {"03-01 m1 v x", {"A", "B", "C"}}, {"03-01 m2 v x", {"A", "B"}}, {"03-01 m3 v x", {"C"}},
        {"03-01 m4 v x", {"A", "B"}}};
    for (auto it = quoted.cbegin(); it != quoted.cend(); ++it) {
        addMeta(s, it.key(), kickoff + it.key().mid(7, 1).toInt() * 60, "英超");
        for (const QString& book : it.value())
            addQuote(s, it.key(), "ah", book, -0.5);
    }
    addQuote(s, "03-01 m4 v x", "ou", "C", 2.5);
    s.tab = "today";
    s.marketKey = market;
    s.hiddenBooks = hidden;
    s.allBooks = serverBooks;
    s.commonOnly = on;
    s.touchView();
    const QList<MatchRow>& rows = s.rows(now());
    QCOMPARE(idsOf(rows), ids);
}

void TestRows::jcRows()
{
    MarketStore s;
    s.tab = "jc";
    s.marketKey = "1x2+ah";
    const QString bare = QStringLiteral("03-14 Bare v Rovers");
    const QString hidden = QStringLiteral("03-14 Hidden v Rovers");
    s.applyDelta(item(bare, "meta", "jc", double(todayKickoff()), {1}, "意甲"), true);
    s.applyDelta(item(hidden, "meta", "jc", double(todayKickoff() + 60), {1}, "意甲"), true);
    addQuote(s, hidden, "ah", "X", 0);
    s.hiddenBooks = {"X"};

    const QList<MatchRow> rows = s.buildRows(now());
    QCOMPARE(idsOf(rows), (QStringList{bare, hidden}));
    for (const MatchRow& r : rows) {
        QCOMPARE(r.markets.size(), 1);
        QCOMPARE(r.markets.first().key, QStringLiteral("1x2")); // the first key of the selection
        QCOMPARE(r.markets.first().lines.size(), 1);
        const RowLine& l = r.markets.first().lines.first();
        QVERIFY(l.quotes.isEmpty() && l.best.isEmpty() && l.main);
        QCOMPARE(l.line, 0.0);
    }
    QVERIFY(s.rowBooks.isEmpty());

    // The same matches on another tab have nothing to show.
    s.tab = "today";
    QVERIFY(s.buildRows(now()).isEmpty());
}

void TestRows::singleLineOrdering()
{
    MarketStore s;
    s.tab = "today";
    const QString M = Today;
    const QList<double> lines = {-0.75, -0.25, -0.5, -0.5, -1, 0};
    const QList<QList<double>> prices = {{1.80, 2.10}, {1.85, 2.05}, {1.90, 2.00},
                                         {1.95, 1.95}, {2.00, 1.90}, {2.05, 1.85}};
    for (int i = 0; i < lines.size(); ++i)
        addQuote(s, M, "ah", QString(QChar('A' + i)), lines.at(i), prices.at(i));
    const QList<MatchRow> rows = s.buildRows(now());
    QCOMPARE(rows.size(), 1);
    const RowMarket& m = rows.first().markets.first();
    QCOMPARE(m.key, QStringLiteral("ah"));
    // Consensus first, then by distance, the first appearance breaking the
    // tie of -0.75 and -0.25; the fifth line (0) is dropped.
    QCOMPARE(linesOf(m), (QList<double>{-0.5, -0.75, -0.25, -1}));
    QVERIFY(m.lines.at(0).main);
    QVERIFY(!m.lines.at(1).main && !m.lines.at(2).main && !m.lines.at(3).main);
    QCOMPARE(m.lines.at(0).quotes.size(), 2);
    QVERIFY(m.lines.at(0).quotes.contains("C") && m.lines.at(0).quotes.contains("D"));
    QCOMPARE(m.lines.at(0).best, (QList<double>{1.95, 2.00})); // price 0 from D, price 1 from C
    QCOMPARE(m.lines.at(0).quotes.value("D").prices, (QList<double>{1.95, 1.95}));
    QVERIFY(!s.rowBooks.contains("F"));
}

void TestRows::lineCounts_data()
{
    QTest::addColumn<int>("numLines");
    QTest::addColumn<QList<double>>("lines");
    QTest::addColumn<QList<double>>("mainFlags"); // 1 where main
    QTest::newRow("1: main quotes only") << 1 << QList<double>{-0.5, -0.75} << QList<double>{1, 0};
    QTest::newRow("2") << 2 << QList<double>{-0.75, -0.5} << QList<double>{0, 1};
    QTest::newRow("3") << 3 << QList<double>{-0.75, -0.5, -0.25} << QList<double>{0, 1, 0};
    QTest::newRow("5") << 5 << QList<double>{-1.5, -1, -0.75, -0.5, -0.25} << QList<double>{0, 0, 0, 1, 0};
}

void TestRows::lineCounts()
{
    QFETCH(int, numLines);
    QFETCH(QList<double>, lines);
    QFETCH(QList<double>, mainFlags);
    MarketStore s;
    s.tab = "today";
    s.numLines = numLines;
    const QString M = Today;
    addQuote(s, M, "ah", "A", -0.5, {1.91, 1.99});
    addQuote(s, M, "ah", "B", -0.5);
    addQuote(s, M, "ah", "C", -0.75);
    for (double l : {-1.5, -1.0, -0.75, -0.5, -0.25})
        addQuote(s, M, "ah_all", "A", l, {1.5 - l, 1.5 + l});
    addQuote(s, M, "ah_all", "Hidden", -2.5);
    addQuote(s, M, "1x2_all", "A", 0, {2, 3, 4}); // never read
    s.hiddenBooks = {"Hidden"};

    const QList<MatchRow> rows = s.buildRows(now());
    QCOMPARE(rows.size(), 1);
    const RowMarket& m = rows.first().markets.first();
    QCOMPARE(linesOf(m), lines);
    for (qsizetype i = 0; i < m.lines.size(); ++i)
        QCOMPARE(m.lines.at(i).main, mainFlags.at(i) != 0);
    for (const RowLine& l : m.lines) {
        QVERIFY(!l.quotes.contains("Hidden"));
        if (l.line == -0.5) {
            // A's main quote takes the place of its ladder quote on the same line.
            QCOMPARE(l.quotes.value("A").market, QStringLiteral("ah"));
            QCOMPARE(l.quotes.value("A").prices, (QList<double>{1.91, 1.99}));
            QCOMPARE(l.quotes.size(), 2);
        } else if (numLines > 1 && l.line != -0.75) {
            QCOMPARE(l.quotes.keys(), QStringList{"A"});
            QCOMPARE(l.quotes.value("A").market, QStringLiteral("ah_all"));
            QCOMPARE(l.best, (QList<double>{1.5 - l.line, 1.5 + l.line}));
        }
    }
}

void TestRows::threeWay()
{
    for (int numLines : {1, 3}) {
        MarketStore s;
        s.tab = "today";
        s.marketKey = "1x2";
        s.numLines = numLines;
        addQuote(s, Today, "1x2", "A", 0, {2.0, 3.1, 3.5});
        addQuote(s, Today, "1x2", "B", 0.5, {2.2, 3.0, 3.6});
        addQuote(s, Today, "1x2_all", "A", 0, {9, 9, 9});
        const QList<MatchRow> rows = s.buildRows(now());
        QCOMPARE(rows.size(), 1);
        const RowMarket& m = rows.first().markets.first();
        QCOMPARE(m.lines.size(), 1);
        QCOMPARE(m.lines.first().line, 0.0);
        QVERIFY(m.lines.first().main);
        QCOMPARE(m.lines.first().quotes.size(), 2);
        QCOMPARE(m.lines.first().best, (QList<double>{2.2, 3.1, 3.6}));
    }
    QVERIFY(isOneXTwoKey("1x2_ht"));
    QVERIFY(!isOneXTwoKey("hh"));
    QVERIFY(!isOneXTwoKey("1X2"));
}

void TestRows::consensusTie_data()
{
    QTest::addColumn<bool>("lowFirst");
    QTest::addColumn<double>("consensus");
    QTest::newRow("-0.25 created first") << true << -0.25;
    QTest::newRow("-0.5 created first") << false << -0.5;
}

void TestRows::consensusTie()
{
    QFETCH(bool, lowFirst);
    QFETCH(double, consensus);
    MarketStore s;
    s.tab = "today";
    // Several books, so that the hash order of the quotes is unlikely to
    // match the creation order by chance.
    const QStringList books = {"Q", "B", "Z", "A", "M", "C"};
    for (int i = 0; i < books.size(); ++i) {
        const bool low = (i % 2 == 0) == lowFirst;
        addQuote(s, Today, "ah", books.at(i), low ? -0.25 : -0.5);
    }
    const RowMarket m = s.buildRows(now()).first().markets.first();
    QCOMPARE(m.lines.first().line, consensus);
    QVERIFY(m.lines.first().main);
    QCOMPARE(m.lines.size(), 2);
}

void TestRows::marketSelection()
{
    MarketStore s;
    s.tab = "today";
    s.marketKey = "ou+1x2+ah_ht+ah";
    addQuote(s, Today, "ah", "A", -0.5);
    addQuote(s, Today, "ou", "A", 2.5);
    addQuote(s, Today, "ou", "B", 2.75);
    addQuote(s, Today, "ou", "C", 2.75);
    addQuote(s, Today, "1x2", "B", 0, {2, 3, 4});
    addQuote(s, Today, "hh", "A", -1, {2, 3, 4}); // not selected
    const QString other = Early;
    addMeta(s, other, todayKickoff(), "英超");
    addQuote(s, other, "hh", "A", 0, {2, 3, 4});

    const QList<MatchRow> rows = s.buildRows(now());
    QCOMPARE(idsOf(rows), QStringList{Today}); // the match with only "hh" has nothing to show
    const MatchRow& r = rows.first();
    QCOMPARE(r.markets.size(), 3); // "ah_ht" has no quotes and is passed over
    QCOMPARE(r.markets.at(0).key, QStringLiteral("ou"));
    QCOMPARE(linesOf(r.markets.at(0)), (QList<double>{2.75, 2.5}));
    QCOMPARE(r.markets.at(1).key, QStringLiteral("1x2"));
    QCOMPARE(r.markets.at(1).lines.first().best.size(), 3);
    QCOMPARE(r.markets.at(2).key, QStringLiteral("ah"));
    QCOMPARE(s.rowBooks, (QStringList{"A", "B", "C"}));

    // Keys compare exactly.
    s.marketKey = "AH";
    QVERIFY(s.buildRows(now()).isEmpty());
}

void TestRows::bookColumns_data()
{
    QTest::addColumn<QStringList>("allBooks");
    QTest::addColumn<QStringList>("bookOrder");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("built-in order, unknown by name") << QStringList{} << QStringList{}
                                                     << QStringList{"皇冠", "澳门", "bet365", "Alpha", "Mine", "Zed"};
    QTest::newRow("user order first") << QStringList{} << QStringList{"Zed", "Gone", "澳门"}
                                      << QStringList{"Zed", "澳门", "皇冠", "bet365", "Alpha", "Mine"};
    // With a server list, books outside it are not columns, and its order
    // replaces the built-in one.
    QTest::newRow("server order") << QStringList{"Mine", "bet365", "皇冠", "Zed", "Alpha"} << QStringList{"Alpha"}
                                  << QStringList{"Alpha", "Mine", "bet365", "皇冠", "Zed"};
}

void TestRows::bookColumns()
{
    QFETCH(QStringList, allBooks);
    QFETCH(QStringList, bookOrder);
    QFETCH(QStringList, columns);
    MarketStore s;
    s.tab = "today";
    s.allBooks = allBooks;
    s.bookOrder = bookOrder;
    for (const char* b : {"Zed", "bet365", "皇冠", "Alpha", "澳门", "Mine"})
        addQuote(s, Today, "ah", b, -0.5);
    addQuote(s, Yesterday, "ah", "Zed", 0);
    s.buildRows(now());
    QCOMPARE(s.rowBooks, columns);
}

void TestRows::liveOrderAndStaleSecondHalf()
{
    MarketStore s;
    s.tab = "all";
    const QString first10 = "03-14 First10 v A", first40 = "03-14 First40 v A", half = "03-14 Half v A",
                  second60 = "03-14 Second60 v A", second80 = "03-14 Second80 v A", extra = "03-14 Extra v A",
                  stale = "03-14 Stale v A", fresh105 = "03-14 Fresh105 v A", later = "03-14 Later v A",
                  soonB = "03-14 SoonB v A", soonA = "03-14 SoonA v A";
    for (const QString& m : {first10, first40, half, second60, second80, extra, stale, fresh105, later, soonB, soonA})
        addQuote(s, m, "ah", "A", 0);
    setLive(s, first10, 1, 10);
    setLive(s, first40, 1, 40);
    setLive(s, half, 2, 45);
    setLive(s, second60, 3, 60);
    setLive(s, second80, 3, 80);
    setLive(s, extra, 4, 95);
    // A second half stamped at minute 105: shown while the stamp is 5
    // minutes old, dropped at 10 minutes (past the 110th minute).
    setLive(s, fresh105, 3, 105, 5 * 60000);
    setLive(s, stale, 3, 105, 10 * 60000);
    // Not running: by kick-off, then league, then id.
    addMeta(s, later, todayKickoff() + 7200, "A");
    addMeta(s, soonB, todayKickoff() + 3600, "B");
    addMeta(s, soonA, todayKickoff() + 3600, "B");
    s.liveStates.insert("03-14 Ended v A", LiveState{90, {1, 1, -1}, now()});
    addQuote(s, "03-14 Ended v A", "ah", "A", 0);

    const QList<MatchRow> rows = s.buildRows(now());
    QCOMPARE(idsOf(rows), (QStringList{extra, fresh105, second80, second60, half, first40, first10,
                                       "03-14 Ended v A", soonA, soonB, later}));
    QVERIFY(!rows.at(7).live);
}

void TestRows::cache()
{
    MarketStore s;
    fillTabs(s);
    const qint64 t = now() / 30000 * 30000; // the start of a bucket
    QCOMPARE(idsOf(s.rows(t)), QStringList{Live});
    QCOMPARE(s.rowKeyRevision, s.rowRevisionKey());
    QCOMPARE(s.rowKeyBucket, t / 30000);

    // A change behind the store's back (no revision) is not seen within the bucket...
    s.liveStates.remove(Live);
    QCOMPARE(idsOf(s.rows(t + 29999)), QStringList{Live});
    // ...but the next bucket rebuilds.
    QVERIFY(s.rows(t + 30000).isEmpty());

    // A data revision rebuilds in the same bucket.
    setLive(s, Live, 1, 30);
    QVERIFY(s.rows(t + 30000).isEmpty());
    addQuote(s, Today, "ah", "B", -0.5);
    QCOMPARE(idsOf(s.rows(t + 30000)), QStringList{Live});

    // So does a view revision, with the league list and columns refreshed.
    s.tab = "early";
    QCOMPARE(idsOf(s.rows(t + 30000)), QStringList{Live});
    s.touchView();
    QCOMPARE(idsOf(s.rows(t + 30000)), (QStringList{Early, Lottery}));
    QCOMPARE(s.leagueList, (QStringList{"德甲", "意甲"}));
    QCOMPARE(s.rowBooks, QStringList{"A"});

    // The key is the 32-bit sum of both revisions.
    s.dataRevision = 0x7fffffff;
    s.viewRevision = 1;
    QCOMPARE(s.rowRevisionKey(), qint64(-2147483648LL));
}

void TestRows::snapshotHandOver_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("market");
    QTest::addColumn<int>("numLines");
    QTest::addColumn<qint64>("viewRevision");
    QTest::addColumn<bool>("adopted");
    QTest::newRow("default view") << "live" << "ah" << 1 << qint64(0) << true;
    QTest::newRow("default view after view changes") << "live" << "ah" << 1 << qint64(7) << true;
    // Settings loaded at login without a view revision: the prebuilt rows
    // would be the wrong tab or market.
    // "early" rather than "today": the synthetic kick-offs lie up to three
    // days ahead of now, so some are always tomorrow or later, while "today"
    // may hold none in the hours before the day changes.
    QTest::newRow("restored tab") << "early" << "ah" << 1 << qint64(0) << false;
    QTest::newRow("restored market") << "live" << "ou+ah" << 1 << qint64(0) << false;
    QTest::newRow("restored lines") << "live" << "ah" << 3 << qint64(0) << false;
}

void TestRows::snapshotHandOver()
{
    QFETCH(QString, tab);
    QFETCH(QString, market);
    QFETCH(int, numLines);
    QFETCH(qint64, viewRevision);
    QFETCH(bool, adopted);

    test::SyntheticOptions o;
    o.matches = 40;
    o.books = 8;
    o.seed = 11;
    const test::SyntheticMarket gen(o);

    MarketStore app;
    app.tab = tab;
    app.marketKey = market;
    app.numLines = numLines;
    app.viewRevision = viewRevision;
    // The server's list and the user's order differ from the built-in order.
    app.allBooks = gen.books();
    std::reverse(app.allBooks.begin(), app.allBooks.end());
    app.bookOrder = {gen.books().at(3)};
    const qint64 t = now();
    app.rows(t); // an empty build before the snapshot

    MarketStore snap;
    for (const Quote& q : gen.snapshotItems())
        snap.applyDelta(q, false);
    snap.rebuildRows(t);
    QVERIFY(!snap.rowCache.isEmpty());

    app.adoptSnapshot(snap, 5);
    QCOMPARE(app.rowKeyBucket >= 0, adopted);
    const QStringList served = idsOf(app.rows(t));
    const QStringList columns = app.rowBooks;
    const QStringList leagues = app.leagueList;
    QVERIFY(!served.isEmpty());
    // Whatever was served equals a build of this store's own view now.
    app.rebuildRows(t);
    QCOMPARE(served, idsOf(app.rowCache));
    QCOMPARE(columns, app.rowBooks);
    QCOMPARE(leagues, app.leagueList);
    QCOMPARE(columns.first(), gen.books().at(3));
}

void TestRows::syntheticMarketInvariants()
{
    test::SyntheticOptions o;
    o.matches = 60;
    o.books = 10;
    o.seed = 3;
    o.liveShare = 0.5;
    test::SyntheticMarket gen(o);
    MarketStore s;
    for (const Quote& q : gen.snapshotItems())
        s.applyDelta(q, false);
    s.applyDeltas(gen.mixedUpdates(400, 0.05), true);
    s.tab = "all";
    s.marketKey = "ah+ou+1x2";
    s.hiddenBooks = {gen.books().at(1)};
    for (int numLines : {1, 5}) {
        s.numLines = numLines;
        const QList<MatchRow> rows = s.buildRows(now());
        QCOMPARE(rows.size(), o.matches);
        for (const MatchRow& r : rows) {
            QCOMPARE(r.markets.size(), 3);
            for (const RowMarket& m : r.markets) {
                QVERIFY(m.lines.size() >= 1);
                QVERIFY(m.lines.size() <= (numLines > 1 ? numLines : (isOneXTwoKey(m.key) ? 1 : 4)));
                int mains = 0;
                for (qsizetype i = 0; i < m.lines.size(); ++i) {
                    const RowLine& l = m.lines.at(i);
                    mains += l.main;
                    if (numLines > 1 && i > 0)
                        QVERIFY(m.lines.at(i - 1).line < l.line);
                    QVERIFY(!l.quotes.contains(gen.books().at(1)));
                    QList<double> best(l.best.size(), 0.0);
                    for (const RowQuote& q : l.quotes) {
                        QVERIFY(q.match == r.matchId);
                        QVERIFY(q.market == m.key || q.market == m.key + "_all");
                        if (!isOneXTwoKey(m.key))
                            QCOMPARE(q.line, l.line);
                        for (qsizetype k = 0; k < std::min(best.size(), q.prices.size()); ++k)
                            best[k] = std::max(best.at(k), q.prices.at(k));
                    }
                    QCOMPARE(l.best, best);
                }
                QCOMPARE(mains, 1);
            }
        }
        QCOMPARE(s.rowBooks.size(), o.books - 1);
    }
}

namespace {

// Everything a row shows but the change times, which follow the clock.
QStringList rowsText(const QList<MatchRow>& rows)
{
    QStringList out;
    for (const MatchRow& r : rows) {
        out << QStringLiteral("%1|%2|%3|%4|%5|%6").arg(r.matchId, r.league, r.home, r.away).arg(r.kickoff).arg(r.live);
        for (const RowMarket& m : r.markets) {
            for (const RowLine& l : m.lines) {
                QString line = QStringLiteral(" %1 %2 %3 best").arg(m.key).arg(l.line).arg(l.main);
                for (double b : l.best)
                    line += QStringLiteral(" %1").arg(b);
                for (const RowQuote& q : l.quotes) {
                    line += QStringLiteral(" | %1 %2 %3 %4").arg(q.book, q.market).arg(q.line).arg(q.match);
                    for (qsizetype k = 0; k < q.prices.size(); ++k)
                        line += QStringLiteral(" %1/%2").arg(q.prices.at(k)).arg(q.moves.value(k));
                }
                out << line;
            }
        }
    }
    return out;
}

// The rows the store serves, with its bookmaker columns and league list.
QStringList servedText(MarketStore& s, qint64 t)
{
    QStringList out = rowsText(s.rows(t));
    out << s.rowBooks.join(QLatin1Char(',')) << s.leagueList.join(QLatin1Char(','));
    return out;
}

// The same from a store of the same data and view that never built rows.
QStringList freshRowsText(const MarketStore& live, qint64 t = now())
{
    MarketStore scratch;
    for (auto it = live.quotes.cbegin(); it != live.quotes.cend(); ++it)
        scratch.quotes.insert(it.key(), *it);
    for (auto it = live.allQuotes.cbegin(); it != live.allQuotes.cend(); ++it)
        scratch.allQuotes.insert(it.key(), *it);
    scratch.meta = live.meta;
    scratch.liveStates = live.liveStates;
    scratch.suspensions = live.suspensions;
    scratch.tab = live.tab;
    scratch.marketKey = live.marketKey;
    scratch.numLines = live.numLines;
    scratch.hiddenBooks = live.hiddenBooks;
    scratch.commonOnly = live.commonOnly;
    return servedText(scratch, t);
}

// A synthetic market of this size, and a store holding all of it on the
// "all" tab.
test::SyntheticOptions marketOf(int matches, int books, quint32 seed)
{
    test::SyntheticOptions o;
    o.matches = matches;
    o.books = books;
    o.seed = seed;
    return o;
}

void fillAll(MarketStore& s, const test::SyntheticMarket& gen)
{
    for (const Quote& q : gen.snapshotItems())
        s.applyDelta(q, false);
    s.tab = "all";
}

QHash<QString, QList<RowMarket>> marketsById(const QList<MatchRow>& rows)
{
    QHash<QString, QList<RowMarket>> out;
    for (const MatchRow& r : rows)
        out.insert(r.matchId, r.markets);
    return out;
}

} // namespace

// A build redoes the row of a match whose quotes or suspensions changed and
// takes every other match's markets over as they were; a change of the row
// view redoes them all, a change of a filter none.
void TestRows::changedMatchesOnly()
{
    const test::SyntheticOptions o = marketOf(12, 4, 5);
    test::SyntheticMarket gen(o);
    MarketStore s;
    fillAll(s, gen);
    const QHash<QString, QList<RowMarket>> before = marketsById(s.rows(now()));
    QCOMPARE(before.size(), 12);
    const QString changed = gen.matchIds().at(3);
    const QString suspended = gen.matchIds().at(7);

    const Quote old = s.quotes.value(changed + "|ah|" + gen.books().first());
    s.applyDeltas({item(changed, "ah", gen.books().first(), old.line, {1.23, 2.34})}, true);
    s.applyDelta(item(suspended, "susp", gen.books().at(1), 0, {1}, "book"), true);
    const QList<MatchRow> after = s.rows(now());
    for (const MatchRow& r : after) {
        const bool redone = r.matchId == changed || r.matchId == suspended;
        QCOMPARE(r.markets.isSharedWith(before.value(r.matchId)), !redone);
    }
    const QList<MatchRow> changedRow = after;
    const auto row = std::find_if(changedRow.cbegin(), changedRow.cend(),
                                  [&](const MatchRow& r) { return r.matchId == changed; });
    QCOMPARE(row->markets.first().lines.first().quotes.value(gen.books().first()).prices,
             (QList<double>{1.23, 2.34}));
    const auto susp = std::find_if(changedRow.cbegin(), changedRow.cend(),
                                   [&](const MatchRow& r) { return r.matchId == suspended; });
    QVERIFY(!susp->markets.first().lines.first().quotes.contains(gen.books().at(1)));

    // A filter leaves the markets as they are.
    s.searchText = gen.matchIds().at(5);
    s.touchView();
    const QList<MatchRow> searched = s.rows(now());
    QCOMPARE(searched.size(), 1);
    QVERIFY(searched.first().markets.isSharedWith(marketsById(after).value(gen.matchIds().at(5))));
    s.searchText.clear();
    s.touchView();

    // The row view redoes every match.
    const QHash<QString, QList<RowMarket>> lastRows = marketsById(s.rows(now()));
    s.numLines = 2;
    s.touchView();
    for (const MatchRow& r : s.rows(now()))
        QVERIFY(!r.markets.isSharedWith(lastRows.value(r.matchId)));
    s.hiddenBooks = {gen.books().at(2)};
    s.touchView();
    for (const MatchRow& r : s.rows(now())) {
        for (const RowLine& l : r.markets.first().lines)
            QVERIFY(!l.quotes.contains(gen.books().at(2)));
    }
}

void TestRows::incrementalEqualsFresh_data()
{
    QTest::addColumn<QString>("marketKey");
    QTest::addColumn<int>("numLines");
    QTest::newRow("default") << "ah" << 1;
    QTest::newRow("two markets, three lines") << "ah+ou" << 3;
    QTest::newRow("every kind") << "ah+1x2+ou_ht" << 5;
}

// Rows kept up to date build by build, through line moves, removals, goals
// and suspensions, equal the rows built at once from the same data.
void TestRows::incrementalEqualsFresh()
{
    QFETCH(QString, marketKey);
    QFETCH(int, numLines);
    const test::SyntheticOptions o = marketOf(30, 6, 9);
    test::SyntheticMarket gen(o);
    MarketStore live;
    fillAll(live, gen);
    live.marketKey = marketKey;
    live.numLines = numLines;
    QRandomGenerator rng(3);
    for (int round = 0; round < 30; ++round) {
        QList<Quote> batch = gen.mixedUpdates(20, 0.2, 0.1);
        const QString match = gen.matchIds().at(int(rng.bounded(o.matches)));
        const QString book = gen.books().at(int(rng.bounded(o.books)));
        batch << item(match, "susp", book, 0, rng.bounded(2) ? QList<double>{1} : QList<double>{}, "book");
        live.applyDeltas(batch, true);
        live.rows(now());
    }
    const qint64 t = now();
    QCOMPARE(servedText(live, t), freshRowsText(live, t));
    QVERIFY(live.rowCache.size() > 20);
}

void TestRows::preparedInSteps_data()
{
    QTest::addColumn<bool>("viewChanges"); // else deltas, between the steps
    QTest::addColumn<bool>("commonOnly");
    QTest::newRow("deltas") << false << false;
    QTest::newRow("row view changes") << true << false;
    QTest::newRow("common only, deltas") << false << true;
    QTest::newRow("common only, row view changes") << true << true;
}

// A view change brought up to date in bounded steps, with deltas or further
// row view changes between them, ends with the rows, columns and leagues
// built at once from the same data.
void TestRows::preparedInSteps()
{
    QFETCH(bool, viewChanges);
    QFETCH(bool, commonOnly);
    const test::SyntheticOptions o = marketOf(30, 6, 4);
    test::SyntheticMarket gen(o);
    MarketStore live;
    fillAll(live, gen);
    // A bookmaker on the first match's main line alone: the only match that
    // every column quotes.
    const QString first = gen.matchIds().first();
    addQuote(live, first, "ah", "Solo", live.quotes.value(first + "|ah|" + gen.books().first()).line);
    live.commonOnly = commonOnly;
    const qint64 t = now();
    live.rows(t);
    QVERIFY(live.prepareRows(t, 0)); // nothing changed: nothing to do

    live.marketKey = "ah+ou";
    live.numLines = 3;
    live.touchView();
    int steps = 0;
    // A zero budget still redoes one match a step. The changes land on
    // matches done and not yet done.
    while (!live.prepareRows(t, 0)) {
        QVERIFY2(++steps < 400, "no progress");
        if (steps != 5 && steps != 12)
            continue;
        if (!viewChanges) {
            live.applyDeltas(gen.mixedUpdates(10, 0.2), true);
            continue;
        }
        if (steps == 5)
            live.numLines = 2;
        else
            live.hiddenBooks = {gen.books().at(1)};
        live.touchView();
    }
    QVERIFY(steps >= 29);
    const QStringList served = servedText(live, t);
    QCOMPARE(served, freshRowsText(live, t));
    QCOMPARE(live.rowCache.size(), commonOnly ? 1 : o.matches);
}

namespace {

// The rows the store holds (not rebuilt), with its columns and leagues.
QStringList heldText(const MarketStore& s)
{
    QStringList out = rowsText(s.rowCache);
    out << s.rowBooks.join(QLatin1Char(',')) << s.leagueList.join(QLatin1Char(','));
    return out;
}

// The same from a build in one piece of the store as it stands.
QStringList builtText(MarketStore& s, qint64 t)
{
    QStringList out = rowsText(s.buildRows(t));
    out << s.rowBooks.join(QLatin1Char(',')) << s.leagueList.join(QLatin1Char(','));
    return out;
}

// A synthetic market on the "all" tab with the matches of every tab beside
// it, a lottery match without quotes and a stale second half.
void fillMixed(MarketStore& s, const test::SyntheticMarket& gen)
{
    fillAll(s, gen);
    fillTabs(s);
    s.applyDelta(item("03-14 Bare v Rovers", "meta", "jc", double(todayKickoff()), {1}, "意甲"), true);
    addQuote(s, "03-14 Late v Rovers", "ah", "A", 0);
    setLive(s, "03-14 Late v Rovers", 3, 105, 5 * 60000);
    s.tab = "all";
}

} // namespace

void TestRows::judgedInSteps_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("marketKey");
    QTest::addColumn<int>("numLines");
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("commonOnly");
    QTest::newRow("default view") << "live" << "ah" << 1 << "" << false;
    QTest::newRow("two markets, three lines") << "all" << "ah+ou" << 3 << "" << false;
    QTest::newRow("lottery tab") << "jc" << "ah+1x2" << 1 << "" << false;
    QTest::newRow("today, searched") << "today" << "ah+ou" << 2 << " ROVERS " << false;
    QTest::newRow("early") << "early" << "ah" << 1 << "" << false;
    QTest::newRow("common only") << "all" << "ah" << 1 << "" << true;
}

// Matches judged one a step and sorted in a step of its own give the list,
// order, columns and leagues of a build in one piece.
void TestRows::judgedInSteps()
{
    QFETCH(QString, tab);
    QFETCH(QString, marketKey);
    QFETCH(int, numLines);
    QFETCH(QString, search);
    QFETCH(bool, commonOnly);
    const test::SyntheticOptions o = marketOf(30, 6, 21);
    test::SyntheticMarket gen(o);
    MarketStore s;
    fillMixed(s, gen);
    s.tab = tab;
    s.marketKey = marketKey;
    s.numLines = numLines;
    s.searchText = search;
    s.commonOnly = commonOnly;
    if (commonOnly)
        s.hiddenBooks = {"A"}; // the synthetic books quote every match of theirs
    s.touchView();
    const qint64 t = now();
    const QStringList whole = servedText(s, t);
    QVERIFY(!s.rowCache.isEmpty());

    // The same view under a new revision: the parts stay, every match is
    // judged again.
    s.touchView();
    int steps = 0;
    while (!s.prepareRows(t, 0))
        QVERIFY2(++steps < 1000, "no progress");
    QVERIFY(steps > o.matches);
    QCOMPARE(s.rowKeyRevision, s.rowRevisionKey());
    QCOMPARE(s.rowKeyBucket, t / 30000);
    QCOMPARE(heldText(s), whole);
}

// Writes between the steps of a build (quotes, meta, live states, a closed
// match) do not reach the rows it is judging: it ends with the rows of the
// market as it was when it began, keyed to that state, so the next rows()
// call builds again and shows them.
void TestRows::stepsReadOneMarketState()
{
    const test::SyntheticOptions o = marketOf(30, 6, 22);
    test::SyntheticMarket gen(o);
    MarketStore s;
    fillMixed(s, gen);
    const qint64 t = now();
    s.rows(t);
    s.searchText = "v";
    s.touchView();
    QVERIFY(!s.prepareRows(t, 0)); // began: the parts were up to date, nothing judged yet
    const QStringList atStart = builtText(s, t);

    const QString priced = gen.matchIds().at(4);
    const QString renamed = gen.matchIds().at(17);
    const QString started = Today;
    const QString closed = gen.matchIds().at(26);
    const QString book = gen.books().first();
    int steps = 0;
    while (!s.prepareRows(t, 0)) {
        QVERIFY2(++steps < 1000, "no progress");
        // Early, while nearly every match is still to be judged.
        if (steps == 1) {
            const Quote q = s.quotes.value(priced + "|ah|" + book);
            s.applyDeltas({item(priced, "ah", book, q.line, {1.11, 2.22})}, true);
            addMeta(s, renamed, todayKickoff(), "新联赛");
        } else if (steps == 2) {
            setLive(s, started, 1, 12);
            s.closedMatches.insert(closed);
            addQuote(s, Early, "ah", "B", -0.5); // a revision for the direct writes
        }
    }
    QVERIFY(steps > 20);
    QCOMPARE(heldText(s), atStart);
    QVERIFY(s.rowKeyRevision != s.rowRevisionKey());

    const QList<MatchRow> next = s.rows(t);
    QCOMPARE(s.rowKeyRevision, s.rowRevisionKey());
    const auto rowOf = [&next](const QString& id) {
        return std::find_if(next.cbegin(), next.cend(), [&id](const MatchRow& r) { return r.matchId == id; });
    };
    QVERIFY(rowOf(closed) == next.cend());
    QCOMPARE(rowOf(renamed)->league, QString("新联赛"));
    QVERIFY(rowOf(started)->live);
    QList<double> prices;
    for (const RowLine& l : rowOf(priced)->markets.first().lines) {
        if (l.quotes.contains(book))
            prices = l.quotes.value(book).prices;
    }
    QCOMPARE(prices, (QList<double>{1.11, 2.22}));
    QVERIFY(s.leagueList.contains("新联赛"));
}

void TestRows::changeDuringJudgingStartsOver_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("tab") << "tab";
    QTest::newRow("search") << "search";
    QTest::newRow("hidden league") << "league";
    QTest::newRow("favourites only") << "favourites";
    QTest::newRow("lines") << "lines";
    QTest::newRow("clock") << "clock";
}

// A view change, or a build asked for another time, while matches are
// being judged starts the judging over: the rows are those of a build in
// one piece under the new view and time, never a mix.
void TestRows::changeDuringJudgingStartsOver()
{
    QFETCH(QString, change);
    const test::SyntheticOptions o = marketOf(30, 6, 23);
    test::SyntheticMarket gen(o);
    MarketStore s;
    fillMixed(s, gen);
    qint64 t = now();
    s.rows(t);
    s.searchText = "v";
    s.touchView();
    const QStringList before = builtText(s, t);
    int steps = 0;
    while (!s.prepareRows(t, 0)) {
        QVERIFY2(++steps < 2000, "no progress");
        if (steps != 12)
            continue;
        if (change == "tab") {
            s.tab = "live";
        } else if (change == "search") {
            s.searchText = "rovers";
        } else if (change == "league") {
            s.hiddenLeagues = {s.meta.value(gen.matchIds().at(3)).league};
        } else if (change == "favourites") {
            s.favourites = {gen.matchIds().at(2), Today};
            s.favouritesOnly = true;
        } else if (change == "lines") {
            s.numLines = 3;
        } else {
            // The second half stamped at minute 105 is past its tenth
            // minute without news by then.
            t += 6 * 60000;
            continue;
        }
        s.touchView();
    }
    QVERIFY(steps > 12);
    QCOMPARE(s.rowKeyRevision, s.rowRevisionKey());
    const QStringList held = heldText(s);
    QVERIFY(held != before);
    QCOMPARE(held, builtText(s, t));
}

void TestRows::writesWhileCollecting_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("frames") << "frames";
    QTest::newRow("suspensions") << "suspensions";
    QTest::newRow("builds in one piece") << "builds";
    QTest::newRow("market cleared and filled again") << "refill";
}

// A view change collects every part again, one match and market a step at
// a zero budget, so most steps end inside a part. Writes between those
// steps (to parts done, under way and not begun) send the collection round
// again: it ends with rows current for the market as it stands, equal to a
// build in one piece, never a mix of the states between.
void TestRows::writesWhileCollecting()
{
    QFETCH(QString, write);
    const test::SyntheticOptions o = marketOf(30, 6, 31);
    test::SyntheticMarket gen(o);
    MarketStore s;
    fillAll(s, gen);
    const qint64 t = now();
    s.rows(t);
    s.marketKey = "ah+ou";
    s.numLines = 3;
    s.touchView();
    QRandomGenerator rng(7);
    int steps = 0;
    while (!s.prepareRows(t, 0)) {
        QVERIFY2(++steps < 2000, "no progress");
        if (steps > 8)
            continue; // still collecting: 30 matches take some 90 steps
        if (write == "frames") {
            s.applyDeltas(gen.mixedUpdates(10, 0.3, 0.1), true);
        } else if (write == "suspensions") {
            const QString match = gen.matchIds().at(int(rng.bounded(o.matches)));
            s.applyDelta(item(match, "susp", gen.books().at(steps % o.books), 0, {1}, "book"), true);
        } else if (write == "builds") {
            s.buildRows(t);
            s.applyDeltas(gen.mixedUpdates(5, 0.3), true);
        } else if (steps == 3) {
            s.clear();
            fillAll(s, gen);
            s.applyDeltas(gen.mixedUpdates(20, 0.3), true);
        }
    }
    QVERIFY(steps > 30);
    QCOMPARE(s.rowKeyRevision, s.rowRevisionKey());
    QCOMPARE(heldText(s), freshRowsText(s, t));
}

void TestRows::marksOutliveAnAbandonedBuild_data()
{
    QTest::addColumn<bool>("filterChange"); // else a build in one piece meanwhile
    QTest::newRow("filter change") << true;
    QTest::newRow("build in one piece") << false;
}

// A bookmaker's suspension changes a match's parts only through its mark.
// A build that took the marks and was left unfinished, or a build in one
// piece while it runs, still redoes that match.
void TestRows::marksOutliveAnAbandonedBuild()
{
    QFETCH(bool, filterChange);
    const test::SyntheticOptions o = marketOf(30, 6, 32);
    test::SyntheticMarket gen(o);
    MarketStore s;
    fillAll(s, gen);
    const qint64 t = now();
    s.rows(t);
    const QString match = gen.matchIds().at(6);
    const QString book = gen.books().at(2);
    const auto quotedBy = [&](const QList<MatchRow>& rows) {
        for (const MatchRow& r : rows) {
            if (r.matchId != match)
                continue;
            for (const RowMarket& m : r.markets) {
                for (const RowLine& l : m.lines) {
                    if (l.quotes.contains(book))
                        return true;
                }
            }
        }
        return false;
    };
    QVERIFY(quotedBy(s.rowCache));
    s.applyDelta(item(match, "susp", book, 0, {1}, "book"), true);
    s.touchView();
    QVERIFY(!s.prepareRows(t, 0)); // the parts listed, none redone yet
    if (filterChange) {
        s.searchText = "v";
        s.touchView();
    } else {
        QVERIFY(!quotedBy(s.buildRows(t)));
    }
    int steps = 0;
    while (!s.prepareRows(t, 0))
        QVERIFY2(++steps < 1000, "no progress");
    QVERIFY(!s.rowCache.isEmpty());
    QVERIFY(!quotedBy(s.rowCache));
}

void TestRows::largeParts_data()
{
    QTest::addColumn<bool>("manyMatches"); // else one match with a ladder of many lines
    QTest::newRow("a ladder of many lines") << false;
    QTest::newRow("a part of many matches") << true;
}

// One part far larger than a step: built over many steps, it gives the
// rows of a build in one piece, with lines and matches found as in a
// small part (0 and -0 one line, each '|' id a match of its own).
void TestRows::largeParts()
{
    QFETCH(bool, manyMatches);
    const QString M = QStringLiteral("03-14 Big v Rovers");
    MarketStore s;
    s.tab = "all";
    s.marketKey = "ah+ou";
    s.numLines = 3;
    int pieces = 0;
    if (manyMatches) {
        for (int i = 0; i < 60; ++i) {
            addQuote(s, QStringLiteral("%1|%2").arg(M).arg(i), "ah", "A", -0.25 * (i % 5));
            addQuote(s, QStringLiteral("%1|%2").arg(M).arg(i), "ou", "B", 2.5);
        }
        pieces = 60 * 2;
    } else {
        for (int i = 0; i < 80; ++i) {
            const double line = -10 + 0.25 * i;
            for (const char* book : {"A", "B", "C"}) {
                addQuote(s, M, "ah_all", book, line, {1.5 + line, 2.5 - line});
                addQuote(s, M, "ou_all", book, line + 20, {1.8, 2.0});
            }
        }
        addQuote(s, M, "ah", "A", 0.0);
        addQuote(s, M, "ah", "B", -0.0);
        addQuote(s, M, "ou", "A", 30);
        pieces = 2;
    }
    const qint64 t = now();
    int steps = 0;
    while (!s.prepareRows(t, 0))
        QVERIFY2(++steps < 1000, "no progress");
    QVERIFY(steps >= pieces);
    const QList<MatchRow> stepped = s.rowCache;
    QCOMPARE(rowsText(stepped), rowsText(s.buildRows(t)));
    if (manyMatches) {
        QCOMPARE(stepped.size(), 60);
        for (const MatchRow& r : stepped) {
            const int i = r.matchId.section(QLatin1Char('|'), 1).toInt();
            QCOMPARE(r.markets.size(), 2);
            QCOMPARE(r.markets.first().lines.first().quotes.at(0).match, r.matchId);
            QCOMPARE(r.markets.first().lines.first().line, -0.25 * (i % 5));
        }
        return;
    }
    QCOMPARE(stepped.size(), 1);
    const RowMarket& ah = stepped.first().markets.first();
    QCOMPARE(linesOf(ah), (QList<double>{-0.25, 0, 0.25}));
    const RowLine& main = ah.lines.at(1);
    QVERIFY(main.main);
    QCOMPARE(main.quotes.size(), 3);
    QCOMPARE(main.quotes.value("A").market, QStringLiteral("ah"));
    QCOMPARE(main.quotes.value("B").market, QStringLiteral("ah"));
    QCOMPARE(main.quotes.value("C").market, QStringLiteral("ah_all"));
    QCOMPARE(linesOf(stepped.first().markets.at(1)), (QList<double>{29.5, 29.75, 30}));
}

// Bookmakers that come and go, many more than the row parts index at once,
// leave the rows and columns of the quotes held now.
void TestRows::bookChurn()
{
    MarketStore s;
    const QString m = QStringLiteral("03-14 Churn v Rovers");
    addMeta(s, m, todayKickoff(), "英超");
    s.tab = "today";
    addQuote(s, m, "ah", "Stay", -0.5);
    for (int i = 0; i < 1100; ++i) {
        const QString book = QStringLiteral("B%1").arg(i);
        addQuote(s, m, "ah", book, -0.5);
        QCOMPARE(s.rows(now()).first().markets.first().lines.first().quotes.size(), 2);
        s.applyDelta(item(m, "ah", book, -0.5, {}), true);
    }
    addQuote(s, m, "ah", "Last", -0.5);
    const QList<MatchRow>& rows = s.rows(now());
    QCOMPARE(rows.first().markets.first().lines.first().quotes.keys(), (QStringList{"Stay", "Last"}));
    QCOMPARE(s.rowBooks, (QStringList{"Last", "Stay"}));
}

void TestRows::visibleInView()
{
    MarketStore s;
    fillTabs(s);
    s.tab = "today";
    // No live test here: a running match that kicked off today is visible.
    QVERIFY(s.isVisibleInView(Live));
    QVERIFY(s.isVisibleInView(Yesterday));
    QVERIFY(s.isVisibleInView(NoMeta));
    QVERIFY(!s.isVisibleInView(Early));
    s.tab = "early";
    QVERIFY(s.isVisibleInView(Early) && !s.isVisibleInView(Today));
    s.tab = "jc";
    QVERIFY(s.isVisibleInView(Lottery) && !s.isVisibleInView(Early));
    s.tab = "live";
    QVERIFY(s.isVisibleInView(Early));
    s.hiddenLeagues = {"德甲"};
    QVERIFY(!s.isVisibleInView(Early));
    s.hiddenLeagues.clear();
    s.hiddenMatches = {Early};
    QVERIFY(!s.isVisibleInView(Early));
    s.hiddenMatches.clear();
    s.pickedLeagues = {"其他"};
    QVERIFY(s.isVisibleInView(NoMeta) && !s.isVisibleInView(Early));
    s.pickedLeagues.clear();
    // Neither favourites nor the search limit it.
    s.favouritesOnly = true;
    s.searchText = "nothing like it";
    QVERIFY(s.isVisibleInView(Early));
}

void TestRows::scope_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QStringList>("members");
    // Any live state counts as running, whatever its period.
    QTest::newRow("live") << "live" << QStringList{Live, Closed};
    QTest::newRow("today") << "today" << QStringList{Today, Yesterday, NoMeta};
    QTest::newRow("early") << "early" << QStringList{Early, Lottery};
    QTest::newRow("jc") << "jc" << QStringList{Lottery};
    QTest::newRow("other") << "x" << QStringList{Live, Today, Yesterday, Early, NoMeta, Lottery, Closed};
}

void TestRows::scope()
{
    QFETCH(QString, scope);
    QFETCH(QStringList, members);
    MarketStore s;
    fillTabs(s);
    s.liveStates.insert(Closed, LiveState{90, {0, 0, -1}, now()});
    QStringList got;
    for (const QString& m : {Live, Today, Yesterday, Early, NoMeta, Lottery, Closed}) {
        if (s.inScope(scope, m))
            got << m;
    }
    QCOMPARE(got, members);
}

void TestRows::goalScorer()
{
    MarketStore s;
    const QString M = Live;
    s.applyDelta(item(M, "ev", "", 0, {1},
                      "0|1|12|0|Early Home\n1|1|30|0|Away One (点球)\n0|11|50|0|Sub In\n"
                      "0|7|60|0|Late Home（点球）\n1|8|70|2|Own Goal  (乌龙)\n0|3|80|0|Carded"),
               true);
    GoalEvent g;
    g.match = M;
    g.side = 0;
    QCOMPARE(s.goalScorer(g), QStringLiteral("Late Home")); // the newest goal of the side wins
    g.side = 1;
    QCOMPARE(s.goalScorer(g), QStringLiteral("Own Goal"));
    g.match = "03-14 Nobody v A";
    QVERIFY(s.goalScorer(g).isEmpty());
    s.applyDelta(item(g.match, "ev", "", 0, {1}, "0|1|10|0|Home Only"), true);
    QVERIFY(s.goalScorer(g).isEmpty()); // no goal on the away side
}

void TestRows::wantsGoalAlert_data()
{
    QTest::addColumn<bool>("card");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("favouritesOnly");
    QTest::addColumn<bool>("favourite");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("card") << true << false << false << false << "today" << true;
    QTest::newRow("sound") << false << true << false << false << "today" << true;
    QTest::newRow("neither flag") << false << false << false << true << "today" << false;
    QTest::newRow("not a favourite") << true << true << true << false << "today" << false;
    QTest::newRow("favourite") << true << false << true << true << "today" << true;
    QTest::newRow("outside the tab") << true << true << false << false << "early" << false;
}

void TestRows::wantsGoalAlert()
{
    QFETCH(bool, card);
    QFETCH(bool, sound);
    QFETCH(bool, favouritesOnly);
    QFETCH(bool, favourite);
    QFETCH(QString, tab);
    QFETCH(bool, wanted);
    MarketStore s;
    fillTabs(s);
    s.alertCard = card;
    s.alertSound = sound;
    s.favouritesOnly = favouritesOnly;
    if (favourite)
        s.favourites.insert(Today);
    s.tab = tab;
    QCOMPARE(s.wantsGoalAlert(Today), wanted);
}

QTEST_APPLESS_MAIN(TestRows)
#include "tst_rows.moc"
