/*
 * Pins the fixed option tables, labels, match id pattern and identity strings of the market code
 * by comparing them with literals. The tests only read shared constants, so they need no set-up
 * and no order among themselves. A changed key, row order or label shows up here as a failed
 * comparison.
 */
#include "market/options.h"

#include <QTest>

using namespace lumo;

class TestOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selectorTablesInOrder();
    void labelsDifferByTable();
    void radarGroupsByKind_data();
    void radarGroupsByKind();
    void matchIdPattern_data();
    void matchIdPattern();
    void identity();
};

void TestOptions::selectorTablesInOrder()
{
    QStringList fmt;
    for (const auto& r : oddsFormatOptions)
        fmt << r.key;
    // Comparing the whole list pins the order and the count as well as the keys.
    QCOMPARE(fmt, (QStringList{"hk", "my", "mix"}));

    QList<int> counts;
    for (const auto& r : lineCountOptions)
        counts << r.value;
    QCOMPARE(counts, (QList<int>{1, 2, 3, 5})); // no 4
    QCOMPARE(lineCountOptions.last().label, QStringLiteral("多盘(5)"));

    QCOMPARE(marketOptions.size(), 16);
    QCOMPARE(marketOptions.first().key, QStringLiteral("ah"));
    QCOMPARE(marketOptions.at(4).key, QStringLiteral("ah+ou"));
    QCOMPARE(marketOptions.last().key, QStringLiteral("1x2+1x2_ht"));
    QCOMPARE(marketOptions.last().label, QStringLiteral("胜平负+半场胜平负"));

    QStringList tabs;
    for (const auto& r : tabOptions)
        tabs << r.key;
    QCOMPARE(tabs, (QStringList{"today", "live", "early", "jc"}));
    QCOMPARE(radarSides.size(), 8);
    QCOMPARE(radarSides.first(), QStringLiteral("preFav"));
    QCOMPARE(radarSides.last(), QStringLiteral("liveUnder"));
    QCOMPARE(keyringFileName, QStringLiteral("keyring.json"));
    QCOMPARE(defaultServers.size(), 2);
    QVERIFY(defaultServers.at(0).startsWith("https://"));
    // The second server is the first one's address under http. The entry is copied into a QString
    // first because replace() changes the string it is called on.
    QCOMPARE(defaultServers.at(1), QString(defaultServers.at(0)).replace("https://", "http://"));
}

void TestOptions::labelsDifferByTable()
{
    QCOMPARE(tabOptions.at(0).label, QStringLiteral("今日"));
    // The key "today" has one label as a tab and another as a radar scope, while "jc" and "live"
    // read the same in both, so the two tables cannot stand in for each other.
    QCOMPARE(radarScopeLabels.value("today"), QStringLiteral("单式"));
    QCOMPARE(radarScopeLabels.value("jc"), tabOptions.at(3).label);
    QCOMPARE(radarScopeLabels.value("live"), tabOptions.at(1).label);
    QCOMPARE(radarScopeLabels.value("live"), QStringLiteral("滚球"));
}

void TestOptions::radarGroupsByKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("label");
    QTest::newRow("eu") << "eu" << "live_hh" << "滚球让球胜平负";
    QTest::newRow("dash") << "dash" << "live_ah_ht" << "滚球上半场让球";
    // An unknown kind still gets a group, one of 8 labels like "dash", rather than an empty one.
    QTest::newRow("unknown") << "nonsense" << "pre_ou" << "单式大小";
}

void TestOptions::radarGroupsByKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, probe);
    QFETCH(QString, label);
    const auto& groups = radarMarketLabelsFor(kind);
    QCOMPARE(groups.value(probe), label);
    QCOMPARE(groups.size(), kind == "eu" ? 6 : 8);
}

void TestOptions::matchIdPattern_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("away");
    QTest::newRow("plain") << "12-15 A v B" << true << "A" << "B";
    // The home part takes as much as it can, so an id with several " v " splits at the last one.
    QTest::newRow("greedy") << "12-15 A v B v C" << true << "A v B" << "C";
    QTest::newRow("no date") << "A v B" << false << "" << "";
    // The separator must be a lower-case v between spaces, so "vs" and "V" give no match at all.
    QTest::newRow("vs") << "12-15 A vs B" << false << "" << "";
    QTest::newRow("case") << "12-15 A V B" << false << "" << "";
}

void TestOptions::matchIdPattern()
{
    QFETCH(QString, id);
    QFETCH(bool, matches);
    const auto m = lumo::matchIdPattern.match(id);
    QCOMPARE(m.hasMatch(), matches);
    if (matches) {
        QFETCH(QString, home);
        QFETCH(QString, away);
        // The teams are groups 2 and 3 by number; a new capture group placed ahead of them would
        // shift both.
        QCOMPARE(m.captured(2), home);
        QCOMPARE(m.captured(3), away);
    }
}

void TestOptions::identity()
{
    // The application id carries a suffix that the folder name lacks, so one cannot replace the
    // other.
    QCOMPARE(appId(), QStringLiteral("LuMoTreVolQt"));
    QCOMPARE(appFolderName(), QStringLiteral("LuMoTreVol"));
    QCOMPARE(orgName(), QStringLiteral("LuMo"));
    QCOMPARE(appVersion(), QStringLiteral("0.1.0"));
    QCOMPARE(configuredThemeId, QStringLiteral("light"));
}

QTEST_APPLESS_MAIN(TestOptions)
#include "tst_options.moc"
