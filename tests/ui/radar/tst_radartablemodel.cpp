/*
 * Checks the rows, headers and change signals of the radar tables, from single cells up to a whole
 * table model. Fixture hits and journal rows go through the row builders, and a data-driven test
 * compares one cell of each result with its expected text, colour and weight. The model tests
 * append events to a store shared with the hub, call rebuild() and then read the model or count
 * its signals. A new store and hub stand behind each test run, and nothing appears in a model
 * until rebuild() is called.
 */
#include "market/eventjournal.h"
#include "market/leaguenames.h"
#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "ui/radar/radartablemodel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QItemSelectionModel>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

// The date is part of the match key. The teams cell drops it and shows "Arsenal - Chelsea".
const QString kMatch = QStringLiteral("12-27 Arsenal v Chelsea");
const QString kOther = QStringLiteral("12-27 Leeds v Fulham");
const QString kLeague = QStringLiteral("英格兰超级联赛");
constexpr qint64 kKick = 1798380000; // epoch seconds

// Formats in the machine's local zone, as the table does, so the expected text holds wherever the
// test runs.
QString kickText(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("MM-dd HH:mm"));
}

// Milliseconds are dropped, not rounded, so 1798379000123 gives the same text as 1798379000000.
QString clock(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

// The match is fixed to kMatch. Without prices the list stays empty, which suits hits that carry
// their prices outside the leg.
Leg leg(const QString& book, double line, QList<double> prices = {})
{
    Leg l;
    l.m = kMatch;
    l.b = book;
    l.l = line;
    l.p = std::move(prices);
    return l;
}

// A standing hit: end is left unset. The rate cell follows from these numbers: the smaller win
// over both stakes, 20 / (1000 + 1021.5) = 0.99%.
DashHit dash()
{
    DashHit h;
    h.key = QStringLiteral("k");
    h.m = kMatch;
    h.mk = QStringLiteral("ah");
    h.type = QStringLiteral("live_ah");
    h.line = -0.75;
    h.priceA = 0.95;
    h.priceB = 0.93;
    h.total = 1.88;
    h.dispA = h.dispB = QStringLiteral("hk");
    h.a = leg(QStringLiteral("sbo"), -0.75);
    h.b = leg(QStringLiteral("ps"), -0.75);
    h.stakeA = 1000;
    h.stakeB = 1021.5;
    h.winA = 20;
    h.winB = 30;
    h.why = QStringLiteral("命中");
    return h;
}

// Both legs start on the same line, 0.5, with no gap, and price A rises while B falls. Cases that
// need two lines change both gap and b.l.
MisHit mis()
{
    MisHit h;
    h.key = QStringLiteral("0|k");
    h.m = kMatch;
    h.mk = QStringLiteral("ah");
    h.a = leg(QStringLiteral("sbo"), 0.5);
    h.b = leg(QStringLiteral("ps"), 0.5);
    h.priceA = 0.955;
    h.priceB = 1.021;
    h.rate = 0.012;
    h.minPnl = -5;
    h.maxPnl = 12.34;
    h.dirA = 1;
    h.dirB = -1;
    h.stakeA = 1000;
    h.stakeB = 980.5;
    return h;
}

// Two lists are short on purpose: leg c has one price where the third outcome needs index 2, and
// stakes has two entries for three legs. The cells must fill in 0.00 and 0. The line is set
// although a 1x2 row leaves it blank.
EuHit eu()
{
    EuHit h;
    h.key = QStringLiteral("0|e");
    h.m = kMatch;
    h.mk = QStringLiteral("1x2");
    h.line = -1;
    h.rate = -0.004;
    h.minPnl = -3.04;
    h.a = leg(QStringLiteral("sbo"), 0, {2.1, 3.3, 3.6});
    h.b = leg(QStringLiteral("ps"), 0, {2.0, 3.45, 3.5});
    h.c = leg(QStringLiteral("x"), 0, {2.0});
    h.stakes = {500, 300};
    return h;
}

// Prices are decimal odds. The cells show them less the stake, so 1.95 becomes 0.95 and the base
// 1.9 becomes 0.90.
WaterHit water()
{
    WaterHit h;
    h.t = 1798379000123;
    h.m = kMatch;
    h.mk = QStringLiteral("ou");
    h.b = QStringLiteral("sbo");
    h.line = 2.5;
    h.side = 1;
    h.price = 1.95;
    h.base = 1.9;
    h.change = 0.05;
    return h;
}

// The line moves from -0.25 to -0.75, so the handicap gets deeper by 0.5 although the number
// falls. That is why up is true and the change cell reads "+0.5". Just the home price is given,
// which leaves the away cell empty.
LineHit lineHit()
{
    LineHit h;
    h.t = 1798379000000;
    h.m = kMatch;
    h.mk = QStringLiteral("ah_all");
    h.b = QStringLiteral("sbo");
    h.line = -0.75;
    h.base = -0.25;
    h.up = true;
    h.prices = {1.9};
    return h;
}

// The hit is taken by value and the edit works on that copy, so a case states just what differs
// from the fixture and no case affects another.
template <typename Hit, typename Edit>
Hit with(Hit hit, Edit edit)
{
    edit(hit);
    return hit;
}

EventRow journalRow(const QString& kind, const QString& market, double oldValue, double newValue, int index = 0,
               const QString& match = kMatch, const QString& book = QStringLiteral("sbo"))
{
    EventRow row;
    row.kind = kind;
    row.time = 1798379000000;
    row.match = match;
    row.market = market;
    row.book = book;
    row.line = kind == QLatin1String("line") ? newValue : 0.5;
    row.index = index;
    row.oldValue = oldValue;
    row.newValue = newValue;
    return row;
}

// An unset colour gives an empty name, which stands for the default text colour. A colour other
// than the two known ones gives its hex name, so a mismatch can be read in the failure message.
QString colourName(const QColor& c)
{
    if (!c.isValid())
        return {};
    if (c == radarRed)
        return QStringLiteral("red");
    if (c == radarGreen)
        return QStringLiteral("green");
    return c.name();
}

} // namespace

// Qt Test calls initTestCase() once at the start, init() before each test function and again for
// each data row, and cleanupTestCase() once at the end. A slot ending in _data fills the table for
// the slot of the same name.
class TestRadarTableModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void headersAndWidths();
    void cells_data();
    void cells();
    void localTimesFollowTheZone_data();
    void localTimesFollowTheZone();
    void waterDecimalsFromRule_data();
    void waterDecimalsFromRule();
    void histStopsAtStartMarkAndCap();
    void histSearch_data();
    void histSearch();
    void roles();
    void unchangedRebuildEmitsNothing();
    void changedCellIsDataChanged();
    void newRowsInsertAtTopKeepingSelection();
    void shapeChangesReset();

private:
    // Journal rows of distinct price moves.
    void appendEvents(int n, const QString& market = QStringLiteral("ah"));

    // Declared first, so the folder outlives the hub that was given its path.
    QTemporaryDir m_dir;
    // The hub holds a plain pointer to this store. Members are destroyed in reverse order, so the
    // store must stay declared above the hub.
    std::unique_ptr<MarketStore> m_store;
    std::unique_ptr<RadarHub> m_hub;
    // Kick-off and league by match, passed to the row builders for matches the store has no meta
    // for. Rows use it in history mode and ignore it in live mode.
    QHash<QString, RadarMatchInfo> m_captured;
};

// The names must be set before the first QSettings(), because its file is chosen from them. The
// process id in the name keeps runs that go on at the same time from clearing each other's
// settings.
void TestRadarTableModel::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(
        QStringLiteral("LuMo-radartablemodel-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_dir.isValid());
    m_captured.insert(kOther, RadarMatchInfo{kKick + 3600, QStringLiteral("英冠")});
}

// Settings are cleared before the hub loads, so a rule or clear mark from an earlier test cannot
// carry over.
void TestRadarTableModel::init()
{
    QSettings().clear();
    // The old hub must go before the store is replaced, or it would be left with a pointer to a
    // destroyed store.
    m_hub.reset();
    m_store = std::make_unique<MarketStore>();
    // Just kMatch gets meta. kOther has no kick-off or league here, which the captured-info and
    // search cases depend on.
    m_store->meta.insert(kMatch, MatchMeta{kKick, kLeague});
    m_store->bookLabels.insert(QStringLiteral("sbo"), QStringLiteral("利记"));
    // With "mix" a book is shown in its own format: "ps" in Malay odds, while "sbo", which has no
    // entry, shows 1.95 as 0.95.
    m_store->oddsFormat = QStringLiteral("mix");
    m_store->bookFormats.insert(QStringLiteral("ps"), QStringLiteral("my"));
    m_hub = std::make_unique<RadarHub>(m_store.get(), m_dir.path());
    m_hub->load();
}

// The hub is destroyed first, so nothing it does can come after the settings file is removed.
void TestRadarTableModel::cleanupTestCase()
{
    m_hub.reset();
    QFile::remove(QSettings().fileName());
}

// New prices run from 1.91 to 1.97 and then start again. Neighbouring rows therefore differ, but
// rows seven apart look the same.
void TestRadarTableModel::appendEvents(int n, const QString& market)
{
    for (int i = 0; i < n; ++i)
        m_store->appendEvent(journalRow(QStringLiteral("water"), market, 1.9, 1.9 + 0.01 * (i % 7 + 1)));
}

// History mode adds one last column for the recorded time. The "hist" kind is a record already, so
// its headers are the same in both modes.
void TestRadarTableModel::headersAndWidths()
{
    for (const QString& kind : radarKinds()) {
        const QStringList live = radarHeaders(kind, false);
        const QStringList hist = radarHeaders(kind, true);
        QVERIFY2(!live.isEmpty(), qPrintable(kind));
        if (kind == QLatin1String("hist")) {
            QCOMPARE(hist, live);
        } else {
            QCOMPARE(hist.size(), live.size() + 1);
            QCOMPARE(hist.last(), QStringLiteral("记录时间"));
        }
    }
    QCOMPARE(radarHeaders(QStringLiteral("dash"), false).first(), QStringLiteral("开赛时间"));
    // Index 13 is the recorded-time column of the dash table, 110 wide. Asking for more columns
    // than the kind has gives 90 for each extra one.
    QCOMPARE(radarDefaultWidths(QStringLiteral("dash"), 16).mid(13), (QList<int>{110, 90, 90}));
    // An unknown kind still gets a width for each column asked for, but no headers, not even the
    // recorded-time one.
    QCOMPARE(radarDefaultWidths(QStringLiteral("other"), 2), (QList<int>{90, 90}));
    QVERIFY(radarHeaders(QStringLiteral("other"), true).isEmpty());
}

// Rows are built here, while the table is filled, and stored as finished values. cells() then
// needs neither the store nor the contexts.
void TestRadarTableModel::cells_data()
{
    QTest::addColumn<QList<RadarRow>>("rows");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("bold");

    const MarketStore& s = *m_store;
    // The two contexts differ in the history flag alone. Both get the captured matches, so the
    // live case proves that they are ignored there.
    const RadarRowContext live{s, false, &m_captured};
    const RadarRowContext hist{s, true, &m_captured};
    const QString shortLeague = leagueShortNameCached(kLeague);
    // Colour and weight default to plain, so a case that leaves them out also checks that the cell
    // has no colour and is not bold.
    auto row = [](const char* name, const QList<RadarRow>& rows, int column, const QString& text,
                  const char* colour = "", bool bold = false) {
        QTest::newRow(name) << rows << column << text << QString::fromLatin1(colour) << bold;
    };

    // dash
    row("dash kick-off", dashRows({dash()}, live), 0, kickText(kKick));
    row("dash type label", dashRows({dash()}, live), 1, QStringLiteral("滚球让球"));
    // With an unknown type the label falls back to the market, here "ou_ht".
    row("dash unknown type", dashRows({with(dash(), [](DashHit& h) { h.type = QStringLiteral("zz"); h.mk = QStringLiteral("ou_ht"); })}, live), 1,
        QStringLiteral("大小(半)"));
    row("dash league short", dashRows({dash()}, live), 2, shortLeague);
    row("dash teams", dashRows({dash()}, live), 3, QStringLiteral("Arsenal - Chelsea"));
    row("dash score", dashRows({with(dash(), [](DashHit& h) { h.score = QStringLiteral("2-1"); })}, live), 3,
        QStringLiteral("Arsenal - Chelsea  [2-1]"));
    // Quarter lines are written as the two lines they lie between: -0.75 is "-0.5/1" and -0.25 is
    // "-0/0.5".
    row("dash line", dashRows({dash()}, live), 4, QStringLiteral("-0.5/1"));
    row("dash book label", dashRows({dash()}, live), 5, QStringLiteral("利记"));
    row("dash book id", dashRows({dash()}, live), 8, QStringLiteral("ps"));
    row("dash A home", dashRows({dash()}, live), 6, QStringLiteral("主 0.95"));
    row("dash B away", dashRows({dash()}, live), 9, QStringLiteral("客 0.93"));
    // sideA picks the side of leg A, and leg B takes the other one. With side 1 in an over/under
    // market A is under and B is over.
    const DashHit ouSide1 = with(dash(), [](DashHit& h) { h.mk = QStringLiteral("ou"); h.sideA = 1; });
    row("dash ou side 1 A", dashRows({ouSide1}, live), 6, QStringLiteral("小 0.95"));
    row("dash ou side 1 B", dashRows({ouSide1}, live), 9, QStringLiteral("大 0.93"));
    row("dash malay mark", dashRows({with(dash(), [](DashHit& h) { h.dispB = QStringLiteral("my"); h.priceB = -0.8; })}, live), 9,
        QStringLiteral("客 -0.80(马)"));
    // A whole stake has no decimals and any other has two. The mis table differs: it writes both
    // stakes with two decimals, as in "1000.00 / 980.50".
    row("dash whole stake", dashRows({dash()}, live), 7, QStringLiteral("1000"), "", true);
    row("dash cents stake", dashRows({dash()}, live), 10, QStringLiteral("1021.50"), "", true);
    row("dash total", dashRows({dash()}, live), 11, QStringLiteral("1.88"));
    row("dash rate", dashRows({dash()}, live), 12, QStringLiteral("0.99%"), "red", true);
    // Zero stakes must not lead to a division by zero. The rate is then 0.00%, and zero takes the
    // colour of a gain.
    row("dash no stakes", dashRows({with(dash(), [](DashHit& h) { h.stakeA = h.stakeB = 0; })}, live), 12,
        QStringLiteral("0.00%"), "red", true);
    // The smaller win decides: -20.215 / 2021.5 is -1.00%, even though the other outcome still
    // wins 30.
    row("dash loss", dashRows({with(dash(), [](DashHit& h) { h.winA = -20.215; })}, live), 12,
        QStringLiteral("-1.00%"), "green", true);
    row("dash standing hit", dashRows({dash()}, hist), 13, QStringLiteral("命中"));
    // A hit that has ended puts its end time before the reason, while a standing one shows the
    // reason alone.
    row("dash ended hit",
        dashRows({with(dash(), [](DashHit& h) { h.end = 1798379000000; h.why = QStringLiteral("不再达标"); })}, hist), 13,
        clock(1798379000000) + QStringLiteral(" 不再达标"));
    // The store knows nothing of this match, so a kick-off or league can come from the captured
    // info alone.
    const DashHit departed = with(dash(), [](DashHit& h) { h.m = kOther; });
    row("dash captured kick-off", dashRows({departed}, hist), 0, kickText(kKick + 3600));
    row("dash captured league", dashRows({departed}, hist), 2, QStringLiteral("英冠"));
    row("dash live ignores capture", dashRows({departed}, live), 0, QString());

    // mis
    row("mis play ah", misRows({mis()}, live), 1, QStringLiteral("让球 主↔客"));
    row("mis play ou half", misRows({with(mis(), [](MisHit& h) { h.mk = QStringLiteral("ou_ht"); })}, live), 1,
        QStringLiteral("大小(半) 大↔小"));
    row("mis price A rising", misRows({mis()}, live), 5, QStringLiteral("0.955"), "red");
    row("mis price B falling", misRows({mis()}, live), 7, QStringLiteral("1.021"), "green");
    row("mis price still", misRows({with(mis(), [](MisHit& h) { h.dirA = 0; })}, live), 5, QStringLiteral("0.955"));
    row("mis same line", misRows({mis()}, live), 6, QStringLiteral("0.5"));
    row("mis same line gap", misRows({mis()}, live), 11, QStringLiteral("同盘"));
    // The gap column reads gap, and the line column compares the two legs' own lines, so both are
    // set to agree: 0.75 - 0.5 = 0.25.
    const MisHit gapped = with(mis(), [](MisHit& h) { h.gap = 0.25; h.b.l = 0.75; });
    row("mis two lines", misRows({gapped}, live), 6, QStringLiteral("0.5 / 0.5/1"));
    row("mis gap", misRows({gapped}, live), 11, QStringLiteral("0.25"));
    row("mis stakes", misRows({mis()}, live), 9, QStringLiteral("1000.00 / 980.50"));
    row("mis rate", misRows({mis()}, live), 10, QStringLiteral("1.20%"), "red", true);
    row("mis pnl", misRows({mis()}, live), 12, QStringLiteral("-5.0 / 12.3"));
    row("mis leg B book", misRows({mis()}, live), 8, QStringLiteral("ps"));

    // eu
    row("eu play 1x2", euRows({eu()}, live), 1, QStringLiteral("胜平负"));
    row("eu play half", euRows({with(eu(), [](EuHit& h) { h.mk = QStringLiteral("1x2_ht"); })}, live), 1,
        QStringLiteral("半场胜平负"));
    const EuHit hh = with(eu(), [](EuHit& h) { h.mk = QStringLiteral("hh"); });
    row("eu play hh", euRows({hh}, live), 1, QStringLiteral("让球胜平负"));
    row("eu play other", euRows({with(eu(), [](EuHit& h) { h.mk = QStringLiteral("xx"); })}, live), 1,
        QStringLiteral("xx"));
    // The line is shown for "hh" alone. The 1x2 hit has the same -1 and leaves the cell empty.
    row("eu hh line", euRows({hh}, live), 4, QStringLiteral("-1"));
    row("eu no line", euRows({eu()}, live), 4, QString());
    row("eu home leg", euRows({eu()}, live), 5, QStringLiteral("利记 2.10"));
    row("eu draw leg", euRows({eu()}, live), 6, QStringLiteral("ps 3.45"));
    row("eu short leg", euRows({eu()}, live), 7, QStringLiteral("x 0.00"));
    row("eu rate", euRows({eu()}, live), 8, QStringLiteral("-0.40%"), "green", true);
    row("eu stakes", euRows({eu()}, live), 9, QStringLiteral("500 / 300 / 0"));
    row("eu floor", euRows({eu()}, live), 10, QStringLiteral("-3.0"), "green");
    row("eu floor gain", euRows({with(eu(), [](EuHit& h) { h.minPnl = 0; })}, live), 10, QStringLiteral("0.0"), "red");

    // water
    row("water play under", waterRows({water()}, live, 2), 1, QStringLiteral("大小 小"));
    row("water play over", waterRows({with(water(), [](WaterHit& h) { h.side = 0; })}, live, 2), 1,
        QStringLiteral("大小 大"));
    row("water play ah", waterRows({with(water(), [](WaterHit& h) { h.mk = QStringLiteral("ah"); })}, live, 2), 1,
        QStringLiteral("让球"));
    row("water rising", waterRows({water()}, live, 3), 5, QStringLiteral("▲0.950"), "red", true);
    // Only a change above zero counts as rising, so an unchanged price gets the falling mark and
    // colour.
    row("water flat", waterRows({with(water(), [](WaterHit& h) { h.change = 0; })}, live, 2), 5,
        QStringLiteral("▼0.95"), "green", true);
    row("water line", waterRows({water()}, live, 2), 6, QStringLiteral("2.5"));
    row("water previous", waterRows({water()}, live, 2), 7, QStringLiteral("0.90"));
    row("water time", waterRows({water()}, live, 2), 8, clock(1798379000123));
    // The gap is shown without its sign. Its colour alone tells the direction.
    row("water falling gap", waterRows({with(water(), [](WaterHit& h) { h.change = -0.05; })}, live, 2), 9,
        QStringLiteral("0.05"), "green");
    // Malay books show converted prices: 1.95 is 0.95 in Hong Kong and Malay odds alike.
    row("water malay high", waterRows({with(water(), [](WaterHit& h) { h.b = QStringLiteral("ps"); h.price = 2.25; })}, live, 2), 5,
        QStringLiteral("▲-0.80"), "red", true);

    // line
    row("line ladder", lineRows({lineHit()}, live), 1, QStringLiteral("让球（副盘）"));
    row("line home price", lineRows({lineHit()}, live), 5, QStringLiteral("0.90"));
    row("line no away price", lineRows({lineHit()}, live), 6, QString());
    row("line new rising", lineRows({lineHit()}, live), 7, QStringLiteral("▲-0.5/1"), "red", true);
    row("line old", lineRows({lineHit()}, live), 8, QStringLiteral("-0/0.5"));
    row("line no old time", lineRows({lineHit()}, live), 9, QString());
    row("line old time", lineRows({with(lineHit(), [](LineHit& h) { h.since = 1798378000000; })}, live), 9,
        clock(1798378000000));
    row("line change up", lineRows({lineHit()}, live), 10, QStringLiteral("+0.5"), "red");
    // Over/under lines have no sign to set aside, so the change is simply 2 - 2.5 = -0.5.
    const LineHit ouDown = with(lineHit(), [](LineHit& h) { h.mk = QStringLiteral("ou"); h.line = 2; h.base = 2.5; h.up = false; });
    row("line falling", lineRows({ouDown}, live), 7, QStringLiteral("▼2"), "green", true);
    row("line change down", lineRows({ouDown}, live), 10, QStringLiteral("-0.5"), "green");
    row("line record time", lineRows({with(lineHit(), [](LineHit& h) { h.end = 1798379000000; h.why = QStringLiteral("命中"); })}, hist), 11,
        clock(1798379000000) + QStringLiteral(" 命中"));

    // hist
    auto hrows = [&s](const EventRow& e, const QString& scope = {}) {
        EventJournal journal;
        EventRow r = e;
        r.seq = 1;
        journal.append(r);
        return histRows(journal, 0, scope, {}, RadarRowContext{s, false, nullptr});
    };
    row("hist time", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.25)), 0, clock(1798379000000));
    row("hist kick-off", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.25)), 1, kickText(kKick));
    row("hist league", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.25)), 3, shortLeague);
    row("hist book", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.25)), 5, QStringLiteral("利记"));
    // From -0.25 to 0.25 the depth stays the same and the favoured side changes, so this is a
    // swap, neither up nor down.
    row("hist side swap", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.25)), 7,
        QStringLiteral("换边"), "", true);
    row("hist side swap change", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.25)), 8,
        QStringLiteral("-0/0.5 → 0/0.5"));
    // The sign changes here too, but the depth grows from 0.25 to 0.5, and a change of depth
    // counts before a change of side.
    row("hist line up", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.5)), 7,
        QStringLiteral("升盘"), "red", true);
    row("hist ou line down", hrows(journalRow(QStringLiteral("line"), QStringLiteral("ou"), 2.5, 2.25)), 7,
        QStringLiteral("降盘"), "green", true);
    row("hist under price up", hrows(journalRow(QStringLiteral("water"), QStringLiteral("ou"), 1.9, 1.95, 1)), 7,
        QStringLiteral("升水(小)"), "red", true);
    row("hist home price down", hrows(journalRow(QStringLiteral("water"), QStringLiteral("ah"), 1.95, 1.9, 0)), 7,
        QStringLiteral("降水(主)"), "green", true);
    row("hist price change", hrows(journalRow(QStringLiteral("water"), QStringLiteral("ou"), 1.9, 1.95, 1)), 8,
        QStringLiteral("0.900 → 0.950"));
    row("hist ladder under full", hrows(journalRow(QStringLiteral("water"), QStringLiteral("ah_all"), 1.9, 1.95)), 2,
        QStringLiteral("让球"));
    row("hist half scope", hrows(journalRow(QStringLiteral("water"), QStringLiteral("ah_ht"), 1.9, 1.95), QStringLiteral("half")), 2,
        QStringLiteral("让球(半)"));
}

// The row count and the column are checked first, because first() and at() must not be called
// outside the list.
void TestRadarTableModel::cells()
{
    QFETCH(QList<RadarRow>, rows);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QFETCH(bool, bold);
    QCOMPARE(rows.size(), 1);
    const RadarRow& row = rows.first();
    QVERIFY(column < row.cells.size());
    QCOMPARE(row.cells.at(column).text, text);
    QCOMPARE(colourName(row.cells.at(column).fg), colour);
    QCOMPARE(row.cells.at(column).bold, bold);
    QCOMPARE(row.match.isEmpty(), false);
}

// Each zone change falls six hours into the sampled day, so samples lie on both sides of it. The
// Lord Howe case catches code that assumes offsets move by whole hours.
void TestRadarTableModel::localTimesFollowTheZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("from"); // epoch seconds, six hours before a zone change
    QTest::newRow("no changes") << QByteArray("Asia/Shanghai") << qint64(1798380000);
    QTest::newRow("spring forward") << QByteArray("America/New_York") << qint64(1772953200 - 21600); // 2026-03-08
    QTest::newRow("fall back") << QByteArray("America/New_York") << qint64(1793512800 - 21600); // 2026-11-01
    QTest::newRow("half-hour change") << QByteArray("Australia/Lord_Howe") << qint64(1775314800 - 21600); // 2026-04-05
    // Times below zero must round down. The first sample is -260434 s, or -260433001 ms with 999
    // added; cutting toward zero would give -260433 and a clock one second late.
    QTest::newRow("before 1970") << QByteArray("Europe/Berlin") << qint64(-86400 * 3 - 1234);
}

// Compares RadarLocalTimes with QDateTime, which looks up the zone for each moment.
void TestRadarTableModel::localTimesFollowTheZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, from);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    // Makes the C library read TZ again. Changing the variable alone may leave the old zone in
    // use.
    tzset();
    // One object serves the whole day, so an offset it keeps from before the change would show up
    // as a wrong time after it.
    RadarLocalTimes times;
    // Every 7 minutes and 13 seconds over a day: both sides of the change.
    for (qint64 secs = from; secs < from + 86400; secs += 433) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(secs);
        QCOMPARE(times.clock(secs * 1000 + 999), at.toString(QStringLiteral("HH:mm:ss")));
        QCOMPARE(times.kickoff(secs), at.toString(QStringLiteral("MM-dd HH:mm")));
    }
    // An absent TZ reads as empty. Putting an empty value back would mean UTC to glibc, not the
    // system zone, so the variable is removed instead.
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

// The rule's value is rounded to the nearest whole number and kept within 1 to 4. A missing value
// and text that is no number end at the lower bound.
void TestRadarTableModel::waterDecimalsFromRule_data()
{
    QTest::addColumn<QVariant>("dec");
    QTest::addColumn<int>("decimals");
    QTest::newRow("missing") << QVariant() << 1;
    QTest::newRow("zero") << QVariant(0.0) << 1;
    QTest::newRow("2.6 rounds up") << QVariant(2.6) << 3;
    QTest::newRow("2.4 rounds down") << QVariant(2.4) << 2;
    QTest::newRow("nine") << QVariant(9) << 4;
    QTest::newRow("negative") << QVariant(-5.0) << 1;
    QTest::newRow("text") << QVariant(QStringLiteral("x")) << 1;
}

void TestRadarTableModel::waterDecimalsFromRule()
{
    QFETCH(QVariant, dec);
    QFETCH(int, decimals);
    QCOMPARE(waterDecimals(dec), decimals);
}

void TestRadarTableModel::histStopsAtStartMarkAndCap()
{
    RadarTableModel model(QStringLiteral("hist"), m_hub.get());
    appendEvents(10);
    m_store->appendEvent(journalRow(QStringLiteral("water"), QStringLiteral("ah_ht"), 1.9, 1.95)); // not in "full"
    model.rebuild();
    QCOMPARE(model.rowCount(), 10);

    // After a clear only newer rows show.
    m_hub->clear(QStringLiteral("hist"));
    appendEvents(3);
    model.rebuild();
    QCOMPARE(model.rowCount(), 3);

    // Now 603 rows lie after the clear mark, and the table stops at 400.
    appendEvents(600);
    model.rebuild();
    QCOMPARE(model.rowCount(), 400);
    // Newest first: the top row is the journal's last.
    QCOMPARE(model.data(model.index(0, 8), Qt::DisplayRole).toString(),
             QStringLiteral("0.900 → %1").arg(m_store->journal.last().newValue - 1, 0, 'f', 3));
}

// The journal holds three rows: "sbo" and "ps" for kMatch and "sbo" for kOther. The league search
// finds two, since kOther has no meta and so no league. Books are found by id or by label, and
// blanks around the text do not count.
void TestRadarTableModel::histSearch_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("rows");
    QTest::newRow("empty") << QString() << 3;
    QTest::newRow("blank") << QStringLiteral("   ") << 3;
    QTest::newRow("team any case with blanks") << QStringLiteral("  ARSENAL ") << 2;
    QTest::newRow("league") << QStringLiteral("超级联赛") << 2;
    QTest::newRow("book id") << QStringLiteral("PS") << 1;
    QTest::newRow("book label") << QStringLiteral("利记") << 2;
    QTest::newRow("nothing") << QStringLiteral("zzz") << 0;
}

void TestRadarTableModel::histSearch()
{
    QFETCH(QString, search);
    QFETCH(int, rows);
    m_store->appendEvent(journalRow(QStringLiteral("water"), QStringLiteral("ah"), 1.9, 1.95));
    m_store->appendEvent(journalRow(QStringLiteral("water"), QStringLiteral("ah"), 1.9, 1.95, 0, kMatch, QStringLiteral("ps")));
    m_store->appendEvent(journalRow(QStringLiteral("water"), QStringLiteral("ou"), 1.9, 1.95, 0, kOther));
    RadarTableModel model(QStringLiteral("hist"), m_hub.get());
    model.setSearchText(search);
    model.rebuild();
    QCOMPARE(model.rowCount(), rows);
}

// A cell without its own weight, colour or tip must return an invalid value for that role, so that
// the view uses its defaults. The tester checks the model's general contract during rebuild() as
// well.
void TestRadarTableModel::roles()
{
    m_store->appendEvent(journalRow(QStringLiteral("line"), QStringLiteral("ah"), -0.25, 0.5));
    RadarTableModel model(QStringLiteral("hist"), m_hub.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.rebuild();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 9);
    QCOMPARE(model.headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("类型"));
    QVERIFY(!model.headerData(9, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

    const QModelIndex type = model.index(0, 7);
    QCOMPARE(model.data(type, Qt::DisplayRole).toString(), QStringLiteral("升盘"));
    QCOMPARE(model.data(type, Qt::FontRole).value<QFont>().weight(), QFont::Bold);
    QCOMPARE(model.data(type, Qt::ForegroundRole).value<QColor>(), radarRed);
    const QModelIndex teams = model.index(0, 4);
    QVERIFY(!model.data(teams, Qt::FontRole).isValid());
    QVERIFY(!model.data(teams, Qt::ForegroundRole).isValid());
    QVERIFY(!model.data(teams, Qt::ToolTipRole).isValid());
    // Row 1 is past the only row, so index() gives an invalid index, and data() must answer it
    // with an invalid value.
    QVERIFY(!model.data(model.index(1, 0), Qt::DisplayRole).isValid());
    QCOMPARE(model.rowAt(0)->mk, QStringLiteral("ah"));
    QCOMPARE(model.rowAt(0)->book, QStringLiteral("sbo"));
    QCOMPARE(model.matchAt(0), kMatch);
    QVERIFY(model.matchAt(1).isEmpty());
}

// The first rebuild fills the table before the spies are attached, so they see just the repeated
// ones. A stray signal would make views repaint or lose their state for nothing.
void TestRadarTableModel::unchangedRebuildEmitsNothing()
{
    appendEvents(5);
    RadarTableModel model(QStringLiteral("hist"), m_hub.get());
    model.rebuild();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    model.rebuild();
    model.rebuild();
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(inserts.size(), 0);
}

void TestRadarTableModel::changedCellIsDataChanged()
{
    appendEvents(5);
    RadarTableModel model(QStringLiteral("hist"), m_hub.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.rebuild();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // A book label arrives: one cell of every row changes, the shape holds.
    m_store->bookLabels.insert(QStringLiteral("sbo"), QStringLiteral("利记体育"));
    model.rebuild();
    QCOMPARE(resets.size(), 0);
    // The five changed rows are reported as one range from row 0 to row 4, not as five signals.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).toModelIndex().row(), 0);
    QCOMPARE(changes.first().at(1).toModelIndex().row(), 4);
    QCOMPARE(model.data(model.index(4, 5), Qt::DisplayRole).toString(), QStringLiteral("利记体育"));
}

// New events must arrive as inserted rows. A reset would clear the selection, and rewriting the
// cells in place would leave it on a different event.
void TestRadarTableModel::newRowsInsertAtTopKeepingSelection()
{
    appendEvents(5);
    RadarTableModel model(QStringLiteral("hist"), m_hub.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.rebuild();
    QItemSelectionModel selection(&model);
    selection.select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString selected = model.data(model.index(1, 8), Qt::DisplayRole).toString();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // Two line events are added, which no price row from appendEvents() can be taken for. Rows 0
    // and 1 are new, and the selected row moves from 1 to 3.
    m_store->appendEvent(journalRow(QStringLiteral("line"), QStringLiteral("ah"), 0.25, 0.5));
    m_store->appendEvent(journalRow(QStringLiteral("line"), QStringLiteral("ah"), 0.5, 0.75));
    model.rebuild();
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(inserts.size(), 1);
    QCOMPARE(inserts.first().at(1).toInt(), 0);
    QCOMPARE(inserts.first().at(2).toInt(), 1);
    QCOMPARE(model.rowCount(), 7);
    QCOMPARE(model.data(model.index(0, 7), Qt::DisplayRole).toString(), QStringLiteral("升盘"));
    // The selection follows its row down.
    QVERIFY(selection.isRowSelected(3, {}));
    QCOMPARE(model.data(model.index(3, 8), Qt::DisplayRole).toString(), selected);

    // At the 400-row cap the oldest rows leave at the bottom.
    appendEvents(395);
    model.rebuild();
    QCOMPARE(model.rowCount(), 400);
    // Attached only now, so it counts just the last rebuild: one row leaves at index 399 and one
    // enters at the top. The insert spy is emptied for the same reason.
    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    inserts.clear();
    m_store->appendEvent(journalRow(QStringLiteral("line"), QStringLiteral("ah"), 0.75, 1));
    model.rebuild();
    QCOMPARE(resets.size(), 0);
    QCOMPARE(removes.size(), 1);
    QCOMPARE(removes.first().at(1).toInt(), 399);
    QCOMPARE(inserts.size(), 1);
    QCOMPARE(model.rowCount(), 400);
    QCOMPARE(model.data(model.index(0, 8), Qt::DisplayRole).toString(), QStringLiteral("0.5/1 → 1"));
}

// A different number of columns, or a change between an empty and a filled table, cannot be told
// as row changes, so the model resets.
void TestRadarTableModel::shapeChangesReset()
{
    RadarTableModel model(QStringLiteral("water"), m_hub.get());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // An empty table resets at every rebuild.
    model.rebuild();
    model.rebuild();
    QCOMPARE(resets.size(), 2);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 10);

    // Switching the mode and rebuilding cost one reset between them, and the recorded-time column
    // appears.
    model.setHistMode(true);
    model.rebuild();
    QCOMPARE(resets.size(), 3);
    QCOMPARE(model.columnCount(), 11);
    QCOMPARE(model.headerText(10), QStringLiteral("记录时间"));

    // A scope that hides every row resets from a full table to an empty one.
    appendEvents(3);
    RadarTableModel hist(QStringLiteral("hist"), m_hub.get());
    hist.rebuild();
    QSignalSpy histResets(&hist, &QAbstractItemModel::modelReset);
    // The rule is read, changed in one place and written back, so its other settings stay as they
    // were. The three rows are "ah" events, which scope "ou" leaves out.
    QVariantMap rule = m_hub->rule(QStringLiteral("hist"));
    rule.insert(QStringLiteral("scope"), QStringLiteral("ou"));
    m_hub->setRule(QStringLiteral("hist"), rule);
    hist.rebuild();
    QCOMPARE(histResets.size(), 1);
    QCOMPARE(hist.rowCount(), 0);

    // Without a hub the last table stays.
    hist.setSearchText(QStringLiteral("x"));
    m_hub.reset();
    hist.rebuild();
    QCOMPARE(histResets.size(), 1);
    QCOMPARE(hist.columnCount(), 9);
}

// Creates the application object and runs the slots in the order they are declared. The include
// below is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestRadarTableModel)
#include "tst_radartablemodel.moc"
