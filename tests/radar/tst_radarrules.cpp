/*
 * Pins down the rule maps that radarrules hands out and reads back: defaults per kind, strict
 * flags, dash pairs, groups and stored JSON text. Small helpers lay a kind's own keys over a
 * common base to build the expected maps, and COMPARE_TYPED walks them beside the actual map, so a
 * changed key, value or number type fails with the path to it. The _data slots fill tables, and
 * the slot of the same name runs once per row. No state is shared between tests, so their order
 * does not matter.
 */
#include "radar/radarrules.h"

#include <QJsonDocument>
#include <QTest>

using namespace lumo;

namespace {

using Map = QVariantMap;
using List = QVariantList;

// Equal in value and in type, at every depth: QVariant's own == would take
// 3 for 3.0 and a text "1" for a number.
bool sameTyped(const QVariant& x, const QVariant& y, QString* where, const QString& path = {})
{
    // The type goes first, so the later branches can look at x alone and know that y has the same
    // type. An int 0 against a double 0.0 stops here.
    if (x.typeId() != y.typeId()) {
        *where = QStringLiteral("%1: type %2, expected %3").arg(path, QString::fromLatin1(x.typeName()),
                                                                 QString::fromLatin1(y.typeName()));
        return false;
    }
    if (x.typeId() == QMetaType::QVariantMap) {
        const Map a = x.toMap();
        const Map b = y.toMap();
        // QMap keeps its keys sorted, so two maps with the same keys give equal lists whatever the
        // order of insertion. A missing or extra key fails here, and b.value() below never has to
        // fall back to a default.
        if (a.keys() != b.keys()) {
            *where = QStringLiteral("%1: keys %2, expected %3")
                         .arg(path, a.keys().join(QLatin1Char(',')), b.keys().join(QLatin1Char(',')));
            return false;
        }
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            // The path grows on the way down: a wrong first bound in the water defaults is
            // reported at /allRule/preFav[0].
            if (!sameTyped(it.value(), b.value(it.key()), where, path + QLatin1Char('/') + it.key()))
                return false;
        }
        return true;
    }
    if (x.typeId() == QMetaType::QVariantList) {
        const List a = x.toList();
        const List b = y.toList();
        if (a.size() != b.size()) {
            *where = QStringLiteral("%1: %2 items, expected %3").arg(path).arg(a.size()).arg(b.size());
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!sameTyped(a.at(i), b.at(i), where, path + QStringLiteral("[%1]").arg(i)))
                return false;
        }
        return true;
    }
    // Both sides are invalid here, since their types matched, and no value is left to compare.
    if (!x.isValid())
        return true;
    if (x != y) {
        *where = QStringLiteral("%1: %2, expected %3").arg(path, x.toString(), y.toString());
        return false;
    }
    return true;
}

// The do-while makes the macro a single statement, so it can follow an if without braces, as in
// defaults(). QVERIFY2 returns from the function around it on failure, so that function must
// return void.
#define COMPARE_TYPED(actual, expected)                                                                         \
    do {                                                                                                        \
        QString where;                                                                                          \
        QVERIFY2(sameTyped(QVariant(actual), QVariant(expected), &where), qPrintable(where));                   \
    } while (false)

// An invalid QVariant, which is how the defaults hold an unset list. A null read from JSON has the
// type Nullptr instead and would not pass COMPARE_TYPED against this.
const QVariant null;

// "types" and "ranges" are null rather than empty lists, because an empty list there counts as a
// choice of nothing. The default of hist has none of these keys.
Map shared()
{
    return {{"notify", false}, {"leagueOnly", false}, {"leagues", List()}, {"types", null}, {"ranges", null}};
}

// base comes by value, so the caller's map stays as it was. insert() overwrites, so a key found in
// both maps takes the value from more.
Map with(Map base, const Map& more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

Map waterBook(const QString& book)
{
    Map m{{"notify", false}, {"book", book}, {"th", 0.02}, {"sndId", "ding"}, {"up", true}, {"down", true},
          {"fav", true},     {"dog", true},  {"home", true}, {"away", true},    {"over", true}, {"under", true}};
    // Bounds are pairs of doubles. List{0, 0} would hold ints and fail the typed comparison.
    for (const char* k : {"preFav", "preDog", "preOver", "preUnder", "liveFav", "liveDog", "liveOver", "liveUnder"})
        m.insert(QString::fromLatin1(k), List{0.0, 0.0});
    return m;
}

// The limits and "round" are ints while amounts, ratios and bounds are doubles, so 0 and 0.0 are
// not interchangeable in this table. The types are compared item by item, so their order counts
// too.
Map dashPair()
{
    const List types{"pre_ah", "pre_ou", "pre_ah_ht", "pre_ou_ht", "live_ah", "live_ou", "live_ah_ht", "live_ou_ht"};
    return {{"on", true},         {"notify", false},   {"scope", "full"},    {"types", types},
            {"ranges", null},     {"preMode", "pre"},  {"noHead", false},    {"matchLimit", 0},
            {"typeLimit", 0},     {"lineLimit", 0},    {"snd", true},        {"sndId", "bell"},
            {"preFrom", 0.0},     {"preTo", 0.0},      {"liveFrom", 0.0},    {"liveTo", 0.0},
            {"A", ""},            {"B", ""},           {"ratioA", 1.0},      {"ratioB", 1.0},
            {"fixSide", "A"},     {"amount", 1000.0},  {"round", 1},         {"totalMin", 0.0},
            {"totalMax", 0.0},    {"sumMode", "add"},  {"sideMin", 0.0},     {"sideMax", 0.0},
            {"rebA", 0.0},        {"rebB", 0.0},       {"disp", "mix"}};
}

// Base of the kinds whose defaults have an "on". hist and unknown kinds have none, so their rows
// do without this.
Map kindBase()
{
    return with(shared(), {{"scope", "full"}, {"on", false}});
}

} // namespace

class TestRadarRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults_data();
    void defaults();
    void strictFlags_data();
    void strictFlags();
    void dashPairs();
    void groups();
    void effectiveGroups_data();
    void effectiveGroups();
    void storedText_data();
    void storedText();
};

void TestRadarRules::defaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Map>("expected");

    QTest::newRow("dash") << "dash"
                          << with(kindBase(), {{"snd", true}, {"rules", List()}, {"mixedNoHead", false}});
    QTest::newRow("water") << "water"
                           << with(kindBase(), {{"preMode", "pre"},   {"minutes", 0.0}, {"keep", false},
                                                {"fast", false},      {"fastMax", 0.3}, {"dec", 3.0},
                                                {"preMin", 0.0},      {"endMin", 0.0},  {"snd", false},
                                                {"sndId", "ding"},    {"disp", "mix"},  {"same", true},
                                                {"allRule", waterBook("*")},            {"rules", List()}});
    QTest::newRow("line") << "line"
                          << with(kindBase(), {{"preMode", "pre"}, {"snd", false},    {"sndId", "pop"},
                                               {"dirUp", true},    {"dirDown", true}, {"limit", false},
                                               {"minutes", 0.0},   {"thr", 0.0},      {"preMin", 0.0},
                                               {"endMin", 0.0},    {"disp", "mix"},   {"book", ""},
                                               {"groups", List()}});
    QTest::newRow("mis") << "mis"
                         << with(kindBase(), {{"snd", false},       {"sndId", "chime"},     {"preMode", "pre"},
                                              {"preMin", 0.0},      {"skipMin", 0.0},       {"minRate", -2.0},
                                              {"low", 0.7},         {"disp", "hk"},         {"sameCo", true},
                                              {"onlyGap", true},    {"minGap", 0.25},       {"maxGap", 1.0},
                                              {"maxLoss", 5.0},     {"stake", 1000.0},      {"ratioA", 1.0},
                                              {"ratioB", 1.0},      {"rebA", 0.0},          {"rebB", 0.0},
                                              {"calculatorPercent", false},                 {"fUp", false},
                                              {"fDown", false},     {"fAny", false},        {"cos", List()},
                                              {"useCo", false},     {"A", ""},              {"B", ""},
                                              {"fixedMode", "A"},   {"roundBase", 0.0},     {"roundMode", "round"},
                                              {"legs", "both"},     {"groups", List()}});
    // "count" is "legacy" here but "2" in a new eu group, and sameCo of mis differs in the same
    // way. The defaults of a rule and of a new group are separate sets, see groups().
    QTest::newRow("eu") << "eu"
                        << with(kindBase(), {{"snd", false},       {"sndId", "coin"},     {"preMode", "pre"},
                                             {"preMin", 0.0},      {"skipMin", 0.0},      {"minRate", -2.0},
                                             {"low", 1.5},         {"stake", 1000.0},     {"sameCo", false},
                                             {"cos", List()},      {"useCo", false},      {"fee", 0.0},
                                             {"rebate", 0.0},      {"fixSide", "none"},   {"fixAmt", 0.0},
                                             {"prio", "bank"},     {"roundBase", 0.0},    {"roundMode", "round"},
                                             {"balance", false},   {"count", "legacy"},   {"A", ""},
                                             {"B", ""},            {"C", ""},             {"feeA", 0.0},
                                             {"feeB", 0.0},        {"feeC", 0.0},         {"rebA", 0.0},
                                             {"rebB", 0.0},        {"rebC", 0.0},         {"groups", List()}});
    // Neither the common keys nor "on" are expected; RadarHub::load() adds "on" for hist
    // afterwards.
    QTest::newRow("hist") << "hist" << Map{{"scope", "full"}};
    QTest::newRow("unknown kind") << "other" << with(shared(), {{"scope", "full"}});
}

void TestRadarRules::defaults()
{
    QFETCH(QString, kind);
    QFETCH(Map, expected);
    COMPARE_TYPED(defaultRule(kind), expected);
    // Pairs and books are not kinds, so they are checked along with the kind that uses them.
    if (kind == QLatin1String("dash"))
        COMPARE_TYPED(defaultDashRule(), dashPair());
    if (kind == QLatin1String("water"))
        COMPARE_TYPED(defaultWaterRule(QStringLiteral("b3")), waterBook(QStringLiteral("b3")));
}

// "yes" and "no" are separate columns because isTrue and isFalse are not opposites: for 1, 0.0,
// "true" and null both answer false.
void TestRadarRules::strictFlags_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("no");
    QTest::newRow("true") << QVariant(true) << true << false;
    QTest::newRow("false") << QVariant(false) << false << true;
    QTest::newRow("number 1") << QVariant(1) << false << false;
    QTest::newRow("number 0") << QVariant(0.0) << false << false;
    QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false << false;
    QTest::newRow("null") << QVariant() << false << false;
}

void TestRadarRules::strictFlags()
{
    QFETCH(QVariant, value);
    QFETCH(bool, yes);
    QFETCH(bool, no);
    const Map m{{"k", value}};
    QCOMPARE(isTrue(m, QStringLiteral("k")), yes);
    QCOMPARE(isFalse(m, QStringLiteral("k")), no);
    // A missing key reads like null, neither true nor false, so !isTrue() and isFalse() give
    // different answers for it.
    QVERIFY(!isTrue(m, QStringLiteral("missing")));
    QVERIFY(!isFalse(m, QStringLiteral("missing")));
}

void TestRadarRules::dashPairs()
{
    // Three known keys to lay over the defaults, and one unknown. legacyKey is absent from
    // expected, so the key comparison fails if it is carried over.
    const Map stored{{"A", "b1"}, {"B", "b2"}, {"scope", "half"}, {"legacyKey", 7}};
    Map expected = dashPair();
    expected.insert("A", "b1");
    expected.insert("B", "b2");
    expected.insert("scope", "half");
    expected.insert("types", null); // follows the scope, not the eight defaults
    COMPARE_TYPED(dashRuleFrom(stored), expected);

    // A stored list of types is kept, unlike the missing one above, which became null.
    const List types{"live_ou"};
    const Map withTypes = dashRuleFrom({{"types", types}, {"round", 5.0}});
    COMPARE_TYPED(withTypes.value("types"), types);
    COMPARE_TYPED(withTypes.value("round"), 5.0); // a stored value stays as stored
}

void TestRadarRules::groups()
{
    const Map line = newGroupRule(QStringLiteral("line"));
    // A group has "enabled" in place of the "on" of a whole rule.
    QVERIFY(!line.contains("on"));
    COMPARE_TYPED(line.value("enabled"), true);
    COMPARE_TYPED(line.value("notify"), false);
    COMPARE_TYPED(line.value("sndId"), "pop");
    COMPARE_TYPED(newGroupRule(QStringLiteral("eu")).value("count"), "2");
    const Map mis = newGroupRule(QStringLiteral("mis"));
    COMPARE_TYPED(mis.value("calculatorPercent"), true);
    COMPARE_TYPED(mis.value("sameCo"), false);
    // With nothing stored, the rule's default true applies and not the false of a new group. A
    // stored group that lacks the key thus reads differently from a newly made one.
    COMPARE_TYPED(groupRuleFrom(QStringLiteral("mis"), {}).value("sameCo"), true);

    // Only the group's own keys are taken, "enabled" and "notify" included.
    const Map g = groupRuleFrom(QStringLiteral("mis"),
                                {{"on", true}, {"enabled", false}, {"notify", true}, {"low", 0.9}, {"junk", 1}});
    QVERIFY(!g.contains("on"));
    QVERIFY(!g.contains("junk"));
    COMPARE_TYPED(g.value("enabled"), false);
    COMPARE_TYPED(g.value("notify"), true);
    COMPARE_TYPED(g.value("low"), 0.9);
    // With "on" and "junk" ruled out, an equal size means that the keys absent from the input were
    // filled in.
    QCOMPARE(g.size(), newGroupRule(QStringLiteral("mis")).size());
}

void TestRadarRules::effectiveGroups_data()
{
    QTest::addColumn<QVariant>("groups");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("firstThr");

    // Numbered 1 to 12, so a first threshold of 1.0 with a count of 10 shows that the list is cut
    // at its end.
    List twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(Map{{"thr", double(i + 1)}});
    QVariantHash hashed{{"thr", 4.0}};
    QTest::newRow("twelve maps") << QVariant(twelve) << 10 << 1.0;
    // No item here can serve as a group, so the result is the rule itself as one group,
    // recognisable by its threshold 2.0.
    QTest::newRow("texts and numbers only") << QVariant(List{"g", 3}) << 1 << 2.0;
    QTest::newRow("not a list") << QVariant(QStringLiteral("x")) << 1 << 2.0;
    QTest::newRow("hashed map, skipped text") << QVariant(List{"g", hashed}) << 1 << 4.0;
}

void TestRadarRules::effectiveGroups()
{
    QFETCH(QVariant, groups);
    QFETCH(int, count);
    QFETCH(double, firstThr);
    // The rule's own keys make the one group of a rule without groups.
    Map rule = defaultRule(QStringLiteral("line"));
    // 2.0 and notify mark the rule's own keys: no row has a first group with 2.0, and no listed
    // group sets notify.
    rule.insert("thr", 2.0);
    rule.insert("notify", true);
    rule.insert("groups", groups);
    // Qualified, because the slot of the same name hides the free function inside this class.
    const List out = lumo::effectiveGroups(QStringLiteral("line"), rule);
    QCOMPARE(out.size(), count);
    const Map first = out.first().toMap();
    QCOMPARE(first.value("thr").toDouble(), firstThr);
    QVERIFY(!first.contains("on"));
    // Groups from the list get the default false, they do not inherit the rule's true.
    QCOMPARE(first.value("notify").toBool(), firstThr == 2.0);
    QVERIFY(first.contains("groups")); // a group keeps the kind's key set, minus "on"
}

void TestRadarRules::storedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("applied");
    // The unknown key "extra" must be dropped. The other rows are not JSON objects and leave the
    // defaults untouched, even where the text is valid JSON, as the array and the number are.
    QTest::newRow("object") << R"({"on":true,"low":0.9,"extra":1})" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not JSON") << "low=0.9" << false;
    QTest::newRow("array") << R"([{"low":0.9}])" << false;
    QTest::newRow("number") << "3" << false;
}

void TestRadarRules::storedText()
{
    QFETCH(QString, text);
    QFETCH(bool, applied);
    const Map defaults = defaultRule(QStringLiteral("mis"));
    const Map rule = ruleFromJson(defaults, text);
    if (!applied) {
        COMPARE_TYPED(rule, defaults);
        return;
    }
    QCOMPARE(rule.size(), defaults.size());
    QVERIFY(!rule.contains("extra"));
    QCOMPARE(rule.value("low").toDouble(), 0.9);
    QCOMPARE(rule.value("on").toBool(), true); // forcing "on" off is the hub's business

    // null stays a value that is not a list; the text is compact JSON.
    Map round = ruleFromJson(defaults, ruleToJson(defaults));
    QVERIFY(round.contains("types"));
    // The default was an invalid QVariant, and the trip through JSON turns it into Nullptr. Code
    // that looks for an unset list has to take both.
    QCOMPARE(round.value("types").typeId(), int(QMetaType::Nullptr));
    // None of the mis defaults has a space in its own text, so a space could only come from
    // formatting.
    QVERIFY(!ruleToJson(defaults).contains(QLatin1Char(' ')));
    QVERIFY(ruleToJson(defaults).contains(QLatin1String("\"types\":null")));
}

// A core application is enough here. The moc file is included below because a Q_OBJECT class
// declared in a .cpp needs its generated code in the same unit.
QTEST_GUILESS_MAIN(TestRadarRules)
#include "tst_radarrules.moc"
