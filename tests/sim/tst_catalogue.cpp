/*
 * Pins down the contents and lookup rules of the metric catalogue, the list that gives plan
 * conditions their keys and labels. The first three tests walk the list itself: its order and
 * sections, its line, directional and tech flags, then its labels and help texts. The others go
 * through the functions that take a key or a plan, from finding an entry to telling why a metric
 * does not fit a market and mode. Expected values are written out as literals, so a change to the
 * catalogue has to be repeated here.
 */
#include "sim/metriccatalogue.h"

#include <QTest>


using namespace lumo::plan;

class TestCatalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sectionsInOrder();
    void flags();
    void labelsAndHelp();
    void lookups();
    void conflicts_data();
    void conflicts();
    void describeCondition();
};

void TestCatalogue::sectionsInOrder()
{
    const QList<MetricInfo>& c = metricCatalogue();
    QCOMPARE(c.size(), 63);
    // Repeated calls must hand back the same list object, because metricByKey() returns pointers
    // into it and lookups() compares such a pointer with an entry's address.
    QCOMPARE(&metricCatalogue(), &c);
    QList<QPair<QString, int>> runs;
    for (const MetricInfo& m : c) {
        // A new run starts whenever the section changes, so a section split into two blocks would
        // add an extra run and fail the comparison.
        if (runs.isEmpty() || runs.last().first != m.section)
            runs.append({m.section, 0});
        ++runs.last().second;
    }
    const QList<QPair<QString, int>> expected = {
        {QStringLiteral("盘口赔率"), 8},      {QStringLiteral("初盘"), 7},       {QStringLiteral("升降水·升降盘"), 3},
        {QStringLiteral("打水·多公司"), 3},   {QStringLiteral("交叉印证"), 4},   {QStringLiteral("比赛进程"), 9},
        {QStringLiteral("牌与角球"), 8},      {QStringLiteral("技术指标"), 21},
    };
    QCOMPARE(runs, expected);
    QCOMPARE(c.first().key, QStringLiteral("price"));
    // The index follows from the section sizes: 8 + 7 + 3 + 3 + 4 = 25 entries come before the
    // section that minute opens.
    QCOMPARE(c.at(25).key, QStringLiteral("minute"));
    QCOMPARE(c.last().key, QStringLiteral("offWeak"));
    // The fast path indexes values by these positions.
    QCOMPARE(c.at(XOverAh).key, QStringLiteral("xOverAh"));
    QCOMPARE(c.at(PossWeak).key, QStringLiteral("possWeak"));
    QSet<QString> keys;
    for (const MetricInfo& m : c)
        keys.insert(m.key);
    // The set swallows duplicates, so 63 keys for 63 entries means that no key occurs twice.
    QCOMPARE(keys.size(), 63);
}

void TestCatalogue::flags()
{
    QStringList lines;
    QStringList directional;
    int tech = 0;
    for (const MetricInfo& m : metricCatalogue()) {
        if (m.line)
            lines << m.key;
        if (m.directional)
            directional << m.key;
        if (m.tech) {
            ++tech;
            QCOMPARE(m.section, QStringLiteral("技术指标"));
        }
        QCOMPARE(isDirectionalMetric(m.key), m.directional);
    }
    QCOMPARE(lines, (QStringList{"preAh", "preOu", "liveAh", "liveOu", "lineDiff", "lineGap", "openAh", "openOu",
                                 "nowVsOpen", "preVsOpenAh", "preVsOpenOu", "lineMove"}));
    // These five also appear in the line list above, but a line metric need not be directional:
    // liveAh is the counterexample below.
    QCOMPARE(directional, (QStringList{"lineDiff", "nowVsOpen", "preVsOpenAh", "preVsOpenOu", "lineMove"}));
    QCOMPARE(tech, 21);
    QVERIFY(!isDirectionalMetric(QStringLiteral("liveAh")));
    QVERIFY(!isDirectionalMetric(QStringLiteral("waterMove")));
    QVERIFY(!isDirectionalMetric(QStringLiteral("nope")));
}

void TestCatalogue::labelsAndHelp()
{
    const QList<MetricInfo>& c = metricCatalogue();
    // Help texts exist for exactly the indices 0 to 25, minute being the last. An entry inserted
    // before it shifts this boundary.
    for (int i = 0; i < c.size(); ++i)
        QCOMPARE(c.at(i).help.isEmpty(), i >= 26);
    QCOMPARE(metricLabel(QStringLiteral("lineGap")), QStringLiteral("大小盘口减当前进球数"));
    // U+2212 with a blank each side; ASCII brackets, hyphen and percent.
    QCOMPARE(metricLabel(QStringLiteral("xOverAh")), QStringLiteral("大球水位 \u2212 强队让球水位"));
    QCOMPARE(metricLabel(QStringLiteral("possDiff")), QStringLiteral("控球差(强-弱)"));
    QCOMPARE(metricLabel(QStringLiteral("dashRate")), QStringLiteral("与其它公司对打回报率(%)"));
    QCOMPARE(metricByKey(QStringLiteral("minute"))->help,
             QStringLiteral("比赛已经进行的分钟数。滚球最晚 85 分钟出单（半场盘 40 分钟），再晚盘口快关了、价格不准。"));
}

void TestCatalogue::lookups()
{
    QCOMPARE(metricByKey(QStringLiteral("price")), &metricCatalogue().first());
    QCOMPARE(metricByKey(QStringLiteral("Price")), nullptr);
    QCOMPARE(metricByKey(QString()), nullptr);
    // A key without an entry comes back unchanged as its own label, so callers get a printable
    // text in either case.
    QCOMPARE(metricLabel(QStringLiteral("_sh")), QStringLiteral("_sh"));
    QCOMPARE(metricIndex(QStringLiteral("offWeak")), 62);
}

void TestCatalogue::conflicts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason");
    const QString pre = QStringLiteral("未开场没有这项数据");
    QTest::newRow("minute pre") << "minute" << "ah" << "pre" << pre;
    QTest::newRow("minute live") << "minute" << "ah" << "live" << "";
    // Two reasons apply here, the wrong market and the wrong mode. The mode is reported first; the
    // next row shows the market reason once the match is live.
    QTest::newRow("lineGap pre first") << "lineGap" << "ah" << "pre" << pre;
    QTest::newRow("lineGap ah live") << "lineGap" << "ah" << "live" << "只适用于大小球盘";
    QTest::newRow("lineGap ou_ht live") << "lineGap" << "ou_ht" << "live" << "";
    QTest::newRow("lineDiff half") << "lineDiff" << "ah_ht" << "live" << "半场盘没有对应的临场盘口";
    QTest::newRow("htWeak half") << "htWeak" << "ou_ht" << "live" << "半场盘出单时上半场还没结束";
    QTest::newRow("htWeak full") << "htWeak" << "ou" << "live" << "";
    QTest::newRow("cornerWeak pre") << "cornerWeak" << "ou" << "pre" << pre;
    QTest::newRow("possStrong pre") << "possStrong" << "ah" << "pre" << "";
    QTest::newRow("preVsOpenAh pre") << "preVsOpenAh" << "ah" << "pre" << "";
    QTest::newRow("unknown") << "what" << "ah" << "pre" << "";
    QTest::newRow("case") << "Minute" << "ah" << "pre" << "";
}

void TestCatalogue::conflicts()
{
    QFETCH(QString, key);
    QFETCH(QString, market);
    QFETCH(QString, mode);
    QFETCH(QString, reason);
    QCOMPARE(metricConflict(key, market, mode), reason);
}

void TestCatalogue::describeCondition()
{
    Plan p;
    p.mode = QStringLiteral("pre");
    for (const char* key : {"minute", "goalsTotal", "htTotal", "nope"}) {
        Condition c;
        c.on = QByteArray(key) != "htTotal";
        p.cond.insert(QString::fromLatin1(key), c);
    }
    // The result follows key order, not the insertion order above, so goalsTotal precedes minute.
    // The unticked htTotal and the unknown nope add no line. The namespace is spelled out because
    // the test method of the same name would otherwise hide the function.
    QCOMPARE(lumo::plan::describeCondition(p),
             (QStringList{QStringLiteral("进球总数：未开场没有这项数据"), QStringLiteral("比赛分钟：未开场没有这项数据")}));
    for (Condition& c : p.cond)
        c.on = false;
    QVERIFY(lumo::plan::describeCondition(p).isEmpty());
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
