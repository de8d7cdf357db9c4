/*
 * Checks both halves of taking in a feed frame: parseFrame turns a text into a ParsedFrame, and
 * commitFrame then applies that to a MarketStore. A snapshot frame carries a whole store, built
 * while parsing, which the commit swaps in; the other kinds carry lists or just a type for the
 * commit to act on. Because of that swap, a snapshot frame is spent after one commit. Several
 * tests send the same content through both JSON readers, using a raw tab in a spare member to
 * force the slower one. The results are read from the parsed members, from the store's tables and
 * from its journal.
 */
#include "net/parsedframe.h"

#include "market/feedbounds.h"
#include "support/storefixture.h"

#include "support/syntheticmarket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace lumo;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

// Every quoteJson() item belongs to this one match, so quotes that differ in book, line or market
// still meet in a single row.
const QString M = QStringLiteral("03-14 Alder v Rovers");

// QJsonObject keeps its keys sorted, so in texts made here "items", "quotes" and "seq" come before
// "type", and "q" before "s". The handwritten texts put "type" first, so the parser meets both
// orders.
QString text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject quoteJson(const QString& book, double line, const QList<double>& prices, const QString& market = "ah")
{
    return SyntheticMarket::toJson(lumo::test::item(M, market, book, line, prices));
}

// q takes any JSON value, so a test can pass a plain number where a quote belongs.
QJsonObject entry(double s, const QJsonValue& q)
{
    return QJsonObject{{"s", s}, {"q", q}};
}

// What a commit may change, to show that one changed nothing.
struct Fingerprint
{
    qint64 dataRevision;
    qint64 viewRevision;
    quint64 lastSeq;
    // Only sizes are kept for the tables, so an entry replaced by another can show only through
    // the revisions or the callback count.
    qsizetype quotes;
    qsizetype alerts;
    qsizetype freshness;
    QStringList allBooks;
    int changed;
    // The defaulted comparison covers every member, so a field added to the struct is compared
    // without further work here.
    bool operator==(const Fingerprint&) const = default;
};

// The values must stand in the order of the struct's fields. changed is passed in because the
// count lives in the test's onChanged callback, not in the store.
Fingerprint fingerprint(const MarketStore& s, int changed)
{
    return {s.dataRevision, s.viewRevision, s.lastSeq, s.quotes.size(), s.alerts.size(),
            s.freshness.size(), s.allBooks, changed};
}

// A store with a little of everything, so that a stray change shows.
void seed(MarketStore& s)
{
    s.applyDelta(Quote::fromJson(quoteJson("A", -0.5, {1.9, 1.95})), true);
    s.applyAlerts({QJsonObject{{"k", "x"}}});
    s.applyFresh(QJsonObject{{"A", QJsonObject{{"age", 1}}}});
    s.applyBooks(QJsonArray{QJsonObject{{"b", "A"}}});
    // Not 0, so that a frame which wrongly resets the resume point shows in the fingerprint.
    s.lastSeq = 10;
}

// commitFrame moves contents out of the frame, so it needs a frame it may change. A const pointer
// to it, as the tests hold, still allows that.
std::unique_ptr<ParsedFrame> parsed(const QString& t)
{
    auto f = std::make_unique<ParsedFrame>();
    parseFrame(*f, t);
    return f;
}

// Options not set here keep their defaults. Each caller passes a fixed seed, so a test works on
// the same market in every run.
SyntheticOptions market(int matches, int books, quint32 seed)
{
    SyntheticOptions o;
    o.matches = matches;
    o.books = books;
    o.seed = seed;
    return o;
}

} // namespace

class TestParsedFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ignoredTexts_data();
    void ignoredTexts();
    void wrongMemberTypes_data();
    void wrongMemberTypes();
    void bothParsersReadItemsAlike_data();
    void bothParsersReadItemsAlike();
    void namesInRunsReadAlike();
    void lenientTexts();
    void snapshot();
    void sequenceFilter_data();
    void sequenceFilter();
    void malformedSequences_data();
    void malformedSequences();
    void itemTextBounds_data();
    void itemTextBounds();
    void oneBatchPerFrame();
    void smallFrames();
    void largeSnapshotOnWorker();
    void oldRowsOutliveCommits();
};

void TestParsedFrame::ignoredTexts_data()
{
    QTest::addColumn<QString>("input");
    // The type the parser should report: empty when the text is no JSON object or its type is no
    // string, else the type as written, even if nothing handles it.
    QTest::addColumn<QString>("type");
    QTest::newRow("not JSON") << "{type:snapshot" << "";
    QTest::newRow("empty text") << "" << "";
    // The resync inside must not be acted on: a frame is an object, and an array around one is not
    // unwrapped.
    QTest::newRow("array") << R"([{"type":"resync"}])" << "";
    QTest::newRow("number") << "7" << "";
    QTest::newRow("string") << R"("resync")" << "";
    // The part before the junk would be a valid resync, so this row fails if the parser stops at
    // the closing brace and accepts what it has.
    QTest::newRow("trailing junk") << R"({"type":"resync"} x)" << "";
    QTest::newRow("type not a string") << R"({"type":5,"items":[]})" << "";
    QTest::newRow("no type") << R"({"seq":4})" << "";
    // Types are matched by exact case. The name is still reported, but "seq" is not taken over, as
    // the test expects 0.
    QTest::newRow("capital S") << R"({"type":"Snapshot","seq":3,"quotes":[]})" << "Snapshot";
    QTest::newRow("unknown type") << R"({"type":"hello","items":[1]})" << "hello";
}

void TestParsedFrame::ignoredTexts()
{
    QFETCH(QString, input);
    QFETCH(QString, type);
    const auto f = parsed(input);
    QCOMPARE(f->type, type);
    QCOMPARE(f->seq, 0u);
    QVERIFY(f->deltas.isEmpty() && f->alerts.isEmpty() && f->fresh.isEmpty() && f->books.isEmpty());
    QCOMPARE(f->store.rowKeyBucket, -1); // nothing was built

    MarketStore s;
    seed(s);
    int changed = 0;
    s.onChanged = [&] { ++changed; };
    // Taken after seeding, so that the store's own setup is not mistaken for an effect of the
    // frame.
    const Fingerprint before = fingerprint(s, changed);
    commitFrame(s, *f);
    // Had a resync row been accepted, lastSeq would have gone from 10 to 0 here.
    QVERIFY(fingerprint(s, changed) == before);
}

void TestParsedFrame::wrongMemberTypes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<quint64>("seq");
    QTest::addColumn<QList<quint64>>("deltaSeqs");
    QTest::addColumn<QString>("accepted"); // per delta, 1 accepted
    QTest::addColumn<int>("quotes");       // in the snapshot store
    QTest::addColumn<int>("alerts");
    QTest::addColumn<int>("fresh");
    QTest::addColumn<int>("books");
    QTest::newRow("snapshot, seq as text, quotes an object")
        << R"({"type":"snapshot","seq":"12","quotes":{"m":"x"}})" << quint64(0) << QList<quint64>{} << "" << 0 << 0
        << 0 << 0;
    // Three of the four elements are no objects and are passed over; the last is a whole quote,
    // which gives the count of 1. One bad item does not spoil its frame.
    QTest::newRow("snapshot, negative seq, junk items")
        << R"({"type":"snapshot","seq":-4,"quotes":[1,"a",null,{"m":"x","mk":"ah","b":"A","p":[2,2]}]})"
        << quint64(0) << QList<quint64>{} << "" << 1 << 0 << 0 << 0;
    // A sequence number that is no whole number from 0 to 2^53 is malformed:
    // the snapshot stands at 0, a delta entry is dropped.
    QTest::newRow("snapshot, fractional seq") << R"({"type":"snapshot","seq":812.9})" << quint64(0)
                                              << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    // The largest number accepted; the next row is one higher and falls back to 0.
    QTest::newRow("snapshot, seq 2^53") << R"({"type":"snapshot","seq":9007199254740992})"
                                        << quint64(9007199254740992ULL) << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    // A double cannot hold this number and rounds it to 2^53, which would pass. The row expects 0,
    // so the check has to see the number before such rounding.
    QTest::newRow("snapshot, seq past 2^53") << R"({"type":"snapshot","seq":9007199254740993})" << quint64(0)
                                             << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    QTest::newRow("snapshot, seq 2^64-1") << R"({"type":"snapshot","seq":18446744073709551615})" << quint64(0)
                                          << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    QTest::newRow("deltas, items an object") << R"({"type":"deltas","items":{"s":1}})" << quint64(0)
                                             << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    // Every element counts, even those that are no entry at all, but not
    // those whose "s" is malformed.
    QTest::newRow("deltas, odd entries")
        << R"({"type":"deltas","items":[5,{"s":"3","q":{"m":"x"}},{"s":4.9,"q":[1]},{"q":{}},{"s":6}]})"
        << quint64(0) << QList<quint64>{0, 0, 6} << "010" << 0 << 0 << 0 << 0;
    QTest::newRow("alerts, items not an array") << R"({"type":"alerts","items":"x"})" << quint64(0)
                                                << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    // All three elements count as alerts, even the number and the null: the parser passes them on
    // without judging them.
    QTest::newRow("alert, mixed items") << R"({"type":"alert","items":[{"k":"a"},3,null]})" << quint64(0)
                                        << QList<quint64>{} << "" << 0 << 3 << 0 << 0;
    QTest::newRow("fresh, books an array") << R"({"type":"fresh","books":[{"age":1}]})" << quint64(0)
                                           << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    // Both books count, although B has a number where an object is usual; only the outer "books"
    // member has to be an object.
    QTest::newRow("fresh") << R"({"type":"fresh","books":{"A":{"age":1},"B":2}})" << quint64(0)
                           << QList<quint64>{} << "" << 0 << 0 << 2 << 0;
    QTest::newRow("books, items an object") << R"({"type":"books","items":{"b":"A"}})" << quint64(0)
                                            << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
    // A resync consists of its type alone, so the 5 is not read and seq stays 0.
    QTest::newRow("resync with members") << R"({"type":"resync","seq":5,"items":[1]})" << quint64(0)
                                         << QList<quint64>{} << "" << 0 << 0 << 0 << 0;
}

void TestParsedFrame::wrongMemberTypes()
{
    QFETCH(QString, input);
    QFETCH(quint64, seq);
    QFETCH(QList<quint64>, deltaSeqs);
    QFETCH(QString, accepted);
    QFETCH(int, quotes);
    QFETCH(int, alerts);
    QFETCH(int, fresh);
    QFETCH(int, books);
    const auto f = parsed(input);
    QVERIFY(!f->type.isEmpty());
    QCOMPARE(f->seq, seq);
    QList<quint64> seqs;
    QString flags;
    // In the "odd entries" row five elements leave three deltas: the bare 5 and {"q":{}} stand at
    // 0 and {"s":6} at 6, while "3" and 4.9 are dropped as malformed. Only the entry with an
    // object for "q" has a quote, hence "010".
    for (const Delta& d : f->deltas) {
        seqs << d.seq;
        flags += d.hasQuote ? u'1' : u'0';
        // A refused quote has to come out empty, not half filled with the members read before the
        // refusal.
        if (!d.hasQuote)
            QVERIFY(d.quote.match.isEmpty() && d.quote.prices.isEmpty());
    }
    QCOMPARE(seqs, deltaSeqs);
    QCOMPARE(flags, accepted);
    QCOMPARE(f->store.quotes.size(), quotes);
    QCOMPARE(f->alerts.size(), alerts);
    QCOMPARE(f->fresh.size(), fresh);
    QCOMPARE(f->books.size(), books);
    // A snapshot store arrives with its rows built, even an empty one.
    QCOMPARE(f->store.rowKeyBucket >= 0, f->type == QLatin1String("snapshot"));

    MarketStore s;
    commitFrame(s, *f); // whatever it holds, the commit copes
    // A snapshot hands its seq to the store even when that is 0; the other frames in these rows
    // carry no seq of their own.
    if (f->type == QLatin1String("snapshot"))
        QCOMPARE(s.lastSeq, seq);
}

// Strict JSON takes the fast reader; the same frame made lenient (a raw tab
// in a string, which only Qt's parser accepts) takes Qt's. Both must read
// every item alike.
void TestParsedFrame::bothParsersReadItemsAlike_data()
{
    // The rows state no expected values: what counts is that both readers agree, so an odd input
    // may come out in whatever way Qt's parser leads to.
    QTest::addColumn<QString>("item");
    QTest::newRow("full") << R"({"m":"x","mk":"ah","b":"A","l":-0.25,"p":[1.9,1.95],"i":"t","t":1797307200123})";
    // A number in a name's place is read as text, so both readers must also write it alike; -0,
    // 1e21 and 0.1 are where number formats tend to differ.
    QTest::newRow("numbers as texts") << R"({"m":12,"mk":-0,"b":1e21,"i":0.1,"l":"-0.75"})";
    // This value is above 9223372036854775807, the largest signed 64-bit integer, so neither
    // reader can keep it as a plain qint64.
    QTest::newRow("beyond 64 bits") << R"({"m":12345678901234567890,"t":12345678901234567890})";
    // This is 2^53 + 1: a reader that went through a double would get 9007199254740992 and differ
    // from one that keeps whole numbers exact.
    QTest::newRow("exact large time") << R"({"t":9007199254740993})";
    QTest::newRow("time as fraction, line as junk text") << R"({"t":1797307200123.9,"l":"x"})";
    QTest::newRow("negative time, line as bool") << R"({"t":-5,"l":true})";
    QTest::newRow("time as text") << R"({"t":"1797307200123"})";
    QTest::newRow("price elements") << R"({"p":[1.5,"2",null,true,[1],{"a":1},-0,1e300]})";
    QTest::newRow("prices not an array") << R"({"p":{"0":1.5}})";
    // The last value counts even when it has another type: "t" ends as the text "x", so the
    // earlier 1 must not survive in one reader only.
    QTest::newRow("keys twice: the last counts") << R"({"m":"a","p":[1,2],"m":"b","p":[3],"t":1,"t":"x"})";
    // In a raw literal the backslashes reach the parser as they stand, so it has to decode them
    // itself, including a NUL in mid-text and a surrogate pair.
    QTest::newRow("escapes") << R"({"m":"\u4e2d\u6587 v \"x\"","i":"a\nb\\c\u0000d\ud83d\ude00"})";
    QTest::newRow("nulls and containers") << R"({"m":null,"mk":[],"b":{},"l":null,"i":false})";
    // An "m" nested in another member is not the item's own, and "mm" must not match on its first
    // letter.
    QTest::newRow("unknown keys") << R"({"zz":{"m":"no"},"mm":"no","m":"yes"})";
    QTest::newRow("empty") << "{}";
}

void TestParsedFrame::bothParsersReadItemsAlike()
{
    QFETCH(QString, item);
    const QString strict = QStringLiteral(R"({"type":"deltas","items":[{"s":3,"q":%1}]})").arg(item);
    // This is an ordinary literal, so \t puts a real tab into the text. Member "x" exists only for
    // that; the item itself is the same as in the strict frame.
    const QString lenient = QStringLiteral("{\"type\":\"deltas\",\"x\":\"\t\",\"items\":[{\"s\":3,\"q\":%1}]}").arg(item);
    const auto a = parsed(strict);
    const auto b = parsed(lenient);
    QCOMPARE(a->type, QStringLiteral("deltas"));
    QCOMPARE(b->type, QStringLiteral("deltas"));
    QCOMPARE(a->deltas.size(), 1);
    QCOMPARE(b->deltas.size(), 1);
    const Delta& x = a->deltas.first();
    const Delta& y = b->deltas.first();
    QCOMPARE(x.seq, 3u);
    QCOMPARE(y.seq, 3u);
    QVERIFY(x.hasQuote && y.hasQuote);
    QCOMPARE(x.quote.match, y.quote.match);
    QCOMPARE(x.quote.market, y.quote.market);
    QCOMPARE(x.quote.book, y.quote.book);
    QCOMPARE(x.quote.text, y.quote.text);
    // Seventeen digits tell any two different doubles apart, and -0 from 0, while QCOMPARE on
    // doubles would allow a small difference.
    QCOMPARE(QString::number(x.quote.line, 'g', 17), QString::number(y.quote.line, 'g', 17));
    QCOMPARE(x.quote.prices, y.quote.prices);
    QCOMPARE(x.quote.time, y.quote.time);
}

// Names repeat from item to item, and a name may be the one before, a new
// one, a number or missing: every item of a frame still reads as Qt's parser
// reads it.
void TestParsedFrame::namesInRunsReadAlike()
{
    // Item 3 has "xy" after "x", so a name may not be reused on a common start. Item 5 has no "m"
    // and must not inherit one from item 4, and item 6 gives "m" twice.
    const QString items = QStringLiteral(R"({"s":1,"q":{"m":"x","mk":"ah","b":"A","p":[1]}},)"
                                         R"({"s":2,"q":{"m":"x","mk":"ou","b":"A","p":[2]}},)"
                                         R"({"s":3,"q":{"m":"xy","mk":"ou","b":"B","p":[3]}},)"
                                         R"({"s":4,"q":{"m":"x","mk":7,"b":"B"}},)"
                                         R"({"s":5,"q":{"mk":"ou","b":""}},)"
                                         R"({"s":6,"q":{"m":"y","mk":"ah","b":"A","m":"x"}},)"
                                         R"({"s":7,"q":{"m":"x","mk":"ah","b":"A"}})");
    const auto a = parsed(QStringLiteral(R"({"type":"deltas","items":[%1]})").arg(items));
    const auto b = parsed(QStringLiteral("{\"type\":\"deltas\",\"x\":\"\t\",\"items\":[%1]}").arg(items));
    QCOMPARE(a->deltas.size(), 7);
    QCOMPARE(b->deltas.size(), 7);
    // One list each for match, market and book, indexed by item. Item 4's market 7 reads as "7",
    // and item 5's missing match reads as empty.
    const QStringList names[3] = {{"x", "x", "xy", "x", "", "x", "x"},
                                  {"ah", "ou", "ou", "7", "ou", "ah", "ah"},
                                  {"A", "A", "B", "B", "", "A", "A"}};
    for (qsizetype i = 0; i < 7; ++i) {
        const Quote& x = a->deltas.at(i).quote;
        const Quote& y = b->deltas.at(i).quote;
        QCOMPARE(x.match, y.match);
        QCOMPARE(x.market, y.market);
        QCOMPARE(x.book, y.book);
        // Comparing the two readers alone would miss an error they share, so the names are also
        // checked against the list.
        QCOMPARE(x.match, names[0].at(i));
        QCOMPARE(x.market, names[1].at(i));
        QCOMPARE(x.book, names[2].at(i));
    }
}

// Texts that only Qt's parser accepts are still frames.
void TestParsedFrame::lenientTexts()
{
    // Two things break strict JSON here: the raw tab in the name, and "1." with no digit after the
    // point. The line must still read as 1.
    const auto deltas = parsed("{\"type\":\"deltas\",\"items\":[{\"s\":4,\"q\":{\"m\":\"a\tb\",\"l\":1.,\"p\":[2]}}]}");
    QCOMPARE(deltas->type, QStringLiteral("deltas"));
    QCOMPARE(deltas->deltas.size(), 1);
    QCOMPARE(deltas->deltas.first().quote.match, QStringLiteral("a\tb"));
    QCOMPARE(deltas->deltas.first().quote.line, 1.0);

    // The escape is half of a surrogate pair, which stands for no character on its own. The item
    // is still kept.
    const auto snap = parsed(R"({"type":"snapshot","seq":2,"quotes":[{"m":"\ud800","mk":"ah","b":"A","p":[2,2]}]})");
    QCOMPARE(snap->type, QStringLiteral("snapshot"));
    QCOMPARE(snap->seq, 2u);
    QCOMPARE(snap->store.quotes.size(), 1);
    // Equal keys mean the rows were built for the store's present state, so this way of reading
    // prepares them too.
    QCOMPARE(snap->store.rowKeyRevision, snap->store.rowRevisionKey());
}

void TestParsedFrame::snapshot()
{
    // Of the six items, the two "ah" quotes land in quotes and the "ah_all" one in allQuotes. The
    // score and meta items go into neither table, and the number is ignored.
    QJsonArray items = {quoteJson("A", -0.5, {1.9, 1.95}), quoteJson("B", -0.25, {2.0, 1.8}),
                        quoteJson("A", -0.75, {2.1, 1.7}, "ah_all"),
                        QJsonObject{{"m", M}, {"mk", "score"}, {"b", "x"}, {"l", 30}, {"p", QJsonArray{1, 0, 1}}},
                        QJsonObject{{"m", M}, {"mk", "meta"}, {"b", "jc"}, {"l", 1797307200}, {"p", QJsonArray{1}}},
                        QJsonValue(5)};
    const auto f = parsed(text(QJsonObject{{"type", "snapshot"}, {"seq", 812}, {"quotes", items}}));
    QCOMPARE(f->type, QStringLiteral("snapshot"));
    QCOMPARE(f->seq, 812u);
    QCOMPARE(f->store.quotes.size(), 2);
    QCOMPARE(f->store.allQuotes.size(), 1);
    // Applied with the journal off: no journal rows, rows built for the default view.
    QVERIFY(f->store.journal.isEmpty());
    QCOMPARE(f->store.rowKeyRevision, f->store.rowRevisionKey());
    // All the quotes belong to M, so one row holds them.
    QCOMPARE(f->store.rowCache.size(), 1);
    QCOMPARE(f->store.rowCache.first().markets.first().lines.size(), 2);

    MarketStore app;
    // A value other than 0 and 812, so that the check below proves the snapshot's number was taken
    // over.
    app.lastSeq = 3;
    int changed = 0;
    app.onChanged = [&] { ++changed; };
    commitFrame(app, *f);
    // The whole snapshot raises a single notification, however many items it holds.
    QCOMPARE(changed, 1);
    QCOMPARE(app.lastSeq, 812u);
    QCOMPARE(app.quotes.size(), 2);
    QVERIFY(app.lotteryMatches.contains(M) && app.liveStates.contains(M));
    QVERIFY(f->store.quotes.isEmpty()); // swapped, not copied
    // The prebuilt rows are served without a rebuild.
    const qint64 bucket = app.rowKeyBucket;
    QCOMPARE(app.rows(bucket * 30000).size(), 1);
    QCOMPARE(app.rowBooks, (QStringList{"A", "B"}));

    // No "seq": adopted at 0.
    const auto noSeq = parsed(R"({"type":"snapshot","quotes":[]})");
    commitFrame(app, *noSeq);
    // The store stood at 812, so a snapshot may also lower the number; it replaces the resume
    // point and does not take the larger of the two.
    QCOMPARE(app.lastSeq, 0u);
    QVERIFY(app.quotes.isEmpty());
    // The replaced market left the frame: it is released off the GUI thread.
    QVERIFY(noSeq->store.quotes.isEmpty() && noSeq->store.rowCache.isEmpty());
}

void TestParsedFrame::sequenceFilter_data()
{
    QTest::addColumn<quint64>("lastSeq");
    QTest::addColumn<QList<double>>("seqs"); // one entry each; a negative seq means a "q" of 7
    QTest::addColumn<QList<int>>("applied");  // indices of the entries applied, in order
    QTest::addColumn<quint64>("after");
    // From 10, the 9 is stale, the first 11 is new, its repeat is not, 12 is new and 10 is stale
    // again: entries 1 and 3 apply and the store ends at 12.
    QTest::newRow("duplicates and stale entries") << quint64(10) << QList<double>{9, 11, 11, 12, 10}
                                                  << QList<int>{1, 3} << quint64(12);
    QTest::newRow("all seen before") << quint64(10) << QList<double>{3, 10, 7} << QList<int>{} << quint64(10);
    QTest::newRow("gaps are taken") << quint64(10) << QList<double>{13, 20, 21} << QList<int>{0, 1, 2}
                                    << quint64(21);
    // Once 12 is taken, 11 counts as seen and is skipped for good; each entry is held against the
    // highest number so far, not only the one the frame started from.
    QTest::newRow("out of order") << quint64(10) << QList<double>{12, 11, 13} << QList<int>{0, 2} << quint64(13);
    QTest::newRow("item not accepted") << quint64(10) << QList<double>{-15} << QList<int>{} << quint64(15);
    // The refused entry still moves the number to 15, so 14 is skipped and only 16, at index 2,
    // applies.
    QTest::newRow("not accepted, then below it") << quint64(10) << QList<double>{-15, 14, 16} << QList<int>{2}
                                                 << quint64(16);
    QTest::newRow("from zero, s 0 is never new") << quint64(0) << QList<double>{0, 1, 2} << QList<int>{1, 2}
                                                 << quint64(2);
}

void TestParsedFrame::sequenceFilter()
{
    QFETCH(quint64, lastSeq);
    QFETCH(QList<double>, seqs);
    QFETCH(QList<int>, applied);
    QFETCH(quint64, after);
    // Every entry updates A's price, each to its own value, so the journal
    // tells which entries were applied and in which order.
    QJsonArray items;
    for (int i = 0; i < seqs.size(); ++i) {
        const double s = seqs.at(i);
        // Entry i gets the price 2.0 + i, so the journal's new value minus 2.0 gives back the
        // index: entry 3 is logged as 5.0.
        items.append(s < 0 ? entry(-s, 7) : entry(s, quoteJson("A", -0.5, {2.0 + i, 1.8})));
    }
    const auto f = parsed(text(QJsonObject{{"type", "deltas"}, {"items", items}}));
    QCOMPARE(f->deltas.size(), seqs.size());

    MarketStore s;
    // The starting price 1.0 differs from every price sent later, so each entry applied is a real
    // change. This first quote leaves no journal row of its own.
    s.applyDelta(Quote::fromJson(quoteJson("A", -0.5, {1.0, 1.8})), true);
    s.lastSeq = lastSeq;
    const qint64 rev = s.dataRevision;
    commitFrame(s, *f);
    QCOMPARE(s.lastSeq, after);
    // The revision rises by one for each applied entry; skipped and refused ones leave it alone
    // even where they move lastSeq.
    QCOMPARE(s.dataRevision, rev + applied.size());
    QList<int> got;
    for (const EventRow& r : std::as_const(s.journal))
        got << int(r.newValue - 2.0);
    QCOMPARE(got, applied);
}

void TestParsedFrame::malformedSequences_data()
{
    // Each row is JSON text pasted into the frame as it stands, which is why the row for a text
    // carries its own quotes.
    QTest::addColumn<QString>("s");
    QTest::newRow("1e300") << "1e300";
    QTest::newRow("-1") << "-1";
    // Cut down to 11, this would take the number of the good entry behind it, which would then be
    // skipped as a repeat.
    QTest::newRow("fraction") << "11.5";
    QTest::newRow("text") << R"("12")";
    QTest::newRow("past 2^53") << "9007199254740993";
    QTest::newRow("2^64-1") << "18446744073709551615";
    QTest::newRow("null") << "null";
    QTest::newRow("object") << R"({"s":12})";
}

// One absurd number must not become the last sequence: then every later
// delta would be skipped while the feed looks connected. Both parsers (the
// lenient frame, with a raw tab, goes through Qt's).
void TestParsedFrame::malformedSequences()
{
    QFETCH(QString, s);
    // The bad entry offers 3.0 and the good one 4.0, so the price left in the store tells which of
    // them got through.
    const QString item = text(quoteJson("A", -0.5, {3.0, 1.8}));
    const QString good = text(quoteJson("A", -0.5, {4.0, 1.8}));
    for (const QString& spare : {QString(), QStringLiteral(",\"x\":\"\t\"")}) {
        // The arg() overload with several values fills all the markers in one pass, so a percent
        // sign inside an inserted text cannot be taken for a marker.
        const auto f = parsed(QStringLiteral(R"({"type":"deltas"%4,"items":[{"s":%1,"q":%2},{"s":11,"q":%3}]})")
                                  .arg(s, item, good, spare));
        QCOMPARE(f->deltas.size(), 1);
        MarketStore store;
        store.applyDelta(Quote::fromJson(quoteJson("A", -0.5, {1.0, 1.8})), true);
        store.lastSeq = 10;
        commitFrame(store, *f);
        QCOMPARE(store.lastSeq, quint64(11));
        // A single row at 4.0 shows that the 3.0 was never applied, not even for a moment before
        // the good entry.
        QCOMPARE(store.journal.size(), 1);
        QCOMPARE(store.journal.first().newValue, 4.0);

        // A snapshot at such a number stands at 0, so the deltas that follow apply.
        const auto snap = parsed(QStringLiteral(R"({"type":"snapshot"%3,"seq":%1,"quotes":[%2]})").arg(s, item, spare));
        QCOMPARE(snap->type, QStringLiteral("snapshot"));
        commitFrame(store, *snap);
        // The store had reached 11, so it is the snapshot that sets it back to 0. That lets the
        // delta numbered 1 below count as new.
        QCOMPARE(store.lastSeq, quint64(0));
        const auto next = parsed(QStringLiteral(R"({"type":"deltas","items":[{"s":1,"q":%1}]})").arg(good));
        commitFrame(store, *next);
        QCOMPARE(store.lastSeq, quint64(1));
        QCOMPARE(store.quotes.constBegin()->prices.first(), 4.0);
    }
}

void TestParsedFrame::itemTextBounds_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("match id at its bound") << "m" << int(bounds::maxMatchId) << true;
    QTest::newRow("match id past it") << "m" << int(bounds::maxMatchId) + 1 << false;
    QTest::newRow("market key past it") << "mk" << int(bounds::maxMarketKey) + 1 << false;
    QTest::newRow("book at its bound") << "b" << int(bounds::maxBookKey) << true;
    QTest::newRow("book past it") << "b" << int(bounds::maxBookKey) + 1 << false;
    QTest::newRow("text at its bound") << "i" << int(bounds::maxItemText) << true;
    // 1 << 20 is 1048576 characters.
    QTest::newRow("text of a megabyte") << "i" << (1 << 20) << false;
}

// An item whose texts pass their bounds is refused by both parsers, in a
// deltas frame (its entry still counts for the sequence) and in a snapshot.
void TestParsedFrame::itemTextBounds()
{
    QFETCH(QString, key);
    QFETCH(int, length);
    QFETCH(bool, accepted);
    QJsonObject q = quoteJson("A", -0.5, {1.9, 1.8});
    // The character is one QString unit but three bytes in UTF-8, so the rows at a bound pass only
    // if lengths are counted in units, not bytes. insert() replaces the value when the key is
    // already there.
    q.insert(key, QString(length, u'名'));
    for (const QString& spare : {QString(), QStringLiteral(",\"x\":\"\t\"")}) {
        const auto f = parsed(QStringLiteral(R"({"type":"deltas"%2,"items":[{"s":11,"q":%1}]})").arg(text(q), spare));
        QCOMPARE(f->deltas.size(), 1);
        // A refusal shows in hasQuote alone; the entry stays in the list so that its number still
        // counts.
        QCOMPARE(f->deltas.first().hasQuote, accepted);
        const auto snap = parsed(QStringLiteral(R"({"type":"snapshot"%2,"seq":3,"quotes":[%1]})").arg(text(q), spare));
        QCOMPARE(snap->store.quotes.size(), accepted ? 1 : 0);
    }
}

// A ladder line move is recognised only inside one batch: the commit must
// hand the whole frame over at once.
void TestParsedFrame::oneBatchPerFrame()
{
    MarketStore s;
    for (const QJsonObject& q : {quoteJson("A", -0.25, {1.9, 1.95}), quoteJson("A", -0.75, {2.0, 1.8}, "ah_all"),
                                 quoteJson("A", -0.25, {1.9, 1.95}, "ah_all")})
        s.applyDelta(Quote::fromJson(q), true);
    s.lastSeq = 1;
    // The first entry has no prices and so takes the -0.75 line away, and the second brings -1.0.
    // Seen together they are one move from -0.75 to -1.0.
    const QJsonArray items = {entry(2, quoteJson("A", -0.75, {}, "ah_all")),
                              entry(3, quoteJson("A", -1.0, {2.1, 1.75}, "ah_all"))};
    const auto f = parsed(text(QJsonObject{{"type", "deltas"}, {"items", items}}));
    commitFrame(s, *f);
    // One row for two entries: the pair is logged as a move, not as one line lost and another
    // gained.
    QCOMPARE(s.journal.size(), 1);
    const EventRow& row = s.journal.first();
    QCOMPARE(row.kind, QStringLiteral("line"));
    QCOMPARE(row.market, QStringLiteral("ah_all"));
    QCOMPARE(row.oldValue, -0.75);
    QCOMPARE(row.newValue, -1.0);
    QCOMPARE(s.lastSeq, 3u);

    // An empty batch still reaches the store, and changes nothing.
    const auto none = parsed(R"({"type":"deltas","items":[]})");
    const qint64 rev = s.dataRevision;
    commitFrame(s, *none);
    QCOMPARE(s.dataRevision, rev);
    QCOMPARE(s.lastSeq, 3u);
}

void TestParsedFrame::smallFrames()
{
    MarketStore s;
    seed(s);
    int changed = 0;
    s.onChanged = [&] { ++changed; };

    // "alert" and "alerts" are one thing.
    const QString items = R"("items":[{"k":"line","m":"x","l":-0.5},{"k":"water"}])";
    for (const char* type : {"alert", "alerts"}) {
        const auto f = parsed(QStringLiteral(R"({"type":"%1",%2})").arg(QLatin1String(type), items));
        commitFrame(s, *f);
    }
    // The seeded alert plus two from each of the two frames makes five. The added ones follow the
    // old, so the "line" alerts stand at 1 and 3.
    QCOMPARE(s.alerts.size(), 5);
    QCOMPARE(s.alerts.at(1).k, QStringLiteral("line"));
    QCOMPARE(s.alerts.at(3).k, QStringLiteral("line"));
    QCOMPARE(s.alerts.at(3).l, -0.5);

    // The temporary frame lives until the end of the full expression, so it is still there while
    // commitFrame works on it.
    commitFrame(s, *parsed(R"({"type":"fresh","books":{"B":{"age":7,"avg":3}}})"));
    // The seeded A is still there beside B: a fresh frame is merged into the table.
    QCOMPARE(s.freshness.size(), 2);
    QCOMPARE(s.freshness.value("B").age, 7);

    commitFrame(s, *parsed(R"({"type":"books","items":[{"b":"B","n":"乙"},{"b":"C"}]})"));
    // Unlike fresh, a books frame replaces the list, so the seeded A is gone.
    QCOMPARE(s.allBooks, (QStringList{"B", "C"}));
    QCOMPARE(s.bookLabels.value("B"), QStringLiteral("乙"));
    // One notification for each of the four commits so far: two for alerts, one for fresh and one
    // for books.
    QCOMPARE(changed, 4);

    // "resync" forgets the resume point and nothing else.
    s.lastSeq = 44;
    const Fingerprint before = fingerprint(s, changed);
    commitFrame(s, *parsed(R"({"type":"resync"})"));
    QCOMPARE(s.lastSeq, 0u);
    Fingerprint expected = before;
    expected.lastSeq = 0;
    // changed is part of the comparison, so this also shows that a resync raises no notification.
    QVERIFY(fingerprint(s, changed) == expected);
}

// The feed parses large frames on the global pool and commits them on the
// GUI thread.
void TestParsedFrame::largeSnapshotOnWorker()
{
    SyntheticMarket gen(market(200, 12, 9));
    const QString big = text(gen.snapshotFrame(4242));
    QVERIFY(big.size() > 150000);

    QThread* worker = nullptr;
    // The text is captured by value, so the task owns its copy. worker is captured by reference
    // and is read only after the future has finished.
    QFuture<ParsedFrame*> future = QtConcurrent::run(QThreadPool::globalInstance(), [big, &worker] {
        worker = QThread::currentThread();
        auto* f = new ParsedFrame;
        parseFrame(*f, big);
        return f;
    });
    // Not waitForFinished(): a waiting thread may take a queued task over
    // and run it itself.
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
    // The task returned a bare pointer; from here on this owns the frame.
    std::unique_ptr<ParsedFrame> frame(future.result());
    QVERIFY(worker && worker != QThread::currentThread());

    // The same items applied one by one, without the journal, give the tables that the parsed
    // snapshot has to match.
    MarketStore reference;
    for (const Quote& q : gen.snapshotItems())
        reference.applyDelta(q, false);

    MarketStore app;
    // Set before the commit to show, further down, that a snapshot leaves the freshness table in
    // place.
    app.applyFresh(QJsonObject{{"A", QJsonObject{{"age", 1}}}});
    commitFrame(app, *frame);
    // The frame is freed before the checks, so the store must stand without anything it held.
    frame.reset();
    QCOMPARE(app.lastSeq, 4242u);
    QCOMPARE(app.quotes.size(), reference.quotes.size());
    QCOMPARE(app.allQuotes.size(), reference.allQuotes.size());
    QCOMPARE(app.meta.size(), reference.meta.size());
    QCOMPARE(app.lotteryMatches, reference.lotteryMatches);
    QCOMPARE(app.liveStates.keys().size(), gen.liveMatches().size());
    for (auto it = reference.quotes.cbegin(); it != reference.quotes.cend(); ++it)
        QCOMPARE(app.quotes.value(it.key()).prices, it->prices);
    QCOMPARE(app.freshness.size(), 1);

    // The rows built on the worker are what the GUI thread would build.
    const qint64 t = app.rowKeyBucket * 30000;
    QVERIFY(app.rowKeyBucket >= 0);
    // Rows and columns are copied before rebuildRows() replaces the cache. Both use the same t, so
    // a difference could not come from the time.
    const QList<MatchRow> served = app.rows(t);
    const QStringList columns = app.rowBooks;
    QCOMPARE(served.size(), gen.liveMatches().size());
    app.rebuildRows(t);
    QCOMPARE(served.size(), app.rowCache.size());
    for (qsizetype i = 0; i < served.size(); ++i) {
        QCOMPARE(served.at(i).matchId, app.rowCache.at(i).matchId);
        QCOMPARE(served.at(i).markets.first().lines.first().best,
                 app.rowCache.at(i).markets.first().lines.first().best);
    }
    QCOMPARE(columns, app.rowBooks);

    // Deltas follow on the main thread.
    const QList<Quote> updates = gen.mixedUpdates(300, 0.05);
    commitFrame(app, *parsed(text(SyntheticMarket::deltasFrame(updates, 4243))));
    // The deltas start at 4243, so n of them end at 4243 + n - 1, which is 4242 + n.
    QCOMPARE(app.lastSeq, 4242u + quint64(updates.size()));
    QVERIFY(!app.journal.isEmpty());
}

// Rows hold their quotes by value: rows taken before later commits stay
// readable after the quote tables they came from are gone.
void TestParsedFrame::oldRowsOutliveCommits()
{
    SyntheticMarket first(market(30, 6, 21));
    MarketStore app;
    // These settings are made before any rows are asked for, so the rows taken below follow them.
    app.tab = "all";
    app.numLines = 3;
    app.marketKey = "ah+ou";
    commitFrame(app, *parsed(text(first.snapshotFrame(1))));
    const QList<MatchRow> old = app.rows(nowMs());
    QVERIFY(!old.isEmpty());
    // The sum reads a price, the line and the match text of every quote, so all the data a row
    // holds is touched. value(0) gives 0 where a quote has no prices.
    double before = 0;
    for (const MatchRow& r : old)
        for (const RowMarket& m : r.markets)
            for (const RowLine& l : m.lines)
                for (const RowQuote& q : l.quotes)
                    before += q.prices.value(0) + q.line + q.match.size();

    const QList<Quote> updates = first.mixedUpdates(400, 0.2);
    commitFrame(app, *parsed(text(SyntheticMarket::deltasFrame(updates, 2))));
    // Asks for rows after the change, so that the store's cache moves on while old keeps the
    // earlier ones.
    app.rows(nowMs());
    SyntheticMarket second(market(10, 3, 22));
    commitFrame(app, *parsed(text(second.snapshotFrame(900)))); // the first market's tables are freed here
    commitFrame(app, *parsed(text(SyntheticMarket::deltasFrame(second.mixedUpdates(50), 901))));
    // Seven quotes for each of 10 matches and 3 books make 210, so nothing of the first market's
    // 30 matches is left.
    QCOMPARE(app.quotes.size(), 10 * 3 * 7);

    double after = 0;
    for (const MatchRow& r : old)
        for (const RowMarket& m : r.markets)
            for (const RowLine& l : m.lines)
                for (const RowQuote& q : l.quotes)
                    after += q.prices.value(0) + q.line + q.match.size();
    // The same values added in the same order give the same double, so a difference would mean
    // that the old rows had changed.
    QCOMPARE(after, before);
}

QTEST_GUILESS_MAIN(TestParsedFrame)
#include "tst_parsedframe.moc"
