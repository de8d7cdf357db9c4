/*
 * Drives the upkeep of a research store on real files: merging sample files into day shards,
 * moving the originals to a backup folder, purging, importing, restoring and wiping. A typical
 * test fills a StoreDir, runs one ResearchIO step with kNow as the present, and compares the
 * directory listing and the samples read back. Because the time is passed in, the expected file
 * names are exact. The lock test is the exception, as it ages its lock file by the real clock.
 */
#include "research/researchio.h"
#include "researchfixture.h"
#include "support/filesizelimit.h"

#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace lumo::research;
using namespace lumo::test;

namespace {

// Noon leaves room on both sides of midnight, so whole-day offsets from here land in the middle of
// a day.
const qint64 kNow = localMs(2024, 3, 31, 12);
constexpr qint64 kDay = 86'400'000;
const QString kBusy = "本地数据正在整理中，请过一会儿再试";

// Keeps the order and the repeats, so one comparison checks content, order and duplicates
// together.
QStringList matchesOf(const QList<Sample>& samples)
{
    QStringList out;
    for (const Sample& s : samples)
        out << s.m;
    return out;
}

// The marker makes a missing file compare unequal to an empty one.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Generated names carry the run's time followed directly by a running number, so "NOW0" stands for
// kNow with a 0 appended.
QString stamp(const char* pattern)
{
    return QString::fromLatin1(pattern).replace("NOW", QString::number(kNow));
}

qint64 modified(const QString& path)
{
    return QFileInfo(path).lastModified().toMSecsSinceEpoch();
}

// Chosen together with the twenty indicators below to reach the file size that the batch test
// needs. That test checks the size itself.
constexpr int kPerFile = 4500;

// A sample file of about half a megabyte: random indicators barely compress.
QList<Sample> halfMegabyte(QRandomGenerator& random, const QString& prefix)
{
    // The generator comes in by reference, so successive files continue one sequence and differ
    // from each other. The prefix keeps their match ids apart, so merging drops none of the
    // samples as duplicates.
    QList<Sample> out;
    for (int n = 0; n < kPerFile; ++n) {
        // One millisecond apart from noon on the day before, so a whole file falls on a single day
        // and produces a single shard.
        Sample s = sample(prefix + QString::number(n), kNow - kDay + n);
        for (int k = 0; k < 20; ++k)
            s.i.insert(QString("ind%1").arg(k), random.bounded(1'000'000) / 10'000.0);
        out << s;
    }
    return out;
}

// The store is a subfolder, so its own permissions and contents are separate from those of the
// temporary directory. The call operator gives a path in the store, backup() one in its backup
// folder.
class StoreDir
{
public:
    StoreDir() : dir(tmp.path() + "/ai") { QDir().mkpath(dir); }
    QString operator()(const QString& name) const { return dir + "/" + name; }
    QString backup(const QString& name) const { return dir + "/backup/" + name; }
    // Must stay above dir: members are initialised in the order of declaration, and dir is built
    // from this path.
    QTemporaryDir tmp;
    QString dir;
};

} // namespace

class TestMaintenance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compactionIntoDayShards();
    void batchesOfFourMegabytes();
    void unreadableAndEmptySampleFiles();
    void keepWindow();
    void lock_data();
    void lock();
    void purge();
    void purgeWithoutJunk();
    void importWithoutRepeats();
    void restoreOnce();
    void restoreRetriesOnlyMissingFiles();
    void wipe();
    void backupsLastFourteenDaysFromTheMove();
};

void TestMaintenance::compactionIntoDayShards()
{
    StoreDir s;
    const Vault v = storeVault();
    // 00:30 on 30 March in Shanghai is still 29 March in UTC.
    const qint64 earlyOn30th = localMs(2024, 3, 30, 0, 30);
    const qint64 on29th = localMs(2024, 3, 29, 20);
    // Match "a" appears in both files with the same time but different values, and the first file
    // spans two days.
    QVERIFY(writeShard(v, s("s-100-1.lmv"), {sample("a", earlyOn30th, 1.0), sample("b", on29th)}));
    QVERIFY(writeShard(v, s("s-200-1.lmv"), {sample("c", earlyOn30th + 1), sample("a", earlyOn30th, 2.0)}));

    // Zero days means no cut-off, so samples are kept whatever their age.
    ResearchIO::organise(v, s.dir, 0, kNow);

    // Each day gets its own shard, named by the local date. The marker file shows that organise()
    // also runs the one-time restore, which compactStore() alone does not.
    QCOMPARE(namesIn(s.dir), QStringList({".restored-2", stamp("d-20240329-NOW0.lmv"), stamp("d-20240330-NOW0.lmv")}));
    const QList<Sample> day30 = ResearchIO::readShard(v, s(stamp("d-20240330-NOW0.lmv")));
    QCOMPARE(matchesOf(day30), QStringList({"a", "c"})); // in key order, one per key
    QCOMPARE(day30[0].p, 2.0);                            // the later file's version
    QCOMPARE(matchesOf(ResearchIO::readShard(v, s(stamp("d-20240329-NOW0.lmv")))), QStringList({"b"}));
    // The originals are moved rather than deleted, with the time of the run put before their
    // names.
    QCOMPARE(namesIn(s.dir + "/backup"), QStringList({stamp("NOW-s-100-1.lmv"), stamp("NOW-s-200-1.lmv")}));
    // The file time is set to the move, since the age of a backup is counted from it.
    QCOMPARE(modified(s.backup(stamp("NOW-s-100-1.lmv"))), kNow);

    // A second run in the same millisecond never writes over the shards it made.
    QVERIFY(writeShard(v, s("s-300-1.lmv"), {sample("d", earlyOn30th)}));
    ResearchIO::organise(v, s.dir, 0, kNow);
    // The first shard keeps its two samples: day shards already made are not merged again.
    QCOMPARE(ResearchIO::readShard(v, s(stamp("d-20240330-NOW0.lmv"))).size(), 2);
    // The name for kNow was taken, so the run moved on by one millisecond to find a free one.
    QCOMPARE(ResearchIO::readShard(v, s("d-20240330-" + QString::number(kNow + 1) + "0.lmv")).size(), 1);
}

// Compaction merges sample files in batches that close once 4 MiB of input is reached, and every
// batch writes shards of its own. Ten files of about half a megabyte therefore give two shards for
// the same day.
void TestMaintenance::batchesOfFourMegabytes()
{
    StoreDir s;
    const Vault v = storeVault();
    // A fixed seed makes the file sizes the same in every run.
    QRandomGenerator random(27);
    for (int f = 0; f < 10; ++f) {
        const QString path = s(QString("s-%1-1.lmv").arg(1000 + f));
        QVERIFY(writeShard(v, path, halfMegabyte(random, QString("f%1-").arg(f))));
        // Nine files reach 4 MiB, eight do not.
        const qint64 size = QFileInfo(path).size();
        // 4 MiB is 4,194,304 bytes. Nine files of at least 466,034 bytes give 4,194,306 or more,
        // and eight files below 524,288 bytes stay under the limit, so the first batch holds nine
        // files.
        QVERIFY2(size >= 466'034 && size < 524'288, qPrintable(QString::number(size)));
    }
    ResearchIO::compactStore(v, s.dir, 0, kNow);
    // Both batches fall on the same day in the same run, so the running number tells them apart.
    QCOMPARE(namesIn(s.dir), QStringList({stamp("d-20240330-NOW0.lmv"), stamp("d-20240330-NOW1.lmv")}));
    const QList<Sample> first = ResearchIO::readShard(v, s(stamp("d-20240330-NOW0.lmv")));
    const QList<Sample> second = ResearchIO::readShard(v, s(stamp("d-20240330-NOW1.lmv")));
    QCOMPARE(first.size(), 9 * kPerFile);
    QCOMPARE(second.size(), kPerFile);
    // Files are taken in name order, which leaves the tenth one for the second batch.
    QVERIFY(second.first().m.startsWith("f9-"));
    QCOMPARE(namesIn(s.dir + "/backup").size(), 10);
}

void TestMaintenance::unreadableAndEmptySampleFiles()
{
    StoreDir s;
    const Vault v = storeVault();
    Vault other;
    // This vault has a different key, so its file cannot be opened with the store's vault.
    QVERIFY(other.deriveKeys(QString(64, 'b')));
    QVERIFY(writeShard(other, s("s-1-1.lmv"), {sample("foreign", kNow)}));
    // Zero bytes, as opposed to a sealed file that holds an empty list.
    putBytes(s("s-2-1.lmv"), {});
    QVERIFY(writeShard(v, s("s-3-1.lmv"), {sample("ours", kNow)}));
    ResearchIO::compactStore(v, s.dir, 0, kNow);
    // A file that does not open stays where it is, since the right key may still turn up. The
    // empty file has nothing to merge and goes to the backup with the merged one.
    QCOMPARE(namesIn(s.dir), QStringList({stamp("d-20240331-NOW0.lmv"), "s-1-1.lmv"}));
    QCOMPARE(namesIn(s.dir + "/backup"), QStringList({stamp("NOW-s-2-1.lmv"), stamp("NOW-s-3-1.lmv")}));
    // The file left behind is reported, so it does not go unnoticed.
    QCOMPARE(ResearchIO::summary(v, s.dir, 0, kNow)["unreadable"].toInt(), 1);
}

void TestMaintenance::keepWindow()
{
    StoreDir s;
    const Vault v = storeVault();
    // This day lies wholly before the cut-off, so the shard moves to the backup as one file.
    QVERIFY(writeShard(v, s("d-20240229-1.lmv"), {sample("feb", localMs(2024, 2, 29, 12))}));
    // The sample is four hours too old, but the cut-off falls within its day. Day shards are
    // judged by their day, so this one stays as it is.
    QVERIFY(writeShard(v, s("d-20240301-1.lmv"), {sample("mar", localMs(2024, 3, 1, 8))}));
    // Samples that are being merged are judged one by one: 09:00 is before noon and is dropped,
    // 13:00 is after it and is kept.
    QVERIFY(writeShard(v, s("s-5-1.lmv"),
                       {sample("morning", localMs(2024, 3, 1, 9)), sample("afternoon", localMs(2024, 3, 1, 13))}));
    ResearchIO::compactStore(v, s.dir, 30, kNow); // cut-off: noon on 1 March
    QCOMPARE(namesIn(s.dir), QStringList({"d-20240301-1.lmv", stamp("d-20240301-NOW0.lmv")}));
    QCOMPARE(matchesOf(ResearchIO::readShard(v, s(stamp("d-20240301-NOW0.lmv")))), QStringList({"afternoon"}));
    // The dropped morning sample survives in the backup, because the whole original file is moved
    // there.
    QCOMPARE(namesIn(s.dir + "/backup"), QStringList({stamp("NOW-d-20240229-1.lmv"), stamp("NOW-s-5-1.lmv")}));
}

void TestMaintenance::lock_data()
{
    // The kind of holder decides whether its process can be looked up on this machine. Where it
    // cannot, the age of the lock file has to decide.
    QTest::addColumn<QString>("holder"); // "other host", "gone", "live"
    QTest::addColumn<int>("minutesAgo");
    QTest::addColumn<bool>("takenOver");
    // A holder that cannot be checked counts for ten minutes.
    QTest::newRow("other host, 9 minutes") << "other host" << 9 << false;
    QTest::newRow("other host, 11 minutes") << "other host" << 11 << true;
    // The lock file is dated in the future, which must not be taken for great age.
    QTest::newRow("other host, clock ahead") << "other host" << -5 << false;
    // A holder that has ended leaves nothing to wait for.
    QTest::newRow("ended process, 1 minute") << "gone" << 1 << true;
    // A running holder keeps the lock however long its run takes.
    QTest::newRow("live holder, 60 minutes") << "live" << 60 << false;
}

void TestMaintenance::lock()
{
    QFETCH(QString, holder);
    QFETCH(int, minutesAgo);
    QFETCH(bool, takenOver);
    StoreDir s;
    const Vault v = storeVault();
    // This file shows whether a run took place: any run that gets the lock merges it and moves it
    // away.
    QVERIFY(writeShard(v, s("s-1-1.lmv"), {sample("a", kNow)}));
    const QString lockPath = s(".compact.lock");

    // Creating the object takes no lock yet, so it does no harm in the rows that write the file by
    // hand.
    QLockFile live(lockPath);
    if (holder == "live") {
        // The test process itself is the holder, so its process id is certainly running.
        QVERIFY(live.tryLock(0));
    } else {
        qint64 pid = QCoreApplication::applicationPid();
        if (holder == "gone") {
            QProcess ended;
            ended.start("sleep", {"0"});
            QVERIFY(ended.waitForStarted());
            // Has to be read while the process object still reports it: after the process has
            // finished, processId() returns 0.
            pid = ended.processId();
            QVERIFY(ended.waitForFinished());
        }
        // The row for the other host uses this test's own running process id. The takeover after
        // 11 minutes therefore comes from the age and not from an ended process.
        const QByteArray host = holder == "other host" ? "another-machine" : QSysInfo::machineHostName().toUtf8();
        // Imitates the text that QLockFile stores: process id, application name and host name, one
        // per line.
        putBytes(lockPath, QByteArray::number(pid) + "\nlumo\n" + host + "\n");
    }
    // Comes after the lock file is written, as writing would reset its time. Age is measured by
    // the real clock, hence not kNow.
    setModified(lockPath, QDateTime::currentMSecsSinceEpoch() - minutesAgo * 60'000);

    QString error;
    ResearchIO::PurgeStats stats;
    if (takenOver) {
        QVERIFY(ResearchIO::purgeJunk(v, s.dir, kNow, &stats, &error));
        QVERIFY(!QFile::exists(s("s-1-1.lmv")));
        // The lock taken over is released again at the end of the run.
        QVERIFY(!QFile::exists(lockPath));
        return;
    }
    // Background upkeep gives way without an error, while the purge below, which has a caller
    // waiting, reports that the store is busy.
    ResearchIO::organise(v, s.dir, 0, kNow);
    QVERIFY(QFile::exists(s("s-1-1.lmv")));
    QVERIFY(!ResearchIO::purgeJunk(v, s.dir, kNow, &stats, &error));
    QCOMPARE(error, kBusy);
    QVERIFY(QFile::exists(s("s-1-1.lmv")));
    QVERIFY(QFile::exists(lockPath));
}

void TestMaintenance::purge()
{
    StoreDir s;
    const Vault v = storeVault();
    // "done" has a score, while "void" has an empty result, which makes its samples junk however
    // recent they are.
    QVERIFY(ResearchIO::saveResults(v, s.dir, {{"done", {1, 2, 0, 0}}, {"void", {}}}));
    Sample recent = sample("recent", kNow - kDay);
    // The kick-off is in seconds, while sample times are in milliseconds.
    recent.k = (kNow - kDay) / 1000;
    Sample stale = sample("stale", kNow - 6 * kDay);
    stale.k = (kNow - 5 * kDay) / 1000; // kick-off five days ago, still no result
    QVERIFY(writeShard(v, s("d-20240330-1.lmv"), {sample("done", kNow - kDay), recent, stale,
                                                  sample("void", kNow - kDay)}));
    // This shard holds nothing but junk, so no rewritten shard may take its place.
    QVERIFY(writeShard(v, s("d-20240329-1.lmv"), {sample("void", kNow - 2 * kDay)}));
    // One millisecond later than the sample above, so it counts as a sample of its own.
    QVERIFY(writeShard(v, s("s-9-1.lmv"), {sample("void", kNow - 2 * kDay + 1)}));

    ResearchIO::PurgeStats stats;
    QString error = "untouched";
    // The error text is set on failure only, which the value given beforehand makes visible.
    QVERIFY(ResearchIO::purgeJunk(v, s.dir, kNow, &stats, &error));
    QCOMPARE(error, QString("untouched"));
    // The sample file was merged first; the shard of junk only leaves without a successor.
    QCOMPARE(stats.removed, 4);
    // Four samples go, three of "void" and one of "stale", but they belong to two matches.
    QCOMPARE(stats.matches, 2);
    QVERIFY(!stats.failed);
    const QStringList names = namesIn(s.dir);
    // The rewritten shard carries a "c" after its number. The shard merged from the sample file
    // held junk only and has vanished again.
    QCOMPARE(names, QStringList({stamp("d-20240330-NOW0c.lmv"), "res.lmv"}));
    const QList<Sample> kept = ResearchIO::readShard(v, s(names[0]));
    QCOMPARE(matchesOf(kept), QStringList({"done", "recent"}));
    QVERIFY(!kept[0].settled); // kept as read, results not written in
    // Four files for three originals: the shard made by the merge at the start of this run was
    // itself purged and backed up.
    QCOMPARE(namesIn(s.dir + "/backup"), QStringList({stamp("NOW-d-20240329-1.lmv"), stamp("NOW-d-20240329-NOW0.lmv"),
                                                      stamp("NOW-d-20240330-1.lmv"), stamp("NOW-s-9-1.lmv")}));
}

void TestMaintenance::purgeWithoutJunk()
{
    StoreDir s;
    const Vault v = storeVault();
    QVERIFY(writeShard(v, s("d-20240330-1.lmv"), {sample("fresh", kNow - kDay)}));
    const QByteArray before = bytesOf(s("d-20240330-1.lmv"));
    // Filled with wrong values to show that the call resets the counters instead of adding to
    // them.
    ResearchIO::PurgeStats stats {9, 9, true};
    QVERIFY(ResearchIO::purgeJunk(v, s.dir, kNow, &stats, nullptr));
    QCOMPARE(stats.removed, 0);
    QCOMPARE(stats.matches, 0);
    QVERIFY(!stats.failed);
    QCOMPARE(namesIn(s.dir), QStringList({"d-20240330-1.lmv"}));
    // Equal bytes mean that the shard was not even sealed again when there was nothing to remove.
    QCOMPARE(bytesOf(s("d-20240330-1.lmv")), before);
}

void TestMaintenance::importWithoutRepeats()
{
    StoreDir s;
    const Vault v = storeVault();
    const Sample a = sample("a", kNow);
    const Sample b = sample("b", kNow);
    const Sample c = sample("c", kNow);
    // The repeat within the list is counted once, so three samples give two.
    QCOMPARE(ResearchIO::importSamples(v, s.dir, {a, b, a}, kNow), 2);
    // The index of imported samples is consulted here, and the order of the list makes no
    // difference.
    QCOMPARE(ResearchIO::importSamples(v, s.dir, {b, a}, kNow), 0);
    QCOMPARE(ResearchIO::summary(v, s.dir, 0, kNow)["n"].toInt(), 2);
    QCOMPARE(ResearchIO::listShards(s.dir).size(), 1);

    // A failed write stores nothing and marks nothing as imported.
    const QByteArray index = bytesOf(s("imported.idx"));
    {
        // No file may grow more than ten bytes beyond the index's present size. The block ends the
        // limit before the retry.
        FileSizeLimit limit(index.size() + 10);
        QCOMPARE(ResearchIO::importSamples(v, s.dir, {c}, kNow), 0);
    }
    // Had "c" been entered in the index, the retry below would skip it and the sample would be
    // lost for good.
    QCOMPARE(bytesOf(s("imported.idx")), index);
    QCOMPARE(ResearchIO::importSamples(v, s.dir, {c}, kNow), 1);

    // A line cut short by an interrupted append stays apart from the next one.
    putBytes(s("imported.idx"), index + "12345");
    QCOMPARE(ResearchIO::importSamples(v, s.dir, {sample("d", kNow)}, kNow), 1);
    QCOMPARE(ResearchIO::importSamples(v, s.dir, {a, sample("d", kNow)}, kNow), 0);
    // The next append starts on a new line, so the fragment spoils no entry but its own.
    QVERIFY(bytesOf(s("imported.idx")).contains("\n12345\n"));
}

void TestMaintenance::restoreOnce()
{
    StoreDir s;
    QVERIFY(QDir().mkpath(s.dir + "/backup"));
    // The store's own backups are named by a number, a dash and then an "s-" or "d-" file name.
    const QStringList own {"1700000000000-s-1-1.lmv", "1700000000001-d-20240301-10.lmv"};
    for (const QString& n : own)
        putBytes(s.backup(n), n.toUtf8());
    // Each of these misses part of that pattern: no number in front, no "s-" or "d-" after it, or
    // letters in place of the number.
    for (const char* n : {"notes.txt", "123-x.lmv", "abc-s-1.lmv"})
        putBytes(s.backup(n), "foreign");

    ResearchIO::restoreOnce(s.dir, kNow);
    // Even a day shard comes back with an "s-" prefix, so the next compaction treats it as a
    // sample file and merges it without duplicates.
    QCOMPARE(namesIn(s.dir), QStringList({".restored-2", "s-r" + own[0], "s-r" + own[1]}));
    QCOMPARE(bytesOf(s("s-r" + own[1])), own[1].toUtf8());
    QCOMPARE(bytesOf(s(".restored-2")), QDateTime::fromMSecsSinceEpoch(kNow).toString(Qt::ISODate).toUtf8());

    // With the marker present, a restored file that has since been removed must not come back.
    QVERIFY(QFile::remove(s("s-r" + own[0])));
    ResearchIO::restoreOnce(s.dir, kNow);
    QVERIFY(!QFile::exists(s("s-r" + own[0])));
}

void TestMaintenance::restoreRetriesOnlyMissingFiles()
{
    StoreDir s;
    QVERIFY(QDir().mkpath(s.dir + "/backup"));
    putBytes(s.backup("1-s-1-1.lmv"), "small");
    putBytes(s.backup("2-s-2-1.lmv"), QByteArray(8192, 'x'));
    {
        // The first file fits and the second, with 8192 bytes, does not, so the restore succeeds
        // in part.
        FileSizeLimit limit(4096);
        ResearchIO::restoreOnce(s.dir, kNow);
    }
    // No marker after a partial restore, as it would prevent a second attempt. The half-written
    // copy is gone as well.
    QCOMPARE(namesIn(s.dir), QStringList({"s-r1-s-1-1.lmv"}));
    // An unusual time makes a second copy of this file detectable.
    setModified(s("s-r1-s-1-1.lmv"), kNow - kDay);
    ResearchIO::restoreOnce(s.dir, kNow);
    QCOMPARE(namesIn(s.dir), QStringList({".restored-2", "s-r1-s-1-1.lmv", "s-r2-s-2-1.lmv"}));
    QCOMPARE(modified(s("s-r1-s-1-1.lmv")), kNow - kDay); // not copied again
    QCOMPARE(bytesOf(s("s-r2-s-2-1.lmv")), QByteArray(8192, 'x'));
}

void TestMaintenance::wipe()
{
    StoreDir s;
    // A real keyring is needed because the wipe has to spare it and the key is compared again
    // afterwards.
    const DataKeyResult key = Vault::resolveDataKey(s.dir, QString(64, '1'), "alice", "pw");
    QVERIFY(key.error.isEmpty());
    Vault v;
    QVERIFY(v.deriveKeys(key.key));
    QVERIFY(writeShard(v, s("s-1-1.lmv"), {sample("a", kNow)}));
    // Moves the sample file into the backup and sets the restore marker, both of which matter
    // below.
    ResearchIO::organise(v, s.dir, 0, kNow);
    QVERIFY(ResearchIO::importSamples(v, s.dir, {sample("b", kNow)}, kNow) == 1);
    QVERIFY(ResearchIO::saveResults(v, s.dir, {{"a", {1, 0, 0, 0}}}));
    QVERIFY(ResearchIO::saveRules(v, s.dir, {}, {}));
    // The first two have to survive the wipe, the two temporary files have to go.
    for (const char* n : {"config.json", ".res-ht-1", "rules.lmv.tmp", "res.lmv.tmp-9-w1"})
        putBytes(s(n), "x");
    putBytes(s.backup("notes.txt"), "mine");
    // Makes sure that the backup holds something to delete, as the check after the wipe would
    // otherwise prove little.
    QVERIFY(!namesIn(s.dir + "/backup").filter("-s-").isEmpty());

    QVERIFY(ResearchIO::wipe(s.dir, kNow));
    // Settings, keyring and markers stay; samples, results, rules and the import index are
    // removed.
    QCOMPARE(namesIn(s.dir), QStringList({".res-ht-1", ".restored-2", "config.json", "keyring.json"}));
    QCOMPARE(namesIn(s.dir + "/backup"), QStringList({"notes.txt"}));
    ResearchIO::restoreOnce(s.dir, kNow);
    // The surviving marker keeps a later start from looking for backups to restore.
    QCOMPARE(ResearchIO::listShards(s.dir), QStringList());
    QCOMPARE(Vault::resolveDataKey(s.dir, QString(64, '1'), "alice", "").key, key.key);
    QCOMPARE(ResearchIO::summary(v, s.dir, 0, kNow)["n"].toInt(), 0);

    // A folder that is not a store is left alone.
    QTemporaryDir other;
    putBytes(other.path() + "/thesis.lmv.bak", "x");
    putBytes(other.path() + "/chapter.lmv", "x");
    putBytes(other.path() + "/notes.txt", "x");
    QVERIFY(ResearchIO::isStoreFolder(other.path())); // a sealed-looking file counts as store data
    QVERIFY(QFile::remove(other.path() + "/chapter.lmv"));
    QVERIFY(!ResearchIO::isStoreFolder(other.path()));
    // The refusal returns false and leaves both files in place, even the one with ".lmv" inside
    // its name.
    QVERIFY(!ResearchIO::wipe(other.path(), kNow));
    QCOMPARE(namesIn(other.path()), QStringList({"notes.txt", "thesis.lmv.bak"}));
}

void TestMaintenance::backupsLastFourteenDaysFromTheMove()
{
    StoreDir s;
    const Vault v = storeVault();
    QVERIFY(writeShard(v, s("s-1-1.lmv"), {sample("a", kNow - 15 * kDay)}));
    // Both the sample and its file are already older than the limit, so a backup that kept the old
    // time would be pruned at once.
    setModified(s("s-1-1.lmv"), kNow - 15 * kDay);
    ResearchIO::compactStore(v, s.dir, 0, kNow);
    const QString moved = s.backup(stamp("NOW-s-1-1.lmv"));
    QVERIFY(QFile::exists(moved));
    QCOMPARE(modified(moved), kNow);

    // One of the store's own old backups and two foreign files of the same age, which pruning must
    // leave alone.
    for (const char* n : {"100-s-2-1.lmv", "notes.txt", "100-x.lmv"}) {
        putBytes(s.backup(n), "x");
        setModified(s.backup(n), kNow - 15 * kDay);
    }
    putBytes(s.backup("200-d-20240317-1.lmv"), "x");
    // Exactly 14 days old at the next run, which is still within the limit.
    setModified(s.backup("200-d-20240317-1.lmv"), kNow - 13 * kDay);

    // Compaction prunes as well. One day later the first of these backups is 16 days old and goes,
    // while the moved file has aged by a single day.
    ResearchIO::compactStore(v, s.dir, 0, kNow + kDay);
    QCOMPARE(namesIn(s.dir + "/backup"),
             QStringList({"100-x.lmv", stamp("NOW-s-1-1.lmv"), "200-d-20240317-1.lmv", "notes.txt"}));
    // By now the moved file is 15 days old and the other backup 28, so just the foreign files are
    // left.
    ResearchIO::pruneBackups(s.dir, kNow + 15 * kDay);
    QCOMPARE(namesIn(s.dir + "/backup"), QStringList({"100-x.lmv", "notes.txt"}));
}

QTEST_GUILESS_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
