#pragma once

#include "research/researchhost.h"
#include "research/rule.h"
#include "research/sample.h"
#include "research/storequeue.h"
#include "research/vault.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace lumo::research {

// What a mining run shares with the GUI thread. The worker holds it by a
// shared pointer and never the engine, so an engine may go while its
// stopped worker finishes.
struct MiningRunState
{
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> runDone {false};
    QMutex progressMutex; // guards the members below
    QString progress;
    QString runError;
    QList<Rule> newRules;
    QJsonObject runMeta;
    bool runStopped = false;
};

// The local research engine: samples indicators from the live simulation
// into the sealed store of its folder, attaches match results, mines rules
// on a worker thread and turns rules into simulation plans. Used on the GUI
// thread only; the store's reads and writes run on the store queue and come
// back as deliveries, so no call blocks the window.
class Researcher
{
public:
    Researcher(ResearchHost* host, const QString& dir);
    ~Researcher();
    Researcher(const Researcher&) = delete;
    Researcher& operator=(const Researcher&) = delete;

    // Called on the GUI thread after any change the status shows.
    std::function<void()> onChanged;
    // Called once the data moved to a new folder, with its path.
    std::function<void(const QString&)> onDirChanged;
    // Asks the server for the results of {"m", "kick"} items; `reply` gets
    // the reply object (empty on failure) later on the GUI thread, or never.
    using SettleReply = std::function<void(const QJsonObject&)>;
    std::function<void(const QJsonArray& items, SettleReply reply)> settleFetcher;
    // The time of commands and store work (tests set it).
    std::function<qint64()> clock;

    // Unlocks with the server's key reply and the login password. `done`
    // gets empty on success, else the reason, on the GUI thread; sooner or
    // later, unless the engine is gone or has moved to another folder.
    void setKey(const QJsonObject& reply, QString password, std::function<void(const QString&)> done = {});
    bool acceptDataKey(const QString& key);
    void prepareData();
    // A negative time means now.
    void flush(qint64 t = -1);
    void applySummary(const QJsonObject& s);
    void refreshSummary();
    // Writes what is pending and stops a run; the owner deletes the engine next.
    void shutdown();

    void tick(qint64 t);
    void resolveResults(qint64 t);
    QString startMining(const QJsonObject* custom);
    void onMiningFinished();

    QString command(const QJsonObject& cmd);
    QJsonObject status() const;
    void saveRules();

    bool isEnabled() const;
    int cpuPercent() const;
    int keepDays() const;
    int rangeDays() const;
    QStringList books() const;
    bool loading() const;

    QString dir() const { return m_dir; }
    const QJsonObject& config() const { return m_config; }
    const QList<Rule>& rules() const { return m_rules; }
    const ResultMap& results() const { return m_results; }
    const QMap<QString, qint64>& unresolved() const { return m_unresolved; }
    qsizetype pendingCount() const;
    qsizetype sampledKeys() const { return m_sampledAt.size(); }
    bool isMining() const { return m_mining; }
    // Lives exactly as long as the engine: a page holds it in a QPointer and
    // watches its destroyed(), so it never reaches an engine that is gone.
    QObject* lifetime() const { return m_context.get(); }

private:
    // What a store job reads of the engine, copied when it is posted.
    struct StoreJob
    {
        Vault vault;
        QString dir;
        int keepDays = 0;
        qint64 now = 0;
    };
    StoreJob storeJob() const;
    // Runs work(job) on the store queue while the status shows loading;
    // apply(result) runs on the GUI thread unless the folder's data went
    // meanwhile (wipe, move), then the change callback.
    template <class Work, class Apply>
    void runStoreJob(Work work, Apply apply);
    void bumpGeneration();

    qint64 now() const;
    void changed();
    void sample(qint64 t);
    void takeHits(const QList<PlanDraft>& plans, const QList<QList<ResearchHit>>& hits, qint64 t);
    void writeConfig();
    void adoptConfigFile(const QJsonObject& file);
    void lock();
    void postWipe();
    void collectSettleReply(const QStringList& taken, quint64 generation, const QJsonObject& reply);
    void runSummaryJob();
    void startCopy(const QString& from, const QString& to);
    QString importFrom(const QString& path);
    QString purge();
    QString setDir(const QString& path);
    QString mineCustom(const QJsonObject& cmd);
    quint64 postFlush(qint64 t);

    QString m_dir;
    QJsonObject m_config;
    ResearchHost* m_host = nullptr;
    Vault m_vault;
    QString m_dataKey;
    bool m_keyOk = false;
    QString m_lockErr;
    QString m_note;
    QString m_statusText;
    QJsonObject m_summary;
    QList<Rule> m_rules;
    QJsonObject m_meta;
    QList<Sample> m_pending;
    QList<QList<Sample>> m_writing; // handed to a flush job, oldest first
    QMap<QString, qint64> m_sampledAt;
    QMap<QString, qint64> m_unresolved;
    ResultMap m_results;
    bool m_resultsDirty = false;
    qint64 m_lastSampleAt = 0;
    qint64 m_lastFlushAt = 0;
    qint64 m_lastResolveAt = 0;
    qint64 m_lastSettleAskAt = 0;
    qint64 m_readyAt = 0;
    bool m_scanning = false; // a sampling pass waits for its hits
    int m_busyJobs = 0;       // store jobs the status shows as loading
    bool m_preparing = false;
    bool m_prepared = false;
    bool m_wipeAfterRun = false;
    // Bumped when the folder's data go (wipe, new folder): deliveries and
    // runs of an earlier generation are dropped.
    quint64 m_generation = 0;
    quint64 m_runGeneration = 0;
    quint64 m_lastFlushTicket = 0;

    std::thread m_worker;
    std::shared_ptr<MiningRunState> m_run;
    bool m_mining = false;
    bool m_customRun = false;
    qint64 m_lastMineAt = 0;

    std::unique_ptr<QObject> m_context;
    std::shared_ptr<Mailbox> m_mailbox;
    std::shared_ptr<bool> m_alive;
};

template <class Work, class Apply>
void Researcher::runStoreJob(Work work, Apply apply)
{
    ++m_busyJobs;
    const quint64 generation = m_generation;
    runInBackground(
        m_mailbox, [work = std::move(work), job = storeJob()]() mutable { return work(job); },
        [this, generation, apply = std::move(apply)](auto result) {
            --m_busyJobs;
            if (generation == m_generation)
                apply(std::move(result));
            changed();
        });
}

// The file as one JSON object; empty when it cannot be read or is no object.
QJsonObject readConfigFile(const QString& path);

// The simulation plan of a rule: its segment and ranges, off, reversed for a
// "loss" rule, named "#n <segment>" (n >= 1).
PlanDraft planFromRule(const Rule& rule, const QString& id, int n);

// Goals of a sample: "goalsTotal", else "goalsStrong" + "goalsWeak", rounded.
std::optional<int> sampleGoalCount(const Sample& s);
// Drops live samples taken within `windowMinutes` of a change of the score.
QList<Sample> dropSamplesNearGoals(const QList<Sample>& samples, double windowMinutes);

} // namespace lumo::research
