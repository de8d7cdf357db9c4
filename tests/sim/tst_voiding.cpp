/*
 * Checks the passes that void, revive, reopen or re-settle simulated bets, and the files that
 * record what has been done. Most tests put a few bets straight into SimEngine::bets, call one
 * pass with a fixed time and compare the returned count and the changed fields; bets outside the
 * rule must stay as they were. These passes need no market store, so the engine gets a null one.
 * The last two tests work in a temporary folder, where the order of writing matters: data must be
 * on disk before the marker or date that declares it done.
 */
#include "sim/simengine.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace lumo;
using namespace lumo::sim;

namespace {

constexpr qint64 kNow = 1714600000000; // 2024-05-01 21:46:40 UTC
constexpr qint64 kDay = 86400000;
constexpr qint64 kThreeDays = 3 * kDay;
const QString kMatch = QStringLiteral("05-01 Alder v Rovers");

// The passes tell pre-match from live bets by planCfg.mode inside the bet's snapshot, so this is
// the smallest snapshot they can read.
QJsonObject modeSnap(const QString& mode)
{
    return QJsonObject{{QStringLiteral("planCfg"), QJsonObject{{QStringLiteral("mode"), mode}}}};
}

// A pending pre-match bet on home -0.5. With stake 100 and price 1.9 a win brings 90 and a loss
// -100, the profits used throughout. ts is in milliseconds, whereas the kick field some tests set
// is in seconds.
BetRecord bet(qint64 ts, const QString& status = QStringLiteral("pending"), const QString& match = kMatch)
{
    BetRecord b;
    b.id = ts * 1000;
    b.m = match;
    b.mk = QStringLiteral("ah");
    b.sk = QStringLiteral("home");
    b.line = -0.5;
    b.price = 1.9;
    b.stake = 100;
    b.ts = ts;
    b.status = status;
    b.snap = modeSnap(QStringLiteral("pre"));
    return b;
}

// A file that cannot be opened gives a text of its own, so a failed comparison tells a missing
// file from an empty one.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestVoiding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void goalWindow_data();
    void goalWindow();
    void goalWindowLeavesOthers();
    void noScoreInThreeDays_data();
    void noScoreInThreeDays();
    void offlineForThreeDays_data();
    void offlineForThreeDays();
    void legacyVoidsRevive_data();
    void legacyVoidsRevive();
    void latePreMatchBets();
    void reopenedHalfTimeBetsKeepTheirResult();
    void liveHandicapResettled();
    void repairsRunOncePerFolder();
    void marksStoredBeforeTheirDate();
};

// The window is closed at both ends: a bet placed exactly 60 000 ms before the pass, or at the
// very moment of it, is voided. A negative age is a bet placed after the pass.
void TestVoiding::goalWindow_data()
{
    QTest::addColumn<qint64>("age"); // ms before the pass that saw the goal
    QTest::addColumn<bool>("voided");
    QTest::newRow("60 000 ms before") << qint64(60000) << true;
    QTest::newRow("at the pass") << qint64(0) << true;
    QTest::newRow("60 001 ms before") << qint64(60001) << false;
    QTest::newRow("after the pass") << qint64(-1) << false;
}

void TestVoiding::goalWindow()
{
    QFETCH(qint64, age);
    QFETCH(bool, voided);
    SimEngine e(nullptr, QString());
    e.bets = {bet(kNow - age)};
    e.bets[0].mk = QStringLiteral("ou_ht"); // first-half markets count too
    QCOMPARE(e.voidBeforeGoal(kMatch, kNow), voided ? 1 : 0);
    QCOMPARE(e.bets.at(0).status, voided ? QStringLiteral("void") : QStringLiteral("pending"));
    QCOMPARE(e.bets.at(0).result, voided ? QStringLiteral("作废(进球前1分钟内出单，已进球)") : QString());
    // The notice shortens the match name to its first team, dropping the date and the opponent.
    // With nothing voided it stays empty.
    QCOMPARE(e.lastNotice, voided ? QStringLiteral("Alder 进球：1 张进球前 1 分钟内出的单已作废") : QString());
}

void TestVoiding::goalWindowLeavesOthers()
{
    SimEngine e(nullptr, QString());
    e.bets = {bet(kNow - 1000, QStringLiteral("settled")), bet(kNow - 1000, QStringLiteral("pending"), QStringLiteral("other")),
              bet(kNow - 2000), bet(kNow - 3000)};
    // A full copy, so the settled bet and the one on another match are compared field by field and
    // not just by status.
    const QList<BetRecord> before = e.bets;
    QCOMPARE(e.voidBeforeGoal(kMatch, kNow), 2);
    QVERIFY(e.bets.at(0) == before.at(0));
    QVERIFY(e.bets.at(1) == before.at(1));

    // Bets appended after the first lookup are found by the next goal.
    e.bets.append(bet(kNow + 500));
    // The count is 1 although two earlier bets of this match also lie within the minute: they are
    // void already and are not counted again.
    QCOMPARE(e.voidBeforeGoal(kMatch, kNow + 1000), 1);
    QCOMPARE(e.bets.constLast().status, QStringLiteral("void"));
    // The list replaced as a whole (a load) is indexed afresh.
    e.bets = {bet(kNow + 5000, QStringLiteral("pending"), QStringLiteral("other"))};
    // The new list has one entry where the old one had five. Positions remembered from the old
    // list would point to the wrong bet or past the end.
    QCOMPARE(e.voidBeforeGoal(kMatch, kNow + 6000), 0);
    QCOMPARE(e.voidBeforeGoal(QStringLiteral("other"), kNow + 6000), 1);
    QCOMPARE(e.lastNotice, QStringLiteral("other 进球：1 张进球前 1 分钟内出的单已作废"));
}

// The three days run from kick-off when it is known and from placement otherwise, and reaching
// exactly three days is enough. The last row was placed nine days ago but kicked off two days ago,
// so it is kept.
void TestVoiding::noScoreInThreeDays_data()
{
    QTest::addColumn<qint64>("kick"); // epoch s
    QTest::addColumn<qint64>("ts");
    QTest::addColumn<bool>("voided");
    QTest::newRow("no kick-off, placed 3 days ago") << qint64(0) << kNow - kThreeDays << true;
    QTest::newRow("no kick-off, 1 ms short") << qint64(0) << kNow - kThreeDays + 1 << false;
    QTest::newRow("kick-off 3 days ago, placed later") << (kNow - kThreeDays) / 1000 << kNow - kDay << true;
    QTest::newRow("kick-off 2 days ago, placed long before") << (kNow - 2 * kDay) / 1000 << kNow - 9 * kDay << false;
}

void TestVoiding::noScoreInThreeDays()
{
    QFETCH(qint64, kick);
    QFETCH(qint64, ts);
    QFETCH(bool, voided);
    SimEngine e(nullptr, QString());
    e.bets = {bet(ts), bet(kNow - 9 * kDay, QStringLiteral("settled"))};
    e.bets[0].kick = kick;
    QCOMPARE(e.voidNoScore3d(kNow), voided ? 1 : 0);
    QCOMPARE(e.bets.at(0).result, voided ? QStringLiteral("作废(3天内没有完场比分)") : QString());
    QCOMPARE(e.bets.at(1).status, QStringLiteral("settled"));
}

// Unlike the no-score rule, exactly three days offline is not enough; it takes one millisecond
// more. A last-online time of 0 means unknown and voids nothing.
void TestVoiding::offlineForThreeDays_data()
{
    QTest::addColumn<qint64>("lastOnline");
    QTest::addColumn<int>("voided");
    QTest::newRow("exactly 3 days") << kNow - kThreeDays << 0;
    QTest::newRow("3 days and 1 ms") << kNow - kThreeDays - 1 << 1;
    QTest::newRow("never online") << qint64(0) << 0;
}

void TestVoiding::offlineForThreeDays()
{
    QFETCH(qint64, lastOnline);
    QFETCH(int, voided);
    SimEngine e(nullptr, QString());
    // The placement time counts here, not the kick-off.
    e.bets = {bet(kNow - kThreeDays), bet(kNow - kThreeDays + 1)};
    // A kick-off at the present moment would protect the bet if the rule looked at it.
    e.bets[0].kick = kNow / 1000;
    QCOMPARE(e.voidOffline3d(lastOnline, kNow), voided);
    QCOMPARE(e.bets.at(0).result, voided ? QStringLiteral("作废(超过3天未登录)") : QString());
    QCOMPARE(e.bets.at(1).status, QStringLiteral("pending"));
}

// Two conditions must hold: the reason is one of the older texts, and the bet is no more than
// three days old. Voids with the current text or for a postponed match stay void however recent
// they are.
void TestVoiding::legacyVoidsRevive_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("kickAgo");
    QTest::addColumn<bool>("revived");
    QTest::newRow("older offline text, 2 days") << "作废(超过2天未登录)" << 2 * kDay << true;
    QTest::newRow("older no-score text, 3 days") << "作废(无完场比分)" << kThreeDays << true;
    QTest::newRow("older text, 3 days and 1 ms") << "作废(无完场比分)" << kThreeDays + 1 << false;
    QTest::newRow("current no-score text") << "作废(3天内没有完场比分)" << kDay << false;
    QTest::newRow("postponed") << "作废(赛事延期或取消)" << kDay << false;
}

void TestVoiding::legacyVoidsRevive()
{
    QFETCH(QString, reason);
    QFETCH(qint64, kickAgo);
    QFETCH(bool, revived);
    SimEngine e(nullptr, QString());
    BetRecord b = bet(kNow - 10 * kDay, QStringLiteral("void"));
    b.result = reason;
    // With no kick-off the age is taken from the placement time, which the next line sets from the
    // row.
    b.kick = 0;
    b.ts = kNow - kickAgo;
    e.bets = {b};
    QCOMPARE(e.reviveLegacyVoids(kNow), revived ? 1 : 0);
    QCOMPARE(e.bets.at(0).status, revived ? QStringLiteral("pending") : QStringLiteral("void"));
    QCOMPARE(e.bets.at(0).result, revived ? QString() : reason);
}

// A pre-match bet is voided when it was placed after kick-off. One field is varied per copy:
// placed exactly at kick-off, a live plan, no plan, and an unknown kick-off are each left alone.
void TestVoiding::latePreMatchBets()
{
    SimEngine e(nullptr, QString());
    const qint64 kick = kNow / 1000;
    BetRecord late = bet(kNow + 1000, QStringLiteral("settled"));
    late.kick = kick;
    late.profit = 90;
    late.fh = 1;
    late.fa = 0;
    BetRecord onTime = late;
    onTime.ts = kNow;
    BetRecord live = late;
    live.snap = modeSnap(QStringLiteral("live"));
    BetRecord noPlan = late;
    noPlan.snap = QJsonObject{};
    BetRecord unknownKick = late;
    unknownKick.kick = 0;
    e.bets = {late, onTime, live, noPlan, unknownKick};
    QCOMPARE(e.voidLatePreMatch(), 1);
    const BetRecord& v = e.bets.at(0);
    QCOMPARE(v.status, QStringLiteral("void"));
    QCOMPARE(v.result, QStringLiteral("作废(开赛后才出的赛前单)"));
    QCOMPARE(v.profit, 0.0);
    // Voiding clears the profit but keeps the final score on the bet.
    QCOMPARE(v.fh, 1);
    for (int i = 1; i < e.bets.size(); ++i)
        QCOMPARE(e.bets.at(i).status, QStringLiteral("settled"));
    QCOMPARE(e.voidLatePreMatch(), 0);
}

void TestVoiding::reopenedHalfTimeBetsKeepTheirResult()
{
    SimEngine e(nullptr, QString());
    BetRecord ht = bet(kNow - 10 * kDay, QStringLiteral("settled"));
    ht.mk = QStringLiteral("ah_ht");
    ht.result = QStringLiteral("输");
    ht.profit = -100;
    ht.fh = 2;
    ht.fa = 0;
    BetRecord full = ht;
    full.mk = QStringLiteral("ah");
    e.bets = {ht, full};
    // Only the first-half market is reopened; the full-time bet with the same result must come out
    // unchanged.
    QCOMPARE(e.reopenHalfTimeBets(), 1);
    QCOMPARE(e.bets.at(0).status, QStringLiteral("pending"));
    QCOMPARE(e.bets.at(0).result, QString());
    QCOMPARE(e.bets.at(0).profit, 0.0);
    QVERIFY(e.bets.at(1) == full);

    // Its result was known: with no half-time score in three days it is
    // settled from the score it carries, not voided.
    QCOMPARE(e.voidNoScore3d(kNow), 0);
    // The bet is ten days old and would normally be voided here. The 2-0 it kept through reopening
    // wins home -0.5, so it is settled at 100 * 0.9 = 90 and not counted as voided.
    QCOMPARE(e.bets.at(0).status, QStringLiteral("settled"));
    QCOMPARE(e.bets.at(0).result, QStringLiteral("赢"));
    QCOMPARE(e.bets.at(0).profit, 90.0);
}

// Live handicap bets count just the goals scored after placement. The first was placed with home
// on 1 and ended 2-1, so 1-1 counts and home -0.5 loses. The copies are the cases that must not
// change: no goals before placement, a totals bet, a final score below the score at placement, and
// 3-1, which still wins as 2-1.
void TestVoiding::liveHandicapResettled()
{
    SimEngine e(nullptr, QString());
    BetRecord wrong = bet(kNow, QStringLiteral("settled"));
    wrong.snap = modeSnap(QStringLiteral("live"));
    wrong.h = 1;
    wrong.fh = 2;
    wrong.fa = 1;
    wrong.result = QStringLiteral("赢"); // settled on all goals
    wrong.profit = 90;
    BetRecord fromLevel = wrong;
    fromLevel.h = 0;
    BetRecord totals = wrong;
    totals.mk = QStringLiteral("ou");
    totals.sk = QStringLiteral("over");
    totals.line = 2.5;
    BetRecord refused = wrong;
    refused.fh = 0; // fewer goals than at placement
    BetRecord right = wrong;
    right.fh = 3;
    e.bets = {wrong, fromLevel, totals, refused, right};

    QCOMPARE(e.resettleLiveHandicap(), 1);
    QCOMPARE(e.bets.at(0).result, QStringLiteral("输"));
    QCOMPARE(e.bets.at(0).profit, -100.0);
    QVERIFY(e.bets.at(1) == fromLevel);
    QVERIFY(e.bets.at(2) == totals);
    QVERIFY(e.bets.at(3) == refused);
    QCOMPARE(e.bets.at(4).profit, 90.0);
}

void TestVoiding::repairsRunOncePerFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    {
        SimEngine e(nullptr, folder);
        // Running on an empty list must not write markers, or bets loaded later would never be
        // repaired.
        e.runMigrations(); // no bets: nothing, no markers
        QVERIFY(!QFile::exists(folder + "/resettle-3.txt"));

        BetRecord late = bet(kNow + 1000, QStringLiteral("settled"));
        late.kick = kNow / 1000;
        BetRecord ht = bet(kNow, QStringLiteral("settled"));
        ht.mk = QStringLiteral("ou_ht");
        ht.fh = 0;
        ht.fa = 0;
        e.bets = {late, ht};
        e.runMigrations();
        // The files are written in the background, so the test has to wait. It waits for
        // resettle-1 alone, which means the checks below rely on markers 3 and 2 being written no
        // later.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(folder + "/resettle-1.txt"); }, 10000));
        // A marker holds the number of bets its repair changed: one late pre-match bet voided, one
        // first-half bet reopened, and no live handicap bet to re-settle.
        QCOMPARE(fileBytes(folder + "/resettle-3.txt"), QByteArray("1"));
        QCOMPARE(fileBytes(folder + "/resettle-2.txt"), QByteArray("1"));
        QCOMPARE(fileBytes(folder + "/resettle-1.txt"), QByteArray("0"));
    }
    // The repaired bets were saved before the markers went down.
    SimEngine again(nullptr, folder);
    QVERIFY(again.load());
    QCOMPARE(again.bets.size(), 2);
    QCOMPARE(again.bets.at(0).status, QStringLiteral("void"));
    QCOMPARE(again.bets.at(1).status, QStringLiteral("pending"));

    // A second start finds the markers and leaves the bets alone.
    again.bets[1].status = QStringLiteral("settled");
    again.bets[0].status = QStringLiteral("settled");
    again.runMigrations();
    QCOMPARE(again.bets.at(0).status, QStringLiteral("settled"));
    QCOMPARE(again.bets.at(1).status, QStringLiteral("settled"));

    // A repair whose bets could not be saved leaves no marker: it runs
    // again at the next start.
    QVERIFY(QFile::remove(folder + "/resettle-2.txt"));
    QVERIFY(QFile::remove(folder + "/bets.json"));
    // A folder with the name of the bets file makes saving fail, while the repair in memory still
    // goes through.
    QVERIFY(QDir(folder).mkdir("bets.json"));
    again.runMigrations();
    QCOMPARE(again.bets.at(1).status, QStringLiteral("pending"));
    // Starts as true, so the check below passes only if the callback has really reported a
    // failure.
    bool saved = true;
    bool finished = false;
    again.saveInBackground([&](bool ok, const QString&) {
        saved = ok;
        finished = true;
    });
    // Keeps the event loop running until the callback arrives. The callback writes to local
    // variables by reference, so the test must not go on without it.
    QVERIFY(QTest::qWaitFor([&] { return finished; }, 10000));
    QVERIFY(!saved);
    QVERIFY(!QFile::exists(folder + "/resettle-2.txt"));
}

void TestVoiding::marksStoredBeforeTheirDate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    SimEngine e(nullptr, folder);
    // The marks carry month and day but no year. The fixed clock supplies 2024, which the date
    // expected at the end depends on.
    e.wallClock = [] { return kNow; };
    const QJsonObject reply{{"marks", QJsonObject{{"04-28 Alder v Rovers", "周日001"}}}};

    // The marks file cannot be written: the date must not move past them.
    QVERIFY(QDir(folder).mkdir("jc_marks.json"));
    // The mark is merged in memory and counted even though writing fails; jcDirty then keeps the
    // unsaved state for a later attempt.
    QCOMPARE(e.mergeJcMarks(reply), 1);
    QVERIFY(!QFile::exists(folder + "/jc_upto.txt"));
    QVERIFY(e.jcDirty);

    // Once the marks are on disk the date follows them; no grid tab needed.
    QVERIFY(QDir(folder).rmdir("jc_marks.json"));
    e.syncJcMarks();
    QVERIFY(!e.jcDirty);
    QCOMPARE(QJsonDocument::fromJson(fileBytes(folder + "/jc_marks.json")).object(),
             QJsonObject({{"04-28 Alder v Rovers", "周日001"}}));
    // The same reply brings nothing new the second time, and the stored date is that of the mark,
    // 04-28, not of the clock.
    QCOMPARE(e.mergeJcMarks(reply), 0);
    QCOMPARE(fileBytes(folder + "/jc_upto.txt"), QByteArray("2024-04-28"));
}

QTEST_GUILESS_MAIN(TestVoiding)
#include "tst_voiding.moc"
