/*
 * Feeds hand-built feed items to a MarketStore and checks the state left behind: keyed quote
 * tables, journal rows, price histories, score sources and counters. Each test builds its own
 * store, so tests don't depend on one another, but steps inside a test do, because serials,
 * histories and directions build up from item to item. Items travel as Quote values through
 * applyDelta, or as one batch through applyDeltas when a result depends on several items together.
 * An empty price list means removal. The second argument turns journaling on, and tests seed with
 * it off where the starting state must leave no rows.
 */
#include "market/marketstore.h"

#include "market/feedbounds.h"
#include "support/storefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>

using namespace lumo;

namespace {

// Items are written as the feed sends them.
Quote item(const char* json)
{
    bool ok = false;
    // The inner fromJson yields an empty object for malformed text, so a typing mistake in a test
    // item shows up in the ok flag rather than as a JSON error.
    const Quote q = Quote::fromJson(QJsonDocument::fromJson(json).object(), &ok);
    Q_ASSERT(ok);
    return q;
}

// Market comes first here and match last, the reverse of the helper it calls, so that the usual
// book and match can be left out. Passing {} as prices builds the removal of the item with the
// same key. For some kinds the fields carry other things: line is the kick-off for "meta" and the
// minute for "score", and book is the source.
Quote quote(const QString& market, double line, const QList<double>& prices, const QString& book = "A",
            const QString& match = "03-14 Alder v Rovers")
{
    return lumo::test::item(match, market, book, line, prices);
}

// First part of the table keys checked below: main quotes use match|market|book, ladder quotes add
// the line, as in M|ah_all|A|-0.75, and openings use match|book. The names around " v " are also
// what goals() expects back as home and away.
const QString M = QStringLiteral("03-14 Alder v Rovers");

// Copies the matching rows in journal order, so callers can check order as well as content. The
// market must match exactly: rows of "ah" are not returned for "ah_all".
QList<EventRow> rowsOf(const MarketStore& s, const QString& market)
{
    QList<EventRow> out;
    for (const EventRow& r : s.journal) {
        if (r.market == market)
            out << r;
    }
    return out;
}

} // namespace

// Qt Test runs the slots in the order they are declared and pairs each _data slot with the test of
// the same name. A _data slot whose name no longer matches would leave its test without rows to
// fetch.
class TestApplyDelta : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyItemCountsBeforeItApplies();
    void metaSources_data();
    void metaSources();
    void events();
    void valueKinds_data();
    void valueKinds();
    void suspensions();

    void newQuote();
    void priceMoveIsWater();
    void lineMoveIsLineRow();
    void unchangedUpdateKeepsDirections();
    void ladderQuoteNeverLineRow();
    void journalOffKeepsHistory();
    void historyBounds();
    void eventTime_data();
    void eventTime();
    void journalBound();

    void ladderMove_data();
    void ladderMove();
    void ladderTrailInherits_data();
    void ladderTrailInherits();
    void ladderMovesKeptApart_data();
    void ladderMovesKeptApart();

    void liveStateSource();
    void goals();
    void titanCloses();

    void bookmakerBound();
    void eventAndNameBounds();
    void smallFrameBounds();
};

// The callback looks into the store while an item is being applied, which fixes the order: count
// and notify first, store afterwards. heldBefore is overwritten by each call, so it has to be
// checked before the next item is sent.
void TestApplyDelta::everyItemCountsBeforeItApplies()
{
    MarketStore s;
    int calls = 0;
    bool heldBefore = true;
    s.onChanged = [&] {
        ++calls;
        heldBefore = s.quotes.contains(M + "|ah|A");
    };
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}), true);
    QCOMPARE(calls, 1);
    QVERIFY(!heldBefore); // the callback runs before the item is stored
    QCOMPARE(s.dataRevision, 1);
    // A removal of something absent still counts.
    s.applyDelta(quote("ou", 2.5, {}), true);
    // An item with no price list at all is taken like one with an empty list. It finds nothing to
    // remove, yet it raises the revision to 3 and leaves the one stored quote alone.
    s.applyDelta(item(R"({"m":"x","mk":"stat"})"), true);
    QCOMPARE(calls, 3);
    QCOMPARE(s.dataRevision, 3);
    QCOMPARE(s.quotes.size(), 1);
}

// The rows fix which source owns the kick-off. "main" wins over "jc" and "titan" in either order;
// between those two the later one wins. The fallback flag says that the entry came from one of
// these two, and the lottery flag follows the presence of "jc" alone.
void TestApplyDelta::metaSources_data()
{
    // Each step: source, present, kick-off; then the expected entry.
    QTest::addColumn<QStringList>("steps"); // "src:+kick" adds, "src:-" removes
    QTest::addColumn<qint64>("kickoff");    // -1: no entry
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("lottery");
    QTest::newRow("primary") << QStringList{"main:+100"} << qint64(100) << false << false;
    QTest::newRow("jc keeps primary") << QStringList{"main:+100", "jc:+200"} << qint64(100) << false << true;
    QTest::newRow("primary replaces jc") << QStringList{"jc:+200", "main:+100"} << qint64(100) << false << true;
    QTest::newRow("later fallback wins") << QStringList{"jc:+200", "titan:+300"} << qint64(300) << true << true;
    QTest::newRow("titan keeps primary") << QStringList{"main:+100", "titan:+300"} << qint64(100) << false << false;
    // Removing "titan" takes the entry away only while it is still titan's. Here jc overwrote 300
    // with 200 before titan left, so 200 stays.
    QTest::newRow("titan gone, jc keeps entry")
        << QStringList{"titan:+300", "jc:+200", "titan:-"} << qint64(200) << true << true;
    // The reverse case is not symmetric: titan's 300 is the current entry, yet the removal of jc
    // deletes it, together with both flags.
    QTest::newRow("jc gone removes titan entry")
        << QStringList{"jc:+200", "titan:+300", "jc:-"} << qint64(-1) << false << false;
    QTest::newRow("jc gone keeps primary") << QStringList{"main:+100", "jc:+200", "jc:-"} << qint64(100) << false
                                           << false;
    QTest::newRow("titan gone alone") << QStringList{"titan:+300", "titan:-"} << qint64(-1) << false << false;
    // Removal by the primary deletes the entry even though jc supplied it. The lottery flag stays,
    // since jc itself was not removed.
    QTest::newRow("primary removal") << QStringList{"jc:+200", "main:-"} << qint64(-1) << false << true;
    QTest::newRow("kick-off rounds half away") << QStringList{"main:+100.5"} << qint64(101) << false << false;
}

// Plays the steps in order on one store. "main:+100.5" splits into source "main" and rest
// "+100.5"; the sign chooses between a price list of {1} and an empty one, and the number after it
// travels in the quote's line. For "jc:-" nothing follows the sign, so the line is 0.
void TestApplyDelta::metaSources()
{
    QFETCH(QStringList, steps);
    QFETCH(qint64, kickoff);
    QFETCH(bool, fallback);
    QFETCH(bool, lottery);
    MarketStore s;
    for (const QString& step : steps) {
        const QString src = step.section(':', 0, 0);
        const QString rest = step.section(':', 1);
        Quote q = quote("meta", rest.mid(1).toDouble(), rest.startsWith('+') ? QList<double>{1} : QList<double>{},
                        src);
        q.text = "L-" + src;
        s.applyDelta(q, true);
    }
    // A negative expected kick-off stands for no entry, so the value is compared only when an
    // entry should exist. Otherwise value() would hand back a default entry and hide the
    // difference.
    QCOMPARE(s.meta.contains(M), kickoff >= 0);
    if (kickoff >= 0)
        QCOMPARE(s.meta.value(M).kickoff, kickoff);
    QCOMPARE(s.metaFallback.contains(M), fallback);
    QCOMPARE(s.lotteryMatches.contains(M), lottery);
    // Every fallback match has an entry.
    for (const QString& m : std::as_const(s.metaFallback))
        QVERIFY(s.meta.contains(m));
}

// Event lines read side|kind|minute|extra|text. Of the five lines, the empty one and "0|3|12" have
// too few fields and are dropped. The other three come out ordered by minute, then by added time:
// 12+0, 12+2, 30. Bars after the fourth belong to the text, so "A|B" and "D|" survive whole.
void TestApplyDelta::events()
{
    MarketStore s;
    Quote q = quote("ev", 0, {1}, "");
    q.text = "1|2|30|0|A|B\n0|1|12|0|C\n\n0|3|12\n0|x|12|2|D|";
    s.applyDelta(q, true);
    const QList<MatchEvent> ev = s.events.value(M);
    QCOMPARE(ev.size(), 3);
    QCOMPARE(ev.at(0).minute, 12);
    QCOMPARE(ev.at(0).kind, 1);
    QCOMPARE(ev.at(0).text, QStringLiteral("C"));
    QCOMPARE(ev.at(1).extra, 2); // same minute, more added time, after
    QCOMPARE(ev.at(1).kind, 0);  // "x" is not a number
    QCOMPARE(ev.at(1).text, QStringLiteral("D|"));
    QCOMPARE(ev.at(2).minute, 30);
    QCOMPARE(ev.at(2).side, 1);
    QCOMPARE(ev.at(2).text, QStringLiteral("A|B"));

    // The price list, not the text, decides between storing and removing. Text without one usable
    // line still replaces the old list, while an empty price list drops the key.
    q.text = "only junk";
    s.applyDelta(q, true);
    QVERIFY(s.events.contains(M)); // an empty list is stored as such
    QVERIFY(s.events.value(M).isEmpty());
    q.prices.clear();
    s.applyDelta(q, true);
    QVERIFY(!s.events.contains(M));
}

void TestApplyDelta::valueKinds_data()
{
    QTest::addColumn<QString>("market");
    QTest::newRow("tech") << "tech";
    QTest::newRow("stat") << "stat";
    QTest::newRow("open") << "open";
}

// Checks three tables with one body. "tech" and "stat" are kept per match and ignore the book;
// "open" is kept per match and book. None of them may leak into the ordinary quotes.
void TestApplyDelta::valueKinds()
{
    QFETCH(QString, market);
    MarketStore s;
    const QList<double> values{1, 2, 3};
    s.applyDelta(quote(market, 0, values, "B"), true);
    // The reference must reach the store's own table: a copy taken here would still hold the key
    // after the removal below.
    const auto& table = market == "tech" ? s.techs : market == "stat" ? s.stats : s.openings;
    const QString key = market == "open" ? M + "|B" : M;
    QCOMPARE(table.value(key), values);
    QVERIFY(s.quotes.isEmpty());
    s.applyDelta(quote(market, 0, {}, "B"), true);
    QVERIFY(!table.contains(key));
}

// Suspensions are kept per match as a map from book to scope. The entry under "all" covers books
// that have none of their own, which is why Y changes from open to suspended and back while X
// keeps its own entry. When the last entry goes, the match's map must go too, or the table would
// fill with empty maps.
void TestApplyDelta::suspensions()
{
    MarketStore s;
    Quote q = quote("susp", 0, {1}, "X");
    q.text = "book";
    s.applyDelta(q, true);
    QVERIFY(s.isSuspended(M, "X"));
    QVERIFY(!s.isSuspended(M, "Y"));
    QVERIFY(!s.isSuspended(M, "x")); // case-sensitive

    Quote whole = quote("susp", 0, {1}, "all");
    whole.text = "Book"; // anything but "book" suspends the whole match
    s.applyDelta(whole, true);
    QCOMPARE(s.suspensions.value(M).value("all"), QStringLiteral("match"));
    QVERIFY(s.isSuspended(M, "Y"));

    whole.prices.clear();
    s.applyDelta(whole, true);
    QVERIFY(!s.isSuspended(M, "Y"));
    q.prices.clear();
    s.applyDelta(q, true);
    QVERIFY(!s.suspensions.contains(M));
    s.applyDelta(q, true); // removing again is harmless
    QVERIFY(s.suspensions.isEmpty());
}

// Serials are given out in the order quotes are first stored, across both tables and whether or
// not the journal is on. The derived fields are reset on creation, so whatever the item carries in
// moves, changedAt and serial is overwritten.
void TestApplyDelta::newQuote()
{
    MarketStore s;
    Quote q = quote("ah", -0.5, {1.9, 1.95});
    q.moves = {5, 5}; // junk in derived fields must not survive
    q.changedAt = 77;
    q.serial = 99;
    s.applyDelta(q, false);
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}, "B"), true);
    s.applyDelta(quote("ah_all", -0.75, {2.1, 1.75}), true);

    const Quote a = s.quotes.value(M + "|ah|A");
    QCOMPARE(a.serial, 1);
    QCOMPARE(a.moves, (QList<int>{0, 0}));
    QCOMPARE(a.changedAt, 0);
    QCOMPARE(a.history.size(), 1);
    QCOMPARE(a.history.first().prices, (QList<double>{1.9, 1.95}));
    QCOMPARE(s.quotes.value(M + "|ah|B").serial, 2);
    QCOMPARE(s.allQuotes.value(M + "|ah_all|A|-0.75").serial, 3);
    // quoteSerial holds the next number to hand out, not the last one used: three quotes are
    // stored, so it stands at 4.
    QCOMPARE(s.quoteSerial, 4);
    QVERIFY(s.journal.isEmpty());

    // An update keeps the serial; a removal and re-creation gives a new one.
    s.applyDelta(quote("ah", -0.5, {1.8, 2.05}), true);
    QCOMPARE(s.quotes.value(M + "|ah|A").serial, 1);
    // The line is 0 here while the stored quote has -0.5. The removal still finds it, because the
    // key of a main quote does not contain the line.
    s.applyDelta(quote("ah", 0, {}), true);
    QVERIFY(!s.quotes.contains(M + "|ah|A"));
    s.applyDelta(quote("ah", -0.5, {1.8, 2.05}), true);
    QCOMPARE(s.quotes.value(M + "|ah|A").serial, 4);
    QCOMPARE(s.quotes.value(M + "|ah|A").history.size(), 1);
}

// A price change at an unchanged line gives one "water" row per changed price. Here 1.9 stays and
// 1.95 falls to 1.91, so there is a single row with index 1, the position of that price, and the
// directions become {0, -1}. The row, the quote's changedAt and its new history point belong to
// the same update.
void TestApplyDelta::priceMoveIsWater()
{
    MarketStore s;
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}), true);
    const qint64 before = nowMs();
    s.applyDelta(quote("ah", -0.5, {1.9, 1.91}), true);
    QCOMPARE(s.journal.size(), 1);
    const EventRow r = s.journal.first();
    QCOMPARE(r.kind, QStringLiteral("water"));
    QCOMPARE(r.seq, 1);
    QCOMPARE(r.index, 1);
    QCOMPARE(r.oldValue, 1.95);
    QCOMPARE(r.newValue, 1.91);
    QCOMPARE(r.line, -0.5);
    QCOMPARE(r.market, QStringLiteral("ah"));
    QCOMPARE(r.prices, (QList<double>{1.9, 1.91}));
    QVERIFY(r.time >= before);
    const Quote q = s.quotes.value(M + "|ah|A");
    QCOMPARE(q.moves, (QList<int>{0, -1}));
    QCOMPARE(q.lineMove, 0);
    QCOMPARE(q.history.size(), 2);
    QCOMPARE(q.changedAt, r.time);

    // Both prices up; a third price that the old quote lacked has no direction.
    s.applyDelta(quote("ah", -0.5, {2.0, 2.0, 3.0}), true);
    // From {1.9, 1.91} to {2.0, 2.0, 3.0} two prices can be compared, so two rows with serials 2
    // and 3 join the first. The added 3.0 has no earlier value and gives neither a row nor a
    // direction.
    QCOMPARE(s.journal.size(), 3);
    QCOMPARE(s.journal.last().seq, 3);
    QCOMPARE(s.quotes.value(M + "|ah|A").moves, (QList<int>{1, 1, 0}));
}

void TestApplyDelta::lineMoveIsLineRow()
{
    MarketStore s;
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}), true);
    s.applyDelta(quote("ah", -0.75, {2.0, 1.95}), true);
    QCOMPARE(s.journal.size(), 1);
    const EventRow r = s.journal.first();
    QCOMPARE(r.kind, QStringLiteral("line"));
    QCOMPARE(r.index, 0);
    QCOMPARE(r.oldValue, -0.5);
    QCOMPARE(r.newValue, -0.75);
    QCOMPARE(r.line, -0.75);
    const Quote q = s.quotes.value(M + "|ah|A");
    QCOMPARE(q.moves, (QList<int>{1, 0})); // prices still marked
    QCOMPARE(q.lineMove, 1);               // a deeper handicap is one step up in size
    QCOMPARE(q.changedAt, r.time);

    s.applyDelta(quote("ou", 2.5, {1.9, 1.95}), true);
    s.applyDelta(quote("ou", 2.25, {1.9, 1.95}), true);
    QCOMPARE(s.quotes.value(M + "|ou|A").lineMove, -1);
    QCOMPARE(s.quotes.value(M + "|ou|A").moves, (QList<int>{0, 0}));
    // A sign flip of a handicap is a line change without a step.
    s.applyDelta(quote("ah", 0.75, {2.0, 1.95}), true);
    QCOMPARE(s.journal.last().kind, QStringLiteral("line"));
    QCOMPARE(s.quotes.value(M + "|ah|A").lineMove, 0);
}

// An update that changes neither line nor a common price must not wipe the arrows of the last real
// change, nor move changedAt. Starting from directions {-1, 0} and a line direction of 1, the
// repeated item adds no row but does add a history point and takes over the new text.
void TestApplyDelta::unchangedUpdateKeepsDirections()
{
    MarketStore s;
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}), true);
    s.applyDelta(quote("ah", -0.75, {1.85, 1.95}), true);
    const Quote moved = s.quotes.value(M + "|ah|A");
    Quote again = quote("ah", -0.75, {1.85, 1.95});
    again.text = "new text";
    s.applyDelta(again, true);
    const Quote q = s.quotes.value(M + "|ah|A");
    QCOMPARE(s.journal.size(), 1);
    QCOMPARE(q.moves, moved.moves);
    QCOMPARE(q.lineMove, 1);
    QCOMPARE(q.changedAt, moved.changedAt);
    QCOMPARE(q.history.size(), 3); // an unchanged state is still a point
    QCOMPARE(q.text, QStringLiteral("new text"));
    // A price added without any common price changing: directions are kept,
    // one per price.
    s.applyDelta(quote("ah", -0.75, {1.85, 1.95, 4.0}), true);
    QCOMPARE(s.quotes.value(M + "|ah|A").moves, (QList<int>{moved.moves.at(0), moved.moves.at(1), 0}));
    QCOMPARE(s.quotes.value(M + "|ah|A").changedAt, moved.changedAt);
    // With fewer prices the directions are cut to the same length, so moves and prices can always
    // be walked with one index.
    s.applyDelta(quote("ah", -0.75, {1.85}), true);
    QCOMPARE(s.quotes.value(M + "|ah|A").moves, (QList<int>{moved.moves.at(0)}));
    s.applyDelta(quote("ah", -0.75, {1.85, 1.95}), true);
    // A price change after a line change resets the line direction.
    s.applyDelta(quote("ah", -0.75, {1.8, 1.95}), true);
    // The line direction had stayed at 1 through the repeats above. The step from 1.85 to 1.8 at
    // the same line is a new change, so both kinds of direction are worked out afresh.
    QCOMPARE(s.quotes.value(M + "|ah|A").lineMove, 0);
    QCOMPARE(s.quotes.value(M + "|ah|A").moves, (QList<int>{-1, 0}));
}

// The line is part of a ladder quote's key, so another line is another quote and never an update.
// The first update changes two prices and gives two rows, the first quote at 0 gives none, and
// 2.05 to 2.0 gives the third. If -0.0 were written into the key with its sign, there would be
// three quotes instead of two.
void TestApplyDelta::ladderQuoteNeverLineRow()
{
    MarketStore s;
    s.applyDelta(quote("ah_all", -0.75, {1.9, 1.95}), true);
    s.applyDelta(quote("ah_all", -0.75, {1.8, 2.05}), true);
    // "-0" and "0" share a key, so even that is not a line change of a ladder.
    s.applyDelta(quote("ah_all", 0.0, {1.8, 2.05}), true);
    s.applyDelta(quote("ah_all", -0.0, {1.8, 2.0}), true);
    QCOMPARE(s.allQuotes.size(), 2);
    QVERIFY(s.allQuotes.contains(M + "|ah_all|A|0.0"));
    QVERIFY(s.quotes.isEmpty());
    QStringList kinds;
    for (const EventRow& r : s.journal)
        kinds << r.kind;
    QCOMPARE(kinds, (QStringList{"water", "water", "water"}));
    QCOMPARE(s.journal.first().market, QStringLiteral("ah_all"));
}

// With journaling off an update replaces line and prices but records no change: no row, no
// direction, no changedAt and no history point. The one point left comes from the creation, which
// is why it still shows -0.5 while the quote stands at -0.75.
void TestApplyDelta::journalOffKeepsHistory()
{
    MarketStore s;
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}), false);
    s.applyDelta(quote("ah", -0.75, {1.8, 2.05}), false);
    const Quote q = s.quotes.value(M + "|ah|A");
    QCOMPARE(q.line, -0.75);
    QCOMPARE(q.history.size(), 1);
    QCOMPARE(q.history.first().line, -0.5);
    QCOMPARE(q.moves, (QList<int>{0, 0}));
    QCOMPARE(q.lineMove, 0);
    QCOMPARE(q.changedAt, 0);
    QVERIFY(s.journal.isEmpty());
    QCOMPARE(s.journalSerial, 0);
}

// Two limits apply to a history: at most 80 points, and an age limit that never leaves fewer than
// two. A hundred distinct prices show that the oldest go first: points 20 to 99 remain.
void TestApplyDelta::historyBounds()
{
    MarketStore s;
    for (int i = 0; i < 100; ++i)
        s.applyDelta(quote("ah", -0.5, {1.5 + i * 0.01, 1.95}), true);
    const Quote q = s.quotes.value(M + "|ah|A");
    QCOMPARE(q.history.size(), 80);
    QCOMPARE(q.history.last().prices.first(), 1.5 + 99 * 0.01);
    QCOMPARE(q.history.first().prices.first(), 1.5 + 20 * 0.01);

    // A quote last touched hours ago: age drops old points, but never below two.
    const qint64 now = nowMs();
    // The quote is put into the table by hand because its points must be hours old. Sent through
    // applyDelta, such times would be too far from the clock and would be replaced by it.
    Quote old = quote("ou", 2.5, {1.9, 1.95});
    old.serial = 1;
    for (int h = 5; h >= 1; --h)
        old.history << PricePoint{{1.9, 1.95}, 2.5, now - h * 3600000};
    s.quotes.insert(M + "|ou|A", old);
    // The new point makes six. The five older ones all lie beyond the age limit, but the youngest
    // of them, one hour old, is kept so that the change still has a start.
    s.applyDelta(quote("ou", 2.5, {1.9, 1.9}), true);
    QList<PricePoint> hist = s.quotes.value(M + "|ou|A").history;
    QCOMPARE(hist.size(), 2);
    QCOMPARE(hist.first().time, now - 3600000);
    // Points within 45 minutes all stay.
    hist = {PricePoint{{1.9, 1.9}, 2.5, now - 3600000}, PricePoint{{1.9, 1.9}, 2.5, now - 2000000},
            PricePoint{{1.9, 1.9}, 2.5, now - 1000000}};
    // 45 minutes are 2 700 000 ms. The point 3 600 000 ms back is dropped, those 2 000 000 and 1
    // 000 000 ms back stay, and the new one makes three.
    s.quotes[M + "|ou|A"].history = hist;
    s.applyDelta(quote("ou", 2.5, {1.9, 1.85}), true);
    hist = s.quotes.value(M + "|ou|A").history;
    QCOMPARE(hist.size(), 3);
    QCOMPARE(hist.first().time, now - 2000000);
}

void TestApplyDelta::eventTime_data()
{
    QTest::addColumn<qint64>("offset"); // "t" relative to the clock; 0 means absent
    QTest::addColumn<bool>("serverTime");
    // The 300 000 ms bound, tested with a second's margin for the test's own run time.
    QTest::newRow("299s behind") << qint64(-299000) << true;
    QTest::newRow("299s ahead") << qint64(299000) << true;
    QTest::newRow("301s behind") << qint64(-301000) << false;
    QTest::newRow("301s ahead") << qint64(301000) << false;
    QTest::newRow("absent") << qint64(0) << false;
}

// An item's own time is used when it is close enough to the local clock; otherwise the clock
// itself is used. The second case can't be checked for one exact value, so the stamp must lie
// between two clock readings taken around the call.
void TestApplyDelta::eventTime()
{
    QFETCH(qint64, offset);
    QFETCH(bool, serverTime);
    MarketStore s;
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}), true);
    const qint64 before = nowMs();
    Quote q = quote("ah", -0.5, {1.9, 1.9});
    // An offset of 0 leaves the time field at 0, which counts as absent. It does not mean a time
    // equal to the clock.
    q.time = offset ? before + offset : 0;
    QCOMPARE(q.eventTime() == q.time, serverTime);
    s.applyDelta(q, true);
    const qint64 after = nowMs();
    const qint64 stamp = s.journal.first().time;
    if (serverTime) {
        QCOMPARE(stamp, q.time);
    } else {
        QVERIFY(stamp >= before && stamp <= after);
    }
    // The journal row and the history point must carry the same stamp, or a row could not be
    // matched to its point on the chart.
    QCOMPARE(s.quotes.value(M + "|ah|A").history.last().time, stamp);

    Quote negative = q;
    negative.time = -5;
    QVERIFY(negative.eventTime() >= before);
}

// The journal grows to 4000 rows and is cut to the newest 3000 by the next append, so most appends
// cost no trimming. The cut at 4001 drops 1001 rows and leaves 1002 to 4001.
void TestApplyDelta::journalBound()
{
    MarketStore s;
    for (int i = 0; i < 4000; ++i) {
        EventRow r;
        s.appendEvent(r);
    }
    QCOMPARE(s.journal.size(), 4000);
    EventRow r;
    s.appendEvent(r);
    // appendEvent writes the serial back into the caller's row, so the caller can read it after
    // the call.
    QCOMPARE(r.seq, 4001);
    QCOMPARE(s.journal.size(), 3000);
    QCOMPARE(s.journal.first().seq, 1002);
    QCOMPARE(s.journal.last().seq, 4001);
    for (qsizetype i = 1; i < s.journal.size(); ++i)
        QCOMPARE(s.journal.at(i).seq, s.journal.at(i - 1).seq + 1);

    // Many wraps later the rows are still the newest, in order, each its own.
    for (int i = 0; i < 20000; ++i) {
        EventRow w;
        w.index = i;
        s.appendEvent(w);
    }
    // Trims at serials 4001, 5002, ..., 23020 leave 20021 to 24001.
    QCOMPARE(s.journal.size(), 3981);
    // After a cut to 3000 it takes 1001 appends to reach the next one. The last cut, at 23020,
    // keeps 20021 to 23020, and 981 later rows bring the size to 3981. The loop's row 0 got serial
    // 4002, so index is the serial less 4002, which shows that contents and serials stayed
    // together.
    qint64 expected = 20021;
    for (const EventRow& w : s.journal) {
        QCOMPARE(w.seq, expected);
        QCOMPARE(w.index, int(expected - 4002));
        ++expected;
    }
}

// A ladder move is recognised when one line of a book's ladder goes and one comes in the same
// batch. It is not reported if either is the main line, if the pairing is ambiguous, if the size
// of the line stays the same, or if the new line has three prices. The rows with the main item
// last expect the same results as those with it first, so the order inside a batch must not
// matter.
void TestApplyDelta::ladderMove_data()
{
    QTest::addColumn<double>("mainBefore");
    QTest::addColumn<double>("mainAfter");
    QTest::addColumn<QList<double>>("removed");
    QTest::addColumn<QList<double>>("added");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<int>("addedPrices");
    QTest::addColumn<bool>("mainLast"); // the main quote's item ends the batch
    // The ladder before the batch: -0.25, -0.5, -0.75.
    QTest::newRow("outer line moves") << -0.25 << -0.25 << QList<double>{-0.75} << QList<double>{-1.0} << true << 2
                                      << false;
    QTest::newRow("main moves too") << -0.25 << -0.5 << QList<double>{-0.75} << QList<double>{-1.0} << true << 2
                                    << false;
    QTest::newRow("removed was main") << -0.75 << -0.5 << QList<double>{-0.75} << QList<double>{-1.0} << false << 2
                                      << false;
    QTest::newRow("removed was main, main item last") << -0.75 << -0.5 << QList<double>{-0.75}
                                                      << QList<double>{-1.0} << false << 2 << true;
    QTest::newRow("main moves last") << -0.25 << -0.5 << QList<double>{-0.75} << QList<double>{-1.0} << true << 2
                                     << true;
    QTest::newRow("added is main") << -0.25 << -1.0 << QList<double>{-0.75} << QList<double>{-1.0} << false << 2
                                   << false;
    QTest::newRow("added is main, main item last") << -0.25 << -1.0 << QList<double>{-0.75}
                                                   << QList<double>{-1.0} << false << 2 << true;
    QTest::newRow("two gone one new") << -0.25 << -0.25 << QList<double>{-0.5, -0.75} << QList<double>{-1.0}
                                      << false << 2 << false;
    QTest::newRow("only a new line") << -0.25 << -0.25 << QList<double>{} << QList<double>{-1.0} << false << 2
                                     << false;
    QTest::newRow("sign flip has no step") << -0.25 << -0.25 << QList<double>{-0.75} << QList<double>{0.75}
                                           << false << 2 << false;
    QTest::newRow("three prices") << -0.25 << -0.25 << QList<double>{-0.75} << QList<double>{-1.0} << false << 3
                                  << false;
}

// Seeds a main quote and a ladder with the journal off, sends one mixed batch and looks for "line"
// rows among the ladder's rows. The batch goes through applyDeltas because a removal and an
// addition mean a move only when seen together.
void TestApplyDelta::ladderMove()
{
    QFETCH(double, mainBefore);
    QFETCH(double, mainAfter);
    QFETCH(QList<double>, removed);
    QFETCH(QList<double>, added);
    QFETCH(bool, moved);
    QFETCH(int, addedPrices);
    QFETCH(bool, mainLast);

    MarketStore s;
    // The first ladder price depends on the line (1.65, 1.4 and 1.15), so the trail check below
    // can tell which line's prices were inherited.
    s.applyDelta(quote("ah", mainBefore, {1.9, 1.95}), false);
    for (double l : {-0.25, -0.5, -0.75})
        s.applyDelta(quote("ah_all", l, {1.9 + l, 1.95}), false);
    // Another book's ladder in the same batch must not disturb this one.
    s.applyDelta(quote("ah_all", -0.75, {1.9, 1.95}, "B"), false);

    QList<Quote> batch;
    if (mainAfter != mainBefore && !mainLast)
        batch << quote("ah", mainAfter, {1.9, 1.95});
    for (double l : removed)
        batch << quote("ah_all", l, {});
    // This update and the one for book B add "water" rows under the same market, so the check
    // below has to filter by kind as well.
    batch << quote("ah_all", -0.25, {1.8, 2.0}); // a price move elsewhere on the ladder
    for (double l : added)
        batch << quote("ah_all", l, addedPrices == 2 ? QList<double>{2.2, 1.65} : QList<double>{2.2, 1.65, 3.0});
    batch << quote("ah_all", -0.75, {1.8, 2.0}, "B");
    if (mainAfter != mainBefore && mainLast)
        batch << quote("ah", mainAfter, {1.9, 1.95});
    s.applyDeltas(batch, true);

    QList<EventRow> rows;
    for (const EventRow& r : s.journal) {
        if (r.market == "ah_all" && r.kind == "line")
            rows << r;
    }
    QCOMPARE(rows.size(), moved ? 1 : 0);
    if (!moved)
        return;
    const EventRow r = rows.first();
    QCOMPARE(r.book, QStringLiteral("A"));
    QCOMPARE(r.oldValue, removed.first());
    QCOMPARE(r.newValue, added.first());
    QCOMPARE(r.line, added.first());
    QCOMPARE(r.prices, (QList<double>{2.2, 1.65}));
    const Quote now = s.allQuotes.value(M + "|ah_all|A|-1.0");
    // The new line's trail starts with the last state of the line it replaced, -0.75 at 1.15, and
    // ends with its own state. That joins two separately keyed quotes into one course.
    QCOMPARE(now.lineTrail.size(), 2);
    QCOMPARE(now.lineTrail.first().line, -0.75);
    QCOMPARE(now.lineTrail.first().prices, (QList<double>{1.9 - 0.75, 1.95}));
    QCOMPARE(now.lineTrail.last().line, -1.0);
    QCOMPARE(now.lineTrail.last().prices, now.prices);
    QCOMPARE(now.lineTrail.last().time, r.time);
    // The journal is in serial order with the ladder row last.
    QCOMPARE(s.journal.last().seq, r.seq);
    QCOMPARE(s.quotes.value(M + "|ah|A").line, mainAfter);
}

void TestApplyDelta::ladderMovesKeptApart_data()
{
    // Names of one to nine units; each ladder's twin differs in the last one.
    QTest::addColumn<QString>("match");
    QTest::addColumn<QString>("book");
    QTest::newRow("one unit") << "m" << "B";
    QTest::newRow("four units") << "Alde" << "Bk01";
    QTest::newRow("six units") << "Alder1" << "Bet365";
    QTest::newRow("nine units") << "Alder v R" << "Bookmaker";
}

// Two ladders whose names differ in the last character move in one batch,
// each item carrying its own copy of the names: every item must find its
// own ladder's group by the text, and only that one.
void TestApplyDelta::ladderMovesKeptApart()
{
    QFETCH(QString, match);
    QFETCH(QString, book);
    QString twin = match;
    // Raising the last character by one gives a name of equal length that differs only at its end,
    // for example "m" and "n". A comparison that stops early or looks at the length alone would
    // mix the two ladders.
    twin[twin.size() - 1] = QChar(twin.back().unicode() + 1);
    // This constructor copies the characters, whereas a plain QString copy would share them. Items
    // of one ladder therefore agree in text but not in memory, as they do when each is parsed
    // separately.
    auto fresh = [](const QString& text) { return QString(text.constData(), text.size()); };
    auto at = [&](const QString& m, const QString& market, double line, const QList<double>& prices) {
        return quote(market, line, prices, fresh(book), fresh(m));
    };

    MarketStore s;
    for (const QString& m : {match, twin}) {
        s.applyDelta(at(m, "ah", -0.25, {1.9, 1.95}), false);
        for (double l : {-0.25, -0.5, -0.75})
            s.applyDelta(at(m, "ah_all", l, {1.9 + l, 1.95}), false);
    }
    // The removals come as match, twin and the additions as twin, match. Pairing by position in
    // the batch would join the wrong lines; only pairing by names gives both moves.
    s.applyDeltas({at(match, "ah_all", -0.75, {}), at(twin, "ah_all", -0.75, {}), at(twin, "ah_all", -1.0, {2.2, 1.65}),
                   at(match, "ah_all", -1.0, {2.1, 1.75})},
                  true);

    QStringList moved;
    for (const EventRow& r : rowsOf(s, "ah_all")) {
        QCOMPARE(r.kind, QStringLiteral("line"));
        QCOMPARE(r.book, book);
        QCOMPARE(r.oldValue, -0.75);
        QCOMPARE(r.newValue, -1.0);
        moved << r.match;
    }
    QCOMPARE(moved, (QStringList{match, twin})); // in the order the ladders first came
    QCOMPARE(s.allQuotes.value(match + "|ah_all|" + book + "|-1.0").lineTrail.size(), 2);
    QCOMPARE(s.allQuotes.value(twin + "|ah_all|" + book + "|-1.0").lineTrail.size(), 2);
}

// In the first row the 60 recent points and the new state make 61. In the second, 79 of the 100
// recent points are inherited, so the first one kept has index 100 - 79 = 21, and the new state
// brings the trail to 80.
void TestApplyDelta::ladderTrailInherits_data()
{
    QTest::addColumn<int>("stale");  // points older than 45 minutes before the move
    QTest::addColumn<int>("recent"); // points within them
    QTest::addColumn<int>("future"); // points after the move
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("firstRecent"); // index of the first inherited recent point
    QTest::newRow("age and future dropped") << 2 << 60 << 1 << 61 << 0;
    QTest::newRow("at most 79 inherited") << 0 << 100 << 0 << 80 << 21;
}

void TestApplyDelta::ladderTrailInherits()
{
    QFETCH(int, stale);
    QFETCH(int, recent);
    QFETCH(int, future);
    QFETCH(int, size);
    QFETCH(int, firstRecent);
    MarketStore s;
    // The main line stays at 2.5, away from both 3.0 and 3.25. If either were the main line, the
    // batch would not count as a move and no trail would pass over.
    s.applyDelta(quote("ou", 2.5, {1.9, 1.95}), false);
    s.applyDelta(quote("ou_all", 3.0, {2.1, 1.75}), false);
    const qint64 now = nowMs();
    // This reference points into the table, so it may be used only until the batch below adds and
    // removes quotes there. Adding i to the times makes every stale and recent point distinct, so
    // the checks can tell exactly which ones were inherited.
    Quote& old = s.allQuotes[M + "|ou_all|A|3.0"];
    for (int i = 0; i < stale; ++i)
        old.lineTrail << PricePoint{{2.0, 1.8}, 2.75, now - 3 * 3600000 + i};
    for (int i = 0; i < recent; ++i)
        old.lineTrail << PricePoint{{2.0, 1.8}, 2.75, now - 1000000 + i};
    for (int i = 0; i < future; ++i)
        old.lineTrail << PricePoint{{2.0, 1.8}, 2.75, now + 3600000};

    s.applyDeltas({quote("ou_all", 3.0, {}), quote("ou_all", 3.25, {2.3, 1.6})}, true);
    const QList<PricePoint> trail = s.allQuotes.value(M + "|ou_all|A|3.25").lineTrail;
    QCOMPARE(trail.size(), size);
    QCOMPARE(trail.first().time, now - 1000000 + firstRecent);
    QCOMPARE(trail.at(trail.size() - 2).time, now - 1000000 + recent - 1);
    QCOMPARE(trail.last().line, 3.25);
    QCOMPARE(rowsOf(s, "ou_all").size(), 1);
    QCOMPARE(rowsOf(s, "ou_all").first().kind, QStringLiteral("line"));
}

// Several sources can report one match; the live state shows the one with the newest stamp, except
// that "titan" is preferred whenever it is present. Sources are held in order of arrival, so index
// 0 is x and index 2 is titan.
void TestApplyDelta::liveStateSource()
{
    MarketStore s;
    s.applyDelta(quote("score", 10, {0, 0, 1}, "x"), true);
    // Two calls in a row can fall in the same millisecond. Moving x back by a second makes y
    // clearly newer.
    s.scoreSources[M][0].stamp -= 1000; // x is older than what follows
    s.applyDelta(quote("score", 12, {1, 0, 1}, "y"), true);
    QCOMPARE(s.liveStates.value(M).minute, 12.0);
    QCOMPARE(s.liveStateSource(M)->source, QStringLiteral("y"));

    // "titan" wins whatever the stamps.
    s.applyDelta(quote("score", 11, {0, 0, 1}, "titan"), true);
    s.scoreSources[M][2].stamp -= 100000;
    // y is now about 100 seconds newer than titan and has been updated in place, so the list still
    // holds three sources. Titan's minute 11 must stay on show.
    s.applyDelta(quote("score", 13, {1, 0, 1}, "y"), true);
    QCOMPARE(s.liveStates.value(M).minute, 11.0);
    QCOMPARE(s.scoreSources.value(M).size(), 3);

    // Sources go one by one; the live state goes with the last one.
    s.applyDelta(quote("score", 0, {}, "titan"), true);
    QCOMPARE(s.liveStates.value(M).minute, 13.0);
    s.applyDelta(quote("score", 0, {}, "y"), true);
    s.applyDelta(quote("score", 0, {}, "x"), true);
    QVERIFY(!s.liveStates.contains(M));
    QVERIFY(!s.scoreSources.contains(M));
    // A removal for an unknown match must not create an empty entry while looking for the source.
    s.applyDelta(quote("score", 0, {}, "x", "other"), true);
    QVERIFY(s.scoreSources.isEmpty());
}

// A goal is raised when a score passes the highest one seen for that side, not when it merely
// rises. After 1:1 a correction to 0:0 and the return to 1:1 are silent, and 2:1 is the next goal.
// When both sides rise at once, as from 2:1 to 3:2, there is one event, for the home side.
void TestApplyDelta::goals()
{
    MarketStore s;
    s.meta.insert(M, MatchMeta{0, "英超"});
    QList<GoalEvent> goals;
    s.onGoal = [&goals](const GoalEvent& g) { goals << g; };
    const struct
    {
        double home, away;
        int expectSide; // -1: no goal event
    } steps[] = {
        {1, 0, -1}, // the first live state never raises a goal
        {1, 1, 1}, {0, 0, -1}, {1, 1, -1}, {2, 1, 0}, {3, 2, 0}, {3, 3, 1},
    };
    for (const auto& st : steps) {
        const qsizetype before = goals.size();
        s.applyDelta(quote("score", 30.5, {st.home, st.away, 1}, "x"), true);
        QCOMPARE(goals.size(), before + (st.expectSide >= 0 ? 1 : 0));
        if (st.expectSide >= 0)
            QCOMPARE(goals.last().side, st.expectSide);
    }
    // The second event is the one at 2:1. Its title comes from the meta entry put in above, its
    // team names from the match key, and minute 30.5 is rounded to 31.
    const GoalEvent g = goals.at(1);
    QCOMPARE(g.match, M);
    QCOMPARE(g.title, QStringLiteral("英超"));
    QCOMPARE(g.home, QStringLiteral("Alder"));
    QCOMPARE(g.away, QStringLiteral("Rovers"));
    QCOMPARE(g.homeGoals, 2);
    QCOMPARE(g.awayGoals, 1);
    QCOMPARE(g.minute, 31);
    QCOMPARE(s.goalCounts.value(M), (QList<int>{3, 3}));

    // Once the live state is gone the high mark stays, but the next first
    // state is not a goal.
    s.applyDelta(quote("score", 0, {}, "x"), true);
    s.applyDelta(quote("score", 60, {4, 3, 3}, "x"), true);
    QCOMPARE(goals.size(), 4);
    // The silent 4:3 has still raised the home mark to 4. Had it not, both sides would now be
    // above their marks and the event would name the home side.
    s.applyDelta(quote("score", 61, {4, 4, 3}, "x"), true);
    QCOMPARE(goals.size(), 5);
    QCOMPARE(goals.last().side, 1);
}

// A third value of -1 from "titan" ends the match: live state and sources go and the match is
// remembered as closed. The same value from x is just another score. After closing, score items
// are ignored whoever sends them, so the 2:0 brings back no state and raises no goal.
void TestApplyDelta::titanCloses()
{
    MarketStore s;
    int goalsSeen = 0;
    s.onGoal = [&goalsSeen](const GoalEvent&) { ++goalsSeen; };
    s.applyDelta(quote("score", 80, {1, 0, 3}, "x"), true);
    s.applyDelta(quote("score", 90, {1, 0, -1}, "x"), true); // only "titan" closes
    QVERIFY(s.liveStates.contains(M));
    s.applyDelta(quote("score", 90, {1, 0, -1}, "titan"), true);
    QVERIFY(!s.liveStates.contains(M));
    QVERIFY(!s.scoreSources.contains(M));
    QVERIFY(s.closedMatches.contains(M));
    s.applyDelta(quote("score", 91, {2, 0, 3}, "x"), true);
    s.applyDelta(quote("score", 91, {2, 0, 3}, "titan"), true);
    QVERIFY(!s.liveStates.contains(M));
    QCOMPARE(goalsSeen, 0);
    QCOMPARE(s.dataRevision, 5); // ignored items still count
}

// Quotes of more bookmakers than any feed has are refused, so the grid's
// columns stay bounded; the count follows removals, snapshots and clears.
void TestApplyDelta::bookmakerBound()
{
    MarketStore s;
    for (int b = 0; b < bounds::maxBooks; ++b)
        s.applyDelta(quote("ah", 0, {1.9, 1.9}, QStringLiteral("k%1").arg(b)), true);
    // This goes into the ladder table, so k0 now has one quote in each table. The limit is on
    // distinct books over both tables, not on quotes, so the total may exceed maxBooks.
    s.applyDelta(quote("ou_all", 2.5, {1.9, 1.9}, "k0"), true); // a known book, a new quote
    QCOMPARE(s.quotes.size() + s.allQuotes.size(), bounds::maxBooks + 1);
    const Quote extra = quote("ah", 0, {1.9, 1.9}, "one too many");
    s.applyDelta(extra, true);
    QVERIFY(!s.quotes.contains(MarketStore::quoteKey(extra)));
    s.applyDelta(quote("ah", 0, {2.0, 1.8}, "k1"), true); // known books still update
    // A quote without prices is enough to build the key, since the key is made from names and
    // market only.
    QCOMPARE(s.quotes.value(MarketStore::quoteKey(quote("ah", 0, {}, "k1"))).prices.first(), 2.0);

    // k0 holds two quotes: it leaves the count only with the last.
    s.applyDelta(quote("ah", 0, {}, "k0"), true);
    s.applyDelta(extra, true);
    QVERIFY(!s.quotes.contains(MarketStore::quoteKey(extra)));
    s.applyDelta(quote("ou_all", 2.5, {}, "k0"), true);
    s.applyDelta(extra, true);
    QVERIFY(s.quotes.contains(MarketStore::quoteKey(extra)));

    MarketStore snapshot;
    snapshot.applyDelta(quote("ah", 0, {1.9, 1.9}, "fresh"), false);
    // The counts must follow the adopted tables. Keeping the old ones would leave the limit filled
    // by books that no longer have quotes.
    s.adoptSnapshot(snapshot, 1);
    QCOMPARE(s.bookQuoteCounts.keys(), QStringList{"fresh"});
    s.clear();
    QVERIFY(s.bookQuoteCounts.isEmpty());
}

void TestApplyDelta::eventAndNameBounds()
{
    MarketStore s;
    // Builds n well-formed event lines with minutes from 0 to 89, so that the number of lines
    // alone decides whether the list is taken.
    const auto lines = [](int n) {
        QStringList l;
        for (int e = 0; e < n; ++e)
            l << QStringLiteral("0|1|%1|0|P%1").arg(e % 90);
        return l.join(u'\n');
    };
    Quote ev = quote("ev", 0, {1}, "");
    ev.text = lines(bounds::maxEventsPerMatch);
    s.applyDelta(ev, true);
    QCOMPARE(s.events.value(M).size(), bounds::maxEventsPerMatch);
    // One more is no real match: refused, the list stays.
    ev.text = lines(bounds::maxEventsPerMatch + 1);
    s.applyDelta(ev, true);
    QCOMPARE(s.events.value(M).size(), bounds::maxEventsPerMatch);

    // Too many events refuse the whole list, but an event text that is too long is only cut, and
    // its event is kept.
    ev.text = QStringLiteral("1|7|30|0|") + QString(500, u'名');
    s.applyDelta(ev, true);
    QCOMPARE(s.events.value(M).first().text, QString(bounds::maxEventText, u'名'));
    // A cut never splits a surrogate pair.
    ev.text = QStringLiteral("1|7|30|0|x") + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(200);
    // The leading x puts each two-unit character at an odd offset, so the limit falls between its
    // halves. The cut then gives up one more unit, which leaves maxEventText - 1.
    s.applyDelta(ev, true);
    QCOMPARE(s.events.value(M).first().text.size(), bounds::maxEventText - 1);

    Quote meta = quote("meta", 1797307200, {1}, "main");
    meta.text = QString(1000, u'联');
    s.applyDelta(meta, true);
    QCOMPARE(s.meta.value(M).league, QString(bounds::maxNameText, u'联'));
}

// Book lists, freshness and alerts are bounded too.
void TestApplyDelta::smallFrameBounds()
{
    MarketStore s;
    QJsonArray books;
    for (int b = 0; b < bounds::maxBooks + 1; ++b)
        books.append(QJsonObject{{"b", QStringLiteral("k%1").arg(b)}, {"n", QString(100, u'名')}});
    // One entry over the limit refuses the whole list; it is not shortened to fit.
    s.applyBooks(books);
    QVERIFY(s.allBooks.isEmpty());
    books.removeLast();
    books.removeLast();
    books.append(QJsonObject{{"b", QString(bounds::maxBookKey + 1, u'k')}}); // skipped
    // The list now has maxBooks entries and passes the limit. The one with a key that is too long
    // is skipped by itself, leaving maxBooks - 1, while names that are too long are cut.
    s.applyBooks(books);
    QCOMPARE(s.allBooks.size(), bounds::maxBooks - 1);
    QCOMPARE(s.bookLabels.value("k0"), QString(bounds::maxNameText, u'名'));

    QJsonObject fresh;
    for (int b = 0; b < 2 * bounds::maxBooks; ++b)
        fresh.insert(QStringLiteral("f%1").arg(b), QJsonObject{{"age", 1}});
    // Freshness is handled per book: entries are taken until the table is full and the rest are
    // left out. QJsonObject walks its keys in sorted order, so "f0" is among those taken and can
    // serve as the known book below.
    s.applyFresh(fresh);
    QCOMPARE(s.freshness.size(), bounds::maxBooks);
    s.applyFresh(QJsonObject{{"f0", QJsonObject{{"age", 7}}}, {"new", QJsonObject{{"age", 7}}}});
    QCOMPARE(s.freshness.value("f0").age, 7); // a known book still updates
    QVERIFY(!s.freshness.contains("new"));

    // Both texts are over a million characters long. The alert is kept with its fields cut, and
    // the match field has a limit of its own.
    s.applyAlerts({QJsonObject{{"k", QString(1 << 20, u'x')}, {"m", QString(1 << 20, u'm')}}});
    QCOMPARE(s.alerts.first().k.size(), bounds::maxNameText);
    QCOMPARE(s.alerts.first().m.size(), bounds::maxMatchId);
}

// This macro creates no application object, so the tests run without an event loop and reach only
// what the store does inside the call. The include after it brings in the moc output, which a
// Q_OBJECT class declared in a .cpp file needs.
QTEST_APPLESS_MAIN(TestApplyDelta)
#include "tst_applydelta.moc"
