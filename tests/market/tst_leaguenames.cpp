#include "market/leaguenames.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace lumo;

class TestLeagueNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shortName_data();
    void shortName();
    void cachedFromManyThreads();
};

void TestLeagueNames::shortName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // Exact names come before every rule, after trimming.
    QTest::newRow("exact") << "欧洲冠军联赛" << "欧冠";
    QTest::newRow("exact, blanks around") << "  日本J1联赛 " << "日职";
    QTest::newRow("exact is case-sensitive") << "日本j1联赛" << "日联";

    // Women's leagues, marked three ways.
    QTest::newRow("women: 女子 prefix") << "女子英格兰超级联赛" << "英超女";
    QTest::newRow("women: trailing 女") << "瑞典超级联赛女" << "瑞典超女";
    QTest::newRow("women: 女足") << "德国女足甲级联赛" << "德甲女";

    // Age groups, any letter case, an optional blank; the suffix allows 7.
    QTest::newRow("age, no country") << "U21欧洲锦标赛" << "欧洲U21";
    QTest::newRow("age after country") << "法国U19联赛" << "法联U19";
    QTest::newRow("age, lower case and blank") << "英格兰u 23超级联赛" << "英超U23";
    QTest::newRow("age and women, cut at 7") << "阿根廷女子U20甲级联赛" << "阿根廷甲U20";

    // Countries: the longest name that the text starts with.
    QTest::newRow("country 英格兰") << "英格兰超级联赛" << "英超";
    QTest::newRow("country 苏格兰") << "苏格兰超级联赛" << "苏格超";
    QTest::newRow("北爱尔兰 over 爱尔兰") << "北爱尔兰超级联赛" << "北爱超";
    QTest::newRow("爱尔兰") << "爱尔兰超级联赛" << "爱尔超";
    QTest::newRow("印度尼西亚 over 印度") << "印度尼西亚超级联赛" << "印尼超";
    QTest::newRow("印度") << "印度超级联赛" << "印度超";
    QTest::newRow("哥斯达黎加") << "哥斯达黎加甲级联赛" << "哥斯甲";

    // Levels, in rule order.
    QTest::newRow("超: 顶级") << "土耳其顶级联赛" << "土超";
    QTest::newRow("超: 职业联赛") << "卡塔尔职业联赛" << "卡塔尔超";
    QTest::newRow("超: leading 超, with a cup") << "德国超霸杯" << "德超杯";
    QTest::newRow("冠 with a cup") << "美国公开赛冠军杯" << "美冠杯";
    QTest::newRow("冠: 冠军联赛") << "哥斯达黎加冠军联赛" << "哥斯冠";
    QTest::newRow("甲") << "西班牙甲级联赛" << "西甲";
    QTest::newRow("three-character country") << "阿根廷甲级联赛" << "阿根廷甲";
    QTest::newRow("first of 甲乙丙丁戊") << "英格兰乙级甲组" << "英乙";
    QTest::newRow("丙") << "德国丙级联赛" << "德丙";
    QTest::newRow("联") << "比利时联赛" << "比联";

    // Cups: the rest without league words when it is short, else 杯 alone.
    QTest::newRow("cup, bare") << "意大利杯" << "意杯";
    QTest::newRow("cup, three characters") << "英格兰足总杯" << "英足总杯";
    QTest::newRow("league cup") << "英格兰联赛杯" << "英杯";
    QTest::newRow("cup, long rest") << "德国足球协会杯" << "德杯";
    QTest::newRow("cup, cut at 4") << "沙特王储杯" << "沙特王储";

    // A country and no level: two characters of the rest, without league words.
    QTest::newRow("no level, long rest") << "巴西圣保罗州锦标赛" << "巴西圣保";
    QTest::newRow("no level, short rest") << "智利国家" << "智利国家";
    QTest::newRow("no level, nothing but league words") << "捷克锦标赛" << "捷克";

    // No country: one known ending goes, unless nothing would be left.
    QTest::newRow("no country, no ending") << "友谊赛" << "友谊赛";
    QTest::newRow("no country, 锦标赛") << "欧洲锦标赛" << "欧洲";
    QTest::newRow("no country, 联赛 only once") << "亚洲杯联赛联赛" << "亚洲杯联";
    QTest::newRow("no country, nothing left") << "联盟" << "联盟";
    QTest::newRow("no country, cut at 4") << "非洲国家杯预选赛" << "非洲国家";

    // Only a name that trims to nothing comes back as given.
    QTest::newRow("blanks") << "   " << "   ";
    QTest::newRow("empty") << "" << "";
}

void TestLeagueNames::shortName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(leagueShortName(name), expected);
    QCOMPARE(leagueShortNameCached(name), expected);
    QCOMPARE(leagueShortNameCached(name), expected); // a hit
}

// Snapshot stores build rows on pool workers while the GUI thread paints.
void TestLeagueNames::cachedFromManyThreads()
{
    QStringList names;
    for (int i = 0; i < 200; ++i)
        names << QStringLiteral("英格兰U%1超级联赛 %2").arg(10 + i % 90).arg(i);
    QStringList expected;
    for (const QString& n : std::as_const(names))
        expected << leagueShortName(n);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (qsizetype i = 0; i < names.size(); ++i) {
                    const qsizetype k = (i * 7 + t * 13 + round) % names.size();
                    if (leagueShortNameCached(names.at(k)) != expected.at(k))
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(expected.first(), QStringLiteral("英超U10"));
}

QTEST_APPLESS_MAIN(TestLeagueNames)
#include "tst_leaguenames.moc"
