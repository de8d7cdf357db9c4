/*
 * Checks how sealed sample files are found, read, filtered and summarised, and how results and
 * rules are kept beside them. Each test works in a temporary folder of its own, mostly by writing
 * shards with the fixture's vault and then calling ResearchIO on the folder. Shard names decide
 * which files are read and in what order, and that order settles which copy of a repeated sample
 * survives. Sample times are mostly offsets from one fixed noon, so age limits give the same
 * answer whenever the tests run.
 */
#include "research/researchio.h"
#include "researchfixture.h"

#include <QJsonObject>
#include <QTemporaryDir>

using namespace lumo::research;
using namespace lumo::test;

namespace {

// Passed as the present time to the calls that apply an age limit, so "five days old" stays five
// days old on any run date.
const qint64 kNow = localMs(2024, 3, 31, 12);
constexpr qint64 kDay = 86'400'000;

// Collects copies in visiting order, because the callback only gets a reference to each sample.
// The default since of -1 lies below the sample times used here and so filters nothing out.
QList<Sample> everySample(const Vault& v, const QString& dir, const ResultMap& results = {}, qint64 since = -1)
{
    QList<Sample> out;
    ResearchIO::forEachSample(v, dir, results, since, [&](Sample& s) { out << s; });
    return out;
}

// Keeps order and repeats, so comparing the list checks sorting, filtering and duplicate handling
// at once.
QStringList matchesOf(const QList<Sample>& samples)
{
    QStringList out;
    for (const Sample& s : samples)
        out << s.m;
    return out;
}

} // namespace

class TestSampleStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listing();
    void readingShards();
    void firstCopyOfAKeyWins();
    void summaryCounts();
    void summaryOfAnEmptyStore();
    void loadAllKeepsTheNewest();
    void resultsAndRules();
    void namesAndHashes();
};

// Nine files go in and three come out: the prefix must be a lower-case "s-" or "d-" and the ending
// exactly ".lmv".
void TestSampleStore::listing()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    for (const char* name : {"s-9-1.lmv", "d-20240301-10.lmv", "s-1-2.lmv", "S-1-3.lmv", "s-1-4.LMV", "x-1.lmv",
                             "s-1-5.lmv.tmp", "res.lmv", "keyring.json"})
        putBytes(dir + "/" + name, "x");
    // A folder with a matching name must not be listed as a shard, and shards inside subfolders
    // are not picked up.
    QVERIFY(QDir().mkpath(dir + "/s-dir.lmv"));
    QVERIFY(QDir().mkpath(dir + "/backup"));
    putBytes(dir + "/backup/1-s-1-1.lmv", "x");
    // The paths come back sorted by name although the files were created in another order. This
    // puts day shards before "s-" shards, which the reading order relies on.
    QCOMPARE(ResearchIO::listShards(dir),
             QStringList({dir + "/d-20240301-10.lmv", dir + "/s-1-2.lmv", dir + "/s-9-1.lmv"}));
    // A folder that does not exist gives an empty list, the same as a folder without shards.
    QCOMPARE(ResearchIO::listShards(dir + "/missing"), QStringList());
}

void TestSampleStore::readingShards()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Vault v = storeVault();
    const QString path = tmp.path() + "/s-1-1.lmv";
    // Array entries that are not objects are skipped one by one, so the number, string and null
    // here do not cost the two real samples.
    QVERIFY(v.writeFile(path, R"([1,{"m":"a","ts":5},"x",null,{"m":"b"}])"));
    QCOMPARE(matchesOf(ResearchIO::readShard(v, path)), QStringList({"a", "b"}));
    // The top level must be an array. A lone object yields no samples, even though it would be a
    // valid entry inside one.
    QVERIFY(v.writeFile(path, R"({"m":"a"})"));
    QCOMPARE(ResearchIO::readShard(v, path).size(), 0);
    QVERIFY(writeShard(v, path, {sample("a", 1)}));
    Vault other;
    QVERIFY(other.deriveKeys(QString(64, 'b')));
    QCOMPARE(ResearchIO::readShard(other, path).size(), 0);
}

// Gives each copy of a sample a different price, so the price that comes back tells which shard it
// was taken from. "a" is in all three files with 1.5, 2.0 and 4.0.
void TestSampleStore::firstCopyOfAKeyWins()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    const Vault v = storeVault();
    QVERIFY(writeShard(v, dir + "/d-20240330-10.lmv", {sample("a", kNow - kDay, 1.5)}));
    QVERIFY(writeShard(v, dir + "/s-1-1.lmv", {sample("a", kNow - kDay, 2.0), sample("b", kNow - 2 * kDay)}));
    QVERIFY(writeShard(v, dir + "/s-2-1.lmv", {sample("b", kNow - 2 * kDay, 3.0), sample("a", kNow - kDay, 4.0)}));

    // The results map has an entry for "a" alone, so "b" must come back unsettled.
    const QList<Sample> all = everySample(v, dir, {{"a", {3, 0, 1, 0}}});
    QCOMPARE(matchesOf(all), QStringList({"a", "b"}));
    QCOMPARE(all[0].p, 1.5); // as read from the day shard
    QVERIFY(all[0].settled); // results applied
    QCOMPARE(all[0].u, 0.5);
    // 1.9 is the price sample() fills in when none is given, so this copy came from s-1-1 and not
    // from s-2-1, which has 3.0.
    QCOMPARE(all[1].p, 1.9);
    QVERIFY(!all[1].settled);

    // Since is in epoch seconds and leaves the older sample out.
    QCOMPARE(matchesOf(everySample(v, dir, {}, (kNow - kDay) / 1000)), QStringList({"a"}));
}

// Builds seven distinct samples and one repeat across two readable shards, plus one shard sealed
// with another key. Six fall inside the 30 days: two "won", two "waiting", "stale" and "void".
void TestSampleStore::summaryCounts()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    const Vault v = storeVault();
    QVERIFY(ResearchIO::saveResults(v, dir, {{"won", {2, 1, 1, 0}}, {"void", {}}}));

    Sample waiting = sample("waiting", kNow - kDay);
    waiting.k = (kNow - kDay) / 1000;
    // Copied after k is set, so both the sample time and the kick-off move on by one minute.
    Sample waitingLater = waiting;
    waitingLater.ts += 60'000;
    waitingLater.k += 60;
    Sample stale = sample("stale", kNow - 5 * kDay); // no kick-off: its own time counts
    QVERIFY(writeShard(v, dir + "/d-20240330-10.lmv",
                       {sample("won", kNow - 2 * kDay), sample("won", kNow - 2 * kDay + 1), waiting}));
    QVERIFY(writeShard(v, dir + "/s-1-1.lmv",
                       {sample("won", kNow - 2 * kDay), waitingLater, stale, sample("void", kNow - 3 * kDay),
                        sample("old", kNow - 40 * kDay)}));
    Vault other;
    QVERIFY(other.deriveKeys(QString(64, 'b')));
    // This sample is the most recent of all, yet it must not show up in n or last, because its
    // shard cannot be opened with v.
    QVERIFY(writeShard(other, dir + "/s-2-1.lmv", {sample("foreign", kNow)}));

    const QJsonObject s = ResearchIO::summary(v, dir, 30, kNow);
    QCOMPARE(s["files"].toInt(), 3);
    QCOMPARE(s["readable"].toInt(), 2);
    QCOMPARE(s["unreadable"].toInt(), 1);
    QCOMPARE(s["n"].toInt(), 6); // the repeat and the sample outside 30 days are not counted
    QCOMPARE(s["first"].toInteger(), kNow - 5 * kDay);
    QCOMPARE(s["last"].toInteger(), kNow - kDay + 60'000);
    QCOMPARE(s["settled"].toInt(), 2);
    QCOMPARE(s["matches"].toInt(), 4);
    QCOMPARE(s["settledMatches"].toInt(), 1);
    // "void" has a result entry that cannot settle it; "stale" waited more than four days.
    QCOMPARE(s["junk"].toInt(), 2);
    QCOMPARE(s["junkMatches"].toInt(), 2);
    // "void" is absent because it has a result entry, even an empty one. "waiting" reports the
    // kick-off of its later sample, and a match without a kick-off reports 0.
    QCOMPARE(s["unresolved"].toObject(),
             QJsonObject({{"waiting", waitingLater.k}, {"stale", 0}}));
    // The size takes in the results file and the unreadable shard too, not just the shards that
    // were counted as readable.
    QCOMPARE(s["bytes"].toInteger(), ResearchIO::folderSize(dir));
    QVERIFY(s["bytes"].toInteger() > 0);

    // Zero days switches the age limit off, so the 40-day-old sample joins the other six.
    QCOMPARE(ResearchIO::summary(v, dir, 0, kNow)["n"].toInt(), 7);
}

void TestSampleStore::summaryOfAnEmptyStore()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Vault v = storeVault();
    QVERIFY(ResearchIO::saveResults(v, tmp.path(), {}));
    QVERIFY(ResearchIO::saveRules(v, tmp.path(), {}, {}));
    QVERIFY(QDir().mkpath(tmp.path() + "/backup"));
    // Large enough to be noticed in the byte total if the backup folder were counted by mistake.
    putBytes(tmp.path() + "/backup/1-s-1-1.lmv", QByteArray(5000, 'x'));
    const QJsonObject s = ResearchIO::summary(v, tmp.path(), 0);
    QCOMPARE(s["files"].toInt(), 0);
    QCOMPARE(s["first"].toInteger(), 0);
    QCOMPARE(s["last"].toInteger(), 0);
    QCOMPARE(s["n"].toInt(), 0);
    // Only the files directly in the folder count.
    QCOMPARE(s["bytes"].toInteger(), QFileInfo(tmp.path() + "/res.lmv").size()
                                         + QFileInfo(tmp.path() + "/rules.lmv").size());
}

// The offsets 5, 3, 1 and 3, 4 are written out of order, so the ascending output proves a sort
// across shards. The limit drops samples from the old end.
void TestSampleStore::loadAllKeepsTheNewest()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    const Vault v = storeVault();
    const qint64 t = kNow - kDay;
    QVERIFY(writeShard(v, dir + "/s-1-1.lmv", {sample("t5", t + 5), sample("t3a", t + 3), sample("t1", t + 1)}));
    QVERIFY(writeShard(v, dir + "/s-2-1.lmv", {sample("t3b", t + 3), sample("t4", t + 4), sample("old", kNow - 8 * kDay)}));

    QCOMPARE(matchesOf(ResearchIO::loadAll(v, dir, 0, 100, kNow, {})),
             QStringList({"old", "t1", "t3a", "t3b", "t4", "t5"}));
    // Of two equal times the one read later is the newer.
    QCOMPARE(matchesOf(ResearchIO::loadAll(v, dir, 0, 3, kNow, {})), QStringList({"t3b", "t4", "t5"}));
    QCOMPARE(matchesOf(ResearchIO::loadAll(v, dir, 7, 100, kNow, {})), QStringList({"t1", "t3a", "t3b", "t4", "t5"}));
    // The filter runs before the limit. It passes t1, t3a, t3b and t5, whose newest two are t3b
    // and t5; limiting first would have left t4 and t5, and then t5 alone.
    auto odd = [](const Sample& s) { return (s.ts - (kNow - kDay)) % 2 == 1; };
    QCOMPARE(matchesOf(ResearchIO::loadAll(v, dir, 0, 2, kNow, odd)), QStringList({"t3b", "t5"}));
    // A limit of 0 means no samples, unlike 0 days, which means no age limit.
    QCOMPARE(ResearchIO::loadAll(v, dir, 0, 0, kNow, {}).size(), 0);
}

void TestSampleStore::resultsAndRules()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    const Vault v = storeVault();
    // Bad elements are replaced one by one: 1.9 is cut to 1, while the string and the boolean
    // become 0. An entry that is no array stays in the map with a default result.
    QVERIFY(v.writeFile(dir + "/res.lmv", R"({"a":[2,1.9,"x",true],"b":"none","c":[-1,-1,0,0]})"));
    const ResultMap results = ResearchIO::loadResults(v, dir);
    QCOMPARE(results, ResultMap({{"a", {2, 1, 0, 0}}, {"b", {}}, {"c", {-1, -1, 0, 0}}}));
    QVERIFY(ResearchIO::saveResults(v, dir, results));
    QCOMPARE(ResearchIO::loadResults(v, dir), results);
    QVERIFY(v.writeFile(dir + "/res.lmv", "[1,2]"));
    QCOMPARE(ResearchIO::loadResults(v, dir), ResultMap());

    Rule r;
    r.seg = "live|ah|crown|strong";
    r.conds = {{"minute", true, true, 10, 30}};
    r.id = r.key();
    const QJsonObject meta {{"ts", 1234}, {"why", "原因"}};
    // The same rule is stored twice to show that saving and loading keep order and repeats.
    QVERIFY(ResearchIO::saveRules(v, dir, {r, r}, meta));
    const ResearchIO::RulesFile loaded = ResearchIO::loadRules(v, dir);
    QCOMPARE(loaded.rules, QList<Rule>({r, r}));
    QCOMPARE(loaded.meta, meta);
    // A bad part does not spoil the rest: the numeric meta becomes empty, the number among the
    // rules is dropped, and a rule with just a seg is kept.
    QVERIFY(v.writeFile(dir + "/rules.lmv", R"({"meta":5,"rules":[1,{"seg":"x"}]})"));
    const ResearchIO::RulesFile odd = ResearchIO::loadRules(v, dir);
    QCOMPARE(odd.rules.size(), 1);
    QCOMPARE(odd.rules[0].seg, QString("x"));
    QVERIFY(odd.meta.isEmpty());
    putBytes(dir + "/rules.lmv", "damaged");
    QVERIFY(ResearchIO::loadRules(v, dir).rules.isEmpty());
}

void TestSampleStore::namesAndHashes()
{
    Sample s;
    s.m = "m1";
    s.mk = "ah";
    s.b = "crown";
    s.sd = "strong";
    s.ts = 1'700'000'000'000;
    // FNV-1a over UTF-16 code units, 63 bits (values from an independent script).
    QCOMPARE(ResearchIO::sampleHash(s), quint64(7654705315312966366ULL));
    // Characters above 255 make sure whole UTF-16 units are hashed, not their low bytes.
    Sample wide;
    wide.m = "比赛";
    wide.mk = "ah";
    wide.b = "b";
    wide.sd = "s";
    wide.ts = 1;
    QCOMPARE(ResearchIO::sampleHash(wide), quint64(3187450288778741145ULL));

    // Local calendar days: 16:30 UTC on 29 February is half past midnight on 1 March in Shanghai.
    const QDateTime utc(QDate(2024, 2, 29), QTime(16, 30), Qt::UTC);
    // Expects the test process to run at Shanghai's offset of eight hours. 31 minutes before 00:30
    // is 23:59 on the previous day, so the next check falls on the other side of midnight.
    QCOMPARE(ResearchIO::dayKey(utc.toMSecsSinceEpoch()), QString("20240301"));
    QCOMPARE(ResearchIO::dayKey(utc.toMSecsSinceEpoch() - 60'000 * 31), QString("20240229"));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Vault v = storeVault();
    // Nothing to write counts as success and must not leave an empty shard behind.
    QVERIFY(ResearchIO::writeSampleFile(v, tmp.path(), {}, kNow));
    QCOMPARE(namesIn(tmp.path()), QStringList());
    QVERIFY(ResearchIO::writeSampleFile(v, tmp.path(), {sample("a", 1), sample("b", 2)}, kNow));
    const QStringList names = namesIn(tmp.path());
    QCOMPARE(names.size(), 1);
    // The name starts with the given time and carries the "s-" prefix, so listShards will find the
    // file; the number after it varies.
    QVERIFY2(QRegularExpression(QString("^s-%1-[0-9]{1,10}\\.lmv$").arg(kNow)).match(names[0]).hasMatch(),
             qPrintable(names[0]));
    QCOMPARE(matchesOf(ResearchIO::readShard(v, tmp.path() + "/" + names[0])), QStringList({"a", "b"}));
}

QTEST_GUILESS_MAIN(TestSampleStore)
#include "tst_samplestore.moc"
