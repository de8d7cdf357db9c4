/*
 * Feeds quotes, alerts, freshness figures and book lists into a MarketStore and checks the maps,
 * counters and callbacks that result. The tests build their stores on the stack, drive them
 * through applyDelta and its sibling calls and compare public fields, so no state passes from one
 * test to the next. Two counters run through many of the checks: dataRevision, which moves with
 * market data, and viewRevision, which moves with touchView. Where notifications are counted,
 * onChanged is installed just before the calls under test, so the seeding stays out of the count.
 */
#include "market/marketstore.h"
#include "support/storefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <memory>

using namespace lumo;

namespace {

// The helper below puts this one match id into its quotes, so the expected map keys can be spelled
// out as M plus a suffix, such as M + "|ah|A".
const QString M = QStringLiteral("03-14 Alder v Rovers");

// Builds a quote for match M. The market comes first here but second in item(), after the match.
// Book "A" is the default, so two calls that name just the market address the same store entry,
// and the second acts as an update of the first.
Quote quote(const QString& market, double line, const QList<double>& prices, const QString& book = "A")
{
    return lumo::test::item(M, market, book, line, prices);
}

// Parses one JSON value of whatever kind. The text is wrapped in an array because a document needs
// an array or object at its top, and tests also pass bare values such as 7. Text that does not
// parse gives an empty array, and at(0) then returns an undefined value.
QJsonValue json(const char* text)
{
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return d.array().at(0);
}

} // namespace

// QTest runs the private slots as tests. A slot ending in _data is not a test itself: it fills the
// table for the slot of the same name, which then runs once per row.
class TestMarketStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void fromJson_data();
    void fromJson();
    void quoteKey();
    void isSuspended();
    void openLine_data();
    void openLine();
    void touchViewOrder();

    void adoptSnapshotKeepsViewAndSerials();
    void clearKeepsWhatIsNotMarket();
    void setLinkState_data();
    void setLinkState();
    void alerts();
    void freshness();
    void books();
    void forgetDepartedMatches_data();
    void forgetDepartedMatches();
};

void TestMarketStore::defaults()
{
    const MarketStore s;
    QCOMPARE(s.statusText, QStringLiteral("未连接"));
    QCOMPARE(s.marketKey, QStringLiteral("ah"));
    QCOMPARE(s.tab, QStringLiteral("live"));
    QCOMPARE(s.oddsFormat, QStringLiteral("hk"));
    QCOMPARE(s.soundId, QStringLiteral("whistle1"));
    QCOMPARE(s.numLines, 1);
    QVERIFY(s.clearOnLoss);
    QVERIFY(!s.online && !s.stale && !s.commonOnly && !s.favouritesOnly && !s.lowSpec && !s.alertCard
            && !s.alertSound);
    // This is the next serial to hand out, so the first stored quote gets 1. A quote that was
    // merely parsed keeps serial 0.
    QCOMPARE(s.quoteSerial, 1);
    // Both row keys start at -1, which differs from the starting revision of 0. It is also the
    // bucket value adoptSnapshot leaves behind when cached rows do not fit the view.
    QCOMPARE(s.rowKeyRevision, -1);
    QCOMPARE(s.rowKeyBucket, -1);
    QCOMPARE(s.dataRevision, 0);
    QCOMPARE(s.viewRevision, 0);
    QCOMPARE(s.journalSerial, 0);
    QCOMPARE(s.lastSeq, 0u);
    QVERIFY(s.quotes.isEmpty() && s.allQuotes.isEmpty() && s.meta.isEmpty() && s.journal.isEmpty()
            && s.alerts.isEmpty() && s.rowCache.isEmpty() && s.allBooks.isEmpty() && s.searchText.isEmpty());
    QVERIFY(!s.onGoal && !s.onChanged && !s.onViewChanged);
}

// A field of the wrong type falls back to its default and the quote is still accepted; the rows
// that are refused hold a value that is not an object. Columns left at "", 0 or an empty list are
// those defaults.
void TestMarketStore::fromJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("match");
    QTest::addColumn<double>("line");
    QTest::addColumn<QList<double>>("prices");
    QTest::addColumn<QString>("info");
    QTest::addColumn<qint64>("time");
    QTest::newRow("full") << R"({"m":"x","mk":"ah","b":"A","l":-0.25,"p":[1.9,1.95],"i":"t","t":1797307200123})"
                          << true << "x" << -0.25 << QList<double>{1.9, 1.95} << "t" << qint64(1797307200123);
    QTest::newRow("numbers as text") << R"({"m":12,"i":0.5})" << true << "12" << 0.0 << QList<double>{} << "0.5"
                                     << qint64(0);
    // A line may arrive as text and is parsed, unlike a price or a time, where text counts as 0.
    QTest::newRow("line from text") << R"({"l":"-0.75"})" << true << "" << -0.75 << QList<double>{} << ""
                                    << qint64(0);
    QTest::newRow("line junk") << R"({"l":"abc","m":true})" << true << "" << 0.0 << QList<double>{} << ""
                               << qint64(0);
    QTest::newRow("prices not an array") << R"({"p":1.5})" << true << "" << 0.0 << QList<double>{} << ""
                                         << qint64(0);
    // Bad elements become 0 instead of being dropped, so the prices after them keep their
    // positions.
    QTest::newRow("price elements") << R"({"p":[1.5,"2",null]})" << true << "" << 0.0
                                    << QList<double>{1.5, 0, 0} << "" << qint64(0);
    QTest::newRow("time must be a number") << R"({"t":"1797307200123"})" << true << "" << 0.0 << QList<double>{}
                                           << "" << qint64(0);
    QTest::newRow("time is cut") << R"({"t":1797307200123.9})" << true << "" << 0.0 << QList<double>{} << ""
                                 << qint64(1797307200123);
    // Valid JSON, but not an object: ok turns false and the fields checked keep their defaults.
    QTest::newRow("array") << R"([1,2])" << false << "" << 0.0 << QList<double>{} << "" << qint64(0);
    QTest::newRow("number") << "7" << false << "" << 0.0 << QList<double>{} << "" << qint64(0);
}

void TestMarketStore::fromJson()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, match);
    QFETCH(double, line);
    QFETCH(QList<double>, prices);
    QFETCH(QString, info);
    QFETCH(qint64, time);
    // Starts as the opposite of the expected result, so the comparison fails if fromJson forgets
    // to write the flag.
    bool ok = !accepted;
    const Quote q = Quote::fromJson(json(text.toUtf8().constData()), &ok);
    QCOMPARE(ok, accepted);
    QCOMPARE(q.match, match);
    QCOMPARE(q.line, line);
    QCOMPARE(q.prices, prices);
    QCOMPARE(q.text, info);
    QCOMPARE(q.time, time);
    // Moves, history and serial are not taken from the JSON; parsing leaves them at their
    // defaults.
    QVERIFY(q.moves.isEmpty() && q.history.isEmpty() && q.serial == 0);
}

// A market ending in "_all" has the line in its key, so several lines of one book can be held side
// by side. For other markets the key has no line, and a line move updates the same entry. The
// suffix is matched by case, and a whole number is written with one decimal: 3 becomes "3.0".
void TestMarketStore::quoteKey()
{
    QCOMPARE(MarketStore::quoteKey(quote("ah", -0.25, {})), M + "|ah|A");
    QCOMPARE(MarketStore::quoteKey(quote("ah_all", -0.25, {})), M + "|ah_all|A|-0.25");
    QCOMPARE(MarketStore::quoteKey(quote("ou_all", 3, {})), M + "|ou_all|A|3.0");
    QCOMPARE(MarketStore::quoteKey(quote("ou_ALL", 3, {})), M + "|ou_ALL|A");
}

void TestMarketStore::isSuspended()
{
    MarketStore s;
    s.suspensions[M].insert("X", "book");
    QVERIFY(s.isSuspended(M, "X"));
    QVERIFY(!s.isSuspended(M, "Y"));
    QVERIFY(!s.isSuspended("other", "X"));
    // The value "match" suspends the match for books that have no entry of their own; the key it
    // is stored under does not matter, as Y shows.
    s.suspensions[M].insert("whole", "match");
    QVERIFY(s.isSuspended(M, "Y"));
}

// The test fills the list with 100 plus the index, so an expected number tells where it was read:
// 103 with 104 and 105 means ou takes its line from index 3 and its prices from 4 and 5. The
// groups read here start at 0, 3, 9 and 12.
void TestMarketStore::openLine_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("market");
    QTest::addColumn<double>("line"); // NaN: none
    QTest::addColumn<QList<double>>("prices");
    const double none = std::nan("");
    QTest::newRow("ah") << 18 << "ah" << 100.0 << QList<double>{101, 102};
    QTest::newRow("ou") << 18 << "ou" << 103.0 << QList<double>{104, 105};
    QTest::newRow("ah_ht") << 18 << "ah_ht" << 109.0 << QList<double>{110, 111};
    QTest::newRow("ou_ht") << 18 << "ou_ht" << 2.5 << QList<double>{0.95, 1.0};
    // One number short makes the whole list unusable, even for ah, whose three numbers are
    // present.
    QTest::newRow("17 numbers") << 17 << "ah" << none << QList<double>{};
    // The minus sign is just a switch for the test: the list still has 18 numbers, but the second
    // ou_ht price becomes 0, and a group with a zero price counts as no opening.
    QTest::newRow("zero price") << -18 << "ou_ht" << none << QList<double>{};
    QTest::newRow("unread group") << 18 << "1x2" << none << QList<double>{};
}

void TestMarketStore::openLine()
{
    QFETCH(int, count);
    QFETCH(QString, market);
    QFETCH(double, line);
    QFETCH(QList<double>, prices);
    QList<double> list;
    for (int i = 0; i < std::abs(count); ++i)
        list << 100 + i;
    // The ou_ht group gets realistic values in place of 112 to 114. The shorter list is left
    // alone, since its length is what that row tests.
    if (list.size() == 18) {
        list[12] = 2.5;
        list[13] = 0.95;
        list[14] = count < 0 ? 0.0 : 1.0;
    }
    MarketStore s;
    s.openings.insert(M + "|A", list);
    const OpenLine o = s.openLine(M, market, "A");
    // NaN is not equal to itself, so whether there is a line is compared first, and its value just
    // when one is expected.
    QCOMPARE(std::isnan(o.line), std::isnan(line));
    if (!std::isnan(line))
        QCOMPARE(o.line, line);
    QCOMPARE(o.prices, prices);
    QVERIFY(std::isnan(s.openLine(M, "ah", "B").line));
}

// touchView raises viewRevision first, then calls onViewChanged, then onChanged. A view callback
// can therefore rely on the new revision, and an onChanged listener on whatever the view callback
// has already done. The data revision stays put.
void TestMarketStore::touchViewOrder()
{
    MarketStore s;
    QStringList calls;
    s.onViewChanged = [&] { calls << QStringLiteral("view:%1").arg(s.viewRevision); };
    s.onChanged = [&] { calls << "changed"; };
    s.touchView();
    QCOMPARE(calls, (QStringList{"view:1", "changed"}));
    QCOMPARE(s.dataRevision, 0);

    // A replaced callback is released, not kept beside the new one.
    auto owner = std::make_shared<int>(0);
    // The lambda holds a copy of the pointer, so the use count is 2 while the store keeps this
    // callback. Back at 1 after the replacement, it proves the old callback was destroyed.
    s.setOnViewChanged([owner] { ++*owner; });
    s.touchView();
    QCOMPARE(*owner, 1);
    s.setOnViewChanged([&] { calls << QStringLiteral("second"); });
    QCOMPARE(owner.use_count(), 1);
    s.touchView();
    QCOMPARE(calls.last(), QStringLiteral("changed"));
    QCOMPARE(calls.at(calls.size() - 2), QStringLiteral("second"));

    // An empty callback is allowed: touchView skips it but still counts the revision and calls
    // onChanged. The four touchView calls in this test give the final revision of 4; setting a
    // callback adds nothing.
    s.setOnViewChanged({});
    QVERIFY(!s.onViewChanged);
    calls.clear();
    s.touchView();
    QCOMPARE(calls, QStringList{"changed"});
    QCOMPARE(s.viewRevision, 4);
}

// Adopting a snapshot replaces the market data but keeps what belongs to the running store: view
// settings, link fields, alerts and the serial counters. The app store is given a distinct value
// for each of these beforehand, so that a field overwritten by the snapshot's default would show.
void TestMarketStore::adoptSnapshotKeepsViewAndSerials()
{
    MarketStore app;
    app.applyDelta(quote("ah", -0.5, {1.9, 1.95}), true);
    // Same key with a changed price: this writes the journal entry and takes no new quote serial,
    // so quoteSerial stays at 2.
    app.applyDelta(quote("ah", -0.5, {1.9, 1.9}), true); // journal serial 1
    app.applyAlerts({json(R"({"k":"a"})")});
    app.applyFresh(QJsonObject{{"A", QJsonObject{{"age", 3}, {"avg", 4}}}});
    app.tab = "today";
    app.hiddenBooks = {"X"};
    app.viewRevision = 3;
    app.stale = true;
    app.online = true;
    app.statusText = "已连接";
    int changed = 0;
    app.onChanged = [&] { ++changed; };
    const qint64 revBefore = app.dataRevision;

    MarketStore snap;
    // Books "0" to "4" give five separate keys. The ah quote belongs to book "4", so the app's own
    // ah quote of book "A" has no counterpart here and must be gone after the adoption.
    for (int i = 0; i < 5; ++i)
        snap.applyDelta(quote(i == 4 ? "ah" : "ou", 2.5, {1.9, 1.95}, QString::number(i)), false);
    // The sixth serial goes to this quote, which lands in allQuotes. The meta and score items that
    // follow take none, so the snapshot's counter ends at 7.
    snap.applyDelta(quote("ou_all", 2.75, {2.1, 1.7}), false);
    snap.applyDelta(quote("meta", 1797307200, {1}, "jc"), false);
    snap.applyDelta(quote("score", 30, {1, 0, 1}, "x"), false);
    snap.rebuildRows(nowMs()); // under the default view: tab "live"
    // Shows that the snapshot really has a row to offer; otherwise the empty cache expected in the
    // app later would prove nothing.
    QCOMPARE(snap.rowCache.size(), 1);

    app.adoptSnapshot(snap, 812);
    QCOMPARE(changed, 1);
    QCOMPARE(app.quotes.size(), 5);
    QVERIFY(!app.quotes.contains(M + "|ah|A"));
    QCOMPARE(app.allQuotes.size(), 1);
    QVERIFY(app.lotteryMatches.contains(M) && app.meta.contains(M) && app.liveStates.contains(M));
    QCOMPARE(app.goalCounts.value(M), (QList<int>{1, 0}));
    // The entries go but the counter stays at 1, so a later entry cannot reuse a number that was
    // already given out.
    QVERIFY(app.journal.isEmpty());
    QCOMPARE(app.journalSerial, 1);
    QCOMPARE(app.quoteSerial, 7); // the larger of 2 and 7
    QCOMPARE(app.dataRevision, revBefore + 1);
    // Rows built for the "live" tab are not this store's "today" rows: the
    // cache is marked stale instead of adopted.
    QCOMPARE(app.rowKeyBucket, -1);
    QVERIFY(app.rowCache.isEmpty());
    QCOMPARE(app.lastSeq, 812u);
    // The snapshot carries no freshness figures; the received ones stay.
    QCOMPARE(app.freshness.value("A").age, 3);
    QCOMPARE(app.freshness.value("A").avg, 4);
    QVERIFY(!app.stale);
    // Untouched: view state, link fields, alerts, view revision.
    QCOMPARE(app.tab, QStringLiteral("today"));
    QCOMPARE(app.hiddenBooks, QStringList{"X"});
    QCOMPARE(app.viewRevision, 3);
    QVERIFY(app.online);
    QCOMPARE(app.statusText, QStringLiteral("已连接"));
    QCOMPARE(app.alerts.size(), 1);

    // The journal goes on from where it was.
    app.applyDelta(quote("ou", 2.5, {1.9, 1.9}, "0"), true);
    QCOMPARE(app.journal.size(), 1);
    QCOMPARE(app.journal.first().seq, 2);
    // A quote created after the snapshot gets a serial after all of its quotes.
    app.applyDelta(quote("1x2", 0, {2, 3, 4}), true);
    QCOMPARE(app.quotes.value(M + "|1x2|A").serial, 7);
}

// clear drops quotes, journal, closed marks, suspensions and goal counts, and resets lastSeq and
// stale. Freshness, alerts and both serial counters survive. So do the cached rows, while the
// raised dataRevision tells that the data behind them has changed.
void TestMarketStore::clearKeepsWhatIsNotMarket()
{
    MarketStore s;
    s.applyDelta(quote("ah", -0.5, {1.9, 1.95}), true);
    s.applyDelta(quote("ah", -0.5, {1.9, 1.9}), true);
    s.applyDelta(quote("score", 30, {1, 0, 1}, "titan"), true);
    // The third value is the period; -1 marks the match as closed, which the last check of this
    // test depends on.
    s.applyDelta(quote("score", 90, {1, 0, -1}, "titan"), true);
    s.applyDelta(quote("susp", 0, {1}, "X"), true);
    s.applyFresh(QJsonObject{{"X", QJsonObject{{"age", 3}}}});
    s.applyAlerts({json("{}")});
    // Set by hand to values that clear would have no reason to produce, so finding them again
    // proves the cache was not touched.
    s.rowCache = {MatchRow{}};
    s.rowKeyBucket = 7;
    s.lastSeq = 40;
    s.stale = true;
    const qint64 rev = s.dataRevision;
    s.clear();
    QCOMPARE(s.dataRevision, rev + 1);
    QVERIFY(s.quotes.isEmpty() && s.journal.isEmpty() && s.closedMatches.isEmpty() && s.suspensions.isEmpty()
            && s.goalCounts.isEmpty());
    QCOMPARE(s.lastSeq, 0u);
    QVERIFY(!s.stale);
    QCOMPARE(s.freshness.size(), 1);
    QCOMPARE(s.alerts.size(), 1);
    QCOMPARE(s.rowCache.size(), 1);
    QCOMPARE(s.rowKeyBucket, 7);
    QCOMPARE(s.quoteSerial, 2);
    QCOMPARE(s.journalSerial, 1);
    // A closed match is open again after a clear.
    s.applyDelta(quote("score", 10, {0, 0, 1}, "x"), true);
    QVERIFY(s.liveStates.contains(M));
}

// A lost link has two outcomes when there is data, chosen by clearOnLoss: keep it and mark it
// stale, or empty the store, which also resets stale because nothing old is left to show.
void TestMarketStore::setLinkState_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("clearOnLoss");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<bool>("stale"); // the store starts stale
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("revisionStep");
    QTest::newRow("up clears stale") << true << false << true << false << true << 0;
    QTest::newRow("loss keeps data stale") << false << false << true << true << true << 0;
    QTest::newRow("loss empties data") << false << true << true << false << false << 1;
    // Only the text and the flag change.
    QTest::newRow("loss on empty store") << false << true << false << true << false << 0;
}

void TestMarketStore::setLinkState()
{
    QFETCH(bool, online);
    QFETCH(bool, clearOnLoss);
    QFETCH(bool, withData);
    QFETCH(bool, stale);
    QFETCH(bool, kept);
    QFETCH(int, revisionStep);
    MarketStore s;
    s.clearOnLoss = clearOnLoss;
    s.stale = true;
    // One lottery meta is enough to count as data, although it adds nothing to the quotes map.
    if (withData)
        s.applyDelta(quote("meta", 1, {1}, "jc"), true);
    int changed = 0;
    s.onChanged = [&] { ++changed; };
    const qint64 rev = s.dataRevision;
    s.setLinkState("x", online);
    QCOMPARE(s.statusText, QStringLiteral("x"));
    QCOMPARE(s.online, online);
    QCOMPARE(s.stale, stale);
    QCOMPARE(s.lotteryMatches.contains(M), kept && withData);
    QCOMPARE(s.dataRevision, rev + revisionStep);
    QCOMPARE(changed, 1 + revisionStep); // the clear notifies too
}

// Alerts are read more strictly than quotes: a number sent as text becomes 0, though a number is
// accepted where text is expected. An item that is not an object is skipped, and a batch notifies
// once without moving dataRevision.
void TestMarketStore::alerts()
{
    MarketStore s;
    int changed = 0;
    s.onChanged = [&] { ++changed; };
    s.applyAlerts({json(R"({"k":"line","m":"x","mk":"ah","b":"A","l":-0.5,"ol":"-0.25","o":1.9,"n":2,)"
                        R"("oll":0.25,"ob":7,"t":1797307200123})"),
                   json("3")});
    QCOMPARE(s.alerts.size(), 1);
    const ServerAlert a = s.alerts.first();
    QCOMPARE(a.k, QStringLiteral("line"));
    QCOMPARE(a.mk, QStringLiteral("ah"));
    QCOMPARE(a.l, -0.5);
    QCOMPARE(a.ol, 0.0); // text is not read as a number here
    QCOMPARE(a.n, 2.0);
    QCOMPARE(a.ob, QStringLiteral("7"));
    QCOMPARE(a.t, 1797307200123);
    QCOMPARE(changed, 1);
    QCOMPARE(s.dataRevision, 0);

    QList<QJsonValue> many;
    for (int i = 0; i < 600; ++i)
        many << QJsonObject{{"k", QString::number(i)}};
    // With the alert from before, 601 are offered and 500 fit. The oldest 101 go: that first alert
    // and "0" to "99", which leaves "100" in front.
    s.applyAlerts(many);
    QCOMPARE(s.alerts.size(), 500);
    QCOMPARE(s.alerts.first().k, QStringLiteral("100"));
    QCOMPARE(s.alerts.last().k, QStringLiteral("599"));
}

// Ages are cut toward zero, so -3.7 becomes -3 and not -4. An entry that is not an object is left
// out, while an object with a bad or absent number is kept with 0. The arrival time comes from the
// local clock.
void TestMarketStore::freshness()
{
    MarketStore s;
    const qint64 before = nowMs();
    s.applyFresh(QJsonObject{{"A", QJsonObject{{"age", 12.9}, {"avg", -3.7}}},
                             {"B", 5},
                             {"C", QJsonObject{{"age", "4"}}}});
    QCOMPARE(s.freshness.size(), 2);
    QCOMPARE(s.freshness.value("A").age, 12);
    QCOMPARE(s.freshness.value("A").avg, -3);
    QCOMPARE(s.freshness.value("C").age, 0);
    QVERIFY(s.freshness.value("A").receivedAt >= before);
    QCOMPARE(s.dataRevision, 0);
}

void TestMarketStore::books()
{
    MarketStore s;
    s.bookOrder = {"C", "A", "Gone"};
    s.hiddenBooks = {"Gone", "B"};
    s.bookFormats = {{"A", "my"}, {"Gone", "my"}};
    int changed = 0;
    s.onChanged = [&] { ++changed; };
    // A book needs a key but no name: "C" is listed without a label, the nameless key is dropped,
    // and a repeated "A" stays in the list twice. Labels are trimmed. "Gone" is not in the list,
    // so it is removed from order, hidden books and formats.
    s.applyBooks(QJsonArray{QJsonObject{{"b", "A"}, {"n", " 甲 "}}, QJsonObject{{"b", "B"}, {"n", "B"}},
                            QJsonObject{{"b", ""}, {"n", "nameless"}}, QJsonObject{{"b", "C"}},
                            QJsonValue("junk"), QJsonObject{{"b", "A"}, {"n", "甲"}}});
    QCOMPARE(s.allBooks, (QStringList{"A", "B", "C", "A"}));
    QCOMPARE(s.bookLabels.size(), 1); // a label equal to its key is none
    QCOMPARE(s.bookLabels.value("A"), QStringLiteral("甲"));
    QCOMPARE(s.bookOrder, (QStringList{"C", "A"}));
    QCOMPARE(s.hiddenBooks, QStringList{"B"});
    QCOMPARE(s.bookFormats.keys(), QStringList{"A"});
    QCOMPARE(changed, 1);

    // An empty list keeps the user's choices.
    s.applyBooks({});
    QVERIFY(s.allBooks.isEmpty());
    QCOMPARE(s.bookOrder, (QStringList{"C", "A"}));
    QCOMPARE(s.hiddenBooks, QStringList{"B"});
    QCOMPARE(s.viewRevision, 0);
}

// A match counts as departed when neither its meta nor a lottery entry lists it. The last row
// checks that a return resets the waiting time instead of pausing it.
void TestMarketStore::forgetDepartedMatches_data()
{
    QTest::addColumn<QString>("listing"); // what lists the match while it is away: "", "meta", "jc"
    QTest::addColumn<bool>("backMidway");  // its meta comes back between the sweeps
    QTest::addColumn<bool>("forgotten");

    QTest::newRow("gone for good") << "" << false << true;
    QTest::newRow("still has its meta") << "meta" << false << false;
    QTest::newRow("still a lottery match") << "jc" << false << false;
    QTest::newRow("back before the time is up") << "" << true << false;
}

// A match that left the market (its meta withdrawn) keeps its closed mark,
// goal counts and score sources for six hours, then leaves them; a match
// the market still lists keeps them.
void TestMarketStore::forgetDepartedMatches()
{
    QFETCH(QString, listing);
    QFETCH(bool, backMidway);
    QFETCH(bool, forgotten);

    using test::item;
    MarketStore s;
    // Two matches are needed because one alone does not cover the maps: the closed one holds a
    // closed mark, the running one holds score sources and a live state.
    const QString closed = QStringLiteral("01-01 A v B");
    const QString running = QStringLiteral("01-01 C v D");
    for (const QString& m : {closed, running}) {
        test::addMeta(s, m, 1700000000, QStringLiteral("英超"));
        s.applyDelta(item(m, "score", "titan", 10, {0, 0, 1}), true);
        s.applyDelta(item(m, "score", "titan", 30, {1, 0, 1}), true);
    }
    s.applyDelta(item(closed, "score", "titan", 90, {1, 0, -1}), true);
    s.applyDelta(item(running, "score", "other", 31, {1, 0, 1}), true);
    QVERIFY(s.closedMatches.contains(closed) && s.goalCounts.contains(closed));
    QVERIFY(s.scoreSources.contains(running) && s.liveStates.contains(running));

    for (const QString& m : {closed, running}) {
        // A meta without prices withdraws the match's meta. The lottery entry added next, from
        // book "jc", is enough to keep the match listed.
        if (listing != QLatin1String("meta"))
            s.applyDelta(item(m, "meta", "main", 0, {}), true);
        if (listing == QLatin1String("jc"))
            s.applyDelta(item(m, "meta", "jc", 1700000000, {1}, QStringLiteral("英超")), true);
    }
    const qint64 t0 = 1'800'000'000'000;
    const qint64 sixHours = MarketStore::departedMs;
    // The waiting time starts at the first sweep that finds the match gone, not at the withdrawal.
    // Times are passed in, so the test can cross six hours without waiting.
    s.forgetDepartedMatches(t0);
    if (backMidway) {
        test::addMeta(s, closed, 1700000000, QStringLiteral("英超"));
        test::addMeta(s, running, 1700000000, QStringLiteral("英超"));
        // This sweep sees the match listed again and drops its departure time. The sweep after the
        // second withdrawal starts a new wait at three hours and 1 ms, so at t0 plus six hours
        // just 1 ms less than three hours have passed and the match is kept.
        s.forgetDepartedMatches(t0 + sixHours / 2);
        s.applyDelta(item(closed, "meta", "main", 0, {}), true);
        s.applyDelta(item(running, "meta", "main", 0, {}), true);
        s.forgetDepartedMatches(t0 + sixHours / 2 + 1);
    }
    // One millisecond before the limit the marks are still there in each row; the next sweep,
    // exactly at the limit, is enough to remove them.
    s.forgetDepartedMatches(t0 + sixHours - 1);
    QVERIFY(s.closedMatches.contains(closed) && s.goalCounts.contains(closed) && s.scoreSources.contains(running));

    s.forgetDepartedMatches(t0 + sixHours);
    QCOMPARE(!s.closedMatches.contains(closed), forgotten);
    QCOMPARE(!s.goalCounts.contains(closed), forgotten);
    QCOMPARE(!s.goalCounts.contains(running), forgotten);
    QCOMPARE(!s.scoreSources.contains(running), forgotten);
    QCOMPARE(!s.liveStates.contains(running), forgotten);
    // A departure time remains just for the match that came back and left again, since its wait is
    // still running.
    QCOMPARE(s.departedAt.isEmpty(), forgotten || listing != QString());
    // Nothing is tracked for a match no map holds any more.
    s.clear();
    s.forgetDepartedMatches(t0 + 2 * sixHours);
    QVERIFY(s.departedAt.isEmpty());
}

// No application object is created, so code tested here must work without an event loop.
QTEST_APPLESS_MAIN(TestMarketStore)
#include "tst_marketstore.moc"
