/*
 * Checks that radar hits survive a trip through JSON, that their readers refuse or default
 * malformed rows, and that the helpers which order hits and group, find and choose quotes keep
 * their rules. The round-trip tests fill a record, pass it through toJson and fromJson and compare
 * it field by field, with the dash and line hits also going through JSON text. The malformed-row
 * tests hand literal JSON straight to the readers, and the helper tests build small quotes or
 * stores by hand. Each test makes its own records and stores, so no state passes from one to the
 * next and their order does not matter.
 */
#include "market/marketstore.h"
#include "radar/radargrouping.h"
#include "radar/radarrecords.h"
#include "support/storefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

// Text that does not parse gives an empty object rather than an error, so a typo in a literal
// shows up as a refused row in the caller's ok check.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Every field set away from its default, so a lost or swapped field shows.
Leg leg(const QString& match, const QString& market, const QString& book, double line, QList<double> prices,
        qint32 index = -1)
{
    Leg l;
    l.m = match;
    l.mk = market;
    l.b = book;
    l.l = line;
    l.p = prices;
    l.i = index;
    l.valid = true;
    return l;
}

// x is the leg read back and y the one written. A failed comparison returns from this helper only,
// so the calling test is marked failed but still runs on.
void compareLeg(const Leg& x, const Leg& y)
{
    QCOMPARE(x.m, y.m);
    QCOMPARE(x.mk, y.mk);
    QCOMPARE(x.b, y.b);
    QCOMPARE(x.l, y.l);
    QCOMPARE(x.p, y.p);
    QCOMPARE(x.i, y.i);
    // The reader derives valid from the match name instead of taking it from the JSON, so the
    // expectation comes from y.m and not from y.valid.
    QCOMPARE(x.valid, !y.m.isEmpty());
}

// The spaces and non-ASCII letters send real UTF-8 through the JSON text. The name holds no "|",
// which separates the parts of the keys built from it below.
const QString match = QStringLiteral("05-01 东京 v 大阪");
// This is 9007199254740989, just under 2^53, the limit up to which a double holds every integer. A
// time that lost precision on its way through JSON would no longer compare equal.
const qint64 bigTime = (qint64(1) << 53) - 3;

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without that ending. Renaming one of such a pair without the other
// breaks the link.
class TestRadarRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dashRoundTrip();
    void misRoundTrip();
    void euRoundTrip();
    void lineRoundTrip();
    void waterRoundTrip();
    void shortRows_data();
    void shortRows();
    void readerRules();
    void legs();
    void dashOrder();
    void marketWithoutAll_data();
    void marketWithoutAll();
    void grouping();
    void quoteLookup();
    void bestQuotesAndPercent();
};

void TestRadarRecords::dashRoundTrip()
{
    DashHit h;
    h.key = QStringLiteral("0|b1|b2|%1|live_ah|-0.25|1").arg(match);
    h.m = match;
    h.mk = QStringLiteral("ah");
    h.type = QStringLiteral("live_ah");
    h.score = QStringLiteral("1-0");
    h.rule = 3;
    h.sideA = 1;
    h.line = -0.25;
    h.priceA = 0.93;
    h.priceB = -0.87;
    h.total = 1.86;
    h.dispA = QStringLiteral("hk");
    h.dispB = QStringLiteral("my");
    h.a = leg(match, QStringLiteral("ah_all"), QStringLiteral("b1"), -0.25, {1.93, 1.97}, 0);
    h.b = leg(match, QStringLiteral("ah"), QStringLiteral("b2"), -0.25, {1.87, 2.05});
    h.stakeA = 1000;
    h.stakeB = 1069.5;
    h.scaledA = 1100;
    h.scaledB = 962.55;
    h.rebateA = 10;
    h.rebateB = 21.39;
    h.winA = -12.5;
    h.winB = 4.25;
    h.t = bigTime;
    // This and why are set although they do not survive the trip: the checks below expect 0 and an
    // empty string back, so a writer and reader that began to carry them would fail here.
    h.end = 77;
    h.why = QStringLiteral("命中");

    bool ok = false;
    // Going through text and not just the object also covers number formatting and UTF-8, which
    // matters for bigTime and the match name.
    const DashHit r = DashHit::fromJson(QJsonDocument::fromJson(QJsonDocument(h.toJson()).toJson()).object(), &ok);
    QVERIFY(ok);
    QCOMPARE(r.key, h.key);
    QCOMPARE(r.m, match);
    QCOMPARE(r.mk, h.mk);
    QCOMPARE(r.type, h.type);
    QCOMPARE(r.score, h.score);
    QCOMPARE(r.rule, h.rule);
    QCOMPARE(r.sideA, h.sideA);
    QCOMPARE(r.line, h.line);
    QCOMPARE(r.priceA, h.priceA);
    QCOMPARE(r.priceB, h.priceB);
    QCOMPARE(r.total, h.total);
    QCOMPARE(r.dispA, h.dispA);
    QCOMPARE(r.dispB, h.dispB);
    compareLeg(r.a, h.a);
    compareLeg(r.b, h.b);
    QCOMPARE(r.stakeA, h.stakeA);
    QCOMPARE(r.stakeB, h.stakeB);
    QCOMPARE(r.scaledA, h.scaledA);
    QCOMPARE(r.scaledB, h.scaledB);
    QCOMPARE(r.rebateA, h.rebateA);
    QCOMPARE(r.rebateB, h.rebateB);
    QCOMPARE(r.winA, h.winA);
    QCOMPARE(r.winB, h.winB);
    QCOMPARE(r.t, bigTime);
    QCOMPARE(r.end, 0);
    QCOMPARE(r.why, QString());
    // The integer positions are written as integers.
    const QJsonArray v = h.toJson().value(QLatin1String("v")).toArray();
    QCOMPARE(QJsonDocument(QJsonArray{v.at(0), v.at(1)}).toJson(QJsonDocument::Compact), QByteArray("[3,1]"));
}

// h.m is left unset here, yet the match is expected back: the reader fills m from the legs. The
// trip stays at object level, without JSON text.
void TestRadarRecords::misRoundTrip()
{
    MisHit h;
    h.key = QStringLiteral("2|b1|b3|x");
    h.mk = QStringLiteral("ou");
    h.a = leg(match, QStringLiteral("ou"), QStringLiteral("b1"), 2.5, {1.95, 1.9});
    h.b = leg(match, QStringLiteral("ou_all"), QStringLiteral("b3"), 2.75, {2.1, 1.8});
    h.priceA = 1.95;
    h.priceB = 1.8;
    h.gap = 0.25;
    h.rate = -0.013;
    h.minPnl = -13;
    h.maxPnl = 880;
    h.dirA = 1;
    h.dirB = -1;
    h.stakeA = 1000;
    h.stakeB = 1187;
    h.disp = QStringLiteral("mix");
    // A negative time must come back unchanged, so the reader may not treat values below zero as
    // missing.
    h.t = -5;
    bool ok = false;
    const MisHit r = MisHit::fromJson(h.toJson(), &ok);
    QVERIFY(ok);
    QCOMPARE(r.key, h.key);
    QCOMPARE(r.m, match);
    QCOMPARE(r.mk, h.mk);
    compareLeg(r.a, h.a);
    compareLeg(r.b, h.b);
    QCOMPARE(r.priceA, h.priceA);
    QCOMPARE(r.priceB, h.priceB);
    QCOMPARE(r.gap, h.gap);
    QCOMPARE(r.rate, h.rate);
    QCOMPARE(r.minPnl, h.minPnl);
    QCOMPARE(r.maxPnl, h.maxPnl);
    QCOMPARE(r.dirA, 1);
    QCOMPARE(r.dirB, -1);
    QCOMPARE(r.stakeA, h.stakeA);
    QCOMPARE(r.stakeB, h.stakeB);
    QCOMPARE(r.disp, QStringLiteral("mix"));
    QCOMPARE(r.t, -5);
}

void TestRadarRecords::euRoundTrip()
{
    EuHit h;
    h.key = QStringLiteral("0|hh|x");
    h.mk = QStringLiteral("hh");
    h.line = -1;
    h.rate = 0.021;
    // The value is not the minimum of pnl below, which is 8. It must still come back as 21, so a
    // reader that recomputed it from pnl would fail.
    h.minPnl = 21;
    h.a = leg(match, QStringLiteral("hh"), QStringLiteral("b1"), -1, {2.9, 3.4, 2.5});
    h.b = leg(match, QStringLiteral("hh"), QStringLiteral("b2"), -1, {2.7, 3.6, 2.4});
    h.c = leg(match, QStringLiteral("hh"), QStringLiteral("b3"), -1, {2.6, 3.3, 2.8});
    h.stakes = {350, 280, 370};
    h.pnl = {15, 8, 36};
    h.t = 1714550000123;
    bool ok = false;
    const EuHit r = EuHit::fromJson(h.toJson(), &ok);
    QVERIFY(ok);
    QCOMPARE(r.key, h.key);
    QCOMPARE(r.m, match);
    QCOMPARE(r.mk, h.mk);
    QCOMPARE(r.line, h.line);
    QCOMPARE(r.rate, h.rate);
    QCOMPARE(r.minPnl, h.minPnl);
    compareLeg(r.a, h.a);
    compareLeg(r.b, h.b);
    compareLeg(r.c, h.c);
    QCOMPARE(r.stakes, h.stakes);
    QCOMPARE(r.pnl, h.pnl);
    QCOMPARE(r.t, h.t);
}

void TestRadarRecords::lineRoundTrip()
{
    LineHit h;
    h.t = bigTime;
    // Both times lie far beyond 32 bits and differ by 600000, so swapping or narrowing them is
    // noticed.
    h.since = bigTime - 600000;
    h.m = match;
    h.mk = QStringLiteral("ah_all");
    h.b = QStringLiteral("b7");
    h.line = -0.75;
    h.base = -0.5;
    // Both booleans default to false in a row that lacks them, so only true proves that they were
    // carried.
    h.up = true;
    h.steps = 1;
    h.thr = 2;
    h.prices = {1.88, 2.02};
    h.halfTime = true;
    h.row = leg(match, QStringLiteral("ah_all"), QStringLiteral("b7"), -0.75, {1.88, 2.02});
    h.disp = QStringLiteral("my");
    bool ok = false;
    const LineHit r = LineHit::fromJson(QJsonDocument::fromJson(QJsonDocument(h.toJson()).toJson()).object(), &ok);
    QVERIFY(ok);
    QCOMPARE(r.t, h.t);
    QCOMPARE(r.since, h.since);
    QCOMPARE(r.m, match);
    QCOMPARE(r.mk, h.mk);
    QCOMPARE(r.b, h.b);
    QCOMPARE(r.line, h.line);
    QCOMPARE(r.base, h.base);
    QCOMPARE(r.up, true);
    QCOMPARE(r.steps, h.steps);
    QCOMPARE(r.thr, h.thr);
    QCOMPARE(r.prices, h.prices);
    QCOMPARE(r.halfTime, true);
    compareLeg(r.row, h.row);
    QCOMPARE(r.disp, QStringLiteral("my"));
    QCOMPARE(r.end, 0);
}

void TestRadarRecords::waterRoundTrip()
{
    WaterHit h;
    h.t = 1714550000999;
    h.since = 1714549700000;
    h.m = match;
    h.mk = QStringLiteral("ou");
    h.b = QStringLiteral("b2");
    h.line = 2.25;
    // The sample agrees with itself: side 1 picks the second price of the row, 1.97, and 1.97 less
    // the base of 1.92 is the change of 0.05.
    h.side = 1;
    h.price = 1.97;
    h.base = 1.92;
    h.change = 0.05;
    h.th = 0.02;
    h.row = leg(match, QStringLiteral("ou"), QStringLiteral("b2"), 2.25, {1.85, 1.97});
    bool ok = false;
    const WaterHit r = WaterHit::fromJson(h.toJson(), &ok);
    QVERIFY(ok);
    QCOMPARE(r.t, h.t);
    QCOMPARE(r.since, h.since);
    QCOMPARE(r.m, match);
    QCOMPARE(r.mk, h.mk);
    QCOMPARE(r.b, h.b);
    QCOMPARE(r.line, h.line);
    QCOMPARE(r.side, 1);
    QCOMPARE(r.price, h.price);
    QCOMPARE(r.base, h.base);
    QCOMPARE(r.change, h.change);
    QCOMPARE(r.th, h.th);
    compareLeg(r.row, h.row);
}

// Each kind has a least length for its arrays: 8 for both v and s of dash, 10 for v of mis, 3 for
// eu and 8 for line. One element fewer makes the reader refuse the row. For a refused row, disp is
// the default of a fresh record.
void TestRadarRecords::shortRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("disp"); // of mis and line rows

    QTest::newRow("dash s of 7") << "dash" << R"({"v":[0,0,0,0,0,0,"hk","hk"],"s":[0,0,0,0,0,0,0]})" << false << "";
    QTest::newRow("dash v of 8, s of 8")
        << "dash" << R"({"v":[0,0,0,0,0,0,"hk","hk"],"s":[0,0,0,0,0,0,0,0]})" << true << "";
    QTest::newRow("dash without s") << "dash" << R"({"v":[0,0,0,0,0,0,"hk","hk"]})" << false << "";
    QTest::newRow("mis v of 9") << "mis" << R"({"v":[0,0,0,0,0,0,0,0,0]})" << false << "hk";
    // The eleventh element is optional: with ten the row is accepted and disp keeps its default of
    // "hk", and with eleven it takes the value given.
    QTest::newRow("mis v of 10 reads hk") << "mis" << R"({"v":[0,0,0,0,0,0,0,0,0,0]})" << true << "hk";
    QTest::newRow("mis v of 11") << "mis" << R"({"v":[0,0,0,0,0,0,0,0,0,0,"my"]})" << true << "my";
    QTest::newRow("eu v of 2") << "eu" << R"({"v":[0,0]})" << false << "";
    // The s and p arrays of an eu row may be missing, whereas a dash row without s is refused.
    QTest::newRow("eu v of 3, no s or p") << "eu" << R"({"v":[0,0,0]})" << true << "";
    QTest::newRow("line v of 7") << "line" << R"({"v":[0,0,0,true,0,0,[]]})" << false << "mix";
    QTest::newRow("line v of 8 reads mix") << "line" << R"({"v":[0,0,0,true,0,0,[],false]})" << true << "mix";
    QTest::newRow("line v of 9") << "line" << R"({"v":[0,0,0,true,0,0,[],false,"hk"]})" << true << "hk";
    QTest::newRow("water v of 6") << "water" << R"({"v":[0,0,0,0,0,0]})" << false << "";
    // An object under v is refused like an array that is too short, even with a key that looks
    // like an index.
    QTest::newRow("water v an object") << "water" << R"({"v":{"0":1}})" << false << "";
}

void TestRadarRecords::shortRows()
{
    QFETCH(QString, kind);
    QFETCH(QString, json);
    QFETCH(bool, ok);
    QFETCH(QString, disp);
    QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    // A refused row reads nothing else, not even its time.
    o.insert(QStringLiteral("t"), 5);
    // Starting from the opposite of the expected result makes the test fail if a reader leaves the
    // flag untouched. In the same way -1 for t is neither of the two accepted outcomes, 5 and 0.
    bool read = !ok;
    qint64 t = -1;
    if (kind == QLatin1String("dash")) {
        t = DashHit::fromJson(o, &read).t;
    } else if (kind == QLatin1String("mis")) {
        const MisHit h = MisHit::fromJson(o, &read);
        t = h.t;
        QCOMPARE(h.disp, disp);
    } else if (kind == QLatin1String("eu")) {
        t = EuHit::fromJson(o, &read).t;
    } else if (kind == QLatin1String("line")) {
        const LineHit h = LineHit::fromJson(o, &read);
        t = h.t;
        QCOMPARE(h.disp, disp);
    } else {
        t = WaterHit::fromJson(o, &read).t;
    }
    QCOMPARE(read, ok);
    // An accepted row gives the inserted 5, while a refused one keeps the default 0 although "t"
    // was present.
    QCOMPARE(t, ok ? 5 : 0);
}

void TestRadarRecords::readerRules()
{
    bool ok = false;
    // Times with a fraction are cut toward zero, so 12.9 gives 12 and -12.9 gives -12, not -13.
    // Integer positions are stricter: 2.5 is not cut to 2 but replaced by the default, 0 for side
    // and -1 for the index of the leg.
    const char* water = R"({"t":12.9,"v":[-12.9,0,2.5,0,0,0,0],"row":{"m":"x","i":2.5}})";
    WaterHit w = WaterHit::fromJson(parse(water), &ok);
    QVERIFY(ok);
    QCOMPARE(w.t, 12);
    QCOMPARE(w.since, -12);
    QCOMPARE(w.side, 0); // an integer position holding 2.5
    QCOMPARE(w.row.i, -1);
    QVERIFY(w.row.valid);

    // A missing "t" reads as 0 without refusing the row. An empty match name makes the leg
    // invalid, but its other fields are still read, so the index is 4.
    w = WaterHit::fromJson(parse(R"({"v":[0,0,0,0,0,0,0],"row":{"m":"","i":4}})"), &ok);
    QVERIFY(ok);
    QCOMPARE(w.t, 0);
    QCOMPARE(w.row.i, 4);
    QVERIFY(!w.row.valid);

    // Values of the wrong type are never converted, and none of them refuses the row. The string
    // "9" gives a time of 0, "x" in place of the price list gives an empty list, and "no" in place
    // of the leg gives an invalid one.
    const LineHit l = LineHit::fromJson(parse(R"({"v":["9",0,0,1,0,0,"x",true,7],"row":"no"})"), &ok);
    QVERIFY(ok);
    QCOMPARE(l.since, 0);
    QVERIFY(!l.up); // a 1 is no boolean
    QVERIFY(l.halfTime);
    QVERIFY(l.prices.isEmpty());
    // The default "mix" applies only when the position is absent. Here it is present with the
    // wrong type, so the result is an empty string.
    QCOMPARE(l.disp, QString()); // a string position holding a number
    QVERIFY(!l.row.valid);

    // The match name comes from leg a, the only place in this row that holds one. In s only the
    // last element has the wrong type, so winB alone falls back to 0 there.
    const DashHit d = DashHit::fromJson(
        parse(R"({"v":[2.5,1e12,null,"0.9",0,0,5,"my"],"s":[1,2,3,4,5,6,7,"8"],"a":{"m":"m1","p":[1,"2",null]}})"), &ok);
    QVERIFY(ok);
    QCOMPARE(d.rule, 0);
    QCOMPARE(d.sideA, 0); // beyond 32 bits
    QCOMPARE(d.line, 0.0);
    QCOMPARE(d.priceA, 0.0);
    QCOMPARE(d.dispA, QString());
    QCOMPARE(d.dispB, QStringLiteral("my"));
    QCOMPARE(d.winB, 0.0);
    QCOMPARE(d.m, QStringLiteral("m1"));
    // Unreadable prices become 0 instead of being dropped, so later prices keep their index.
    // Dropping them would move prices to the wrong side.
    QCOMPARE(d.a.p, (QList<double>{1, 0, 0}));

    // Not finite: written as null, read back as 0.
    WaterHit bad;
    bad.price = std::numeric_limits<double>::infinity();
    bad.row.l = std::numeric_limits<double>::quiet_NaN();
    const QByteArray text = QJsonDocument(bad.toJson()).toJson(QJsonDocument::Compact);
    QVERIFY2(text.contains("null"), text.constData());
    const WaterHit back = WaterHit::fromJson(QJsonDocument::fromJson(text).object(), &ok);
    QVERIFY(ok);
    QCOMPARE(back.price, 0.0);
    QCOMPARE(back.row.l, 0.0);

    // A leg without an index has no "i"; one with an index keeps it.
    QVERIFY(!Leg().toJson().contains(QLatin1String("i")));
    Leg indexed;
    indexed.i = 0;
    // Zero is a real index and must be written, since only a negative one means none. The fallback
    // of -1 tells a missing "i" from a stored 0.
    QCOMPARE(indexed.toJson().value(QLatin1String("i")).toInt(-1), 0);
    // A value that is not an array gives an empty list, not a list of one number.
    QCOMPARE(jsonNumbers(QJsonValue(3)), QList<double>());
}

void TestRadarRecords::legs()
{
    // The market keeps its "_all" ending in the leg, which radarQuote needs later to tell a ladder
    // quote from a main one. A leg made from a quote has no index yet, hence the -1 below.
    const Quote q = test::item(match, QStringLiteral("ou_all"), QStringLiteral("b1"), 2.5, {1.9, 1.95});
    const Leg l = Leg::fromQuote(q);
    QCOMPARE(l.m, match);
    QCOMPARE(l.mk, QStringLiteral("ou_all"));
    QCOMPARE(l.b, QStringLiteral("b1"));
    QCOMPARE(l.l, 2.5);
    QCOMPARE(l.i, -1);
    QVERIFY(l.valid);
    QCOMPARE(l.p, q.prices.toList());
}

void TestRadarRecords::dashOrder()
{
    const auto hit = [](const char* key, double stakeA, double stakeB, double winA, double winB) {
        DashHit h;
        h.key = QString::fromLatin1(key);
        h.stakeA = stakeA;
        h.stakeB = stakeB;
        h.winA = winA;
        h.winB = winB;
        return h;
    };
    // The rates are 0.015 and -0.005. The keys run against that order, "z" before "a", so the rate
    // must be compared first. The larger results, 40 and 90, would rank the two hits the other way
    // round.
    const DashHit better = hit("z", 1000, 1000, 30, 40);    // 30 / 2000
    const DashHit worse = hit("a", 1000, 1000, -10, 90);    // -10 / 2000
    QVERIFY(dashHitBefore(better, worse));
    QVERIFY(!dashHitBefore(worse, better));
    // Zero stakes rate 0 whatever the results; equal rates go by key.
    const DashHit zeroA = hit("a", 0, 0, -50, 10);
    const DashHit zeroB = hit("b", 0, 0, 500, 500);
    QVERIFY(dashHitBefore(zeroA, zeroB));
    QVERIFY(!dashHitBefore(zeroB, zeroA));
    // A rate of 0 still ranks above the -0.005 of the losing hit.
    QVERIFY(dashHitBefore(zeroB, worse));
    // A hit never comes before itself, as sorting requires of a strict order.
    QVERIFY(!dashHitBefore(zeroA, zeroA));
}

// Only an "_all" at the very end is removed, and only in lower case. Names without it come back
// unchanged.
void TestRadarRecords::marketWithoutAll_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("bare");
    QTest::newRow("ladder") << "ah_all" << "ah";
    QTest::newRow("half-time ladder") << "ou_ht_all" << "ou_ht";
    QTest::newRow("plain") << "ah" << "ah";
    QTest::newRow("inside only") << "ah_all_x" << "ah_all_x";
    QTest::newRow("capitals") << "ah_ALL" << "ah_ALL";
}

void TestRadarRecords::marketWithoutAll()
{
    QFETCH(QString, market);
    QFETCH(QString, bare);
    // The namespace is required: inside this slot the plain name would find the slot itself and
    // not the function under test.
    QCOMPARE(lumo::marketWithoutAll(market), bare);
}

void TestRadarRecords::grouping()
{
    MarketStore store;
    test::addQuote(store, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.25, {1.9, 1.95});
    test::addQuote(store, match, QStringLiteral("ah_all"), QStringLiteral("b1"), -0.25, {1.91, 1.94});
    test::addQuote(store, match, QStringLiteral("ah_all"), QStringLiteral("b1"), -0.5, {1.7, 2.1});
    test::addQuote(store, match, QStringLiteral("ah"), QStringLiteral("b2"), -0.25, {1.88, 1.99});
    test::addQuote(store, match, QStringLiteral("1x2"), QStringLiteral("b2"), 0, {2.1, 3.2, 3.3});
    // Only quotes with two prices pass, which keeps the three-way 1x2 quote out of all the groups
    // below.
    const auto take = [](const Quote& q) { return q.prices.size() == 2; };

    // Equal change times: the main quote, met first, stays.
    QuoteGroups groups = groupQuotes(store, QuoteGrouping::ByLine, take);
    const QString line = match + QStringLiteral("|ah|-0.25");
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.value(line).size(), 2);
    QCOMPARE(groups.value(line).value(QStringLiteral("b1"))->market, QStringLiteral("ah"));
    QCOMPARE(groups.value(match + QStringLiteral("|ah|-0.5")).size(), 1);

    // The newer ladder quote takes the place.
    store.allQuotes[match + QStringLiteral("|ah_all|b1|-0.25")].changedAt = 500;
    groups = groupQuotes(store, QuoteGrouping::ByLine, take);
    QCOMPARE(groups.value(line).value(QStringLiteral("b1"))->market, QStringLiteral("ah_all"));

    // Here the line moves into the inner key, as in "b1|-0.5". All lines of the market share one
    // group of three entries, and the newer ladder quote again wins b1 at -0.25.
    groups = groupQuotes(store, QuoteGrouping::ByMarket, take);
    QCOMPARE(groups.size(), 1);
    const auto inner = groups.value(match + QStringLiteral("|ah"));
    QCOMPARE(inner.size(), 3);
    QVERIFY(inner.contains(QStringLiteral("b1|-0.5")));
    QCOMPARE(inner.value(QStringLiteral("b1|-0.25"))->prices, (QList<double>{1.91, 1.94}));

    QHash<QString, int> live{{QStringLiteral("k1"), 1}, {QStringLiteral("k2"), 2}};
    const QSet<QString> found{QStringLiteral("k2"), QStringLiteral("k9")};
    // Only keys that are live but not found count as stale. k9 was found without being live and is
    // not reported; with nothing found, every live key is stale.
    QCOMPARE(staleKeys(live, found), QStringList{QStringLiteral("k1")});
    QCOMPARE(staleKeys(live, QSet<QString>()).size(), 2);
}

void TestRadarRecords::quoteLookup()
{
    MarketStore store;
    test::addQuote(store, match, QStringLiteral("ah"), QStringLiteral("b1"), -0.25, {1.9, 1.95});
    test::addQuote(store, match, QStringLiteral("ah_all"), QStringLiteral("b1"), -0.75, {1.6, 2.3});
    // For a main market the line asked for is ignored: 99 still returns the quote at -0.25.
    const Quote* main = radarQuote(store, match, QStringLiteral("ah"), QStringLiteral("b1"), 99);
    QVERIFY(main);
    QCOMPARE(main->line, -0.25);
    const Quote* ladder = radarQuote(store, match, QStringLiteral("ah_all"), QStringLiteral("b1"), -0.75);
    QVERIFY(ladder);
    QCOMPARE(ladder->prices, (QList<double>{1.6, 2.3}));
    // A ladder market needs the exact line. The main quote at -0.25 does not stand in for the
    // missing ladder quote, and the result is null.
    QVERIFY(!radarQuote(store, match, QStringLiteral("ah_all"), QStringLiteral("b1"), -0.25));
    QVERIFY(!radarQuote(store, match, QStringLiteral("ah"), QStringLiteral("b2"), -0.25));
}

void TestRadarRecords::bestQuotesAndPercent()
{
    Quote q1 = test::item(match, QStringLiteral("1x2"), QStringLiteral("b1"), 0, {2.1, 3.2, 3.3});
    Quote q2 = test::item(match, QStringLiteral("1x2"), QStringLiteral("b2"), 0, {2.3, 3.2});
    Quote q3 = test::item(match, QStringLiteral("1x2"), QStringLiteral("b3"), 0, {2.3, 3.1, 3.0});
    // The list holds pointers to the local quotes, and the results are compared by pointer, so
    // they show which quote was chosen and not just equal prices.
    const QList<const Quote*> all{&q1, &q2, &q3};
    QCOMPARE(bestQuotes(all, 0, false), QList<const Quote*>{&q2}); // the first of equals
    QCOMPARE(bestQuotes(all, 1, false), QList<const Quote*>{&q1});
    QCOMPARE(bestQuotes(all, 2, false), QList<const Quote*>{&q1}); // b2 lacks it: 0
    // With the flag set, nothing is chosen: every quote comes back in its given order, even b2,
    // which has no price at this index.
    QCOMPARE(bestQuotes(all, 2, true), all);
    QVERIFY(bestQuotes({}, 0, false).isEmpty());

    // Values are percentages and come back divided by 100, so 2.0 gives 0.02. Without a letter the
    // keys are "fee" and "rebate"; with one, the letter follows "fee" or the shortened "reb".
    const QVariantMap group{{QStringLiteral("fee"), 2.0},   {QStringLiteral("rebate"), 0.5},
                            {QStringLiteral("feeB"), 1.0},  {QStringLiteral("rebC"), 4.0}};
    QCOMPARE(bookPercent(group, false, QString()), 0.02);
    QCOMPARE(bookPercent(group, true, QString()), 0.005);
    QCOMPARE(bookPercent(group, false, QStringLiteral("B")), 0.01);
    QCOMPARE(bookPercent(group, true, QStringLiteral("C")), 0.04);
    // A missing "feeA" gives 0 and does not fall back to the general "fee" of 2.0.
    QCOMPARE(bookPercent(group, false, QStringLiteral("A")), 0.0);
}

// The tests need no GUI, so a core application is enough. The moc include after it is required
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRadarRecords)
#include "tst_radarrecords.moc"
