// A large snapshot's quotes are filled on several threads: the store it
// makes must equal the one its items make when applied one by one in frame
// order, whatever the frame holds.

#include "net/parsedframe.h"

#include "market/clock.h"
#include "market/feedbounds.h"
#include "support/marketdigest.h"
#include "support/storefixture.h"
#include "support/syntheticmarket.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <memory>

using namespace lumo;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

// About 18k items: above the size from which the quotes are filled apart.
SyntheticMarket market(int books = 8)
{
    SyntheticOptions o;
    o.matches = 80;
    o.books = books;
    o.seed = 77;
    return SyntheticMarket(o);
}

QJsonObject quote(const QString& match, const QString& market, const QString& book, double line,
                  const QList<double>& prices)
{
    return SyntheticMarket::toJson(lumo::test::item(match, market, book, line, prices));
}

// Every item stamped a little before now, so both builds record the same
// history times.
QJsonArray stamped(QJsonArray items)
{
    const qint64 t = nowMs() - 1000;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items.at(i).isObject())
            continue;
        QJsonObject o = items.at(i).toObject();
        o.insert(QStringLiteral("t"), t - i % 1000);
        items[i] = o;
    }
    return items;
}

QByteArray frameBytes(const QJsonArray& items)
{
    QByteArray bytes = QJsonDocument(QJsonObject{{"type", "snapshot"}, {"seq", 9}, {"quotes", items}})
                           .toJson(QJsonDocument::Compact);
    bytes.reserve(bytes.size() + 64); // as the WebSocket client hands it over
    return bytes;
}

// The row view of the window a snapshot is parsed for.
struct View
{
    QString marketKey = QStringLiteral("ah");
    int numLines = 1;
    QStringList hiddenBooks;
    QString tab = QStringLiteral("live");
};

void setView(MarketStore& s, const View& v)
{
    s.marketKey = v.marketKey;
    s.numLines = v.numLines;
    s.hiddenBooks = v.hiddenBooks;
    s.tab = v.tab;
}

// The items applied one by one, in frame order, as the feed applies deltas.
std::unique_ptr<MarketStore> oneByOne(const QJsonArray& items, const View& view = {})
{
    auto s = std::make_unique<MarketStore>();
    setView(*s, view);
    const qint64 now = nowMs();
    for (const QJsonValue& v : items) {
        bool accepted = false;
        const Quote q = Quote::fromJson(v, &accepted);
        if (accepted)
            s->applyDelta(q, false, now);
    }
    s->rebuildRows(nowMs());
    return s;
}

QString describe(const Quote& q)
{
    QStringList history;
    for (const PricePoint& p : q.history.toList())
        history << QString::number(p.time) + '@' + QString::number(p.line);
    return QStringLiteral("%1/%2/%3 l=%4 p=%5 mv=%6 i=%7 t=%8 ch=%9 lm=%10 h=[%11] trail=%12 serial=%13")
        .arg(q.match, q.market, q.book)
        .arg(q.line)
        .arg(QString::number(q.prices.size()) + ':' + QString::number(q.prices.value(0)) + ','
             + QString::number(q.prices.value(1)) + ',' + QString::number(q.prices.value(2)))
        .arg(q.moves.size())
        .arg(q.text)
        .arg(q.time)
        .arg(q.changedAt)
        .arg(q.lineMove)
        .arg(history.join(','))
        .arg(q.lineTrail.size())
        .arg(q.serial);
}

// Every key with all of its quote's fields, in the table's order, match by
// match in the order of each match's quotes.
QStringList tableLines(const QuoteTable& table, bool tableOrder)
{
    QStringList out;
    QStringList parts = table.matchParts();
    if (!tableOrder)
        parts.sort();
    for (const QString& part : parts) {
        table.forEachInPart(part, [&](const Quote& q) {
            out << MarketStore::quoteKey(q) + " -> " + describe(q);
        });
    }
    return out;
}

QString numbers(const auto& list)
{
    QStringList out;
    for (const auto v : list)
        out << QString::number(v);
    return out.join(',');
}

// Every field a grid row shows, row by row.
QStringList rowLines(const QList<MatchRow>& rows)
{
    QStringList out;
    for (const MatchRow& r : rows) {
        out << QStringLiteral("%1 [%2] %3 v %4 k=%5 live=%6")
                   .arg(r.matchId, r.league, r.home, r.away)
                   .arg(r.kickoff)
                   .arg(r.live);
        for (const RowMarket& m : r.markets) {
            for (const RowLine& l : m.lines) {
                QStringList quotes;
                for (const RowQuote& q : l.quotes)
                    quotes << QStringLiteral("%1/%2/%3 l=%4 p=%5 mv=%6 ch=%7")
                                  .arg(q.match, q.market, q.book)
                                  .arg(q.line)
                                  .arg(numbers(q.prices), numbers(q.moves))
                                  .arg(q.changedAt);
                out << QStringLiteral("  %1 %2 main=%3 best=%4: %5")
                           .arg(m.key)
                           .arg(l.line)
                           .arg(l.main)
                           .arg(numbers(l.best), quotes.join(' '));
            }
        }
    }
    return out;
}

void compareStores(const MarketStore& got, const MarketStore& want, bool tableOrder)
{
    QCOMPARE(tableLines(got.quotes, tableOrder), tableLines(want.quotes, tableOrder));
    QCOMPARE(tableLines(got.allQuotes, tableOrder), tableLines(want.allQuotes, tableOrder));
    QCOMPARE(got.quotes.size(), want.quotes.size());
    QCOMPARE(got.allQuotes.size(), want.allQuotes.size());
    // Lookups by key text find what iteration shows.
    for (auto it = want.allQuotes.cbegin(); it != want.allQuotes.cend(); ++it)
        QVERIFY2(got.allQuotes.lookup(it.key()), qPrintable(it.key()));
    QCOMPARE(got.quoteSerial, want.quoteSerial);
    QCOMPARE(got.dataRevision, want.dataRevision);
    QCOMPARE(got.bookQuoteCounts, want.bookQuoteCounts);
    QCOMPARE(lumo::test::marketDigestLines(got), lumo::test::marketDigestLines(want));
    QCOMPARE(got.rowBooks, want.rowBooks);
    QCOMPARE(got.leagueList, want.leagueList);
    QCOMPARE(rowLines(got.rowCache), rowLines(want.rowCache));
}

} // namespace

Q_DECLARE_METATYPE(View)

class TestSnapshotFill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void equalsOneByOne_data();
    void equalsOneByOne();
    void builtForTheWindowView_data();
    void builtForTheWindowView();
    void replacesFullStore();
    void booksPastTheBound();
};

void TestSnapshotFill::equalsOneByOne_data()
{
    QTest::addColumn<QJsonArray>("items");
    QTest::addColumn<bool>("apart");
    QTest::addColumn<bool>("tableOrder"); // no match part emptied on the way

    const SyntheticMarket m = market();
    const QJsonArray base = m.snapshotJson();
    const QString first = m.matchIds().first();
    const QString second = m.matchIds().at(1);
    const QString book = m.books().first();
    QTest::newRow("whole market") << stamped(base) << true << true;

    {
        // Items that make no quote, or change one made before: each moves
        // the serials of the quotes after it.
        QJsonArray items = base;
        items.insert(3, quote(first, "ah", book, -0.25, {1.91, 1.99}));      // before the quote it repeats
        items.insert(10, QJsonValue(42));                                      // not an object
        items.append(quote(first, "ah", book, -0.5, {2.02, 1.88}));          // repeated: last wins, first's serial
        items.append(quote(second, "ou", book, 2.5, {}));                    // withdrawn
        items.append(quote(second, "ou", book, 2.75, {1.8, 2.1}));           // made again, a new serial
        items.append(quote(first, "ah_all", book, 0.0, {}));                 // a ladder line withdrawn
        items.append(quote(QString(300, 'x'), "ah", book, 0, {1.9, 1.9}));  // refused: match id too long
        items.append(quote(first, "ah", "Book new", 0, {1.7, 2.2}));         // a bookmaker of one item
        items.insert(items.size() / 2,
                     SyntheticMarket::toJson(lumo::test::item(first, "meta", "main", 1.7e9, {1}, "L1")));
        items.insert(items.size() / 3, quote(first, "susp", book, 0, {1}));
        items.append(quote(second, "1x2", book, 0, {2.0, 3.1, 3.3}));        // repeated 3-way
        QTest::newRow("repeats and withdrawals") << stamped(items) << true << true;
    }
    {
        // Every quote of a match withdrawn, then some made again: its part
        // leaves the table and comes back.
        QJsonArray items = base;
        for (const QJsonValue& v : base) {
            const QJsonObject o = v.toObject();
            if (o.value("m").toString() == second && o.value("mk").toString() != "meta"
                && o.value("mk").toString() != "score")
                items.append(quote(second, o.value("mk").toString(), o.value("b").toString(), o.value("l").toDouble(),
                                   {}));
        }
        items.append(quote(second, "ah", book, 0.25, {1.95, 1.95}));
        QTest::newRow("a match emptied and refilled") << stamped(items) << true << false;
    }
    {
        // '|' inside a market or bookmaker moves a key's parts but not its
        // match part; inside a match id the whole frame is filled in order.
        QJsonArray items = base;
        items.append(quote(first, "ah", "a|b", 0, {1.9, 2.0}));
        items.append(quote(first, "ah|b", "c", 0, {1.8, 2.1}));
        items.append(quote(first, "ah_all", "a|b", 0.5, {1.7, 2.2}));
        QTest::newRow("bars in names") << stamped(items) << true << true;
        items.append(quote(first + "|x", "ah", book, 0, {1.6, 2.3}));
        QTest::newRow("bar in a match id") << stamped(items) << false << true;
    }
    {
        // Suspensions that the parsing thread reaches only after a long run
        // of other items, while the filling threads are done with the
        // quotes: a match's row leaves its suspended bookmakers out only if
        // its row parts wait for them.
        QJsonArray items = base;
        const QString quiet = QStringLiteral("12-31 Nobody v Nothing");
        for (int i = 0; i < 60000; ++i)
            items.append(SyntheticMarket::toJson(lumo::test::item(quiet, "meta", "main", 1.7e9 + i, {1}, "L9")));
        // Matches that have rows in the view.
        const QList<MatchRow> shown = oneByOne(stamped(base))->rowCache;
        QVERIFY(shown.size() >= 3);
        items.append(quote(shown.at(0).matchId, "susp", book, 0, {1}));
        items.append(quote(shown.at(1).matchId, "susp", m.books().at(1), 0, {1}));
        items.append(
            SyntheticMarket::toJson(lumo::test::item(shown.at(2).matchId, "susp", book, 0, {1}, "match")));
        QTest::newRow("suspensions after the fill") << stamped(items) << true << true;
    }
    {
        // The matches' items interleaved in short runs: each match's quotes
        // lie in many runs, across the ranges the items are read in. Scores
        // left out: a live row's place follows the clock at its score's
        // arrival, which differs between the two builds.
        QJsonArray kept;
        for (const QJsonValue& v : base) {
            if (v.toObject().value("mk").toString() != "score")
                kept.append(v);
        }
        QJsonArray items;
        const qsizetype runs = (kept.size() + 6) / 7;
        QVERIFY(runs % 37 != 0);
        for (qsizetype r = 0; r < runs; ++r) {
            const qsizetype from = (r * 37) % runs * 7;
            for (qsizetype i = from; i < std::min(from + 7, kept.size()); ++i)
                items.append(kept.at(i));
        }
        QCOMPARE(items.size(), kept.size());
        QTest::newRow("interleaved matches") << stamped(items) << true << true;
    }
    {
        // Objects inside items, lists of objects among the items, and
        // numbers whose raw bits read like an object's word on the parsed
        // document: places where a thread looking for an item's start in
        // the middle of the list would find something else.
        QJsonArray items;
        for (qsizetype i = 0; i < base.size(); ++i) {
            QJsonObject o = base.at(i).toObject();
            o.insert(QStringLiteral("x"), QJsonObject{{"y", QJsonObject{{"z", double(i)}}}});
            o.insert(QStringLiteral("w"), QJsonArray{qint64(0x7B00000000000010) + i, QJsonObject{}});
            items.append(o);
            if (i % 5 == 0)
                items.append(QJsonArray{QJsonObject{{"m", first}}, i});
        }
        QTest::newRow("objects inside items") << stamped(items) << true << true;
    }
    {
        // Lists of whole numbers whose raw bits, where the parsed document
        // keeps them, read as an object that closes where it should, with
        // a text inside that points far out of the document: a guessed
        // item start that only the walk before it can refute.
        QJsonArray items;
        for (const QJsonValue& v : base) {
            items.append(v);
            items.append(QJsonArray{0, 0, 0, 0});
        }
        items = stamped(items);
        simdjson::dom::parser parser;
        const QByteArray bytes = frameBytes(items);
        simdjson::dom::element root;
        QVERIFY(!parser.parse(bytes.constData(), size_t(bytes.size())).get(root));
        const simdjson::dom::array list = root["quotes"].get_array().value();
        qsizetype i = 0;
        for (const simdjson::dom::element e : list) {
            if (e.type() == simdjson::dom::element_type::ARRAY) {
                // '[', then a kind word and the raw bits of each number, then ']'.
                const qint64 at = qint64(std::bit_cast<simdjson::internal::tape_ref>(e).json_index);
                const auto word = [](char kind, qint64 payload) {
                    return qint64(quint64(uchar(kind)) << 56 | quint64(payload));
                };
                items[i] = QJsonArray{word('{', at + 9), word('"', qint64(1) << 40), 0, word('}', at + 2)};
            }
            ++i;
        }
        QTest::newRow("number bits like objects") << items << true << true;
    }
    QTest::newRow("empty") << QJsonArray() << false << true;
}

void TestSnapshotFill::equalsOneByOne()
{
    QFETCH(QJsonArray, items);
    QFETCH(bool, apart);
    QFETCH(bool, tableOrder);

    ParsedFrame frame;
    ParseSplit split;
    parseFrame(frame, frameBytes(items), &split);
    QCOMPARE(frame.type, QStringLiteral("snapshot"));
    QCOMPARE(split.filledApart, apart);
    compareStores(frame.store, *oneByOne(items), tableOrder);
}

void TestSnapshotFill::builtForTheWindowView_data()
{
    QTest::addColumn<View>("window");
    QTest::addColumn<View>("changedTo"); // the window's view once the parse is under way
    QTest::addColumn<bool>("partsKept");

    const SyntheticMarket m = market();
    View combined;
    combined.marketKey = QStringLiteral("ah+ou");
    combined.numLines = 3;
    View hidden;
    hidden.marketKey = QStringLiteral("1x2+ou");
    hidden.hiddenBooks = QStringList{m.books().at(0), m.books().at(2)};
    hidden.tab = QStringLiteral("all");
    View otherTab = combined;
    otherTab.tab = QStringLiteral("all");
    View oneLine = combined;
    oneLine.numLines = 1;
    QTest::newRow("ah+ou, 3 lines") << combined << combined << true;
    QTest::newRow("hidden books") << hidden << hidden << true;
    QTest::newRow("tab changed meanwhile") << combined << otherTab << true;
    QTest::newRow("lines changed meanwhile") << combined << oneLine << false;
    QTest::newRow("books hidden meanwhile") << combined << View{combined.marketKey, 3, {m.books().at(1)}} << false;
}

void TestSnapshotFill::builtForTheWindowView()
{
    // The feed copies the window's view into the frame before the pool
    // parses it: the row parts come built for that view, so the GUI thread
    // redoes none of them after the commit, unless the view moved since.
    QFETCH(View, window);
    QFETCH(View, changedTo);
    QFETCH(bool, partsKept);

    const QJsonArray items = stamped(market().snapshotJson());
    MarketStore app;
    setView(app, window);
    app.touchView();
    ParsedFrame frame;
    frame.store.copyRowView(app);
    setView(app, changedTo);
    app.touchView();
    ParseSplit split;
    parseFrame(frame, frameBytes(items), &split);
    QVERIFY(split.filledApart);
    QHash<QString, QList<RowMarket>> parsed; // the markets of the parse's rows, which its parts hold
    for (const MatchRow& r : std::as_const(frame.store.rowCache))
        parsed.insert(r.matchId, r.markets);
    QVERIFY(!parsed.isEmpty());
    commitFrame(app, frame);

    // A row from a kept part shares its markets with the parse's row; a
    // redone part makes them anew.
    const qint64 now = nowMs();
    const QList<MatchRow> rows = app.rows(now);
    int shared = 0;
    int compared = 0;
    for (const MatchRow& r : rows) {
        const auto it = parsed.constFind(r.matchId);
        if (it == parsed.constEnd())
            continue;
        ++compared;
        shared += r.markets.isSharedWith(*it) ? 1 : 0;
    }
    QVERIFY(compared > 0);
    QCOMPARE(shared, partsKept ? compared : 0);
    const auto want = oneByOne(items, changedTo);
    QCOMPARE(rowLines(rows), rowLines(want->rowCache));
    QCOMPARE(app.rowBooks, want->rowBooks);
}

void TestSnapshotFill::replacesFullStore()
{
    // A store that holds a market already adopts the new one whole: its
    // serials go on from the larger counter, and nothing of the old stays.
    SyntheticMarket old = market();
    const QJsonArray before = stamped(old.snapshotJson());
    SyntheticOptions o;
    o.matches = 90;
    o.books = 7;
    o.seed = 5;
    const QJsonArray after = stamped(SyntheticMarket(o).snapshotJson());

    MarketStore app;
    {
        ParsedFrame first;
        parseFrame(first, frameBytes(before));
        commitFrame(app, first);
    }
    for (const Quote& q : old.priceUpdates(500))
        app.applyDelta(q, true);
    const qint64 serialBefore = app.quoteSerial;

    ParsedFrame next;
    ParseSplit split;
    parseFrame(next, frameBytes(after), &split);
    QVERIFY(split.filledApart);
    commitFrame(app, next);

    const auto want = oneByOne(after);
    QCOMPARE(tableLines(app.quotes, false), tableLines(want->quotes, false));
    QCOMPARE(tableLines(app.allQuotes, false), tableLines(want->allQuotes, false));
    QCOMPARE(app.quoteSerial, std::max(serialBefore, want->quoteSerial));
    QCOMPARE(app.bookQuoteCounts, want->bookQuoteCounts);
    QCOMPARE(lumo::test::marketDigestLines(app), lumo::test::marketDigestLines(*want));
    QCOMPARE(app.lastSeq, quint64(9));
}

void TestSnapshotFill::booksPastTheBound()
{
    // More bookmakers than the store holds: which are refused depends on
    // the order of all items, so the result is the one-by-one result.
    QJsonArray items;
    for (int b = 0; b < bounds::maxBooks + 40; ++b) {
        for (int m = 0; m < 70; ++m)
            items.append(quote(QStringLiteral("01-0%1 Home%2 v Away%2").arg(m % 7).arg(m),
                               m % 2 ? "ou" : "ah", QStringLiteral("Bk%1").arg(b), 0.25 * (m % 5), {1.9, 1.95}));
    }
    items = stamped(items);
    ParsedFrame frame;
    parseFrame(frame, frameBytes(items));
    const auto want = oneByOne(items);
    QCOMPARE(want->bookQuoteCounts.size(), qsizetype(bounds::maxBooks));
    compareStores(frame.store, *want, false);
}

QTEST_GUILESS_MAIN(TestSnapshotFill)
#include "tst_snapshotfill.moc"
