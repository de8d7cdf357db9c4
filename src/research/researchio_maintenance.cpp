/*
 * Merges sample files into day shards, drops junk samples and keeps the replaced files for a while
 * in a backup folder. organise and purgeJunk take the folder's lock and then run compactStore,
 * which feeds batches to mergeDayShards; the functions they call take no lock of their own.
 * Merging and cleaning both write the new shard, read it back and only then move the source away,
 * so a stop in between leaves a sample twice rather than not at all. Backups are copied back once,
 * and a marker file ends that for good.
 */
#include "research/researchio.h"

#include "market/datafiles.h"
#include "research/researchfiles.h"
#include "research/sealformat.h"
#include "research/vault.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <unordered_set>

namespace lumo::research {

namespace {

constexpr qint64 kBatchBytes = 4 * 1024 * 1024;
constexpr int kStaleLockMs = 10 * 60 * 1000;
constexpr int kBackupDays = 14;

QString lockPath(const QString& dir)
{
    return dir + QStringLiteral("/.compact.lock");
}

QString markerPath(const QString& dir)
{
    return dir + QStringLiteral("/.restored-2");
}

// One decimal sampleHash per line. It is appended by importSamples and removed by wipe, after
// which the same samples can be imported again.
QString indexPath(const QString& dir)
{
    return dir + QStringLiteral("/imported.idx");
}

// QLockFile creates the file atomically and keeps a live holder's lock even
// after the stale time; a lock of a process that is gone is taken over.
bool takeLock(QLockFile& lock)
{
    lock.setStaleLockTime(kStaleLockMs);
    // A timeout of 0 does not wait: a lock held elsewhere makes this fail at once.
    return lock.tryLock(0);
}

void writeMarker(const QString& dir, qint64 now)
{
    const QByteArray text = QDateTime::fromMSecsSinceEpoch(now).toString(Qt::ISODate).toUtf8();
    writeFileAtomically(markerPath(dir), text);
}

QByteArray compactArray(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// Sorted by name, without symbolic links; a missing backup folder gives an empty list. Files under
// other names are left out, so pruning, restoring and wiping do not touch them.
QStringList ownBackupFiles(const QString& dir)
{
    const QDir backup(ResearchIO::backupDir(dir));
    QStringList names;
    for (const QString& n : backup.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name))
        if (ResearchIO::isBackupName(n))
            names << n;
    return names;
}

// Names the store itself writes in its folder (temporaries included).
bool isOwnName(const QString& name)
{
    static const QSet<QString> fixed {
        QStringLiteral("keyring.json"), QStringLiteral("config.json"),   QStringLiteral(".res-ht-1"),
        QStringLiteral("imported.idx"), QStringLiteral(".compact.lock"), QStringLiteral(".restored-2"),
        QStringLiteral("backup"),
    };
    if (fixed.contains(name) || name.endsWith(QLatin1StringView(".lmv")))
        return true;
    // Matches "config.json.tmp" and "imported.idx.tmp-ab12" but not "config.json.tmp2": after
    // ".tmp" the name must end or go on with a hyphen.
    static const QRegularExpression temporary(
        QStringLiteral(R"(^(keyring\.json|config\.json|imported\.idx|\.restored-2|.+\.lmv)\.tmp(-.*)?$|^\.compact\.lock\..+$)"));
    return temporary.match(name).hasMatch();
}

} // namespace

QString ResearchIO::backupDir(const QString& dir)
{
    return dir + QStringLiteral("/backup");
}

bool ResearchIO::isBackupName(const QString& name)
{
    // "<epoch ms of the move>-<shard name>"
    static const QRegularExpression own(QStringLiteral(R"(^[0-9]+-[sd]-.+\.lmv$)"));
    return own.match(name).hasMatch();
}

// A keyring, a .lmv file or a filled backup folder settles the answer even beside foreign files.
// Without one of these, a single foreign name refuses the folder: config.json alone passes,
// config.json with notes.txt does not.
bool ResearchIO::isStoreFolder(const QString& dir)
{
    const QDir d(dir);
    if (!d.exists())
        return true;
    // Hidden entries are listed too, so that a hidden foreign file also counts against the folder.
    const QFileInfoList entries = d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool allOwn = true;
    for (const QFileInfo& fi : entries) {
        const QString name = fi.fileName();
        if (name == QLatin1StringView("keyring.json") || (fi.isFile() && name.endsWith(QLatin1StringView(".lmv"))))
            return true;
        if (name == QLatin1StringView("backup") && fi.isDir() && !ownBackupFiles(dir).isEmpty())
            return true;
        allOwn = allOwn && isOwnName(name);
    }
    return allOwn;
}

// A file s-1.lmv moved at 1700000000000 becomes backup/1700000000000-s-1.lmv. When the rename
// fails, for instance because the target exists, the file stays in the store and nothing is
// reported.
void ResearchIO::moveToBackup(const QString& dir, const QString& file, qint64 nowMs)
{
    const qint64 now = files::now(nowMs);
    const QString backup = backupDir(dir);
    QDir().mkpath(backup);
    const QString target = backup + QLatin1Char('/') + QString::number(now) + QLatin1Char('-')
                           + QFileInfo(file).fileName();
    if (!QFile::rename(file, target))
        return;
    // The 14 days a backup is kept count from this move, not from the last write.
    QFile moved(target);
    if (moved.open(QIODevice::ReadOnly))
        moved.setFileTime(QDateTime::fromMSecsSinceEpoch(now), QFileDevice::FileModificationTime);
}

void ResearchIO::pruneBackups(const QString& dir, qint64 nowMs)
{
    const QDateTime limit = QDateTime::fromMSecsSinceEpoch(files::now(nowMs)).addDays(-kBackupDays);
    const QDir backup(backupDir(dir));
    for (const QString& name : ownBackupFiles(dir)) {
        const QFileInfo fi(backup.filePath(name));
        // Strictly older: with a limit of 1 June 12:00, a backup moved at exactly that moment
        // stays.
        if (fi.lastModified() < limit)
            QFile::remove(fi.filePath());
    }
}

void ResearchIO::organise(const Vault& vault, const QString& dir, int keepDays, qint64 nowMs)
{
    QLockFile lock(lockPath(dir));
    // Another run holds the folder, so this one is skipped without a report.
    if (!takeLock(lock))
        return;
    // Restoring has to come first: compactStore prunes old backups before anything else, and it
    // then merges the restored copies in the same run.
    restoreOnce(dir, nowMs);
    compactStore(vault, dir, keepDays, nowMs);
}

void ResearchIO::compactStore(const Vault& vault, const QString& dir, int keepDays, qint64 nowMs)
{
    const qint64 now = files::now(nowMs);
    pruneBackups(dir, now);
    // Seconds, while now is in milliseconds: 1700000000000 with 30 days gives 1700000000 - 2592000
    // = 1697408000. The cast keeps the product from overflowing int above 24855 days. Zero or
    // negative keepDays means no age limit.
    const qint64 since = keepDays > 0 ? now / 1000 - qint64(keepDays) * 86'400 : -1;
    const QStringList shards = listShards(dir);

    if (since > 0) {
        // Keys of the form yyyyMMdd sort as text in date order. The cutoff day itself stays, since
        // part of it may still be in range.
        const QString cutoffDay = dayKey(since * 1000);
        for (const QString& path : shards) {
            const QString name = QFileInfo(path).fileName();
            if (name.startsWith(QLatin1StringView("d-")) && name.mid(2, 8) < cutoffDay)
                moveToBackup(dir, path, now);
        }
    }

    QStringList batch;
    qint64 total = 0;
    int batchNumber = 0;
    for (const QString& path : shards) {
        const QFileInfo fi(path);
        // Day shards are not merged again, so one day can have several of them.
        if (!fi.fileName().startsWith(QLatin1StringView("s-")) || !fi.exists())
            continue;
        batch << path;
        total += fi.size();
        // Batches bound how many samples are held in memory at once. The file that reaches the
        // limit still belongs to the batch: 3 MiB and then 2 MiB make one batch of 5 MiB.
        if (total >= kBatchBytes) {
            if (!mergeDayShards(vault, dir, batch, since, batchNumber, now))
                return; // the rest waits for the next run
            ++batchNumber;
            batch.clear();
            total = 0;
        }
    }
    if (!batch.isEmpty())
        mergeDayShards(vault, dir, batch, since, batchNumber, now);
}

bool ResearchIO::mergeDayShards(const Vault& vault, const QString& dir, const QStringList& sources,
                                qint64 since, int batch, qint64 nowMs)
{
    const qint64 now = files::now(nowMs);
    std::map<QString, std::map<QString, Sample>> days;
    QStringList processed;
    for (const QString& path : sources) {
        const QList<Sample> samples = readShard(vault, path);
        if (samples.isEmpty() && QFileInfo(path).size() > 0)
            continue; // unreadable: it stays where it is
        processed << path;
        // Samples older than since are left out of the new shards, yet their source still moves to
        // the backup folder. A key that occurs twice in the batch is kept once, with the value
        // from the later source.
        for (const Sample& s : samples)
            if (since < 0 || s.ts / 1000 >= since)
                days[dayKey(s.ts)].insert_or_assign(s.key(), s);
    }

    // One tag for the batch; a name already taken moves it on, so no shard is
    // ever written over another.
    auto shardPath = [&](const QString& day, qint64 stamp) -> QString {
        // The batch number follows the stamp directly: day 20231114, stamp 1700000000000 and batch
        // 2 give d-20231114-17000000000002.lmv.
        return dir + QStringLiteral("/d-") + day + QLatin1Char('-') + QString::number(stamp)
               + QString::number(batch) + QStringLiteral(".lmv");
    };
    qint64 stamp = now;
    // After each step all days are checked again, because the stamp must be free for every one of
    // them.
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& entry : days)
            if (QFileInfo::exists(shardPath(entry.first, stamp))) {
                taken = true;
                ++stamp;
                break;
            }
    }

    for (const auto& [day, samples] : days) {
        if (samples.empty())
            continue;
        QJsonArray a;
        for (const auto& entry : samples)
            a.append(entry.second.toJson());
        const QString path = shardPath(day, stamp);
        if (!vault.writeFile(path, compactArray(a)) || readShard(vault, path).size() < qsizetype(samples.size()))
            return false; // the sources stay; reading counts every key once
    }
    // One source can feed several days, so no source moves until every day has been written and
    // read back.
    for (const QString& path : processed)
        moveToBackup(dir, path, now);
    return true;
}

ResearchIO::PurgeStats ResearchIO::cleanShards(const Vault& vault, const QString& dir, qint64 nowMs)
{
    const qint64 now = files::now(nowMs);
    const ResultMap results = loadResults(vault, dir);
    PurgeStats stats;
    QSet<QString> junkMatches;
    int sequence = 0;
    for (const QString& path : listShards(dir)) {
        const QString name = QFileInfo(path).fileName();
        // Sample files are passed over here; purgeJunk merges them into day shards beforehand.
        if (!name.startsWith(QLatin1StringView("d-")))
            continue;
        const QList<Sample> samples = readShard(vault, path);
        if (samples.isEmpty())
            continue;
        QJsonArray kept;
        int junk = 0;
        QSet<QString> matches;
        for (const Sample& s : samples) {
            // The result goes into a copy, which is used only for the junk test.
            Sample applied = s;
            applied.applyResult(results);
            if (applied.isJunk(results, now)) {
                ++junk;
                matches.insert(s.m);
            } else {
                kept.append(s.toJson()); // as read: results are not written into shards
            }
        }
        if (junk == 0)
            continue;
        // A shard that is junk throughout gets no successor and simply moves to the backup folder.
        if (!kept.isEmpty()) {
            QString cleaned;
            do {
                // The day is carried over from the old name because compactStore judges a shard's
                // age by it. The sequence runs on across shards, so two shards of the same day get
                // different names.
                cleaned = dir + QStringLiteral("/d-") + name.mid(2, 8) + QLatin1Char('-') + QString::number(now)
                          + QString::number(sequence++) + QStringLiteral("c.lmv");
            } while (QFileInfo::exists(cleaned));
            vault.writeFile(cleaned, compactArray(kept));
            // This also covers a failed write, whose result is not looked at above. The old shard
            // is still in place, and shards replaced earlier in the loop stay replaced.
            if (readShard(vault, cleaned).size() != kept.size()) {
                QFile::remove(cleaned);
                stats.failed = true;
                break;
            }
        }
        moveToBackup(dir, path, now);
        stats.removed += junk;
        // A match can have samples in several shards: {A, B} and {B, C} count as 3 matches, not 4.
        junkMatches.unite(matches);
    }
    stats.matches = int(junkMatches.size());
    return stats;
}

bool ResearchIO::purgeJunk(const Vault& vault, const QString& dir, qint64 nowMs, PurgeStats* out, QString* error)
{
    const qint64 now = files::now(nowMs);
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QLockFile lock(lockPath(dir));
    if (!takeLock(lock))
        return fail(lock.error() == QLockFile::LockFailedError ? QStringLiteral("本地数据正在整理中，请过一会儿再试")
                                                               : QStringLiteral("无法锁定本地数据"));
    // With 0 days no sample or shard is dropped for its age.
    compactStore(vault, dir, 0, now);
    const PurgeStats stats = cleanShards(vault, dir, now);
    lock.unlock();
    if (stats.failed)
        return fail(QStringLiteral("新文件核对没通过，已停止（已处理的部分有效，其余原样保留）"));
    // Written only on success; after a failure the caller's value is unchanged.
    if (out)
        *out = stats;
    return true;
}

void ResearchIO::restoreOnce(const QString& dir, qint64 nowMs)
{
    if (QFileInfo::exists(markerPath(dir)))
        return;
    const QDir backup(backupDir(dir));
    bool failed = false;
    for (const QString& name : ownBackupFiles(dir)) {
        // The "s-r" prefix turns any backup, a former day shard included, into a sample file that
        // compactStore will merge.
        const QString target = dir + QStringLiteral("/s-r") + name;
        // Already copied by an earlier attempt that did not complete.
        if (QFileInfo::exists(target))
            continue;
        // Copied whole under a temporary name, so an interrupted copy leaves no
        // half file behind that would count as an unreadable shard.
        QFile source(backup.filePath(name));
        // The size is checked before the whole file is read into memory. One failure does not stop
        // the other copies, but it withholds the marker, so the next run tries again.
        if (!source.open(QIODevice::ReadOnly) || source.size() > sealformat::kMaxFileBytes
            || !writeFileAtomically(target, source.readAll()))
            failed = true;
    }
    // The marker is written even when there were no backups; otherwise files moved there later
    // would be brought back.
    if (!failed)
        writeMarker(dir, files::now(nowMs));
}

int ResearchIO::importSamples(const Vault& vault, const QString& dir, const QList<Sample>& samples, qint64 nowMs)
{
    if (samples.isEmpty())
        return 0;
    std::unordered_set<quint64> seen;
    QFile index(indexPath(dir));
    // Without a readable index every sample counts as new.
    if (index.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = index.readAll().split('\n');
        for (const QByteArray& line : lines) {
            bool ok = false;
            const quint64 h = line.trimmed().toULongLong(&ok, 10);
            if (ok)
                seen.insert(h);
        }
        index.close();
    }
    QList<Sample> fresh;
    QByteArray lines;
    for (const Sample& s : samples) {
        const quint64 h = sampleHash(s);
        // The set also takes in this call's own hashes, so a sample repeated within the list is
        // stored once.
        if (!seen.insert(h).second)
            continue;
        fresh << s;
        lines += QByteArray::number(h) + '\n';
    }
    // Only samples that reached the store are marked imported: a failed write
    // must not hide them from the next import.
    if (fresh.isEmpty() || !writeSampleFile(vault, dir, fresh, nowMs))
        return 0;
    // Opened for reading as well, to look at the last byte. If the file ends in a cut "12", adding
    // 987 gives "12" and "987" on two lines instead of "12987".
    if (index.open(QIODevice::ReadWrite)) {
        // A line cut short by an interrupted append must not swallow the first new one.
        if (index.size() > 0 && index.seek(index.size() - 1) && index.read(1) != "\n")
            lines.prepend('\n');
        index.seek(index.size());
        index.write(lines);
        index.flush();
    }
    return int(fresh.size());
}

bool ResearchIO::wipe(const QString& dir, qint64 nowMs)
{
    const QDir d(dir);
    if (!d.exists())
        return true;
    if (!isStoreFolder(dir))
        return false;
    // The keyring and the configuration are not in this list and stay.
    for (const QString& name : d.entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(QLatin1StringView(".lmv")) || name.endsWith(QLatin1StringView(".lmv.tmp"))
            || name.contains(QLatin1StringView(".lmv.tmp-")) || name == QLatin1StringView("imported.idx"))
            QFile::remove(d.filePath(name));
    }
    // Only the store's own backups go; anything else keeps the folder.
    const QDir backup(backupDir(dir));
    for (const QString& name : ownBackupFiles(dir))
        QFile::remove(backup.filePath(name));
    // rmdir removes only an empty directory, so a foreign file in it keeps the folder.
    d.rmdir(QStringLiteral("backup"));
    // Keeps restoreOnce from bringing back a backup that could not be removed.
    writeMarker(dir, files::now(nowMs));
    return true;
}

} // namespace lumo::research
