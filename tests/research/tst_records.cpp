/*
 * Checks the research records on their own, without engine or files: how samples and rules are
 * read from JSON and written back, how a match result settles a sample, and how keys and titles
 * are formed. Settling runs in two steps: applyResult() picks the score that counts for the
 * sample's market and mode, and settleLine() turns score, line and price into units won or lost.
 * Most tests are tables in which each row pins one boundary or fallback. The sample and rule keys
 * checked here identify records, so a change in their text would separate new records from stored
 * ones.
 */
#include "research/researchio.h"
#include "research/rule.h"
#include "research/sample.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace lumo::research;

namespace {

// Scores keep their default of -1, unknown, and the sample is unsettled. At a price of 1.9 a full
// win is worth 0.9 units.
Sample liveStrong(Indicators ind)
{
    Sample s;
    s.m = "m1";
    s.mk = "ah";
    s.b = "crown";
    s.mo = "live";
    s.sd = "strong";
    s.ts = 1'700'000'000'000;
    s.l = -0.5;
    s.p = 1.9;
    s.i = std::move(ind);
    return s;
}

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sampleJsonRoundTrip();
    void indicatorsInKeyOrder();
    void sharedTextsOfAPayload();
    void sampleReading_data();
    void sampleReading();
    void settleLine_data();
    void settleLine();
    void applyResult_data();
    void applyResult();
    void identities();
    void ruleJson();
    void describeRuleTitles_data();
    void describeRuleTitles();
    void twoDecimalBounds_data();
    void twoDecimalBounds();
};

void TestRecords::sampleJsonRoundTrip()
{
    Sample s = liveStrong({{"_sh", 1}, {"minute", 33.5}, {"dashRate", -0.0125}});
    s.k = 1'699'999'000;
    s.fh = 2;
    s.fa = 1;
    s.hh = 0;
    s.ha = 0;
    QCOMPARE(Sample::fromJson(s.toJson()), s);
    // The key u exists only for settled samples, because its presence is what marks a sample as
    // settled on reading.
    QVERIFY(!s.toJson().contains("u"));

    s.settled = true;
    s.u = -0.5;
    // Goes through text as well, so a number that loses digits when printed would break the
    // equality.
    const QByteArray text = QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact);
    const Sample back = Sample::fromJson(QJsonDocument::fromJson(text).object());
    QCOMPARE(back, s);
    QVERIFY(back.settled);
}

void TestRecords::sampleReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("ts");
    QTest::addColumn<int>("fh");
    QTest::addColumn<double>("l");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<int>("indicators");
    // Times above 100'000'000'000'000 are taken as microseconds and divided by 1000. The limit
    // itself still counts as milliseconds, as the next row shows.
    QTest::newRow("microseconds") << QByteArray(R"({"ts":1700000000000000})") << qint64(1'700'000'000'000) << -1
                                  << 0.0 << false << 0;
    QTest::newRow("at the threshold") << QByteArray(R"({"ts":100000000000000})") << qint64(100'000'000'000'000)
                                      << -1 << 0.0 << false << 0;
    QTest::newRow("u null") << QByteArray(R"({"u":null,"fh":3,"l":2.25})") << qint64(0) << 3 << 2.25 << false << 0;
    // Zero is a real result, a returned stake, so it settles the sample; null reads like a missing
    // value.
    QTest::newRow("u zero") << QByteArray(R"({"u":0})") << qint64(0) << -1 << 0.0 << true << 0;
    // The entry with the wrong type is kept, so two indicators are counted.
    QTest::newRow("indicator not a number") << QByteArray(R"({"i":{"a":"x","b":2}})") << qint64(0) << -1 << 0.0
                                            << false << 2;
    // Outside input: out-of-range numbers saturate instead of overflowing.
    QTest::newRow("huge numbers") << QByteArray(R"({"ts":1e300,"fh":-1e300})")
                                  << std::numeric_limits<qint64>::max() / 1000 << std::numeric_limits<int>::min()
                                  << 0.0 << false << 0;
}

void TestRecords::sampleReading()
{
    QFETCH(QByteArray, json);
    const Sample s = Sample::fromJson(QJsonDocument::fromJson(json).object());
    // For the huge value the order shows: it first saturates at the largest qint64, then counts as
    // microseconds, and so ends at that maximum divided by 1000.
    QTEST(s.ts, "ts");
    QTEST(s.fh, "fh");
    QTEST(s.l, "l");
    QTEST(s.settled, "settled");
    QTEST(int(s.i.size()), "indicators");
    // No row gives these two, so they must stay unknown instead of turning into 0, which would be
    // a real score.
    QCOMPARE(s.fa, -1);
    QCOMPARE(s.ha, -1);
}

void TestRecords::settleLine_data()
{
    QTest::addColumn<QString>("mk");
    QTest::addColumn<QString>("side");
    QTest::addColumn<double>("line");
    QTest::addColumn<int>("home");
    QTest::addColumn<int>("away");
    QTest::addColumn<double>("outcome");
    // A quarter line is two half stakes on its neighbours. At 1:0, -0.5 wins 0.9 and -1.0 is
    // returned, so the mean is 0.45.
    QTest::newRow("quarter half push half win") << "ah" << "home" << -0.75 << 1 << 0 << 0.45;
    QTest::newRow("quarter lost") << "ah" << "home" << -0.75 << 0 << 0 << -1.0;
    // The line is the home side's, also for a bet on away. Home +0.25 is -0.25 for away: at 0:0
    // half is returned at 0 and half lost at -0.5, giving -0.5.
    QTest::newRow("quarter half loss") << "ah" << "away" << 0.25 << 0 << 0 << -0.5;
    QTest::newRow("home gives a goal to away") << "ah" << "away" << -1.0 << 1 << 0 << 0.0;
    QTest::newRow("over wins") << "ou" << "over" << 2.5 << 2 << 1 << 0.9;
    QTest::newRow("over loses") << "ou" << "over" << 2.5 << 1 << 1 << -1.0;
    QTest::newRow("whole line push") << "ou" << "over" << 2.0 << 1 << 1 << 0.0;
    // The halves are 0.5 and 1.0. One goal loses the first and returns the second.
    QTest::newRow("under on a quarter") << "ou_ht" << "under" << 0.75 << 1 << 0 << -0.5;
}

void TestRecords::settleLine()
{
    QFETCH(QString, mk);
    QFETCH(QString, side);
    QFETCH(double, line);
    QFETCH(int, home);
    QFETCH(int, away);
    QFETCH(double, outcome);
    // Needs the full name, as the test method of the same name would hide the function.
    QCOMPARE(lumo::research::settleLine(mk, side, line, 1.9, home, away), outcome);
}

void TestRecords::applyResult_data()
{
    QTest::addColumn<Sample>("sample");
    QTest::addColumn<QString>("match"); // the match the result belongs to
    // Home and away goals at full time, then at half time.
    QTest::addColumn<QList<int>>("result");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<double>("u");
    QTest::addColumn<int>("fh");

    const Sample atOneNil = liveStrong({{"_sh", 1}, {"goalsStrong", 1}, {"goalsWeak", 0}});
    // At 1:0 with -0.5 for the strong home side, 2:1 leaves a 1:1 remainder: lost.
    QTest::newRow("live handicap counts later goals") << atOneNil << "m1" << QList<int> {2, 1, 1, 0} << true << -1.0 << 2;
    QTest::newRow("remainder won") << atOneNil << "m1" << QList<int> {3, 1, 1, 0} << true << 0.9 << 3;
    // The goals seen belong to the strong side, here away. From 0:1 to 0:2 it scores once more
    // without reply, which beats -0.5.
    Sample awayStrong = liveStrong({{"_sh", 0}, {"goalsStrong", 1}, {"goalsWeak", 0}});
    QTest::newRow("strong side away") << awayStrong << "m1" << QList<int> {0, 2, 0, 1} << true << 0.9 << 0;
    // A final score below the one already seen cannot be right for this sample. The goals are
    // stored, but nothing is settled.
    QTest::newRow("below the score seen") << atOneNil << "m1" << QList<int> {0, 0, 0, 0} << false << 0.0 << 0;
    QTest::newRow("goals unknown") << liveStrong({{"_sh", 1}}) << "m1" << QList<int> {2, 1, 1, 0} << false << 0.0 << 2;
    QTest::newRow("strong side unknown") << liveStrong({}) << "m1" << QList<int> {2, 1, 1, 0} << false << 0.0 << 2;

    // A half-time market is settled with the half-time score. At minute 45, 2:0 less the 1:0 seen
    // leaves 1:0, a win; from minute 46 the period is over and the sample stays open.
    Sample half = atOneNil;
    half.mk = "ah_ht";
    half.i["minute"] = 46;
    QTest::newRow("half time after 45") << half << "m1" << QList<int> {2, 1, 1, 0} << false << 0.0 << 2;
    half.i["minute"] = 45;
    QTest::newRow("half time at 45") << half << "m1" << QList<int> {2, 1, 2, 0} << true << 0.9 << 2;
    // Without the score its market needs, the sample is left untouched, so even the full-time
    // goals stay at -1. The totals row below settles with the same gap, as it needs only full
    // time.
    QTest::newRow("half time missing") << half << "m1" << QList<int> {2, 1, -1, -1} << false << 0.0 << -1;
    // All four numbers are required; a shorter list is ignored entirely.
    QTest::newRow("short list") << atOneNil << "m1" << QList<int> {2, 1, 1} << false << 0.0 << -1;

    Sample over = liveStrong({{"_sh", 1}, {"goalsStrong", 1}, {"goalsWeak", 0}});
    over.mk = "ou";
    over.sd = "over";
    over.l = 2.5;
    // Totals count every goal of the period, also those before the sample.
    QTest::newRow("live totals count all goals") << over << "m1" << QList<int> {2, 1, -1, -1} << true << 0.9 << 2;
    over.mo = "pre";
    over.i.clear();
    QTest::newRow("pre-match totals") << over << "m1" << QList<int> {1, 1, 0, 0} << true << -1.0 << 1;
    QTest::newRow("other match's result") << over << "m2" << QList<int> {1, 1, 0, 0} << false << 0.0 << -1;
}

void TestRecords::applyResult()
{
    QFETCH(Sample, sample);
    QFETCH(QString, match);
    QFETCH(QList<int>, result);
    QFETCH(bool, settled);
    QFETCH(double, u);
    QFETCH(int, fh);
    sample.applyResult({{match, result}});
    QCOMPARE(sample.settled, settled);
    QCOMPARE(sample.u, u);
    QCOMPARE(sample.fh, fh);
}

void TestRecords::identities()
{
    Sample s = liveStrong({});
    QCOMPARE(s.key(), QString("m1|ah|crown|strong|1700000000000"));
    QCOMPARE(s.segmentKey(), QString("live|ah|crown|strong"));
    // The mode is part of the segment but not of the sample's key.
    s.mo = "pre";
    QCOMPARE(s.key(), QString("m1|ah|crown|strong|1700000000000"));

    Rule r;
    r.seg = "live|ah|crown|strong";
    // Given in reverse order: the key sorts conditions by indicator, so the same rule found in
    // another order gets the same id.
    r.conds = {{"minute", true, true, 10, 30}, {"dashRate", true, true, 0.1, 0.5}};
    const QString expected = "win|live|ah|crown|strong|dashRate[0.1,0.5]&minute[10,30]";
    QCOMPARE(r.key(), expected);
    std::swap(r.conds[0], r.conds[1]);
    QCOMPARE(r.key(), expected);
    // A missing bound is written as infinity and its stored number is ignored. Numbers are printed
    // with up to 15 significant digits.
    QCOMPARE((RuleCondition {"dashRate", false, true, 0, 0.35}).text(), QString("dashRate[-∞,0.35]"));
    QCOMPARE((RuleCondition {"x", true, false, 1.0 / 3, 0}).text(), QString("x[0.333333333333333,+∞]"));
    QVERIFY(!r.hasOpenBound());
    r.conds[0].hasHi = false;
    QVERIFY(r.hasOpenBound());

    // The flag is passed as a pointer, so null can mean to leave the pin as it is. Id and time are
    // filled in only when not yet set: the second call keeps 7, not 99.
    const bool pick = true;
    const Rule f = r.finalize(55, &pick);
    QCOMPARE(f.id, r.key());
    QCOMPARE(f.ts, qint64(55));
    QVERIFY(f.pk);
    Rule kept = f;
    kept.id = "given";
    kept.ts = 7;
    const Rule again = kept.finalize(99, nullptr);
    QCOMPARE(again.id, QString("given"));
    QCOMPARE(again.ts, qint64(7));
    QVERIFY(again.pk);
}

void TestRecords::ruleJson()
{
    Rule r;
    r.seg = "pre|ou|crown|under";
    // The unused bounds are 0 because they are not written and come back as the default; another
    // number would break the equality below.
    r.conds = {{"minute", true, false, 10, 0}, {"dashRate", false, true, 0, 0.35}};
    r.tr = {120, 0.08, 0.02, 0.55};
    r.va = {40, 0.05, 0.04, 0.52};
    r.g = "loss";
    r.id = "id-1";
    r.ts = 1'700'000'000'123;
    r.pk = true;
    const QJsonObject o = r.toJson();
    QCOMPARE(Rule::fromJson(o), r);
    QCOMPARE(o.keys(), QStringList({"c", "g", "id", "pk", "seg", "tr", "ts", "va"}));
    QVERIFY(!o["c"].toArray()[0].toObject().contains("hi"));

    // Bounds that are null or absent both mean unbounded. A missing goal reads as win, and missing
    // statistics stay at their defaults.
    const Rule sparse = Rule::fromJson(parse(R"({"seg":"s","c":[{"k":"a","lo":null,"hi":2}]})"));
    QCOMPARE(sparse.g, QString("win"));
    QVERIFY(!sparse.conds[0].hasLo);
    QVERIFY(sparse.conds[0].hasHi);
    QCOMPARE(sparse.conds[0].hi, 2.0);
    QCOMPARE(sparse.tr, RuleStats());
}

void TestRecords::describeRuleTitles_data()
{
    QTest::addColumn<QString>("seg");
    QTest::addColumn<QString>("title");
    QTest::newRow("pre half totals") << "pre|ou_ht|crown|under" << "赛前 半场大小 · crown · 买小球";
    QTest::newRow("live handicap") << "live|ah|sbo|strong" << "滚球 让球 · sbo · 买强队";
    // Only known words are translated; others pass through unchanged. A segment without exactly
    // four parts is returned as it came, as the last two rows show.
    QTest::newRow("unknown parts kept") << "live|x|b|home" << "滚球 x · b · home";
    QTest::newRow("no separators") << "abc" << "abc";
    QTest::newRow("three parts") << "live|ah|b" << "live|ah|b";
}

void TestRecords::describeRuleTitles()
{
    QFETCH(QString, seg);
    QTEST(describeRule(seg), "title");
}

void TestRecords::indicatorsInKeyOrder()
{
    // The list is unsorted and holds b twice: the entries are put in key order and the later
    // value, 4, wins.
    Indicators i {{"m", 1}, {"b", 2}, {"x", 3}, {"b", 4}};
    QCOMPARE(i.keys(), QStringList({"b", "m", "x"}));
    QCOMPARE(i.value("b"), 4.0);
    QCOMPARE(i.value("zz", -1), -1.0);
    // Writing to an absent key inserts it at its place in the order, so the walk below starts with
    // a.
    i["a"] = 5;
    i["m"] += 1;
    QCOMPARE(i, (Indicators {{"a", 5}, {"b", 4}, {"m", 2}, {"x", 3}}));
    QCOMPARE(i.remove("b"), 1);
    QCOMPARE(i.remove("b"), 0);
    QVERIFY(!i.contains("b") && i.contains("x"));
    QCOMPARE(*i.constFind("x"), 3.0);
    QCOMPARE(i.constFind("c"), i.constEnd());
    QStringList walked;
    for (auto it = i.constBegin(); it != i.constEnd(); ++it)
        walked << it.key() + "=" + QString::number(it.value());
    QCOMPARE(walked, QStringList({"a=5", "m=2", "x=3"}));
}

void TestRecords::sharedTextsOfAPayload()
{
    const QByteArray payload = R"([{"m":"a v b","mk":"ah","b":"crown","i":{"minute":10,"dashRate":0.5}},
                                   {"m":"a v b","mk":"ah","b":"crown","i":{"minute":15}}])";
    // Compares addresses, not just text: strings parsed one by one would be equal but lie in
    // separate memory. Indicator names are shared as well.
    const QList<Sample> samples = ResearchIO::samplesFromPayload(payload);
    QCOMPARE(samples.size(), 2);
    // One copy of each text for the whole payload.
    QCOMPARE(samples[0].m.constData(), samples[1].m.constData());
    QCOMPARE(samples[0].b.constData(), samples[1].b.constData());
    QCOMPARE(samples[0].i.constFind("minute").key().constData(), samples[1].i.constFind("minute").key().constData());
    QCOMPARE(samples[1].i, (Indicators {{"minute", 15}}));
}

void TestRecords::twoDecimalBounds_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("floor");
    QTest::addColumn<double>("ceil");
    // 1.15 * 100 and 1.1 * 100 miss their whole numbers in doubles.
    QTest::newRow("1.15") << 1.15 << 1.15 << 1.15;
    QTest::newRow("1.1") << 1.1 << 1.1 << 1.1;
    QTest::newRow("0.29") << 0.29 << 0.29 << 0.29;
    QTest::newRow("-1.15") << -1.15 << -1.15 << -1.15;
    QTest::newRow("between") << 1.151 << 1.15 << 1.16;
    // Floor means towards minus infinity, not towards zero, so -0.251 goes down to -0.26 and up to
    // -0.25.
    QTest::newRow("negative between") << -0.251 << -0.26 << -0.25;
    QTest::newRow("zero") << 0.0 << 0.0 << 0.0;
}

void TestRecords::twoDecimalBounds()
{
    QFETCH(double, x);
    QFETCH(double, floor);
    QFETCH(double, ceil);
    // Doubles are compared with QtTest's small relative tolerance, so a last-digit rounding
    // difference passes, while an error of 0.01 fails.
    QCOMPARE(floor2dp(x), floor);
    QCOMPARE(ceil2dp(x), ceil);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
