/*
 * Tests the guards that hold back repeated hits: record() raises counters and notes which side
 * each book took, and allows() weighs a new hit against them. Counters and directions are both
 * keyed by JSON text, so a key that differs in one character would miss its entry. That is why
 * keys, the JSON round trip and the file's bytes are compared with Qt's own output. The limit
 * cases each replay some earlier hits into fresh guards and then ask about one candidate.
 */
#include "radar/dashguards.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

using Map = QVariantMap;

const QString m1 = QStringLiteral("05-01 A v B");
const QString m2 = QStringLiteral("05-01 C v D");

// Book A takes sideA and book B the opposite side. The market stays "ah" whatever type is passed;
// a test that needs another one sets it afterwards.
DashHit hit(const QString& bookA, const QString& bookB, const QString& match, int sideA, double line = -0.25,
            const QString& type = QStringLiteral("live_ah"))
{
    DashHit h;
    h.m = match;
    h.mk = QStringLiteral("ah");
    h.type = type;
    h.sideA = sideA;
    h.line = line;
    h.a.b = bookA;
    h.a.m = match;
    h.b.b = bookB;
    h.b.m = match;
    return h;
}

// QJsonObject keeps its keys sorted, so equal objects give equal text whatever the order of
// insertion.
QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class TestDashGuards : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysAsQtWritesThem_data();
    void keysAsQtWritesThem();
    void oneIssueInTheFile();
    void limits_data();
    void limits();
    void fromJson();
    void fileTextAsQtWritesIt();
};

void TestDashGuards::keysAsQtWritesThem_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("plain") << QStringList{"match", m1};
    // Mixes control characters that have a short escape, such as \n, with some that have none,
    // such as 0x1f, and adds 0x7f, which lies outside the range below 0x20.
    QTest::newRow("escapes") << QStringList{"q\"b\\s/", QString("\b\f\n\r\t") + QChar(1) + QChar(0x1f) + QChar(0x7f)};
    QTest::newRow("chinese") << QStringList{"05-01 东京 v 大阪", "皇冠"};
    // A character that takes two UTF-16 units, and half of such a pair alone, which has no valid
    // UTF-8 form.
    QTest::newRow("surrogates") << QStringList{QString::fromUtf8("\xF0\x9F\x8F\x86 cup"), QString(QChar(0xd800))};
    // Empty parts still count: the key is an array of two empty strings, not an empty array.
    QTest::newRow("empty") << QStringList{QString(), QString()};
    // A pair key is itself a part of longer keys, so its quotes are escaped once more.
    QTest::newRow("nested key") << QStringList{guardKey({"b1", "b2"}), m1};
}

// The keys are part of the guard file, which older clients read: they must
// be exactly the compact JSON arrays Qt writes.
void TestDashGuards::keysAsQtWritesThem()
{
    QFETCH(QStringList, parts);
    QCOMPARE(guardKey(parts), QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(parts)).toJson(QJsonDocument::Compact)));
}

void TestDashGuards::oneIssueInTheFile()
{
    DashGuards g;
    g.record(hit("b1", "b2", m1, 0));
    const QString pair = QStringLiteral("[\"b1\",\"b2\"]");
    // One hit raises five counters, from the whole match down to pair, type and line. The line
    // enters the key as text with six decimals, -0.25 as "-0.250000".
    const QJsonObject counts = {
        {guardKey({"match", m1}), 1},
        {guardKey({"type", m1, "live_ah"}), 1},
        {guardKey({pair, m1}), 1},
        {guardKey({pair, m1, "live_ah"}), 1},
        {guardKey({pair, m1, "live_ah", "-0.250000"}), 1},
    };
    // The stored value is the side plus one: b1 on side 0 gives 1, b2 on side 1 gives 2. Each book
    // is noted twice, under its pair and under "*", which stands for any pair.
    const QJsonObject directions = {
        {guardKey({pair, m1, "live_ah", "b1"}), 1},
        {guardKey({pair, m1, "live_ah", "b2"}), 2},
        {guardKey({"*", m1, "live_ah", "b1"}), 1},
        {guardKey({"*", m1, "live_ah", "b2"}), 2},
    };
    QCOMPARE(json(g.toJson()), json({{"counts", counts}, {"directions", directions}}));
    // The pair key sits escaped inside the longer keys.
    const QString escaped = QStringLiteral("\"[\\\"[\\\\\\\"b1\\\\\\\",\\\\\\\"b2\\\\\\\"]\\\",\\\"05-01 A v B\\\"]\":1");
    // The quotes around b1 are escaped twice: once when the pair key becomes part of a longer key,
    // and again when that key is written as a JSON name. That leaves three backslashes before
    // each.
    QVERIFY2(json(g.toJson()).contains(escaped), qPrintable(json(g.toJson())));

    // B/A counts with A/B; a type-less hit counts as "pre_" and its market.
    g.record(hit("b2", "b1", m1, 1));
    // With the books swapped and sideA 1, b1 is still on side 0, and the hit falls under the same
    // pair and line key.
    QCOMPARE(g.counts.value(guardKey({pair, m1, "live_ah", "-0.250000"})), 2);
    DashHit typeless = hit("b1", "b2", m1, 0, 2.5, QString());
    typeless.mk = QStringLiteral("ou");
    QCOMPARE(guardType(typeless), QStringLiteral("pre_ou"));
    g.record(typeless);
    QCOMPARE(g.counts.value(guardKey({pair, m1, "pre_ou", "2.500000"})), 1);
    // The match counter ignores pair and type, so all three hits recorded above are in it.
    QCOMPARE(g.counts.value(guardKey({"match", m1})), 3);
}

void TestDashGuards::limits_data()
{
    QTest::addColumn<QList<DashHit>>("earlier");
    QTest::addColumn<DashHit>("candidate");
    QTest::addColumn<Map>("pair");
    QTest::addColumn<bool>("mixedNoHead");
    QTest::addColumn<bool>("allowed");

    // After these two, m1 stands at 2 for the match, 1 for each of the two types, and 1 for each
    // pair at its own line.
    const QList<DashHit> two = {hit("b1", "b2", m1, 0), hit("b1", "b3", m1, 0, 0.5, "pre_ou")};
    // A limit refuses once the count has reached it: the match has 2, so a limit of 2 refuses even
    // books not seen before, while 3 in a later row still allows one more.
    QTest::newRow("match limit reached by any pair and type")
        << two << hit("b4", "b5", m1, 1, 1.0, "pre_ah") << Map{{"matchLimit", 2}} << false << false;
    QTest::newRow("match limit counts per match") << two << hit("b1", "b2", m2, 0) << Map{{"matchLimit", 2}} << false
                                                  << true;
    QTest::newRow("match limit not reached") << two << hit("b1", "b2", m1, 0) << Map{{"matchLimit", 3}} << false
                                             << true;
    QTest::newRow("type limit") << two << hit("b4", "b5", m1, 0) << Map{{"typeLimit", 1}} << false << false;
    QTest::newRow("type limit, other type") << two << hit("b4", "b5", m1, 0, 0, "live_ou") << Map{{"typeLimit", 1}}
                                            << false << true;
    QTest::newRow("line limit, same pair") << two << hit("b1", "b2", m1, 0) << Map{{"lineLimit", 1}} << false << false;
    QTest::newRow("line limit, books swapped") << two << hit("b2", "b1", m1, 1) << Map{{"lineLimit", 1}} << false
                                               << false;
    QTest::newRow("line limit, other pair") << two << hit("b4", "b5", m1, 0) << Map{{"lineLimit", 1}} << false
                                            << true;
    QTest::newRow("line limit, other line") << two << hit("b1", "b2", m1, 0, -0.5) << Map{{"lineLimit", 1}} << false
                                            << true;
    // Both lines are written as "-0.250000" and so share one counter.
    QTest::newRow("lines equal in six decimals") << two << hit("b1", "b2", m1, 0, -0.250000001)
                                                 << Map{{"lineLimit", 1}} << false << false;
    QTest::newRow("limit as text number") << two << hit("b1", "b2", m1, 0) << Map{{"lineLimit", "1"}} << false
                                          << false;
    // Text that is no number switches the limit off; it does not act as a limit of 0, which would
    // refuse everything.
    QTest::newRow("limit not a number is none") << two << hit("b1", "b2", m1, 0) << Map{{"lineLimit", "x"}} << false
                                                << true;
    // 1.9 becomes 1, which the count of 1 has reached. Rounded up to 2, it would let the hit
    // through.
    QTest::newRow("limit truncated") << two << hit("b1", "b2", m1, 0) << Map{{"lineLimit", 1.9}} << false << false;

    // b1 took side 0 and b2 side 1 in m1 live_ah.
    const QList<DashHit> one = {hit("b1", "b2", m1, 0)};
    QTest::newRow("no head: A turns round") << one << hit("b1", "b2", m1, 1) << Map{{"noHead", true}} << false
                                            << false;
    // With b2 as A on side 0, b1 lands on side 1, so both books have turned round.
    QTest::newRow("no head: B takes A's side") << one << hit("b2", "b1", m1, 0) << Map{{"noHead", true}} << false
                                               << false;
    // Directions carry no line in their key, so another line in the same direction passes.
    QTest::newRow("no head: same direction") << one << hit("b1", "b2", m1, 0, -0.75) << Map{{"noHead", true}}
                                             << false << true;
    QTest::newRow("no head: other type") << one << hit("b1", "b2", m1, 1, -0.25, "live_ou") << Map{{"noHead", true}}
                                         << false << true;
    QTest::newRow("no head off") << one << hit("b1", "b2", m1, 1) << Map{} << false << true;
    // noHead looks only at the directions of the candidate's own pair, and b1 with b3 has none
    // yet.
    QTest::newRow("no head: other pair is free") << one << hit("b1", "b3", m1, 1) << Map{{"noHead", true}} << false
                                                 << true;
    // The mixed switch checks each book across pairs, under "*", and works without noHead: b1 was
    // on side 0 and would now be on 1.
    QTest::newRow("mixed: other pair at b1") << one << hit("b1", "b3", m1, 1) << Map{} << true << false;
    // b3 on side 1 puts b2 on side 0, but b2 was on side 1 before, so the book in place B is
    // checked as well.
    QTest::newRow("mixed: other pair at b2 as B") << one << hit("b3", "b2", m1, 1) << Map{} << true << false;
    QTest::newRow("mixed: same sides") << one << hit("b3", "b1", m1, 1) << Map{} << true << true;
}

void TestDashGuards::limits()
{
    QFETCH(QList<DashHit>, earlier);
    QFETCH(DashHit, candidate);
    QFETCH(Map, pair);
    QFETCH(bool, mixedNoHead);
    QFETCH(bool, allowed);
    DashGuards g;
    for (const DashHit& h : earlier)
        g.record(h);
    QCOMPARE(g.allows(candidate, pair, mixedNoHead), allowed);
}

void TestDashGuards::fromJson()
{
    DashGuards g;
    g.record(hit("b1", "b2", m1, 0));
    g.record(hit("皇冠", "b\"2", m2, 1, 2.5, "pre_ou"));
    DashGuards back;
    // Reading must replace the contents, not merge into them; this entry would otherwise survive
    // and break the comparison.
    back.counts.insert(QStringLiteral("stale"), 9);
    back.fromJson(QJsonDocument::fromJson(json(g.toJson()).toUtf8()).object());
    QCOMPARE(back, g);

    // Only counts, and values that are no integers.
    back.fromJson(QJsonDocument::fromJson("{\"counts\":{\"a\":\"3\",\"b\":2,\"c\":2.7,\"d\":1e12}}").object());
    QVERIFY(back.directions.isEmpty());
    // The default of -1 shows that the entry exists: a text value is kept as 0, not dropped.
    QCOMPARE(back.counts.value("a", -1), 0);
    QCOMPARE(back.counts.value("b"), 2);
    QCOMPARE(back.counts.value("c"), 2);
    // 1e12 does not fit into 32 bits and is held at the maximum instead of wrapping round.
    QCOMPARE(back.counts.value("d"), std::numeric_limits<qint32>::max());
    back.fromJson({});
    QCOMPARE(back, DashGuards{});
}

void TestDashGuards::fileTextAsQtWritesIt()
{
    DashGuards g;
    // Empty guards still write both objects, with the generation after them.
    QCOMPARE(g.fileText(0), QByteArray("{\"counts\":{},\"directions\":{},\"generation\":0}"));
    g.record(hit("b1", "b2", m1, 0));
    g.record(hit("皇冠", "b\"2\\", QStringLiteral("05-03 东京 v 大阪\t"), 1, 2.5, "pre_ou"));
    g.record(hit(QString::fromUtf8("\xF0\x9F\x8F\x86"), "b2", QStringLiteral("05-04 Ä v \u00e9"), 0, -1.75));
    // Odd keys and a negative count, put in directly because record() would not produce them from
    // ordinary hits; they test the escaping and order of names.
    g.counts.insert(QString(QChar(0xd800)) + "lone", -3);
    g.counts.insert(QString(QChar(0xffff)), 7);
    QJsonObject o = g.toJson();
    // The generation is not part of toJson(), so it is added here. Qt then writes the expected
    // bytes, which fileText() must match in name order, escapes and numbers.
    o.insert("generation", -12);
    QCOMPARE(g.fileText(-12), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QTEST_APPLESS_MAIN(TestDashGuards)
#include "tst_dashguards.moc"
