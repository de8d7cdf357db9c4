/*
 * Checks that MarketTableModel turns a MarketStore into grid rows correctly and announces changes
 * with the fewest signals. A test fills the store from a synthetic market or with fixture helpers,
 * opens a view, and calls refresh() with an explicit time, so that ages and live minutes do not
 * depend on the clock. A refresh starts a build that may run in slices from the event loop; until
 * it commits, the model shows its previous rows, so finish() has to come before reading the
 * result. Signal spies are set up after the first commit where that one must not count. Many tests
 * compare a dump of the model with one of a second model built from scratch on the same store.
 */
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "net/parsedframe.h"
#include "support/syntheticmarket.h"
#include "ui/common/theme.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/namecolor.h"

#include "gridfixture.h"

#include <QBrush>
#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace lumo;
using namespace lumo::test;

namespace {

constexpr int bigBudgetMs = 1000000; // one slice for any test market

// Runs the slice timer until the build in progress is committed.
bool finish(MarketTableModel& m)
{
    // Keeps the event loop running, without which no further slice would be built. Returns at once
    // if the refresh has already committed, and false after 20 seconds.
    return QTest::qWaitFor([&m] { return !m.isBuilding(); }, 20000);
}

// Colours are compared by name, such as "#ffffff". An invalid variant casts to a default brush and
// reads as black, so a role without a value can still be dumped.
QString brushName(const QVariant& v)
{
    return qvariant_cast<QBrush>(v).color().name();
}

// Texts, move directions, best marks, own line and suspension, separated by bars. A cell with
// prices 0.90 and 0.95, the first risen, the second fallen and best, reads "0.90,0.95|1,-1|.*||".
QString cellText(const GridCell& c)
{
    QStringList dirs;
    QStringList best;
    for (qint8 d : c.dirs)
        dirs << QString::number(d);
    for (bool b : c.best)
        best << (b ? "*" : ".");
    return c.texts.join(',') + '|' + dirs.join(',') + '|' + best.join("") + '|' + c.lineText + '|'
        + (c.suspended ? "S" : "");
}

// Everything the view and the painter can read of the model, one line per row.
QStringList dump(const MarketTableModel& m, bool withLiveFields = true)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList f;
        f << m.matchAt(r) << m.marketKeyAt(r) << m.leagueAt(r) << QString::number(m.spanAt(r))
          << QString::number(m.rowHeightAt(r));
        // Scores, minutes and team details are read from the store as it stands now, not as it
        // stood when the rows were built. Tests that change the store during a build leave them
        // out.
        if (withLiveFields) {
            const TeamsInfo t = m.teamsAt(r);
            f << m.scoreAt(r) << m.timeAt(r) << QString::number(m.isLiveAt(r)) << t.home << t.away
              << QString::number(t.homeRed) << QString::number(t.awayCorners) << QString::number(t.hasLive);
        }
        for (int c = 0; c < m.columnCount(); ++c) {
            // Columns 0 to 3 are ordinal, league, time and teams. They are skipped as a block; the
            // league is still compared through leagueAt() above.
            if (!withLiveFields && c <= 3)
                continue;
            const QModelIndex i = m.index(r, c);
            f << i.data(Qt::DisplayRole).toString() << brushName(i.data(Qt::ForegroundRole))
              << brushName(i.data(Qt::BackgroundRole));
            GridCell cell;
            // False for columns that belong to no bookmaker, which then add nothing but their role
            // values.
            if (m.cellAt(r, c, cell))
                f << cellText(cell);
        }
        out << f.join(';');
    }
    return out;
}

// Matches and seed are the caller's choice, so a test can make two different markets, as the
// snapshot test does with seeds 11 and 99. Times are based on the present.
SyntheticOptions marketOptions(int matches, quint32 seed)
{
    SyntheticOptions o;
    o.matches = matches;
    o.books = 6;
    o.seed = seed;
    o.baseMs = nowMs();
    return o;
}

void fill(MarketStore& s, const SyntheticMarket& market)
{
    s.applyDeltas(market.snapshotItems(), true);
}

} // namespace

class TestMarketTableModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void slicedBuildEqualsOneSlice();
    void refreshDuringBuildAbandonsIt();
    void steadyRefreshesStillCommit();
    void commitSignals_data();
    void commitSignals();
    void rowSetChanges_data();
    void rowSetChanges();
    void cachedRowsFollowTheStore_data();
    void cachedRowsFollowTheStore();
    void buildKeepsItsRowsWhileTheStoreMoves();
    void frameWhileTheStoreJudges();
    void dataRoles_data();
    void dataRoles();
    void headers_data();
    void headers();
    void suspensionOnFirstLineOnly();
    void bestMarksNeedTwoBooks();
    void moveFlagsExpire_data();
    void moveFlagsExpire();
    void threeWayAndShortQuotes();
    void bookOnAnotherLine();
    void accessorsOutOfRange();
};

void TestMarketTableModel::init()
{
    // The colour checks compare with themeFor("light"), so the current theme must be the same
    // before a model is asked for its brushes.
    setCurrentTheme("light");
}

void TestMarketTableModel::slicedBuildEqualsOneSlice()
{
    SyntheticMarket market(marketOptions(40, 7));
    MarketStore s;
    fill(s, market);
    s.numLines = 2;
    openView(s, "ah+ou+1x2+hh");
    // One time for both models: with two readings of the clock, live minutes or move flags could
    // differ between dumps that should be equal.
    const qint64 t = nowMs();

    MarketTableModel whole(&s);
    whole.setSliceBudgetMs(bigBudgetMs);
    whole.refresh(t);
    // The first slice runs inside refresh(), so with a budget this large the build is committed by
    // the time the call returns.
    QVERIFY(!whole.isBuilding());

    MarketTableModel sliced(&s);
    sliced.setSliceBudgetMs(0);
    QSignalSpy resets(&sliced, &QAbstractItemModel::modelReset);
    sliced.refresh(t);
    // One match per slice: nothing is shown until the last one is built.
    QVERIFY(sliced.isBuilding());
    QCOMPARE(sliced.rowCount(), 0);
    QCOMPARE(resets.count(), 0);
    QVERIFY(finish(sliced));
    QCOMPARE(resets.count(), 1);

    // More rows than matches, which shows that some matches take several rows and the span checks
    // below have something to test.
    QVERIFY(whole.rowCount() > 40);
    QCOMPARE(dump(sliced), dump(whole));

    // Every match exactly once, in the store's order, ordinals counting up.
    const QList<MatchRow>& source = s.rows(t);
    // Walks from match to match by span. A match at row 5 with span 3 fills rows 5 to 7; rows 6
    // and 7 report span 0, and the next match starts at row 8.
    int r = 0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        QCOMPARE(sliced.matchAt(r), source.at(i).matchId);
        QCOMPARE(sliced.index(r, 0).data().toInt(), int(i) + 1);
        const int span = sliced.spanAt(r);
        QVERIFY(span > 0);
        for (int k = 1; k < span; ++k) {
            QCOMPARE(sliced.matchAt(r + k), source.at(i).matchId);
            QCOMPARE(sliced.spanAt(r + k), 0);
        }
        r += span;
    }
    // Ending exactly at the row count shows that no rows are left over after the last match.
    QCOMPARE(r, sliced.rowCount());
}

void TestMarketTableModel::refreshDuringBuildAbandonsIt()
{
    SyntheticMarket market(marketOptions(30, 3));
    MarketStore s;
    fill(s, market);
    openView(s, "ah");
    const qint64 t = nowMs();

    MarketTableModel m(&s);
    m.setSliceBudgetMs(0);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    m.refresh(t);
    QCoreApplication::processEvents();
    QVERIFY(m.isBuilding());

    const QString wanted = market.matchIds().at(5);
    // Setting the text changes a plain field; touchView() is what tells the store that the view is
    // another one.
    s.searchText = wanted;
    s.touchView();
    m.refresh(t);
    QVERIFY(finish(m));

    // One reset in all: the first build was dropped without ever being shown.
    QCOMPARE(resets.count(), 1);
    QVERIFY(m.rowCount() > 0);
    for (int r = 0; r < m.rowCount(); ++r)
        QCOMPARE(m.matchAt(r), wanted);
    // The ordinal is the position in the view, so the sixth match of the market is number 1 when
    // it is the only one found.
    QCOMPARE(m.index(0, 0).data().toInt(), 1);
}

// Refreshes that keep coming faster than a build completes must not starve the
// grid: the second one in a row lets the running build commit, then runs.
void TestMarketTableModel::steadyRefreshesStillCommit()
{
    SyntheticMarket market(marketOptions(30, 3));
    MarketStore s;
    fill(s, market);
    openView(s, "ah");
    const qint64 t = nowMs();

    MarketTableModel m(&s);
    m.setSliceBudgetMs(0);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    m.refresh(t);
    QVERIFY(m.isBuilding());
    // The first refresh abandons the build; from then on every refresh comes
    // after one slice, long before the build could finish.
    int commitsSeen = 0;
    // The bound turns a starved grid into a failed comparison instead of an endless loop. With 30
    // matches and one match a slice, a build needs far fewer than 200 rounds.
    for (int i = 0; i < 200 && commitsSeen == 0; ++i) {
        QCoreApplication::processEvents();
        m.refresh(t + i);
        commitsSeen = resets.count();
    }
    QCOMPARE(commitsSeen, 1);
    QVERIFY(m.rowCount() > 0);
    // The deferred refresh started right after that commit.
    QVERIFY(m.isBuilding());
    QVERIFY(finish(m));
    QCOMPARE(resets.count(), 1); // same shape: dataChanged, no second reset
}

// Travels through the data table as an int and is cast back in the test. Nothing, Prices and
// BookOrder keep rows and columns as they are. BookAdded, Combined and LineAdded bring a new
// column, and Emptied leaves no rows, so these four end in a reset.
enum class Change { Nothing, Prices, BookOrder, BookAdded, Combined, LineAdded, Emptied };

void TestMarketTableModel::commitSignals_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("headers");
    // Same shape: the rows of the one dataChanged signal (-1: none) and its
    // first column (the last is always the last bookmaker's here).
    QTest::addColumn<int>("firstChanged");
    QTest::addColumn<int>("lastChanged");
    QTest::addColumn<int>("firstColumn");

    QTest::newRow("nothing changed") << int(Change::Nothing) << false << false << -1 << -1 << 0;
    // 皇冠's prices, the best prices and 澳门's best marks: columns 5 to 7.
    QTest::newRow("price change") << int(Change::Prices) << false << false << 0 << 0 << 5;
    // Both rows are signalled from column 0 on, and the header too, since the bookmakers' names
    // change places.
    QTest::newRow("book order") << int(Change::BookOrder) << false << true << 0 << 1 << 0;
    QTest::newRow("book added") << int(Change::BookAdded) << true << false << -1 << -1 << 0;
    QTest::newRow("combined key") << int(Change::Combined) << true << false << -1 << -1 << 0;
    QTest::newRow("line added") << int(Change::LineAdded) << true << false << -1 << -1 << 0;
    QTest::newRow("empty view") << int(Change::Emptied) << true << false << -1 << -1 << 0;
}

void TestMarketTableModel::commitSignals()
{
    QFETCH(int, change);
    QFETCH(bool, reset);
    QFETCH(bool, headers);
    QFETCH(int, firstChanged);
    QFETCH(int, lastChanged);
    QFETCH(int, firstColumn);

    MarketStore s;
    addMeta(s, "01-01 A v B", 0, "L1");
    addMeta(s, "01-01 C v D", 0, "L2");
    // The ou quote stays out of sight in the "ah" view and comes into play when the view is
    // combined.
    for (const QString m : {"01-01 A v B", "01-01 C v D"}) {
        addQuote(s, m, "ah", "皇冠", -0.5);
        addQuote(s, m, "ah", "澳门", -0.5);
        addQuote(s, m, "ou", "皇冠", 2.5);
    }
    openView(s, "ah");
    const qint64 t = nowMs();
    MarketTableModel m(&s);
    m.refresh(t);
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), 2);
    // In a view of one market the bookmakers start at column 6, after the line in column 4 and the
    // best prices in column 5.
    QCOMPARE(m.bookAt(6), QString("皇冠"));

    // Set up after the first commit, whose own reset must not be counted.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy headerChanged(&m, &QAbstractItemModel::headerDataChanged);

    switch (Change(change)) {
    case Change::Nothing:
        s.touchView();
        break;
    case Change::Prices:
        addQuote(s, "01-01 A v B", "ah", "皇冠", -0.5, {2.05, 1.8});
        break;
    case Change::BookOrder:
        s.bookOrder = QStringList{"澳门", "皇冠"};
        s.touchView();
        break;
    case Change::BookAdded:
        addQuote(s, "01-01 C v D", "ah", "沙巴", -0.5);
        break;
    case Change::Combined:
        openView(s, "ah+ou");
        break;
    case Change::LineAdded:
        // Puts the first match on a second line. The second match gets the same bookmaker on its
        // old line, so the new column has a price in both.
        addQuote(s, "01-01 A v B", "ah", "沙巴", -0.25);
        addQuote(s, "01-01 C v D", "ah", "沙巴", -0.5);
        break;
    case Change::Emptied:
        s.searchText = "nothing like it";
        s.touchView();
        break;
    }
    // The same time as before, so any signal comes from the change made above and not from
    // something that aged.
    m.refresh(t);
    QVERIFY(finish(m));

    QCOMPARE(resets.count(), reset ? 1 : 0);
    QCOMPARE(changed.count(), firstChanged >= 0 ? 1 : 0);
    QCOMPARE(headerChanged.count(), headers ? 1 : 0);
    if (firstChanged >= 0) {
        // The arguments of dataChanged are the top left and bottom right corners, so one signal
        // covers the whole range of rows.
        const QList<QVariant> args = changed.first();
        QCOMPARE(args.at(0).toModelIndex(), m.index(firstChanged, firstColumn));
        QCOMPARE(args.at(1).toModelIndex(), m.index(lastChanged, m.columnCount() - 1));
    }
    // Handicap prices are shown without the stake: 2.05 and 1.8 become 1.05 and 0.80.
    if (Change(change) == Change::Prices)
        QCOMPARE(m.index(0, 6).data().toString(), QString("1.05 0.80"));
    if (Change(change) == Change::BookOrder) {
        QCOMPARE(m.bookAt(6), QString("澳门"));
        QCOMPARE(m.headerData(6, Qt::Horizontal).toString(), QString("澳门"));
    }
    if (Change(change) == Change::Emptied) {
        QCOMPARE(m.rowCount(), 0);
        // An empty view stays a reset, also the second time.
        m.refresh(t);
        // Compared without finish(), because an empty view has no matches to build and is
        // committed before refresh() returns.
        QCOMPARE(resets.count(), 2);
    }
}

// The first five change few rows and are expected as inserts and removes. The last two touch half
// of 120 matches, where a single reset takes the place of dozens of signals.
enum class RowSet { MatchComes, MatchGoes, LineComes, LineGoes, MatchMoves, ManyGo, Reordered };

void TestMarketTableModel::rowSetChanges_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("matches");
    // Counts signals, not rows; one signal may cover several neighbouring rows.
    QTest::addColumn<int>("inserts");
    QTest::addColumn<int>("removes");
    QTest::addColumn<bool>("reset");

    QTest::newRow("a match comes") << int(RowSet::MatchComes) << 6 << 1 << 0 << false;
    QTest::newRow("a match goes") << int(RowSet::MatchGoes) << 6 << 0 << 1 << false;
    QTest::newRow("a line comes") << int(RowSet::LineComes) << 6 << 1 << 0 << false;
    QTest::newRow("a line goes") << int(RowSet::LineGoes) << 6 << 0 << 1 << false;
    // A move is a remove and an insert, not a rowsMoved signal.
    QTest::newRow("a match moves down") << int(RowSet::MatchMoves) << 6 << 1 << 1 << false;
    QTest::newRow("every other of 120 goes") << int(RowSet::ManyGo) << 120 << 0 << 0 << true;
    QTest::newRow("neighbours swap") << int(RowSet::Reordered) << 120 << 0 << 0 << true;
}

// Matches that come and go move rows instead of resetting the grid, and the
// rows end up as a build from scratch would make them.
void TestMarketTableModel::rowSetChanges()
{
    QFETCH(int, change);
    QFETCH(int, matches);
    QFETCH(int, inserts);
    QFETCH(int, removes);
    QFETCH(bool, reset);

    MarketStore s;
    // Pads the number to three digits, so id(3) is "01-01 H003 v A003" and names sort in the same
    // order as numbers. The single argument fills both places.
    auto id = [](int i) { return QString("01-01 H%1 v A%1").arg(i, 3, 10, QChar('0')); };
    // Kick-offs in the order of the ids; the first match has two lines.
    for (int i = 0; i < matches; ++i) {
        // Kick-offs ten minutes apart. The cases below add one second to a multiple of 600 to land
        // just behind a given match.
        addMeta(s, id(i), 1800000000 + i * 600, "L");
        addQuote(s, id(i), "ah", "皇冠", -0.5);
        addQuote(s, id(i), "ah", "澳门", -0.5);
    }
    // One bookmaker now quotes -0.25 while the other stays on -0.5, hence two rows for this match
    // and one more row than matches in the check below.
    addQuote(s, id(0), "ah", "皇冠", -0.25);
    openView(s, "ah");
    const qint64 t = nowMs();
    MarketTableModel m(&s);
    m.refresh(t);
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), matches + 1);
    // Row 4 holds the fourth match (the first has two rows).
    const QPersistentModelIndex kept = m.index(4, 3);
    // A persistent index is kept up to date by the model as rows come and go. The changes are
    // placed around it, so it has to move to stay on its match.
    QCOMPARE(m.matchAt(kept.row()), id(3));

    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reshaped(&m, &MarketTableModel::rowsReshaped);
    switch (RowSet(change)) {
    case RowSet::MatchComes:
        // At 1201 seconds it falls between the third match (1200) and the fourth (1800). It is
        // inserted at row 4 and pushes the watched match to row 5.
        addMeta(s, "01-01 New v Old", 1800000000 + 2 * 600 + 1, "L");
        addQuote(s, "01-01 New v Old", "ah", "皇冠", 0);
        break;
    case RowSet::MatchGoes:
        // The third match had row 3, so the watched one moves up from 4 to 3.
        s.hiddenMatches.insert(id(2));
        s.touchView();
        break;
    case RowSet::LineComes:
        // The two bookmakers of this match now stand on different lines, which gives it a second
        // row above the watched one.
        addQuote(s, id(2), "ah", "澳门", -0.75);
        break;
    case RowSet::LineGoes:
        // An item without prices takes the quote away, and the first match is left with a single
        // line.
        s.applyDelta(item(id(0), "ah", "皇冠", -0.25, {}), true);
        break;
    case RowSet::MatchMoves:
        // At 2401 seconds it lands right after the fifth match (2400). The row is removed above
        // the watched match and inserted below it.
        addMeta(s, id(1), 1800000000 + 4 * 600 + 1, "L");
        break;
    case RowSet::ManyGo:
        // Hides the second, fourth and so on, 60 matches in all. The watched match is among them,
        // one reason why its index is checked just when there was no reset.
        for (int i = 1; i < matches; i += 2)
            s.hiddenMatches.insert(id(i));
        s.touchView();
        break;
    case RowSet::Reordered:
        // Each even match gets a kick-off one second after the odd one that followed it, so the
        // pairs change places: match 0 moves to 601, behind match 1 at 600.
        for (int i = 0; i < matches; i += 2)
            addMeta(s, id(i), 1800000000 + (i + 1) * 600 + 1, "L");
        break;
    }
    m.refresh(t);
    QVERIFY(finish(m));

    QCOMPARE(resets.count(), reset ? 1 : 0);
    QCOMPARE(inserted.count(), inserts);
    QCOMPARE(removed.count(), removes);
    // One signal for the whole commit, even when a move needed both a remove and an insert.
    QCOMPARE(reshaped.count(), reset ? 0 : 1);
    if (!reset) {
        // A row of a match that stayed follows it, wherever it went.
        QVERIFY(kept.isValid());
        QCOMPARE(m.matchAt(kept.row()), id(3));
    }
    MarketTableModel fresh(&s);
    fresh.refresh(t);
    QVERIFY(finish(fresh));
    QCOMPARE(dump(m), dump(fresh));
}

// What happens between two builds. Some cases change the store, while the two about flags change
// nothing but the time passed to refresh().
enum class Since { Nothing, OnePrice, Score, FlagsExpire, FlagsBack, OddsFormat };

void TestMarketTableModel::cachedRowsFollowTheStore_data()
{
    QTest::addColumn<int>("change");
    // The matches whose rows are signalled as changed ("*": every row).
    QTest::addColumn<QStringList>("changed");

    QTest::newRow("nothing") << int(Since::Nothing) << QStringList{};
    QTest::newRow("one price") << int(Since::OnePrice) << QStringList{"01-02 C v D"};
    QTest::newRow("score of the live match") << int(Since::Score) << QStringList{"01-01 A v B"};
    QTest::newRow("move flags expire") << int(Since::FlagsExpire) << QStringList{"01-03 E v F"};
    // Needs an extra build at a later time first, so that the kept rows are ones without flags
    // when the earlier time comes back.
    QTest::newRow("an earlier time shows them again") << int(Since::FlagsBack) << QStringList{"01-03 E v F"};
    QTest::newRow("odds format") << int(Since::OddsFormat) << QStringList{"*"};
}

// Rows kept from the last build for unchanged matches read as a build from
// scratch would, and only the rows that differ are signalled.
void TestMarketTableModel::cachedRowsFollowTheStore()
{
    QFETCH(int, change);
    QFETCH(QStringList, changed);

    const QStringList ids{"01-01 A v B", "01-02 C v D", "01-03 E v F", "01-04 G v H"};
    MarketStore s;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        addMeta(s, ids.at(i), 1800000000 + i * 600, "L");
        addQuote(s, ids.at(i), "ah", "皇冠", -0.5, {2.2, 1.75});
        addQuote(s, ids.at(i), "ah", "澳门", -0.5, {2.1, 1.8});
    }
    addQuote(s, ids.at(2), "ah", "皇冠", -0.5, {2.3, 1.7}); // a move, flagged for 5 s
    // The store stamps a move by its own clock, so the stamp is read back and used as the time of
    // the build; the flags then have age 0.
    const qint64 t = s.quotes.value(ids.at(2) + "|ah|皇冠").changedAt;
    QVERIFY(t > 0);
    // Writing to the map goes past the store's own methods, so the data revision is raised by hand
    // to mark the change.
    s.liveStates.insert(ids.at(0), LiveState{30, {1, 0, 1}, t});
    ++s.dataRevision;
    openView(s, "ah");

    MarketTableModel m(&s);
    m.refresh(t);
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), 4);
    qint64 at = t;
    // Builds once with the flags expired. The refresh below goes back to t, and rows kept from
    // this build must not be reused for the flagged match.
    if (Since(change) == Since::FlagsBack) {
        m.refresh(t + 5000);
        QVERIFY(finish(m));
    }

    QSignalSpy signalled(&m, &QAbstractItemModel::dataChanged);
    switch (Since(change)) {
    case Since::Nothing:
        break;
    case Since::OnePrice:
        addQuote(s, ids.at(1), "ah", "澳门", -0.5, {2.05, 1.85});
        // Moves on to the stamp of the new price. The earlier move is still far from 5 seconds
        // old, so its match looks the same and is not signalled.
        at = s.quotes.value(ids.at(1) + "|ah|澳门").changedAt;
        break;
    case Since::Score:
        s.liveStates[ids.at(0)].values[0] = 2;
        ++s.dataRevision;
        break;
    case Since::FlagsExpire:
        // Exactly 5000 ms is the first age at which a move is no longer flagged.
        at = t + 5000;
        break;
    case Since::FlagsBack:
        break;
    case Since::OddsFormat:
        // Not a view change the store counts, but every price text changes.
        s.oddsFormat = "my";
        ++s.dataRevision;
        break;
    }
    m.refresh(at);
    QVERIFY(finish(m));

    QStringList got;
    // Turns the signalled ranges back into match names. A range over the whole grid becomes "*",
    // which is how the odds format case is expected to arrive.
    for (const QList<QVariant>& args : std::as_const(signalled)) {
        const int first = args.at(0).toModelIndex().row();
        const int last = args.at(1).toModelIndex().row();
        if (first == 0 && last == m.rowCount() - 1 && m.rowCount() > 1)
            got << "*";
        else
            for (int r = first; r <= last; ++r)
                got << m.matchAt(r);
    }
    // A match may be named more than once, by several rows or by several signals; the test asks
    // just which ones were touched.
    got.removeDuplicates();
    QCOMPARE(got, changed);

    MarketTableModel fresh(&s);
    fresh.refresh(at);
    QVERIFY(finish(fresh));
    QCOMPARE(dump(m), dump(fresh));
}

// The rows of a build in progress come from the list the store had when the
// build began, whatever commits and row queries happen between its slices.
void TestMarketTableModel::buildKeepsItsRowsWhileTheStoreMoves()
{
    SyntheticMarket market(marketOptions(30, 11));
    MarketStore s;
    fill(s, market);
    s.numLines = 3;
    openView(s, "ah+ou+hh");
    const qint64 t = nowMs();

    MarketTableModel expected(&s);
    // The rows to expect are built in one go before the store changes, at the same time as the
    // sliced build.
    expected.setSliceBudgetMs(bigBudgetMs);
    expected.refresh(t);
    QVERIFY(finish(expected));

    MarketTableModel m(&s);
    m.setSliceBudgetMs(0);
    m.refresh(t);
    // A few slices out of 30 matches: some rows are built from the store as it was, the rest after
    // it has moved on.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QVERIFY(m.isBuilding());

    // Deltas with line moves (ladder lines removed and added) and goals.
    s.applyDeltas(market.mixedUpdates(600, 0.3, 0.05), true);
    // Asking for the rows makes the store bring its own list up to date while the build still
    // needs the old one.
    QVERIFY(!s.rows(t).isEmpty());
    QCoreApplication::processEvents();

    // A smaller market arrives as a snapshot and replaces everything.
    SyntheticMarket other(marketOptions(8, 99));
    ParsedFrame frame;
    // The snapshot goes through JSON text and the parser, the way a received frame does, instead
    // of being put into the store directly.
    parseFrame(frame, QString::fromUtf8(QJsonDocument(other.snapshotFrame(50)).toJson(QJsonDocument::Compact)));
    QCOMPARE(frame.type, QString("snapshot"));
    commitFrame(s, frame);
    // Eight matches where the build began with 30: a build that read on in the store's current
    // list by position would run past its end.
    QCOMPARE(s.rows(t).size(), qsizetype(8));
    QVERIFY(m.isBuilding());

    QVERIFY(finish(m));
    // Makes sure that there are several lines to a match, so the comparison covers more than first
    // rows.
    QVERIFY(expected.rowCount() > 30);
    // Live states and suspensions are read as they stand; the rows themselves
    // are those of the first list.
    QCOMPARE(dump(m, false), dump(expected, false));
}

// A frame committed while the store judges the matches for a build, one
// match a slice, reaches the grid with the next build: the one in progress
// commits the rows of the market as its judging found it.
void TestMarketTableModel::frameWhileTheStoreJudges()
{
    SyntheticMarket market(marketOptions(30, 12));
    MarketStore s;
    fill(s, market);
    openView(s, "ah+ou");
    const qint64 t = nowMs();
    // The id of each match has a "v" between the teams, so this search finds them all while still
    // making the store judge each one.
    s.searchText = "v";
    s.touchView();
    // Builds in a single slice, so no store change can come between. Used for the expected rows
    // before and after the frame.
    const auto buildWhole = [t](MarketTableModel& m) {
        m.setSliceBudgetMs(bigBudgetMs);
        m.refresh(t);
        return finish(m);
    };
    MarketTableModel expected(&s);
    QVERIFY(buildWhole(expected));
    QVERIFY(expected.rowCount() > 30);

    // The same rows under another view revision: every match judged again.
    s.searchText = " V ";
    s.touchView();
    MarketTableModel m(&s);
    m.setSliceBudgetMs(0);
    m.refresh(t);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QVERIFY(m.isBuilding());
    // The model is new, so until its first build commits there are no older rows to show.
    QCOMPARE(m.rowCount(), 0);
    // Arrives in the middle of the build. The rows committed next must still have the old prices.
    s.applyDeltas(market.priceUpdates(200), true);
    QVERIFY(finish(m));
    QCOMPARE(dump(m, false), dump(expected, false));

    MarketTableModel after(&s);
    QVERIFY(buildWhole(after));
    m.refresh(t);
    QVERIFY(finish(m));
    // Shows that the frame did change something in the grid; without this, the comparison below
    // could pass on rows that never picked it up.
    QVERIFY(dump(m, false) != dump(expected, false));
    QCOMPARE(dump(m, false), dump(after, false));
}

void TestMarketTableModel::dataRoles_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    const Theme& t = themeFor("light");
    const auto colour = [](const QColor& c) { return QVariant(c.name()); };
    // Plain ints, because the column is declared as int and a test data row does not accept a
    // value of another type.
    const int display = Qt::DisplayRole;
    const int fg = Qt::ForegroundRole;
    const int bg = Qt::BackgroundRole;

    // Row 0, 1: the live match's two lines; row 2: the second match.
    QTest::newRow("ordinal") << 0 << 0 << display << QVariant(1);
    QTest::newRow("ordinal only once") << 1 << 0 << display << QVariant();
    QTest::newRow("league short") << 0 << 1 << display << QVariant("英超");
    QTest::newRow("league once") << 1 << 1 << display << QVariant();
    // The full name is offered as a tip where the cell shows a shorter one; "L2" is shown as it is
    // and has none.
    QTest::newRow("league tool tip") << 0 << 1 << int(Qt::ToolTipRole) << QVariant("英格兰超级联赛");
    QTest::newRow("no tip when short") << 2 << 1 << int(Qt::ToolTipRole) << QVariant();
    QTest::newRow("live minute") << 0 << 2 << display << QVariant("31'");
    QTest::newRow("kick-off") << 2 << 2 << display << QVariant("03-05\n19:45");
    QTest::newRow("teams") << 0 << 3 << display << QVariant("甲队 v 乙队");
    QTest::newRow("line") << 0 << 4 << display << QVariant("-0.5");
    // A quarter line is written as its two halves: -0.25 lies between 0 and -0.5.
    QTest::newRow("second line") << 1 << 4 << display << QVariant("-0/0.5");
    // The best of each side across the bookmakers: 2.0 from 1.9 and 2.0, 1.95 from 1.95 and 1.9,
    // shown without the stake.
    QTest::newRow("best prices") << 0 << 5 << display << QVariant("1.00 0.95");
    QTest::newRow("cell") << 0 << 6 << display << QVariant("0.90 0.95");
    // This bookmaker has a column but no price on the second line, so the text is empty but valid,
    // unlike the invalid value of a repeated ordinal.
    QTest::newRow("empty cell") << 1 << 7 << display << QVariant("");
    QTest::newRow("ordinal pen") << 0 << 0 << fg << colour(t.textMuted);
    QTest::newRow("league pen") << 0 << 1 << fg << QVariant("#ffffff");
    QTest::newRow("live time pen") << 0 << 2 << fg << colour(t.red);
    QTest::newRow("kick-off pen") << 2 << 2 << fg << colour(t.text);
    QTest::newRow("main line pen") << 0 << 4 << fg << colour(t.mainLineText);
    QTest::newRow("other line pen") << 1 << 4 << fg << colour(t.otherLineText);
    QTest::newRow("best pen") << 0 << 5 << fg << colour(t.bestText);
    QTest::newRow("cell pen") << 0 << 6 << fg << colour(t.text);
    QTest::newRow("league colour") << 0 << 1 << bg << colour(colorForName("英格兰超级联赛"));
    QTest::newRow("best background") << 1 << 5 << bg << colour(t.bestBg);
    // Stripes alternate by match, not by row: row 1 still has the colour of the first match and
    // row 2 starts the next.
    QTest::newRow("odd match stripe") << 1 << 6 << bg << colour(t.base);
    QTest::newRow("even match stripe") << 2 << 6 << bg << colour(t.rowAlt);
    QTest::newRow("teams alignment") << 0 << 3 << int(Qt::TextAlignmentRole)
                                     << QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
    QTest::newRow("other alignment") << 0 << 6 << int(Qt::TextAlignmentRole)
                                     << QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    QTest::newRow("unlisted role") << 0 << 6 << int(Qt::DecorationRole) << QVariant();
    // The columns run from 0 to 8, so index() gives an invalid index here, whose data is an
    // invalid variant.
    QTest::newRow("column out of range") << 0 << 9 << display << QVariant();
}

void TestMarketTableModel::dataRoles()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, value);

    const QString live = "01-01 甲队 v 乙队";
    const QString later = "03-05 丙队 v 丁队";
    // Built from local date and time, so the expected "03-05\n19:45" holds in whatever time zone
    // the test runs.
    const qint64 kickoff = QDateTime(QDate(2024, 3, 5), QTime(19, 45)).toSecsSinceEpoch();
    const qint64 t = nowMs();
    MarketStore s;
    // Sixty days before the other match, which puts the live one first.
    addMeta(s, live, kickoff - 86400 * 60, "英格兰超级联赛");
    addMeta(s, later, kickoff, "L2");
    addQuote(s, live, "ah", "皇冠", -0.5, {1.9, 1.95});
    addQuote(s, live, "ah", "澳门", -0.5, {2.0, 1.9});
    addQuote(s, live, "ah", "沙巴", -0.25, {1.8, 2.1});
    addQuote(s, later, "ah", "皇冠", 0.5);
    // Minute 30 stamped now: the grid counts 30:00 as the 31st minute.
    s.liveStates.insert(live, LiveState{30, {2, 1, 1}, t});
    openView(s, "ah");

    MarketTableModel m(&s);
    m.refresh(t);
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), 3);
    QCOMPARE(m.columnCount(), 9);

    const QVariant got = m.index(row, column).data(role);
    // Brushes are reduced to colour names and alignments compared by type. A tool tip goes through
    // shownTip() first, but an expected missing one falls through to the plain comparison.
    if (role == Qt::ForegroundRole || role == Qt::BackgroundRole)
        QCOMPARE(QVariant(brushName(got)), value);
    else if (role == Qt::TextAlignmentRole)
        QCOMPARE(got.value<Qt::Alignment>(), value.value<Qt::Alignment>());
    else if (role == Qt::ToolTipRole && got.isValid())
        QCOMPARE(QVariant(shownTip(got.toString())), value);
    else
        QCOMPARE(got, value);
}

void TestMarketTableModel::headers_data()
{
    QTest::addColumn<QString>("marketKey");
    QTest::addColumn<QStringList>("headers");

    QTest::newRow("single") << "ah" << QStringList{"序号", "赛事", "时间", "球队", "盘口", "最佳", "皇冠", "book2"};
    // A market without lines keeps the line column in a view of its own, with an empty title, so
    // the bookmakers stay at the same columns.
    QTest::newRow("three-way") << "1x2" << QStringList{"序号", "赛事", "时间", "球队", "", "最佳", "皇冠", "book2"};
    QTest::newRow("combined")
        << "1x2+ah" << QStringList{"序号", "赛事", "时间", "球队", "类型", "盘口", "最佳", "皇冠", "book2"};
}

void TestMarketTableModel::headers()
{
    QFETCH(QString, marketKey);
    QFETCH(QStringList, headers);

    MarketStore s;
    addQuote(s, "01-01 A v B", "ah", "crown", -0.5);
    addQuote(s, "01-01 A v B", "ah", "book2", -0.5);
    addQuote(s, "01-01 A v B", "1x2", "crown", 0, {2.1, 3.2, 3.5});
    addQuote(s, "01-01 A v B", "1x2", "book2", 0, {2.1, 3.2, 3.5});
    // One bookmaker has a label and the other has none, so the header must show "皇冠" for the first
    // and the bare id for the second.
    s.bookLabels.insert("crown", "皇冠");
    s.bookOrder = QStringList{"crown", "book2"};
    openView(s, marketKey);
    MarketTableModel m(&s);
    m.refresh(nowMs());
    QVERIFY(finish(m));

    QStringList got;
    for (int c = 0; c < m.columnCount(); ++c)
        got << m.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(got, headers);

    const Theme& t = themeFor("light");
    // Looked up, because the type column of a combined view moves it from 5 to 6.
    const int best = int(headers.indexOf("最佳"));
    QCOMPARE(brushName(m.headerData(best, Qt::Horizontal, Qt::BackgroundRole)), t.bestHeaderBg.name());
    QCOMPARE(brushName(m.headerData(best + 1, Qt::Horizontal, Qt::BackgroundRole)), t.alternate.name());
    QCOMPARE(brushName(m.headerData(0, Qt::Horizontal, Qt::ForegroundRole)), t.text.name());
    QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
    // Returns the id, not the label in the header. The best column belongs to no bookmaker and
    // gives an empty string.
    QCOMPARE(m.bookAt(best + 1), QString("crown"));
    QCOMPARE(m.bookAt(best), QString());
}

void TestMarketTableModel::suspensionOnFirstLineOnly()
{
    const QString a = "01-01 A v B";
    MarketStore s;
    addQuote(s, a, "ah", "皇冠", -0.5);
    addQuote(s, a, "ah", "澳门", -0.5);
    addQuote(s, a, "ah", "沙巴", -0.25);
    addQuote(s, a, "ou", "皇冠", 2.5);
    // 马会 has a column through another match, and is suspended in this one.
    addQuote(s, "01-02 C v D", "ah", "马会", 0);
    // Written straight into the map, so the data revision has to be raised by hand as well.
    s.suspensions[a].insert("马会", "book");
    ++s.dataRevision;
    openView(s, "ah+ou");

    MarketTableModel m(&s);
    m.refresh(nowMs());
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), 4); // two ah lines, one ou line, the other match
    // Bookmakers start at column 7 in a combined view. The position is taken from rowBooks, which
    // is filled by the build, so no fixed order is assumed.
    const int col = 7 + int(s.rowBooks.indexOf("马会"));
    QCOMPARE(m.index(0, col).data().toString(), QString("封")); // ah, first line
    QCOMPARE(m.index(1, col).data().toString(), QString(""));   // ah, second line
    QCOMPARE(m.index(2, col).data().toString(), QString("封")); // ou, first line
    GridCell cell;
    QVERIFY(m.cellAt(1, col, cell));
    QVERIFY(!cell.suspended);
    QVERIFY(cell.texts.isEmpty());
    // The suspension belongs to one match; the same bookmaker's prices in the other are shown as
    // usual.
    QCOMPARE(m.index(3, col).data().toString(), QString("0.90 0.95"));
}

void TestMarketTableModel::bestMarksNeedTwoBooks()
{
    const QString a = "01-01 A v B";
    MarketStore s;
    addQuote(s, a, "ah", "皇冠", -0.5, {1.9, 2.0});
    addQuote(s, a, "ah", "澳门", -0.5, {2.0, 1.9});
    addQuote(s, a, "ah", "沙巴", -0.75, {1.7, 2.2}); // alone on its line
    openView(s, "ah");
    MarketTableModel m(&s);
    m.refresh(nowMs());
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), 2);

    GridCell crown, macau, alone;
    QVERIFY(m.cellAt(0, 6, crown));
    QVERIFY(m.cellAt(0, 7, macau));
    QVERIFY(m.cellAt(1, 8, alone));
    // Each bookmaker leads on one side: 2.0 against 1.9 for the second price here, and the other
    // way round for the first.
    QCOMPARE(crown.best, (QList<bool>{false, true}));
    QCOMPARE(macau.best, (QList<bool>{true, false}));
    QCOMPARE(alone.best, (QList<bool>{false, false}));
    QCOMPARE(m.index(0, 5).data().toString(), QString("1.00 1.00"));
    // The lone line still lists its best prices; it just marks none.
    QCOMPARE(m.index(1, 5).data().toString(), QString("0.70 1.20"));
}

void TestMarketTableModel::moveFlagsExpire_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("lowSpec");
    QTest::addColumn<QList<qint8>>("dirs");

    // The first price rises from 1.9 to 1.95 and the second falls from 2.0 to 1.85, hence 1 and
    // -1. The flag lasts for ages below 5000 ms, so the next two rows stand on either side of the
    // limit.
    QTest::newRow("fresh") << qint64(0) << false << QList<qint8>{1, -1};
    QTest::newRow("4999 ms") << qint64(4999) << false << QList<qint8>{1, -1};
    QTest::newRow("5000 ms") << qint64(5000) << false << QList<qint8>{0, 0};
    // Low-def mode draws no move bands at all.
    QTest::newRow("fresh, low-def") << qint64(0) << true << QList<qint8>{0, 0};
}

void TestMarketTableModel::moveFlagsExpire()
{
    QFETCH(qint64, age);
    QFETCH(bool, lowSpec);
    QFETCH(QList<qint8>, dirs);

    const QString a = "01-01 A v B";
    MarketStore s;
    addQuote(s, a, "ah", "皇冠", -0.5, {1.9, 2.0});
    // The same bookmaker on the same line with other prices: this second quote is what counts as a
    // move.
    addQuote(s, a, "ah", "皇冠", -0.5, {1.95, 1.85});
    openView(s, "ah");
    s.lowSpec = lowSpec;
    // There is one quote in the store, so the first entry is the one that moved.
    const qint64 changedAt = s.quotes.cbegin()->changedAt;
    QVERIFY(changedAt > 0);

    MarketTableModel m(&s);
    // The age is made by passing a later time, so the test does not have to wait.
    m.refresh(changedAt + age);
    QVERIFY(finish(m));
    GridCell cell;
    QVERIFY(m.cellAt(0, 6, cell));
    QCOMPARE(cell.dirs, dirs);
}

void TestMarketTableModel::threeWayAndShortQuotes()
{
    const QString a = "01-01 A v B";
    MarketStore s;
    addQuote(s, a, "1x2", "皇冠", 0, {2.1, 3.2, 3.5});
    addQuote(s, a, "1x2", "澳门", 0, {2.2, 3.1, 3.4});
    addQuote(s, a, "hh", "皇冠", -1, {2.1, 3.2, 3.5});
    addQuote(s, a, "hh", "澳门", -1, {2.0, 3.3}); // one price short
    addQuote(s, a, "ah", "皇冠", -0.5);
    addQuote(s, a, "ah", "澳门", -0.25);
    openView(s, "1x2+hh+ah");
    MarketTableModel m(&s);
    m.refresh(nowMs());
    QVERIFY(finish(m));
    // One row each for 1x2 and hh, and two for ah, whose bookmakers stand on different lines.
    QCOMPARE(m.rowCount(), 4);

    QCOMPARE(m.marketKeyAt(0), QString("1x2"));
    QCOMPARE(m.rowHeightAt(0), 58);
    QCOMPARE(m.index(0, 4).data().toString(), QString("胜平负"));
    QCOMPARE(m.index(0, 5).data().toString(), QString());
    // A market without a line has neither text nor pen in this column.
    QVERIFY(!m.index(0, 5).data(Qt::ForegroundRole).isValid());
    // Three-way prices are shown in full, stake included, so 2.2 reads "2.20" where a handicap
    // price would read "1.20".
    QCOMPARE(m.index(0, 6).data().toString(), QString("2.20 3.20 3.50"));

    QCOMPARE(m.marketKeyAt(1), QString("hh"));
    QCOMPARE(m.rowHeightAt(1), 40);
    QCOMPARE(m.index(1, 4).data().toString(), QString("让球胜平负"));
    GridCell shortCell;
    QVERIFY(m.cellAt(1, 8, shortCell));
    QCOMPARE(shortCell.texts, (QStringList{"2.00", "3.30", ""}));
    // 3.3 beats 3.2 and is marked, 2.0 loses to 2.1, and the missing third price can never be the
    // best.
    QCOMPARE(shortCell.best, (QList<bool>{false, true, false}));
    QCOMPARE(m.index(2, 5).data().toString(), lineText(-0.5));
}

// A quote whose line is not the row's: its own line in front, and a best
// mark only in a three-way market, where lines do not count.
void TestMarketTableModel::bookOnAnotherLine()
{
    // The rows are put together by hand and installed, to get a quote at -0.75 into a row whose
    // line is -0.5.
    Quote onLine = item("01-01 A v B", "ah", "A", -0.5, {1.9, 2.0});
    Quote offLine = item("01-01 A v B", "ah", "B", -0.75, {2.0, 2.0});
    RowLine ah{-0.5, {{"A", onLine}, {"B", offLine}}, {2.0, 2.0}, true};
    Quote x1 = item("01-01 A v B", "1x2", "A", 0, {2.5, 3.0, 2.8});
    Quote x2 = item("01-01 A v B", "1x2", "B", 1, {2.4, 3.1, 2.8});
    // The best prices are 2.5, 3.1 and 2.8. Bookmaker B reaches the last two, although its line is
    // 1 and the row's is 0.
    RowLine threeWay{0, {{"A", x1}, {"B", x2}}, {2.5, 3.1, 2.8}, true};
    MatchRow row{"01-01 A v B", "L", "A", "B", 0, false, {RowMarket{"ah", {ah}}, RowMarket{"1x2", {threeWay}}}};

    MarketStore s;
    openView(s, "ah+1x2");
    const qint64 t = nowMs();
    // Installed for the same time that refresh() is given, so that the build takes these rows.
    installRows(s, {row}, {"A", "B"}, t);
    MarketTableModel m(&s);
    m.refresh(t);
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), 2);

    GridCell a, b;
    QVERIFY(m.cellAt(0, 7, a));
    QVERIFY(m.cellAt(0, 8, b));
    QCOMPARE(a.best, (QList<bool>{false, true}));
    QCOMPARE(a.lineText, QString());
    // Both of its prices equal the best ones, yet neither is marked, because they are for another
    // line.
    QCOMPARE(b.best, (QList<bool>{false, false}));
    QCOMPARE(b.lineText, lineText(-0.75));

    QVERIFY(m.cellAt(1, 8, b));
    QCOMPARE(b.best, (QList<bool>{false, true, true}));
    QCOMPARE(b.lineText, QString());
}

void TestMarketTableModel::accessorsOutOfRange()
{
    MarketStore s;
    addQuote(s, "01-01 A v B", "ah", "皇冠", -0.5);
    openView(s, "ah");
    MarketTableModel m(&s);
    m.refresh(nowMs());
    QVERIFY(finish(m));
    QCOMPARE(m.rowCount(), 1);
    // A table has no children, so asking below a cell must give zero rows and columns.
    QCOMPARE(m.rowCount(m.index(0, 0)), 0);
    QCOMPARE(m.columnCount(m.index(0, 0)), 0);

    // With one row, these are the nearest invalid numbers on both sides. Accessors answer with
    // empty values, and the row height falls back to 40.
    for (int row : {-1, 1}) {
        QCOMPARE(m.matchAt(row), QString());
        QCOMPARE(m.leagueAt(row), QString());
        QCOMPARE(m.teamsAt(row), TeamsInfo{});
        QCOMPARE(m.spanAt(row), 0);
        QCOMPARE(m.rowHeightAt(row), 40);
        QVERIFY(!m.isLiveAt(row));
        GridCell cell;
        QVERIFY(!m.cellAt(row, 6, cell));
    }
    GridCell cell;
    // Column 5 holds the best prices and column 7 lies behind the one bookmaker, so neither has a
    // cell.
    QVERIFY(!m.cellAt(0, 5, cell));
    QVERIFY(!m.cellAt(0, 7, cell));
    QCOMPARE(m.bookAt(7), QString());
    QCOMPARE(m.bookAt(-1), QString());
}

QTEST_MAIN(TestMarketTableModel)
#include "tst_markettablemodel.moc"
