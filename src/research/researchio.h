#pragma once

#include "research/rule.h"
#include "research/sample.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace lumo::research {

class Vault;

// The research folder's sealed files: sample files ("s-*.lmv") and day shards
// ("d-*.lmv"), the result file and the rule file, and the maintenance that
// merges, cleans, backs up, restores, imports and wipes them. Stateless; every
// function may run on any thread. A negative nowMs means the current time.
class ResearchIO
{
public:
    struct RulesFile
    {
        QList<Rule> rules;
        QJsonObject meta;
    };

    struct PurgeStats
    {
        int removed = 0; // junk samples removed
        int matches = 0; // distinct matches among them
        bool failed = false;
    };

    // Reading and writing
    static QStringList listShards(const QString& dir);
    static QList<Sample> readShard(const Vault& vault, const QString& path);
    // The samples of an opened shard's payload (a JSON array; other elements skipped).
    static QList<Sample> samplesFromPayload(const QByteArray& payload);
    static bool writeSampleFile(const Vault& vault, const QString& dir, const QList<Sample>& samples,
                                qint64 nowMs = -1);
    // Every sample once (the first copy of a key wins), from since (epoch s,
    // -1 for all) on, with the results applied. `stop` (may be empty) is asked
    // before each file; once it says so, the rest is skipped.
    static void forEachSample(const Vault& vault, const QString& dir, const ResultMap& results, qint64 since,
                              const std::function<void(Sample&)>& callback,
                              const std::function<bool()>& stop = {});
    // The newest maxCount accepted samples of the last days (0: all), oldest first.
    static QList<Sample> loadAll(const Vault& vault, const QString& dir, int days, int maxCount, qint64 nowMs,
                                 const std::function<bool(const Sample&)>& filter,
                                 const std::function<bool()>& stop = {});
    static QJsonObject summary(const Vault& vault, const QString& dir, int keepDays, qint64 nowMs = -1);
    static ResultMap loadResults(const Vault& vault, const QString& dir);
    static bool saveResults(const Vault& vault, const QString& dir, const ResultMap& results);
    static RulesFile loadRules(const Vault& vault, const QString& dir);
    static bool saveRules(const Vault& vault, const QString& dir, const QList<Rule>& rules,
                          const QJsonObject& meta);
    static QString dayKey(qint64 epochMs); // local calendar day, "yyyyMMdd"
    static quint64 sampleHash(const Sample& sample);
    static qint64 folderSize(const QString& dir);

    // Maintenance
    static void organise(const Vault& vault, const QString& dir, int keepDays, qint64 nowMs);
    static void compactStore(const Vault& vault, const QString& dir, int keepDays, qint64 nowMs);
    static bool mergeDayShards(const Vault& vault, const QString& dir, const QStringList& files, qint64 since,
                               int batch, qint64 nowMs = -1);
    static PurgeStats cleanShards(const Vault& vault, const QString& dir, qint64 nowMs);
    static bool purgeJunk(const Vault& vault, const QString& dir, qint64 nowMs, PurgeStats* out, QString* error);
    static void restoreOnce(const QString& dir, qint64 nowMs = -1);
    // The number of samples newly stored.
    static int importSamples(const Vault& vault, const QString& dir, const QList<Sample>& samples,
                             qint64 nowMs = -1);
    // Removes the store's own files; refuses (false) a folder that is not a store.
    static bool wipe(const QString& dir, qint64 nowMs = -1);
    static QString backupDir(const QString& dir);
    static void moveToBackup(const QString& dir, const QString& file, qint64 nowMs = -1);
    static void pruneBackups(const QString& dir, qint64 nowMs = -1);

    // A name the store gives a file it moves to the backup folder.
    static bool isBackupName(const QString& name);
    // Missing, empty, or holding the store's files: a folder the store may use.
    static bool isStoreFolder(const QString& dir);
};

} // namespace lumo::research
