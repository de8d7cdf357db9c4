/*
 * Pins the exact wording of the messages written for radar hits, line by line, along with the
 * small formatting functions they are built from. The tests fill a hit by hand, format it against
 * a market store and compare the whole text or single lines. The shared store is filled once in
 * initTestCase and then only read; it decides which optional lines appear, since league, kick-off,
 * live score, book label and odds format come from it. The three match constants stand for full,
 * absent and empty match data, so a change to one of them affects several tests.
 */
#include "market/marketstore.h"
#include "radar/radartexts.h"
#include "support/storefixture.h"

#include <QTest>

#include <ctime>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

const QString match = QStringLiteral("05-01 东京 v 大阪");     // meta, live at half time
const QString bare = QStringLiteral("05-02 甲 v 乙");          // no meta
const QString blank = QStringLiteral("05-03 丙 v 丁");         // meta without league or kick-off
const qint64 kick = 1714554000;                                 // 2024-05-01 17:00:00 UTC+8
// In milliseconds, as is compared, while kick is in seconds.
const qint64 issued = 1714556400000;                            // 17:40:00
const qint64 compared = 1714556100000;                          // 17:35:00

// Prices are decimal odds including the stake, so 1.95 is printed as 0.950. The match is fixed to
// the main one; the tests name the match they want in the hit itself.
Leg leg(const QString& book, double line, QList<double> prices)
{
    Leg l;
    l.m = match;
    l.b = book;
    l.l = line;
    l.p = prices;
    l.valid = true;
    return l;
}

// Joins without a trailing newline, so the expected text also fixes how a message ends.
QString lines(std::initializer_list<const char*> parts)
{
    QStringList out;
    for (const char* p : parts)
        out.append(QString::fromUtf8(p));
    return out.join(QLatin1Char('\n'));
}

} // namespace

class TestRadarTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void misText();
    void euText();
    void lineText();
    void waterText();
    void dashText();
    void dashTypeLine_data();
    void dashTypeLine();
    void frame();
    void sideLine_data();
    void sideLine();
    void price_data();
    void price();
    void names();

private:
    // Shared by the tests. One that needs other live data builds a local store, as frame() does;
    // adding it here would put a progress line into the texts for bare.
    MarketStore m_store;
};

// QtTest calls this once before the tests. If it did not fill the store, the messages would lack
// league names, labels and live scores.
void TestRadarTexts::initTestCase()
{
    // Texts show local times: pin the zone (UTC+8, no tz database needed).
    qputenv("TZ", "CST-8");
    // Makes the C library read the changed variable. The sign in TZ is reversed by POSIX rules, so
    // -8 means eight hours ahead of UTC.
    tzset();
    test::addMeta(m_store, match, kick, QStringLiteral("J联赛"));
    test::addMeta(m_store, blank, 0, QString());
    // Half time: the clock reads 45 whatever the wall clock says.
    m_store.liveStates.insert(match, LiveState{45, {2, 1, 2}, 0});
    // b1 has a label, b2 an empty one and b3 none. For the last two the texts show the id.
    m_store.bookLabels.insert(QStringLiteral("b1"), QStringLiteral("皇冠"));
    m_store.bookLabels.insert(QStringLiteral("b2"), QString());
    m_store.oddsFormat = QStringLiteral("mix");
    m_store.bookFormats.insert(QStringLiteral("b1"), QStringLiteral("my"));
}

// With "mix" each leg is shown in its own book's format: b1 in Malay, b2 in Hong Kong. A reads
// price 0 and B price 1 of its leg, and the group number is the index plus one.
void TestRadarTexts::misText()
{
    MisHit h;
    h.m = match;
    h.mk = QStringLiteral("ah");
    h.a = leg(QStringLiteral("b1"), -0.5, {1.95, 1.9});
    h.b = leg(QStringLiteral("b2"), 0.25, {1.8, 2.25});
    h.gap = 0.75;
    h.minPnl = -12.5;
    h.maxPnl = 880;
    h.disp = QStringLiteral("mix");
    h.t = issued;
    QCOMPARE(misHitText(QStringLiteral("mis"), h, &m_store, 1),
             lines({"错盘雷达", "设置组：2", "联赛：J联赛", "比赛：东京 vs 大阪", "开赛时间：2024-05-01 17:00:00",
                    "玩法：全场让球", "比赛进行：45分钟  比分 2-1", "A网：皇冠  主队 让0.5  0.950（马来盘）",
                    "B网：b2  客队 让0/0.5  1.250（香港盘）", "盘口差：0.5/1", "最低盈亏：-12.50  最高盈亏：880.00",
                    "出单时间：2024-05-01 17:40:00"}));

    // One display for both legs; missing prices read as 0.
    h.disp = QStringLiteral("hk");
    // A's list is now empty and B's lacks its second entry. A missing price counts as 0 and, less
    // the stake, prints as -1.000.
    h.a.p.clear();
    h.b.p = {1.8};
    const QString text = misHitText(QStringLiteral("mis"), h, &m_store, 0);
    QVERIFY2(text.contains(QStringLiteral("A网：皇冠  主队 让0.5  -1.000（香港盘）")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("B网：b2  客队 让0/0.5  -1.000（香港盘）")), qPrintable(text));
}

// The three legs read price 0, 1 and 2 in turn, and c has just one price, hence 0.000 for the away
// win. The match has neither meta nor live data, so league, kick-off and progress are left out
// instead of printed empty.
void TestRadarTexts::euText()
{
    EuHit h;
    h.m = bare;
    h.mk = QStringLiteral("hh");
    h.line = -1;
    h.a = leg(QStringLiteral("b1"), -1, {2.9, 3.4, 2.5});
    h.b = leg(QStringLiteral("b2"), -1, {3.4, 3.55});
    h.c = leg(QStringLiteral("b3"), -1, {2.6});
    h.pnl = {15, -8.5, 36};
    h.t = issued;
    QCOMPARE(euHitText(QStringLiteral("eu"), h, &m_store, 0),
             lines({"胜平负雷达", "设置组：1", "比赛：甲 vs 乙", "玩法：让球胜平负", "让球盘口：-1",
                    "主胜：皇冠  2.900（欧洲盘）", "平局：b2  3.550（欧洲盘）", "客胜：b3  0.000（欧洲盘）",
                    "三种结果盈亏：15.00 / -8.50 / 36.00", "出单时间：2024-05-01 17:40:00"}));
    h.mk = QStringLiteral("1x2");
    QVERIFY(!euHitText(QStringLiteral("eu"), h, &m_store, 0).contains(QStringLiteral("让球盘口")));
}

// A quarter line is written as its two neighbours, so 2.75 becomes 2.5/3. The comparison time has
// a T between date and time, unlike the issue time below it.
void TestRadarTexts::lineText()
{
    LineHit h;
    h.t = issued;
    h.since = compared;
    h.m = match;
    h.mk = QStringLiteral("ou_all");
    h.b = QStringLiteral("b1");
    h.line = 2.75;
    h.base = 2.5;
    h.up = true;
    h.steps = 1;
    h.prices = {2.25, 1.8};
    h.disp = QStringLiteral("mix");
    QCOMPARE(lineHitText(QStringLiteral("line"), h, &m_store, 2),
             lines({"升降盘雷达", "设置组：3", "联赛：J联赛", "比赛：东京 vs 大阪", "开赛时间：2024-05-01 17:00:00",
                    "玩法：全场大小球", "比赛进行：45分钟  比分 2-1", "公司：皇冠", "方向：升盘  1个盘",
                    "盘口：2.5 → 2.5/3", "两边水位：-0.800（马来盘） / 0.800（马来盘）",
                    "对比时间：2024-05-01T17:35:00", "出单时间：2024-05-01 17:40:00"}));

    // Zero means no comparison time, and its line is dropped. The direction follows the flag
    // alone: it reads as a fall although line is still above base, and 2.9 steps are cut to 2.
    h.since = 0;
    h.up = false;
    h.steps = 2.9;
    h.disp = QStringLiteral("hk");
    const QString text = lineHitText(QStringLiteral("line"), h, &m_store, 0);
    QVERIFY(!text.contains(QStringLiteral("对比时间")));
    QVERIFY2(text.contains(QStringLiteral("方向：降盘  2个盘")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("两边水位：1.250（香港盘） / 0.800（香港盘）")), qPrintable(text));
}

// An index of -1 drops the group line. This match has meta with an empty league, so the league
// label stays with nothing behind it; dashText omits that line for the same match.
void TestRadarTexts::waterText()
{
    WaterHit h;
    h.t = issued;
    h.since = compared;
    h.m = blank;
    h.mk = QStringLiteral("ah");
    h.b = QStringLiteral("b2");
    h.line = -0.5;
    h.side = 1;
    h.price = 1.97;
    h.base = 1.92;
    h.change = 0.05;
    QCOMPARE(waterHitText(QStringLiteral("water"), h, &m_store, -1),
             lines({"升降水雷达", "联赛：", "比赛：丙 vs 丁", "玩法：全场让球", "公司：b2", "方向：升水  客队 受让0.5",
                    "水位：0.920（香港盘） → 0.970（香港盘）", "变化：0.050", "对比时间：2024-05-01T17:35:00",
                    "出单时间：2024-05-01 17:40:00"}));
    // Hong Kong odds even for a Malay book; a fall reads 降水.
    h.b = QStringLiteral("b1");
    // The sign of change alone sets the direction; price and base still describe a rise.
    h.change = -0.05;
    const QString text = waterHitText(QStringLiteral("water"), h, &m_store, -1);
    QVERIFY2(text.contains(QStringLiteral("方向：降水  客队 受让0.5")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("（香港盘）")) && !text.contains(QStringLiteral("马来盘")));
}

// Prices and formats come from the hit, already converted, and are printed with two decimals, not
// from the legs or the store. Handicap sides carry the team names instead of home and away.
void TestRadarTexts::dashText()
{
    DashHit h;
    h.m = match;
    h.mk = QStringLiteral("ah");
    h.type = QStringLiteral("live_ah");
    h.line = -0.25;
    h.priceA = -0.8;
    h.priceB = 0.95;
    h.dispA = QStringLiteral("my");
    h.dispB = QStringLiteral("hk");
    h.total = 1.75;
    h.winA = -12.5;
    h.winB = 3.25;
    h.a = leg(QStringLiteral("b1"), -0.25, {2.25, 1.7});
    h.b = leg(QStringLiteral("b2"), -0.25, {2.1, 1.95});
    h.t = issued;
    QCOMPARE(dashHitText(h, &m_store),
             lines({"对打规则 1：皇冠 VS b2", "联赛：J联赛", "比赛：东京 vs 大阪", "开赛时间：2024-05-01 17:00:00",
                    "类型：滚球让球", "比赛进行：45分钟  比分 2-1", "A网：皇冠  东京 让0/0.5  -0.80（马来盘）",
                    "B网：b2  大阪 受让0/0.5  0.95（香港盘）", "总水：1.75", "A赢盈亏：-12.50  B赢盈亏：3.25",
                    "出单时间：2024-05-01 17:40:00"}));

    // A totals pair with A on the under side; meta without a league has no league line.
    h.m = blank;
    h.mk = QStringLiteral("ou");
    h.type = QStringLiteral("pre_ou");
    h.rule = 4;
    // Side 1 puts A on the under and B on the over. The line stays 2.5 for both, since a total has
    // no sign to turn.
    h.sideA = 1;
    h.line = 2.5;
    QCOMPARE(dashHitText(h, &m_store),
             lines({"对打规则 5：皇冠 VS b2", "比赛：丙 vs 丁", "类型：单式大小", "A网：皇冠  小球 2.5  -0.80（马来盘）",
                    "B网：b2  大球 2.5  0.95（香港盘）", "总水：1.75", "A赢盈亏：-12.50  B赢盈亏：3.25",
                    "出单时间：2024-05-01 17:40:00"}));
}

// The name is looked up by type, then by market, and finally the raw market is printed. "ou_all"
// reaches the last step because that lookup does not know the _all names.
void TestRadarTexts::dashTypeLine_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("line");
    QTest::newRow("radar type") << "pre_ah_ht" << "ah" << "类型：单式半场让球";
    QTest::newRow("unknown type, known market") << "weird" << "ou_ht" << "类型：半场大小球";
    QTest::newRow("neither") << "weird" << "ou_all" << "类型：ou_all";
}

void TestRadarTexts::dashTypeLine()
{
    QFETCH(QString, type);
    QFETCH(QString, market);
    QFETCH(QString, line);
    DashHit h;
    h.m = bare;
    h.type = type;
    h.mk = market;
    // Splitting first makes contains() compare whole lines, so extra text on the type line would
    // fail.
    QVERIFY(dashHitText(h, &m_store).split(QLatin1Char('\n')).contains(line));
}

void TestRadarTexts::frame()
{
    // An unknown kind is its own title; one live number: no clock, away 0.
    MarketStore store;
    store.liveStates.insert(bare, LiveState{45, {3}, 0});
    QCOMPARE(hitTextFrame(QStringLiteral("odd"), bare, QStringLiteral("1x2_all"), issued, &store, -1,
                          {QStringLiteral("x")}),
             (QStringList{"odd", "比赛：甲 vs 乙", "玩法：全场胜平负", "比赛进行：0分钟  比分 3-0", "x",
                          "出单时间：2024-05-01 17:40:00"}));
    // The away score 1.5 is rounded to 2. The third number, 2, marks half time and holds the clock
    // at 45; without it, as above, the clock shows 0.
    store.liveStates.insert(bare, LiveState{45, {3, 1.5, 2}, 0});
    QVERIFY(hitTextFrame(QStringLiteral("mis"), bare, QStringLiteral("ah"), issued, &store, -1, {})
                .contains(QStringLiteral("比赛进行：45分钟  比分 3-2")));
    // A match id of another form is all home team.
    QVERIFY(hitTextFrame(QStringLiteral("eu"), QStringLiteral("X"), QStringLiteral("ah"), issued, nullptr, 0, {})
                .contains(QStringLiteral("比赛：X vs ")));
}

// The line is given from the home side, so for the away team its sign turns: -0.5 reads as giving
// half a goal for home and as receiving it for away.
void TestRadarTexts::sideLine_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("home gives") << "ah" << 0 << -0.5 << "主队 让0.5";
    QTest::newRow("away takes") << "ah" << 1 << -0.5 << "客队 受让0.5";
    QTest::newRow("home level") << "ah_all" << 0 << 0.0 << "主队 平手";
    QTest::newRow("away level") << "ah" << 1 << 0.0 << "客队 平手";
    QTest::newRow("home takes a quarter") << "ah_ht" << 0 << 0.25 << "主队 受让0/0.5";
    QTest::newRow("over") << "ou" << 0 << 2.25 << "大球 2/2.5";
    QTest::newRow("under keeps the line") << "ou_ht" << 1 << -1.0 << "小球 -1";
    // In this market index 1 is the draw, so away is 2 and not 1.
    QTest::newRow("1x2 index 2 is away") << "1x2" << 2 << 0.5 << "客队 让0.5";
}

void TestRadarTexts::sideLine()
{
    QFETCH(QString, market);
    QFETCH(int, side);
    QFETCH(double, line);
    QFETCH(QString, text);
    QCOMPARE(sideLineText(market, side, line), text);
}

// Prices are decimal odds. The stake is taken off first, and a result above 1 becomes its negative
// inverse in Malay: 2.25 gives 1.25, then -0.8.
void TestRadarTexts::price_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    QTest::newRow("hk") << 1.95 << "hk" << "0.950（香港盘）";
    QTest::newRow("my above 1") << 2.25 << "my" << "-0.800（马来盘）";
    QTest::newRow("my below 1") << 1.80 << "my" << "0.800（马来盘）";
    QTest::newRow("my at 1") << 2.0 << "my" << "1.000（马来盘）";
    // 4.0 gives -1 / 3, which is rounded to -0.33 before it is printed with three decimals;
    // without that step it would read -0.333.
    QTest::newRow("my two decimals") << 4.0 << "my" << "-0.330（马来盘）";
    QTest::newRow("missing price") << 0.0 << "my" << "-1.000（马来盘）";
    QTest::newRow("other format reads hk") << 1.5 << "mix" << "0.500（香港盘）";
}

void TestRadarTexts::price()
{
    QFETCH(double, price);
    QFETCH(QString, format);
    QFETCH(QString, text);
    QCOMPARE(priceFmtText(price, format), text);
}

// Unknown names come back unchanged from playName and radarTitle, while ahOuTypeName returns an
// empty string, which lets a caller try something else.
void TestRadarTexts::names()
{
    QCOMPARE(playName(QStringLiteral("ah_all")), QStringLiteral("全场让球"));
    QCOMPARE(playName(QStringLiteral("ou_ht_all")), QStringLiteral("半场大小球"));
    QCOMPARE(playName(QStringLiteral("x_all")), QStringLiteral("x_all"));
    QCOMPARE(ahOuTypeName(QStringLiteral("ah_all")), QString());
    QCOMPARE(ahOuTypeName(QStringLiteral("ou_ht")), QStringLiteral("半场大小球"));
    QCOMPARE(radarTitle(QStringLiteral("hist")), QStringLiteral("赔率历史雷达"));
    QCOMPARE(radarTitle(QStringLiteral("x")), QStringLiteral("x"));
    QCOMPARE(hitIsoTimeText(issued), QStringLiteral("2024-05-01T17:40:00"));
}

// Creates a core application without a GUI, enough for formatting text.
QTEST_GUILESS_MAIN(TestRadarTexts)
#include "tst_radartexts.moc"
