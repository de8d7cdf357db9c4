/*
 * Checks how a bet record is read from JSON, written back and described in words. fromJson must
 * cope with whatever it finds, so missing or mistyped values fall back to defaults, and a full
 * record must survive a trip through text unchanged. The remaining tests are tables for two
 * derived values: the text of the pick, and whether the bet counts as live.
 */
#include "sim/betrecord.h"

#include <QJsonDocument>
#include <QTest>

using lumo::sim::BetRecord;

namespace {

// Malformed text or a top level that is no object gives an empty object, so a typo in a literal
// shows up as default values and not as a parse error.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestBetRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyObject();
    void typeStrictness();
    void roundTrip();
    void pickText_data();
    void pickText();
    void isLive_data();
    void isLive();
};

void TestBetRecord::emptyObject()
{
    const BetRecord b = BetRecord::fromJson({});
    QCOMPARE(b, BetRecord());
    QCOMPARE(b.status, QStringLiteral("pending"));
    QCOMPARE(b.fh, -1);
    QCOMPARE(b.fa, -1);
    QVERIFY(b.snap.isEmpty());
    // One key per field: even a default record is written in full, with nothing left out for being
    // empty.
    QCOMPARE(b.toJson().size(), 22);
}

void TestBetRecord::typeStrictness()
{
    // Numbers given as strings are not converted, so "fh" stays -1 and "line" stays 0. Fractions
    // are cut towards zero (37.9 to 37, -1.5 to -1), a number too large for the field is clamped,
    // and unknown keys are ignored.
    const BetRecord b = BetRecord::fromJson(parse(R"({"fh":"2","fa":3.9,"minute":37.9,"h":-1.5,"status":4,
        "plan":66,"m":"12-01 A v B","line":"-0.5","snap":[1],"kick":1e300,"profit":12.34,"extra":1})"));
    QCOMPARE(b.fh, -1);
    QCOMPARE(b.fa, 3);
    QCOMPARE(b.minute, 37);
    QCOMPARE(b.h, -1);
    QCOMPARE(b.status, QStringLiteral("pending"));
    QCOMPARE(b.plan, QString());
    QCOMPARE(b.m, QStringLiteral("12-01 A v B"));
    QCOMPARE(b.line, 0.0);
    QVERIFY(b.snap.isEmpty());
    QCOMPARE(b.kick, std::numeric_limits<qint64>::max());
    QCOMPARE(b.profit, 12.34);
}

void TestBetRecord::roundTrip()
{
    BetRecord b;
    b.id = 1700000000000000LL + 7;
    b.plan = QStringLiteral("C");
    b.m = QStringLiteral("01-02 Alder v Rovers");
    b.league = QStringLiteral("英超");
    b.mk = QStringLiteral("ah_ht");
    b.book = QStringLiteral("皇冠");
    b.sk = QStringLiteral("away");
    b.sl = QStringLiteral("客队");
    b.line = -0.25;
    b.price = 1.93;
    b.stake = 1000;
    b.ts = 1700000000000LL;
    b.kick = 1699999000;
    b.minute = 33;
    b.h = 1;
    b.a = 0;
    // The nested objects and the null inside must come back as they are, because the whole
    // snapshot takes part in the comparison.
    b.snap = parse(R"({"ind":{"price":0.93,"minute":null},"strongHome":true,"planCfg":{"mode":"live"}})");
    b.status = QStringLiteral("settled");
    b.result = QStringLiteral("赢半");
    b.profit = 465;
    b.fh = 1;
    b.fa = 1;
    // Goes through real text and not just a QJsonObject, so number formatting and the encoding of
    // the Chinese strings are tested too.
    const QByteArray text = QJsonDocument(b.toJson()).toJson(QJsonDocument::Compact);
    const BetRecord back = BetRecord::fromJson(QJsonDocument::fromJson(text).object());
    QCOMPARE(back, b);
    QCOMPARE(back.id, 1700000000000007LL);
    // Integers stay integers in the file.
    QVERIFY(text.contains("\"minute\":33,"));
    QVERIFY(text.contains("\"fh\":1"));
}

// The line is given from the home side's view, so its sign turns for an away pick: at -0.5 home
// gives half a goal and away takes it. Quarter lines are shown as their two halves, for example
// 0.75 as 0.5/1 and 2.75 as 2.5/3.
void TestBetRecord::pickText_data()
{
    QTest::addColumn<QString>("mk");
    QTest::addColumn<QString>("sk");
    QTest::addColumn<QString>("sl");
    QTest::addColumn<double>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("over 2.75") << "ou" << "over" << "大球" << 2.75 << "大球 2.5/3";
    QTest::newRow("under ht") << "ou_ht" << "under" << "小球" << 1.0 << "小球 1";
    QTest::newRow("home gives") << "ah" << "home" << "主队" << -0.5 << "主队 让0.5";
    QTest::newRow("away takes") << "ah" << "away" << "客队" << -0.5 << "客队 受让0.5";
    QTest::newRow("away takes quarter") << "ah" << "away" << "客队" << -0.75 << "客队 受让0.5/1";
    QTest::newRow("away gives") << "ah_ht" << "away" << "客队" << 0.25 << "客队 让0/0.5";
    // A line of zero has its own word and shows no number.
    QTest::newRow("level") << "ah" << "home" << "主队" << 0.0 << "主队 平手";
}

void TestBetRecord::pickText()
{
    QFETCH(QString, mk);
    QFETCH(QString, sk);
    QFETCH(QString, sl);
    QFETCH(double, line);
    QFETCH(QString, text);
    BetRecord b;
    b.mk = mk;
    b.sk = sk;
    b.sl = sl;
    b.line = line;
    QCOMPARE(b.pickText(), text);
}

// The mode in planCfg decides when there is one, whatever the minute says. Without a usable
// planCfg, a minute above 0 means live, so 12 is live and 0 is not.
void TestBetRecord::isLive_data()
{
    QTest::addColumn<QByteArray>("snap");
    QTest::addColumn<int>("minute");
    QTest::addColumn<bool>("live");
    QTest::newRow("no planCfg, minute") << QByteArray("{}") << 12 << true;
    QTest::newRow("no planCfg, minute 0") << QByteArray("{}") << 0 << false;
    QTest::newRow("pre whatever the minute") << QByteArray(R"({"planCfg":{"mode":"pre"}})") << 40 << false;
    QTest::newRow("live at 0") << QByteArray(R"({"planCfg":{"mode":"live"}})") << 0 << true;
    // A planCfg of the wrong type counts as absent: the text "pre" is not taken as a mode, and
    // minute 3 makes the bet live.
    QTest::newRow("planCfg not an object") << QByteArray(R"({"planCfg":"pre"})") << 3 << true;
}

void TestBetRecord::isLive()
{
    QFETCH(QByteArray, snap);
    QFETCH(int, minute);
    QFETCH(bool, live);
    BetRecord b;
    b.snap = QJsonDocument::fromJson(snap).object();
    b.minute = minute;
    QCOMPARE(b.isLive(), live);
}

QTEST_GUILESS_MAIN(TestBetRecord)
#include "tst_betrecord.moc"
