/*
 * Drives the research engine from command to saved rule list, with a fake host, a temporary folder
 * and a clock that the tests set. Planted samples go to the host, the engine takes them in while
 * it opens, a mining command starts a run in the background, and the tests then compare the rules
 * in memory, the run's summary in the status and the sealed files. Order matters: configuration,
 * samples and saved rules have to be in place before the engine opens, and a run has to finish and
 * settle before files are compared. The first tests need no engine; they feed samples and bets
 * straight to the goal filter and the bet conversion.
 */
#include "enginefixture.h"
#include "research/betsamples.h"
#include "research/researcher.h"
#include "support/researchsamples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

using namespace lumo::research;
using namespace lumo::test;

namespace {

// Start of the test clock. Consent, the planted match times and the sample ages in loadFilter()
// are all measured back from it.
const qint64 kT0 = localMs(2024, 3, 31, 12);

// An enabled, unlocked engine whose simulation hands it `sims` at preparation.
struct Run
{
    // Members are destroyed in reverse order, so the folder outlives the engine, the host it
    // points to and the time its clock reads.
    QTemporaryDir tmp;
    FakeHost host;
    qint64 t = kT0;
    std::unique_ptr<Researcher> r;

    explicit Run(const QList<Sample>& sims = {}, const QJsonObject& extra = {})
    {
        // Keys in extra replace the defaults, so a test can also switch off what is enabled here.
        QJsonObject config {{"consent", double(kT0)}, {"enabled", true}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            config.insert(it.key(), it.value());
        putBytes(dir() + "/config.json", QJsonDocument(config).toJson());
        host.sims = sims;
        open();
    }
    // The engine goes first, then the queue is drained; otherwise work still queued could touch
    // the folder while it is being removed.
    ~Run()
    {
        r.reset();
        StoreQueue::instance().waitIdle();
    }
    QString dir() const { return tmp.path(); }
    // Also serves as a restart over the same folder, which is how tests make the engine read files
    // they have just saved. The clock is set before unlocking, so preparation already runs on test
    // time.
    void open()
    {
        r = std::make_unique<Researcher>(&host, dir());
        r->clock = [this] { return t; };
        QCOMPARE(unlock(*r), QString());
    }
    // The reply is taken before the run ends, so it only tells whether the command was accepted.
    // The outcome has to be read from the status or the rule list afterwards.
    QString mine(const QJsonObject& cmd = {{"cmd", "mine"}})
    {
        const QString reply = r->command(cmd);
        finishRun(*r, t);
        settle();
        return reply;
    }
    QJsonObject meta() const { return r->status().value("meta").toObject(); }
    // Derives the keys from the folder and the test login on its own, so tests can write and read
    // sealed rule files without going through the engine.
    Vault vault() const
    {
        Vault v;
        v.deriveKeys(Vault::resolveDataKey(dir(), kServerKey, "tester", "secret").key);
        return v;
    }
};

// The first match starts one hour per match plus one day before kT0: 500 matches start 524 hours
// earlier. The cast matters, since 1500 matches make 5.4 billion milliseconds, more than an int
// holds. With one or two segments each match yields two samples, so 70 matches give 140.
QList<Sample> planted(int matches, QStringList segments = {"pre|ah|crown|strong"})
{
    PlantedOptions o;
    o.matches = matches;
    o.segments = std::move(segments);
    o.startMs = kT0 - qint64(matches) * 3'600'000 - 86'400'000;
    return plantedSamples(o);
}

// The id is given instead of derived from key(), so rules with equal segment and conditions stay
// separate entries through saving, loading and merging. An open rule has a lower bound of 1 and no
// upper one.
Rule rule(const QString& id, qint64 ts, bool open = false, bool pk = false)
{
    Rule r;
    r.seg = "pre|ou|crown|over";
    r.conds = {{"x1", true, !open, 1, open ? 0.0 : 2.0}};
    r.id = id;
    r.ts = ts;
    r.pk = pk;
    return r;
}

Sample liveSample(const QString& m, double minute, int goals)
{
    Sample s;
    s.m = m;
    s.mo = "live";
    s.mk = "ah";
    s.i = {{"minute", minute}, {"goalsTotal", goals}};
    return s;
}

// By default a settled bet on the strong home side that won 90 on a stake of 100, which must come
// out as 0.9 per unit. Bet time and kick-off differ, so swapping them in the conversion would
// show.
struct FakeBet
{
    QString m = "M";
    QString mk = "ah";
    QString book = "crown";
    QString sk = "home";
    QString status = "settled";
    double line = -0.5;
    double price = 1.9;
    double stake = 100;
    double profit = 90;
    qint64 ts = 5000;
    qint64 kick = 77;
    int minute = 0;
    int fh = 2;
    int fa = 1;
    // The text value must not reach the indicators; only numbers do, and the strong side is added
    // to them as _sh.
    QJsonObject snap {{"ind", QJsonObject {{"price", 1.9}, {"note", "x"}}}, {"strongHome", true}};
};

} // namespace

// Lets QtTest store the bet in a data column. It has to stand outside the namespace and after the
// full definition.
Q_DECLARE_METATYPE(FakeBet)

class TestMiningRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Keeps standard paths in Qt's test locations, away from the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void goalCount();
    void nearGoals_data();
    void nearGoals();
    void betSamples_data();
    void betSamples();
    void runFindsSavesAndReloadsRules();
    void tooFewMatches();
    void mergeKeepsPinsAndCapsTheList();
    void startWhileRunning();
    void pendingSamplesReachTheRun();
    void loadFilter_data();
    void loadFilter();
    void customRuns();
    void stopKeepsTheRuleList();
    void wipeDuringARunLeavesNothing();
    void engineGoneDuringARun();
    void automaticRun();
};

void TestMiningRun::goalCount()
{
    Sample s;
    QCOMPARE(sampleGoalCount(s), std::nullopt);
    // One side alone is no total. With both, the sum is rounded and not each part: 1.4 + 1.2 = 2.6
    // gives 3, while rounding first would give 2.
    s.i = {{"goalsStrong", 1.4}};
    QCOMPARE(sampleGoalCount(s), std::nullopt);
    s.i.insert("goalsWeak", 1.2);
    QCOMPARE(sampleGoalCount(s), 3);
    // A total that is present wins over the two sides: 1.5 rounds to 2, although the sides still
    // add up to 2.6.
    s.i.insert("goalsTotal", 1.5);
    QCOMPARE(sampleGoalCount(s), 2);
}

void TestMiningRun::nearGoals_data()
{
    QTest::addColumn<QList<Sample>>("samples");
    QTest::addColumn<QStringList>("kept"); // match ids, in order
    auto at = [](const QString& m, double minute, int goals) { return liveSample(m, minute, goals); };
    // Both sides of a goal go: the samples just before and just after it.
    QTest::newRow("goal follows within 2 minutes") << QList<Sample> {at("A", 50, 1), at("A", 51.5, 2), at("A", 60, 2)}
                                                   << QStringList {"A"};
    QTest::newRow("goal follows later") << QList<Sample> {at("A", 50, 1), at("A", 52.5, 2)}
                                        << QStringList {"A", "A"};
    // The limit is inclusive. From 28 to 30 is exactly 2 minutes, so both go and only minute 33
    // stays; the next row, with 2.1 minutes between, keeps both.
    QTest::newRow("goal came just before") << QList<Sample> {at("B", 28, 0), at("B", 30, 1), at("B", 33, 1)}
                                           << QStringList {"B"};
    QTest::newRow("goal came earlier") << QList<Sample> {at("B", 27.9, 0), at("B", 30, 1)}
                                       << QStringList {"B", "B"};
    // Samples that are pre-match or lack a minute are neither dropped nor used as evidence: the
    // live sample at 51 stays too, although the score differs from theirs.
    Sample pre = at("C", 50, 1);
    pre.mo = "pre";
    Sample noMinute = at("C", 50, 1);
    noMinute.i.remove("minute");
    QTest::newRow("pre-match and minute-less samples stay")
        << QList<Sample> {pre, noMinute, at("C", 51, 2)} << QStringList {"C", "C", "C"};
    QTest::newRow("other matches do not count") << QList<Sample> {at("D", 50, 1), at("E", 51, 2)}
                                                << QStringList {"D", "E"};
}

void TestMiningRun::nearGoals()
{
    QFETCH(QList<Sample>, samples);
    QStringList kept;
    for (const Sample& s : dropSamplesNearGoals(samples, 2))
        kept << s.m;
    QTEST(kept, "kept");
}

void TestMiningRun::betSamples_data()
{
    QTest::addColumn<FakeBet>("bet");
    QTest::addColumn<bool>("made");
    QTest::addColumn<QString>("segment");
    QTest::addColumn<Indicators>("ind");
    const Indicators strongHome {{"price", 1.9}, {"_sh", 1}};
    // The rows change one bet step by step, and each row stores a copy. A fresh FakeBet marks
    // where earlier changes no longer apply.
    FakeBet b;
    b.snap.insert("planCfg", QJsonObject {{"mode", "pre"}});
    QTest::newRow("home is strong") << b << true << "pre|ah|crown|strong" << strongHome;
    b.sk = "away";
    QTest::newRow("away is weak") << b << true << "pre|ah|crown|weak" << strongHome;
    b.snap.insert("strongHome", false);
    QTest::newRow("away strong") << b << true << "pre|ah|crown|strong"
                                 << Indicators {{"price", 1.9}, {"_sh", 0}};
    b = FakeBet();
    b.minute = 30;
    QTest::newRow("in play without a plan mode") << b << true << "live|ah|crown|strong" << strongHome;
    // A mode other than the known ones is ignored and the minute decides: 30 means in play, while
    // 0 without a plan counts as pre-match.
    b.snap.insert("planCfg", QJsonObject {{"mode", "odd"}});
    QTest::newRow("unknown plan mode") << b << true << "live|ah|crown|strong" << strongHome;
    b = FakeBet();
    b.mk = "ou";
    b.sk = "under";
    b.snap.remove("strongHome");
    QTest::newRow("totals need no strong side") << b << true << "pre|ou|crown|under"
                                                << Indicators {{"price", 1.9}};
    // Still the bet without a strong side. A handicap segment ends in strong or weak, so nothing
    // can be built from it, whereas the totals bet above just goes without _sh.
    b.mk = "ah";
    QTest::newRow("handicap without strong side") << b << false << "" << Indicators();
    b = FakeBet();
    // The result is profit per unit staked, which has no value for a stake of zero, so the bet is
    // skipped.
    b.stake = 0;
    QTest::newRow("no stake") << b << false << "" << Indicators();
    b = FakeBet();
    b.snap.insert("reverse", true);
    QTest::newRow("reversed") << b << false << "" << Indicators();
    b = FakeBet();
    b.snap.remove("ind");
    QTest::newRow("no indicators") << b << false << "" << Indicators();
    b = FakeBet();
    b.status = "pending";
    QTest::newRow("pending") << b << false << "" << Indicators();
}

void TestMiningRun::betSamples()
{
    QFETCH(FakeBet, bet);
    QFETCH(bool, made);
    const QList<Sample> samples = simBetSamples(QList<FakeBet> {bet});
    QCOMPARE(samples.size(), made ? 1 : 0);
    if (!made)
        return;
    const Sample& s = samples[0];
    QTEST(s.segmentKey(), "segment");
    QTEST(s.i, "ind");
    QCOMPARE(s.m, bet.m);
    QCOMPARE(s.ts, bet.ts);
    QCOMPARE(s.k, bet.kick);
    QCOMPARE(s.l, bet.line);
    QCOMPARE(s.p, bet.price);
    QVERIFY(s.settled);
    QCOMPARE(s.u, 0.9);
    // Bets carry only a full-time score, so the half-time goals stay at -1, meaning unknown.
    QVERIFY(s.fh == 2 && s.fa == 1 && s.hh == -1 && s.ha == -1);
}

void TestMiningRun::runFindsSavesAndReloadsRules()
{
    Run run(planted(500, {"pre|ah|crown|strong", "live|ou|crown|over"}));
    QCOMPARE(run.r->status().value("sum").toObject().value("settledMatches").toInt(), 500);
    int changes = 0;
    run.r->onChanged = [&] { ++changes; };
    QCOMPARE(run.r->command({{"cmd", "mine"}}), QString());
    QVERIFY(run.r->isMining());
    QCOMPARE(changes, 1);
    QVERIFY(finishRun(*run.r, run.t));
    settle();
    const QList<Rule> rules = run.r->rules();
    QVERIFY(!rules.isEmpty());
    QCOMPARE(progressOf(*run.r), QString("研究完成，新增/更新 %1 条").arg(rules.size()));
    for (const Rule& r : rules) {
        QCOMPARE(r.id, r.key());
        QVERIFY(r.ts > kT0);
        QVERIFY(!r.pk);
        // Each rule has to bound dashRate; one resting on other indicators alone would be a chance
        // find and fails here.
        QVERIFY(std::any_of(r.conds.cbegin(), r.conds.cend(), [](const RuleCondition& c) { return c.k == "dashRate"; }));
    }
    const QJsonObject meta = run.meta();
    // n counts the samples used and total those read; they are equal here as nothing is filtered.
    // A match counts once however many samples it has.
    QCOMPARE(meta.value("n").toInt(), 1000);
    QCOMPARE(meta.value("matches").toInt(), 500);
    QCOMPARE(meta.value("total").toInt(), 1000);
    QVERIFY(meta.value("ts").toDouble() >= double(kT0));
    QVERIFY(!meta.contains("why"));
    QCOMPARE(run.r->status().value("rulesTs"), meta.value("ts"));
    // Saved: a new engine over the folder reads the same list.
    run.open();
    QCOMPARE(run.r->rules(), rules);
}

void TestMiningRun::tooFewMatches()
{
    // One match short of the minimum of 60, so no search takes place. The command is still
    // accepted, and the reason arrives in the summary and the progress text.
    Run run(planted(59));
    QVERIFY(ResearchIO::saveRules(run.vault(), run.dir(),
                                  {rule("open", 5, true), rule("pinned", 4, true, true), rule("closed", 3)}, {}));
    run.open();
    QCOMPARE(run.mine(), QString());
    const QString why = "已结算的比赛只有 59 场，至少要 60 场才能研究（前 60% 找规律、后 40% 复核）";
    QCOMPARE(run.meta().value("why").toString(), why);
    QCOMPARE(run.meta().value("matches").toInt(), 59);
    QCOMPARE(progressOf(*run.r), "研究完成：" + why);
    QStringList ids;
    for (const Rule& r : ResearchIO::loadRules(run.vault(), run.dir()).rules)
        ids << r.id;
    QCOMPARE(ids, QStringList({"pinned", "closed"})); // the unpinned open-ended rule went
}

void TestMiningRun::mergeKeepsPinsAndCapsTheList()
{
    Run run(planted(500));
    run.mine();
    const QList<Rule> found = run.r->rules();
    QVERIFY(!found.isEmpty());

    QList<Rule> list;
    // A rule the next run will find again, made pinned and given the oldest time. The run must
    // renew its time yet keep the pin.
    Rule pinned = found[0];
    pinned.pk = true;
    pinned.ts = 1;
    list << pinned << rule("open", 2, true);
    // Makes 301 rules with the two above. Loading does not shorten the list; only the merge does.
    for (int i = 0; i < 299; ++i)
        list << rule(QString("f%1").arg(i), 1000 + i);
    QVERIFY(ResearchIO::saveRules(run.vault(), run.dir(), list, {}));
    run.open();
    QCOMPARE(run.r->rules().size(), 301);
    // A later clock gives the second run its own time stamp, so its rules can be told from those
    // of the first.
    run.t += 3'600'000;
    run.mine();
    const QList<Rule> merged = run.r->rules();
    QCOMPARE(merged.size(), 300);
    const qint64 runTs = merged[0].ts;
    QVERIFY(runTs > found[0].ts);
    for (qsizetype i = 0; i < found.size(); ++i) {
        QCOMPARE(merged[i].ts, runTs); // the run's rules first
        QCOMPARE(merged[i].pk, merged[i].id == pinned.id);
    }
    // Behind the run's rules the old ones follow, newest first, until 300 are reached. Had the run
    // found 3, then f298 down to f2 would stay and f1 and f0 would fall off.
    QCOMPARE(merged[found.size()].id, QString("f298"));
    for (qsizetype i = found.size() + 1; i < merged.size(); ++i)
        QVERIFY(merged[i - 1].ts > merged[i].ts);
    QVERIFY(std::none_of(merged.cbegin(), merged.cend(), [](const Rule& r) { return r.id == "open"; }));
    QCOMPARE(ResearchIO::loadRules(run.vault(), run.dir()).rules, merged);
}

void TestMiningRun::startWhileRunning()
{
    Run run(planted(300));
    QVERIFY(ResearchIO::saveRules(run.vault(), run.dir(), {rule("open", 5, true)}, {}));
    run.open();
    QCOMPARE(run.r->command({{"cmd", "mine"}}), QString());
    QCOMPARE(run.r->command({{"cmd", "mine"}}), QString("正在研究中"));
    // A custom run leaves open-ended rules alone, as customRuns() shows, so the rule list
    // afterwards tells which kind of run really took place.
    QCOMPARE(run.r->command({{"cmd", "mineCustom"}, {"goals", QJsonArray {"win"}}}), QString("正在研究中"));
    QVERIFY(finishRun(*run.r, run.t));
    // Still a standard run: it dropped the unpinned open-ended rule.
    QVERIFY(std::none_of(run.r->rules().cbegin(), run.r->rules().cend(), [](const Rule& r) { return r.id == "open"; }));
}

void TestMiningRun::pendingSamplesReachTheRun()
{
    Run run(planted(70));
    run.r->tick(run.t);
    settle();
    ResearchHit h;
    h.m = "NEW";
    // The hit's kick-off is in seconds, while the clock runs in milliseconds.
    h.kick = kT0 / 1000;
    run.host.hits["live|ah|crown|strong"] = {h};
    run.t += 20'000;
    run.r->tick(run.t);
    QCOMPARE(run.r->pendingCount(), 1);
    run.mine();
    // The 70 matches give 140 samples and the pending one makes 141.
    QCOMPARE(run.meta().value("total").toInt(), 141); // read by the run, though not settled
}

void TestMiningRun::loadFilter_data()
{
    QTest::addColumn<QStringList>("allBooks");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("extra"); // samples used beyond the base data
    // Of the seven added samples, L81 and H41 are always left out, being past minute 80 and, for
    // half-time markets, minute 40. Five remain; a book list then drops BOOK, and a range of 30
    // days drops OLD.
    QTest::newRow("any book, all history") << QStringList {} << 0 << 5;
    QTest::newRow("listed books only") << QStringList {"crown"} << 0 << 4;
    QTest::newRow("last 30 days") << QStringList {} << 30 << 4;
}

void TestMiningRun::loadFilter()
{
    QFETCH(QStringList, allBooks);
    QFETCH(int, range);
    QList<Sample> sims = planted(80);
    // A negative minute leaves the indicator out. The returned pointer holds only until the next
    // append may move the list, so it is used within the same statement.
    auto extra = [&](const QString& m, const QString& mode, const QString& mk, double minute) {
        Sample s = sims[0];
        s.m = m;
        s.mo = mode;
        s.mk = mk;
        s.i.remove("minute");
        if (minute >= 0)
            s.i.insert("minute", minute);
        sims << s;
        return &sims.last();
    };
    extra("L81", "live", "ah", 81);
    extra("L80", "live", "ah", 80);
    extra("H41", "live", "ah_ht", 41);
    extra("H40", "live", "ah_ht", 40);
    extra("NOMIN", "live", "ah", -1);
    extra("BOOK", "pre", "ah", -1)->b = "other";
    // The suffix keeps the product out of int, which 31 days in milliseconds would overflow.
    extra("OLD", "pre", "ah", -1)->ts = kT0 - 31 * 86'400'000LL;
    Run run(sims);
    run.host.books = allBooks;
    if (range > 0)
        run.r->command({{"cmd", "cfg"}, {"range", range}});
    run.mine();
    QCOMPARE(run.meta().value("total").toInt(), 167);
    // 80 matches give 160 base samples; the rest are the added ones that passed.
    QTEST(run.meta().value("n").toInt() - 160, "extra");
}

void TestMiningRun::customRuns()
{
    Run run(planted(500, {"pre|ah|crown|strong", "live|ah|crown|strong"}));
    QVERIFY(ResearchIO::saveRules(run.vault(), run.dir(), {rule("open", 5, true)}, {}));
    run.open();

    // The only rule left is the open-ended one saved above: a custom run does not clear it away,
    // even when it finds nothing.
    run.mine({{"cmd", "mineCustom"}, {"goals", QJsonArray {"win"}}, {"jcOnly", true}});
    QCOMPARE(run.r->rules().size(), 1); // an empty lottery list lets no sample through
    QVERIFY(run.meta().value("why").toString().startsWith("在 500 场已结算的比赛里"));

    run.mine({{"cmd", "mineCustom"}, {"goals", QJsonArray {"win"}}, {"modes", QJsonArray {"pre"}}});
    QVERIFY(run.r->rules().size() > 1);
    for (const Rule& r : run.r->rules())
        QVERIFY(r.id == "open" || r.seg.startsWith("pre|"));

    run.r->command({{"cmd", "clearRules"}});
    // Naming the indicators makes every rule use all of them and pins what is found. The doubled
    // x1 counts once, so each rule has two conditions, not three. The list is cleared before, so
    // only this run's rules are checked.
    run.mine({{"cmd", "mineCustom"},
              {"goals", QJsonArray {"win", "loss"}},
              {"only", QJsonArray {"dashRate", "x1", "x1"}},
              {"mks", QJsonArray {"ah"}}});
    const QList<Rule> picked = run.r->rules();
    QVERIFY(!picked.isEmpty());
    for (const Rule& r : picked) {
        QVERIFY(r.pk);
        QCOMPARE(r.conds.size(), 2);
        QSet<QString> keys {r.conds[0].k, r.conds[1].k};
        QCOMPARE(keys, QSet<QString>({"dashRate", "x1"}));
    }
}

void TestMiningRun::stopKeepsTheRuleList()
{
    Run run(planted(1500, {"pre|ah|crown|strong", "pre|ou|crown|over", "live|ah|crown|weak"}), {{"cpu", 5}});
    // A completed standard run would remove exactly this rule, so its survival shows that a
    // stopped run merges nothing, in memory or on disk.
    const QList<Rule> before {rule("open", 5, true)};
    QVERIFY(ResearchIO::saveRules(run.vault(), run.dir(), before, {{"ts", 5}}));
    run.open();
    // The stop has to meet a run still at work; a data set small enough to finish first would
    // change both the progress text and the list.
    QCOMPARE(run.r->command({{"cmd", "mine"}}), QString());
    QCOMPARE(run.r->command({{"cmd", "stop"}}), QString());
    QVERIFY(finishRun(*run.r, run.t, 30'000));
    settle();
    QCOMPARE(progressOf(*run.r), QString("已停止"));
    QCOMPARE(run.r->rules(), before);
    QCOMPARE(ResearchIO::loadRules(run.vault(), run.dir()).rules, before);
}

void TestMiningRun::wipeDuringARunLeavesNothing()
{
    Run run(planted(1500, {"pre|ah|crown|strong", "pre|ou|crown|over", "live|ah|crown|weak"}), {{"cpu", 5}});
    // Without files to begin with, finding none at the end would prove nothing.
    QVERIFY(!sealedFiles(run.dir()).isEmpty());
    QCOMPARE(run.r->command({{"cmd", "mine"}}), QString());
    QCOMPARE(run.r->command({{"cmd", "wipe"}}), QString());
    QVERIFY(run.r->status().value("loading").toBool()); // nothing is sampled until the files are gone
    QVERIFY(finishRun(*run.r, run.t, 30'000));
    settle();
    QCOMPARE(sealedFiles(run.dir()), QStringList());
    QVERIFY(!QFileInfo::exists(run.dir() + "/imported.idx"));
    QVERIFY(run.r->rules().isEmpty());
    QVERIFY(run.meta().isEmpty());
    QVERIFY(!run.r->status().value("loading").toBool());
}

void TestMiningRun::engineGoneDuringARun()
{
    Run run(planted(1500, {"pre|ah|crown|strong", "pre|ou|crown|over"}), {{"cpu", 5}});
    QCOMPARE(run.r->command({{"cmd", "mine"}}), QString());
    // Leaves the pointer empty, so the reset in the destructor of Run does nothing. A run cut off
    // this way must not write a rule file later.
    run.r.reset(); // the worker still runs: it holds nothing of the engine
    StoreQueue::instance().waitIdle(); // and is joined there
    QVERIFY(!QFileInfo::exists(run.dir() + "/rules.lmv"));
}

void TestMiningRun::automaticRun()
{
    Run run(planted(100));
    const qint64 ready = run.t; // preparation ended on the test clock
    // Sets the clock to an absolute time, so the limits below do not depend on where finishRun()
    // left it.
    auto tickAt = [](Run& on, qint64 at) {
        on.t = at;
        on.r->tick(at);
    };
    // Ten minutes after preparation is still too early; the limit has to be exceeded, so one
    // millisecond more starts the run. The six hours count from that start and are exceeded in the
    // same way.
    tickAt(run, ready + 600'000);
    QVERIFY(!run.r->isMining());
    tickAt(run, ready + 600'001);
    QVERIFY(run.r->isMining());
    QVERIFY(finishRun(*run.r, run.t));
    // Not again for six hours.
    tickAt(run, ready + 600'001 + 21'600'000);
    QVERIFY(!run.r->isMining());
    tickAt(run, ready + 600'002 + 21'600'000);
    QVERIFY(run.r->isMining());
    QVERIFY(finishRun(*run.r, run.t));

    // Well past the ten minutes, so only the match count holds the run back. Automatic runs need
    // 100 matches, more than the 60 that suffice on command.
    Run few(planted(99));
    tickAt(few, few.t + 700'000);
    QVERIFY(!few.r->isMining());
    Run manual(planted(100), {{"auto", false}});
    tickAt(manual, manual.t + 700'000);
    QVERIFY(!manual.r->isMining());
}

QTEST_GUILESS_MAIN(TestMiningRun)
#include "tst_miningrun.moc"
