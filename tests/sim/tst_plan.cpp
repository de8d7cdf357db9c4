/*
 * Checks how a betting plan and its conditions are read from JSON, written back and evaluated.
 * Most tests feed a small JSON text through Plan::fromJson or Condition::fromJson and compare the
 * fields, or the result of toJson, with literal values; this covers defaults, wrong types and keys
 * of an older format. Further tests cover the matching rule of a condition, the parsing of clock
 * times, small queries on a plan and the choice of a free plan id by the engine. Slots ending in
 * _data fill a table, and the slot of the same name runs once for each row.
 */
#include "sim/metriccatalogue.h"
#include "sim/plan.h"
#include "sim/simengine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace lumo;
using namespace lumo::plan;

namespace {

// Malformed text gives an empty object, not a failure, so a typo in a literal would quietly test
// the defaults instead.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestPlan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultPlan();
    void readsDefaultsForWrongTypes();
    void emptyConditionsTurnPriceOff();
    void legacyConditionKeys_data();
    void legacyConditionKeys();
    void roundTripKeepsEveryField();
    void carriedKeysWrittenOnlyWhenSet();
    void configJsonHoldsTickedConditions();
    void conditionJson();
    void conditionMatches_data();
    void conditionMatches();
    void parseHhMm_data();
    void parseHhMm();
    void sideFitsMarket_data();
    void sideFitsMarket();
    void bookUnlisted();
    void nextFreePlanName();
    void metatypeName();
};

void TestPlan::defaultPlan()
{
    const Plan p = Plan::fromJson({});
    QCOMPARE(p.id, QStringLiteral("A"));
    QCOMPARE(p.book, QStringLiteral("皇冠"));
    QCOMPARE(p.mode, QStringLiteral("live"));
    QCOMPARE(p.stake, 1000.0);
    QCOMPARE(p.maxPerMatch, 1);
    QCOMPARE(p.waterMoveMin, 5);
    QCOMPARE(p.days, (QSet<int>{1, 2, 3, 4, 5, 6, 7}));
    // With no cond key at all, the plan gets one ticked price condition. An empty cond object is a
    // different case, see emptyConditionsTurnPriceOff().
    QCOMPARE(p.cond.keys(), QStringList{QStringLiteral("price")});
    const Condition& price = p.cond.first();
    QVERIFY(price.on && price.hasMin && price.hasMax);
    QCOMPARE(price.min, 0.75);
    QCOMPARE(price.max, 8.0);
    QCOMPARE(price.toJson(), parse(R"({"on":true,"min":0.75,"max":8})"));
}

void TestPlan::readsDefaultsForWrongTypes()
{
    // A value of the wrong type falls back without rejecting the plan: id and stake return to
    // their defaults, and "yes" is not taken as true. Numbers with a fraction are cut toward zero,
    // so 2.7 gives 2 and -3.9 gives -3, where rounding down would give -4.
    const Plan p = Plan::fromJson(parse(R"({"id":7,"stake":"500","maxPerMatch":2.7,"waterMoveMin":-3.9,
        "enabled":"yes","days":[1,2.9,"x"],"market":"ou","cond":{"price":{"on":true,"min":"1"}}})"));
    QCOMPARE(p.id, QStringLiteral("A"));
    QCOMPARE(p.stake, 1000.0);
    QCOMPARE(p.maxPerMatch, 2);
    QCOMPARE(p.waterMoveMin, -3);
    QVERIFY(!p.enabled);
    // Days are converted one by one: 2.9 becomes 2 and the text "x" becomes 0, which stays in the
    // set. Picks behave differently and drop such an entry, see conditionJson().
    QCOMPARE(p.days, (QSet<int>{0, 1, 2}));
    QCOMPARE(p.market, QStringLiteral("ou"));
    QVERIFY(p.cond.value(QStringLiteral("price")).on);
    // A bound given as text counts as no bound, so the condition stays ticked but has no lower
    // limit.
    QVERIFY(!p.cond.value(QStringLiteral("price")).hasMin);

    // An explicit empty list stays empty and is not replaced by the default of all seven days.
    QVERIFY(Plan::fromJson(parse(R"({"days":[]})")).days.isEmpty());
    // Out of range numbers clamp instead of overflowing.
    QCOMPARE(Plan::fromJson(parse(R"({"maxPerMatch":1e300})")).maxPerMatch, std::numeric_limits<qint32>::max());
}

void TestPlan::emptyConditionsTurnPriceOff()
{
    // A cond object that lacks price means price was left unticked, so it is added in the off
    // state. Reading it as the ticked default would bring back a limit that the saved plan does
    // not have.
    const Plan p = Plan::fromJson(parse(R"({"cond":{}})"));
    QCOMPARE(p.cond.keys(), QStringList{QStringLiteral("price")});
    QVERIFY(!p.cond.first().on);
    QCOMPARE(p.toJson().value(QLatin1String("cond")).toObject(), parse(R"({"price":{"on":false}})"));
    // A condition that is not an object reads as the default condition.
    QVERIFY(!Plan::fromJson(parse(R"({"cond":{"minute":5}})")).cond.value(QStringLiteral("minute")).on);
}

// Two old keys are renamed while reading. liveLine becomes liveOu or liveAh depending on the
// market, and sameAsPre becomes a lineDiff condition. The hasMax column is only looked at for rows
// that end in lineDiff.
void TestPlan::legacyConditionKeys_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("key");    // where the old condition went, empty for nowhere
    QTest::addColumn<bool>("hasMax");
    QTest::addColumn<QString>("absent"); // a key that must not be there

    QTest::newRow("liveLine on ou_ht") << QByteArray(R"({"market":"ou_ht","cond":{"liveLine":{"on":true,"min":2}}})")
                                       << "liveOu" << false << "liveLine";
    QTest::newRow("liveLine on ah_ht") << QByteArray(R"({"market":"ah_ht","cond":{"liveLine":{"on":true,"min":2}}})")
                                       << "liveAh" << false << "liveOu";
    // If both the old and the new key are present, the old one wins: the unticked liveAh is
    // replaced by the ticked condition with min 2. Without a market key the handicap variant is
    // chosen.
    QTest::newRow("liveLine beats liveAh")
        << QByteArray(R"({"cond":{"liveAh":{"on":false},"liveLine":{"on":true,"min":2}}})") << "liveAh" << false
        << "liveLine";
    // A min of 1 asks for an unchanged line, which becomes lineDiff from 0 to 0. With min 0 or no
    // min, as in the next two rows, only the lower bound of 0 is set.
    QTest::newRow("sameAsPre min 1") << QByteArray(R"({"cond":{"sameAsPre":{"on":true,"min":1}}})") << "lineDiff"
                                     << true << "sameAsPre";
    QTest::newRow("sameAsPre min 0") << QByteArray(R"({"cond":{"sameAsPre":{"on":true,"min":0}}})") << "lineDiff"
                                     << false << "sameAsPre";
    QTest::newRow("sameAsPre no min") << QByteArray(R"({"cond":{"sameAsPre":{"on":true}}})") << "lineDiff" << false
                                      << "sameAsPre";
    // The existing lineDiff is replaced as a whole, not merged: its -2 to 5 turns into 0 to 0 and
    // its direction goes back to "any".
    QTest::newRow("sameAsPre beats lineDiff")
        << QByteArray(R"({"cond":{"lineDiff":{"on":true,"min":-2,"max":5,"dir":"up"},"sameAsPre":{"on":true,"min":1}}})")
        << "lineDiff" << true << "sameAsPre";
    // An unticked sameAsPre leaves nothing behind, not even an unticked lineDiff.
    QTest::newRow("sameAsPre off dropped") << QByteArray(R"({"cond":{"sameAsPre":{"on":false,"min":1}}})") << ""
                                           << false << "lineDiff";
}

void TestPlan::legacyConditionKeys()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    QFETCH(bool, hasMax);
    QFETCH(QString, absent);
    const Plan p = Plan::fromJson(QJsonDocument::fromJson(json).object());
    QVERIFY(!p.cond.contains(absent));
    if (key.isEmpty())
        return;
    QVERIFY(p.cond.contains(key));
    // value() returns a copy; binding it to a const reference keeps that copy alive until the end
    // of the function.
    const Condition& c = p.cond.value(key);
    QVERIFY(c.on);
    if (key == QLatin1String("lineDiff")) {
        QVERIFY(c.hasMin);
        QCOMPARE(c.min, 0.0);
        QCOMPARE(c.hasMax, hasMax);
        QCOMPARE(c.dir, QStringLiteral("any"));
        if (hasMax)
            QCOMPARE(c.max, 0.0);
    } else {
        QCOMPARE(c.min, 2.0);
    }
    // Saving must not write the old keys again, or the next load would convert them a second time
    // over the new ones.
    QVERIFY(!p.toJson().value(QLatin1String("cond")).toObject().contains(QLatin1String("sameAsPre")));
    QVERIFY(!p.toJson().value(QLatin1String("cond")).toObject().contains(QLatin1String("liveLine")));
}

// The fields get values that differ from the defaults, so a field lost in writing or reading would
// come back as its default and show up in the comparison. A newly added field needs a line here.
void TestPlan::roundTripKeepsEveryField()
{
    Plan p;
    p.id = QStringLiteral("Q");
    p.name = QStringLiteral("强队让球");
    p.enabled = true;
    p.reverse = true;
    p.notify = true;
    p.market = QStringLiteral("ou_ht");
    p.book = QStringLiteral("bet365");
    p.mode = QStringLiteral("pre");
    p.range = QStringLiteral("jc");
    p.side = QStringLiteral("under");
    p.stake = 12.5;
    p.maxPerMatch = 3;
    p.waterMoveMin = 12;
    p.includeHT = true;
    p.leagueMode = QStringLiteral("exclude");
    p.leagueWords = QStringLiteral("英超，西甲");
    p.days = {2, 4};
    p.kickFrom = QStringLiteral("19:30");
    p.kickTo = QStringLiteral("02:00");
    Condition c;
    c.on = true;
    c.mode = QStringLiteral("list");
    c.picks = {0.25, 0.5};
    c.dir = QStringLiteral("down");
    p.cond.insert(QStringLiteral("lineMove"), c);
    p.policyVersion = QStringLiteral("v2");

    const QJsonObject o = p.toJson();
    // The set has no order of its own, so the writer has to put the days in a fixed one for the
    // output to be comparable.
    QCOMPARE(o.value(QLatin1String("days")).toArray(), (QJsonArray{2, 4}));
    // Going through text as well as objects also catches values that would not survive being
    // saved, such as a number that changes when printed.
    const Plan back = Plan::fromJson(QJsonDocument::fromJson(QJsonDocument(o).toJson()).object());
    QCOMPARE(back.toJson(), o);
    QCOMPARE(back.policyVersion, QStringLiteral("v2"));
    QCOMPARE(back.cond.value(QStringLiteral("lineMove")).picks, (QList<double>{0.25, 0.5}));
}

void TestPlan::carriedKeysWrittenOnlyWhenSet()
{
    Plan p;
    QVERIFY(!p.toJson().contains(QLatin1String("triggerSide")));
    QVERIFY(!p.toJson().contains(QLatin1String("executionSide")));
    QVERIFY(!p.toJson().contains(QLatin1String("policyVersion")));
    p.triggerSide = QStringLiteral("home");
    QCOMPARE(Plan::fromJson(p.toJson()).triggerSide, QStringLiteral("home"));
    // The 21 keys are the 20 that are written for each plan plus triggerSide, the one optional key
    // set here.
    QCOMPARE(p.toJson().size(), 21);
}

void TestPlan::configJsonHoldsTickedConditions()
{
    Plan p;
    p.cond[QStringLiteral("price")].on = false;
    Condition minute;
    minute.on = true;
    minute.hasMax = true;
    minute.max = 70;
    p.cond.insert(QStringLiteral("minute"), minute);
    const QJsonObject cfg = p.toConfigJson();
    QCOMPARE(cfg.value(QLatin1String("cond")).toObject().keys(), QStringList{QStringLiteral("minute")});
    const Plan back = Plan::fromJson(cfg);
    // The unticked price is left out of the config, yet it must not return as the ticked default.
    // This works because cond is still present as an object, which makes a missing price read as
    // off.
    QVERIFY(!back.cond.value(QStringLiteral("price")).on);
    QVERIFY(back.cond.value(QStringLiteral("minute")).on);
    // Only the config form drops unticked conditions; the normal form keeps both, so their limits
    // are not lost.
    QCOMPARE(p.toJson().value(QLatin1String("cond")).toObject().size(), 2);
}

void TestPlan::conditionJson()
{
    QCOMPARE(Condition().toJson(), parse(R"({"on":false})"));
    // The pick "x" is skipped and the numbers around it keep their order. The absent min stays
    // absent when written, instead of turning into 0.
    const Condition c = Condition::fromJson(parse(R"({"on":true,"max":3,"mode":"list","picks":[0.25,"x",1],"dir":"up"})"));
    QVERIFY(!c.hasMin);
    QVERIFY(c.hasMax);
    QCOMPARE(c.picks, (QList<double>{0.25, 1}));
    QCOMPARE(c.toJson(), parse(R"({"on":true,"max":3,"mode":"list","picks":[0.25,1],"dir":"up"})"));
    QVERIFY(!Condition::fromJson(QJsonValue(true)).on);
}

void TestPlan::conditionMatches_data()
{
    QTest::addColumn<QByteArray>("condition");
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("directional");
    QTest::addColumn<bool>("passes");

    const QByteArray range(R"({"on":true,"min":0.75,"max":8})");
    // An unticked condition passes whatever the value, even with none. A ticked one fails without
    // a value, so missing data excludes a match.
    QTest::newRow("off without value") << QByteArray(R"({"on":false,"min":5})") << false << 0.0 << false << true;
    QTest::newRow("on without value") << range << false << 0.0 << false << false;
    QTest::newRow("no bounds") << QByteArray(R"({"on":true})") << true << -1e9 << false << true;
    // Bounds allow for tiny rounding errors: 0.7499999999995 is 5e-13 below the minimum and
    // passes, while 0.7499 is 1e-4 below it and fails.
    QTest::newRow("min slack") << range << true << 0.7499999999995 << false << true;
    QTest::newRow("max slack") << range << true << 8.0000000005 << false << true;
    QTest::newRow("below min") << range << true << 0.7499 << false << false;
    const QByteArray list(R"({"on":true,"mode":"list","picks":[0.25,0.5]})");
    // Picks are compared with a looser tolerance than exact equality: a distance of 1e-7 still
    // hits 0.25, one of 5e-4 does not.
    QTest::newRow("list near pick") << list << true << 0.2500001 << false << true;
    QTest::newRow("list off pick") << list << true << 0.2505 << false << false;
    QTest::newRow("list without picks") << QByteArray(R"({"on":true,"mode":"list"})") << true << 0.25 << false
                                        << false;
    // For a directional metric the bounds describe the size of a move. With "down" the sign is
    // flipped, so -0.25 becomes 0.25 and meets the minimum; "up" keeps the sign and fails; "any"
    // takes the size alone and passes.
    QTest::newRow("down") << QByteArray(R"({"on":true,"min":0.25,"dir":"down"})") << true << -0.25 << true << true;
    QTest::newRow("up") << QByteArray(R"({"on":true,"min":0.25,"dir":"up"})") << true << -0.25 << true << false;
    QTest::newRow("any") << QByteArray(R"({"on":true,"min":0.25})") << true << -0.25 << true << true;
    QTest::newRow("other dir acts as up") << QByteArray(R"({"on":true,"min":0.25,"dir":"sideways"})") << true
                                          << -0.25 << true << false;
    QTest::newRow("down ignored when not directional")
        << QByteArray(R"({"on":true,"min":0.25,"dir":"down"})") << true << -0.25 << false << false;
}

void TestPlan::conditionMatches()
{
    QFETCH(QByteArray, condition);
    QFETCH(bool, hasValue);
    QFETCH(double, value);
    QFETCH(bool, directional);
    QFETCH(bool, passes);
    const Condition c = Condition::fromJson(QJsonDocument::fromJson(condition).object());
    // A null pointer stands for a metric without data, which differs from a real value of 0.
    QCOMPARE(c.matches(hasValue ? &value : nullptr, directional), passes);
}

void TestPlan::parseHhMm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minutes");
    // The result counts minutes since midnight: 7 * 60 + 5 = 425. As 0 is a valid time, -1 marks
    // text that can't be read.
    QTest::newRow("7:05") << "7:05" << 425;
    QTest::newRow("blanks") << " 23:59 " << 1439;
    QTest::newRow("00:00") << "00:00" << 0;
    QTest::newRow("24:00") << "24:00" << -1;
    // The hour may have one digit but the minutes need two, so "7:05" is accepted and "07:5" is
    // not.
    QTest::newRow("07:5") << "07:5" << -1;
    QTest::newRow("7:60") << "7:60" << -1;
    QTest::newRow("19.30") << "19.30" << -1;
    QTest::newRow("three digits") << "123:00" << -1;
    // Only ASCII digits count. Qt's general digit test would also accept these full-width ones.
    QTest::newRow("full-width digits") << "１９:３０" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestPlan::parseHhMm()
{
    QFETCH(QString, text);
    QFETCH(int, minutes);
    QCOMPARE(plan::parseHhMm(text), minutes);
}

// Half-time markets follow the same rule as their full-time counterparts, and the names are
// case-sensitive.
void TestPlan::sideFitsMarket_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("side");
    QTest::addColumn<bool>("fits");
    QTest::newRow("ou_ht strong") << "ou_ht" << "strong" << false;
    QTest::newRow("ou under") << "ou" << "under" << true;
    QTest::newRow("ah home") << "ah" << "home" << true;
    QTest::newRow("ah_ht weak") << "ah_ht" << "weak" << true;
    QTest::newRow("ah over") << "ah" << "over" << false;
    QTest::newRow("capital") << "ah" << "Home" << false;
}

void TestPlan::sideFitsMarket()
{
    QFETCH(QString, market);
    QFETCH(QString, side);
    QFETCH(bool, fits);
    Plan p;
    p.market = market;
    p.side = side;
    QCOMPARE(p.sideFitsMarket(), fits);
}

void TestPlan::bookUnlisted()
{
    Plan p;
    // An empty list of books is taken as not known yet, so the plan's book is not reported as
    // missing.
    QVERIFY(!p.bookUnlisted({}));
    QVERIFY(p.bookUnlisted({QStringLiteral("澳门"), QStringLiteral("bet365")}));
    QVERIFY(!p.bookUnlisted({QStringLiteral("澳门"), QStringLiteral("皇冠")}));
    p.book = QStringLiteral("BET365");
    QVERIFY(p.bookUnlisted({QStringLiteral("bet365")}));
}

void TestPlan::nextFreePlanName()
{
    // The engine gets no store and an empty path, which is enough here because the name depends on
    // its plans alone.
    sim::SimEngine engine(nullptr, QString());
    QCOMPARE(engine.nextFreePlanName(), QStringLiteral("A"));
    for (const char* id : {"A", "B", "D", "a"}) {
        Plan p;
        p.id = QString::fromLatin1(id);
        engine.plans << p;
    }
    // The first gap in the alphabet is used, not the letter after the last one: with A, B and D
    // taken, C is next.
    QCOMPARE(engine.nextFreePlanName(), QStringLiteral("C"));
    engine.plans.clear();
    for (int i = 0; i < 26; ++i) {
        Plan p;
        p.id = QString(QChar(u'A' + i));
        engine.plans << p;
    }
    // Once all 26 letters are taken the answer is an empty string, so a caller has to check for it
    // before creating a plan.
    QCOMPARE(engine.nextFreePlanName(), QString());
}

void TestPlan::metatypeName()
{
    // The registered name includes the namespaces. Code that looks the type up by name must use
    // this exact spelling.
    QCOMPARE(QByteArray(QMetaType::fromType<Plan>().name()), QByteArray("lumo::plan::Plan"));
    const QVariant v = QVariant::fromValue(Plan());
    QCOMPARE(v.value<Plan>().id, QStringLiteral("A"));
}

QTEST_GUILESS_MAIN(TestPlan)
#include "tst_plan.moc"
