/*
 * Runs RadarHub against a real settings file to check what survives from one hub to the next.
 * load() reads the text stored under radar/rt_ plus the kind, setRule() changes the copy in
 * memory, and saveRule() writes the text and emits changed. A second hub plays the next start of
 * the program. The tests share one settings file, emptied before each of them, and a hub has no
 * rules until load() is called.
 */
#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "radar/radarscope.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace lumo;

namespace {

using Map = QVariantMap;
using List = QVariantList;

// Reads through its own QSettings. Objects on the same file in one process share their values, so
// a save shows up here before it reaches the disk. A kind that was not saved gives an empty
// string.
QString storedText(const QString& kind)
{
    return QSettings().value(QStringLiteral("radar/rt_") + kind).toString();
}

} // namespace

class TestRadarRuleStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void roundTripThroughTheSettingsFile();
    void storedTextsLaidOverDefaults();
    void setRuleAloneWritesNothing();
    void nullTypesStayUnchosen();

private:
    QTemporaryDir m_dir;
};

void TestRadarRuleStore::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // These names decide which file a plain QSettings() opens, so they must be set before the
    // first one is made. The process id keeps parallel runs apart.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(
        QStringLiteral("LuMoTreVolQt-radarrules-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_dir.isValid());
}

void TestRadarRuleStore::init()
{
    // Runs before each test, so no stored rule carries over from the one before.
    QSettings().clear();
}

void TestRadarRuleStore::cleanupTestCase()
{
    QFile::remove(QSettings().fileName());
}

void TestRadarRuleStore::roundTripThroughTheSettingsFile()
{
    MarketStore store;
    Map dash;
    {
        // The block ends this hub before the file is read, so the second hub has only the stored
        // text to go by.
        RadarHub hub(&store, m_dir.path());
        hub.load();
        dash = hub.rule(QStringLiteral("dash"));
        Map pair = defaultDashRule();
        // Commas, quotes, equals signs, semicolons and backslashes can have a meaning in an INI
        // file, and non-ASCII text needs encoding, so these values show whether the text comes
        // back unchanged.
        pair.insert(QStringLiteral("A"), QStringLiteral("b,1"));
        pair.insert(QStringLiteral("B"), QStringLiteral("皇冠 \"新\""));
        pair.insert(QStringLiteral("types"), QStringList{QStringLiteral("live_ou")});
        dash.insert(QStringLiteral("rules"), List{pair, defaultDashRule()});
        dash.insert(QStringLiteral("leagues"), List{QStringLiteral("英超, 联赛"), QStringLiteral("a=b;c\\d")});
        dash.insert(QStringLiteral("leagueOnly"), true);
        dash.insert(QStringLiteral("on"), true);
        hub.setRule(QStringLiteral("dash"), dash);
        // Made after setRule(), so the count covers saveRule() alone.
        QSignalSpy changed(&hub, &RadarHub::changed);
        QVERIFY(hub.needsScan(QStringLiteral("dash"), 1000));
        hub.saveRule(QStringLiteral("dash"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(hub.needsScan(QStringLiteral("dash"), 1000)); // saved rules are scanned again at once
    }
    // Forces pending writes to disk, which the check for the file needs.
    QSettings().sync();
    const QString file = QSettings().fileName();
    QVERIFY(QFile::exists(file));
    // The file itself, read by a fresh settings object.
    const QString text = QSettings(file, QSettings::IniFormat).value(QStringLiteral("radar/rt_dash")).toString();
    QVERIFY(!text.contains(QLatin1Char('\n')) && !text.contains(QStringLiteral(": ")));
    QVERIFY2(text.contains(QStringLiteral("\"英超, 联赛\"")), qPrintable(text));

    RadarHub again(&store, m_dir.path());
    again.load();
    const Map loaded = again.rule(QStringLiteral("dash"));
    QCOMPARE(loaded.value(QStringLiteral("on")).toBool(), false); // every run starts switched off
    QCOMPARE(loaded.value(QStringLiteral("leagues")).toStringList(),
             (QStringList{QStringLiteral("英超, 联赛"), QStringLiteral("a=b;c\\d")}));
    QCOMPARE(loaded.value(QStringLiteral("leagueOnly")).toBool(), true);
    const List pairs = loaded.value(QStringLiteral("rules")).toList();
    QCOMPARE(pairs.size(), 2);
    const Map pair = dashRuleFrom(pairs.at(0).toMap());
    QCOMPARE(pair.value(QStringLiteral("A")).toString(), QStringLiteral("b,1"));
    QCOMPARE(pair.value(QStringLiteral("B")).toString(), QStringLiteral("皇冠 \"新\""));
    QCOMPARE(handicapTypeList(pair), QStringList{QStringLiteral("live_ou")});
    QCOMPARE(pair.value(QStringLiteral("amount")).toDouble(), 1000.0);
    // The stored text still says "on" until the kind is saved again.
    QVERIFY(storedText(QStringLiteral("dash")).contains(QStringLiteral("\"on\":true")));
}

void TestRadarRuleStore::storedTextsLaidOverDefaults()
{
    QSettings settings;
    // An object with an unknown key, an array, and broken JSON. Only the first can be laid over
    // its defaults.
    settings.setValue(QStringLiteral("radar/rt_mis"), QStringLiteral(R"({"on":true,"low":0.9,"legacy":3})"));
    settings.setValue(QStringLiteral("radar/rt_hist"), QStringLiteral("[1,2]"));
    settings.setValue(QStringLiteral("radar/rt_eu"), QStringLiteral("{broken"));
    MarketStore store;
    RadarHub hub(&store, m_dir.path());
    QVERIFY(hub.rule(QStringLiteral("mis")).isEmpty()); // nothing before the load
    hub.load();
    // "on" stays false although the text says true, and "legacy" is gone; 0.9 replaces 0.7.
    Map expected = defaultRule(QStringLiteral("mis"));
    expected.insert(QStringLiteral("low"), 0.9);
    QCOMPARE(hub.rule(QStringLiteral("mis")), expected);
    // hist has no "on" in its defaults, so this one comes from load().
    QCOMPARE(hub.rule(QStringLiteral("hist")), (Map{{QStringLiteral("scope"), QStringLiteral("full")},
                                                    {QStringLiteral("on"), false}}));
    QCOMPARE(hub.rule(QStringLiteral("eu")), defaultRule(QStringLiteral("eu")));
    QVERIFY(hub.isLoaded());
}

void TestRadarRuleStore::setRuleAloneWritesNothing()
{
    MarketStore store;
    RadarHub hub(&store, m_dir.path());
    hub.load();
    // Saved once first, so that there is a text to compare with. The spy is made after it and does
    // not count its signal.
    hub.saveRule(QStringLiteral("water"));
    const QString saved = storedText(QStringLiteral("water"));
    QSignalSpy changed(&hub, &RadarHub::changed);
    Map rule = defaultRule(QStringLiteral("water"));
    rule.insert(QStringLiteral("minutes"), 5.0);
    hub.setRule(QStringLiteral("water"), rule);
    QCOMPARE(hub.rule(QStringLiteral("water")).value(QStringLiteral("minutes")).toDouble(), 5.0);
    QCOMPARE(storedText(QStringLiteral("water")), saved);
    QCOMPARE(changed.count(), 0);
}

void TestRadarRuleStore::nullTypesStayUnchosen()
{
    MarketStore store;
    RadarHub hub(&store, m_dir.path());
    hub.load();
    Map rule = hub.rule(QStringLiteral("line"));
    rule.insert(QStringLiteral("scope"), QStringLiteral("ou"));
    hub.setRule(QStringLiteral("line"), rule);
    hub.saveRule(QStringLiteral("line"));
    // The unset list is written as null and not as the types the scope gives at this moment,
    // otherwise a later change of scope would have no effect.
    QVERIFY(storedText(QStringLiteral("line")).contains(QStringLiteral("\"types\":null")));

    RadarHub again(&store, m_dir.path());
    again.load();
    const Map loaded = again.rule(QStringLiteral("line"));
    QVERIFY(!isChosenList(loaded.value(QStringLiteral("types"))));
    QCOMPARE(typeList(QStringLiteral("line"), loaded), (QStringList{QStringLiteral("pre_ou"), QStringLiteral("live_ou")}));
}

QTEST_GUILESS_MAIN(TestRadarRuleStore)
#include "tst_radarrulestore.moc"
