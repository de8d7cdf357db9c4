// Saving the plans, bets and tracks: one group commit of the files that
// changed, with the bets' JSON cached per bet. The middle step reads only
// the job, so it can run on a worker.

#include "market/releaseelsewhere.h"
#include "sim/savecache.h"
#include "sim/simengine.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

#include <utility>

#include <algorithm>
#include <map>

namespace lumo::sim {

namespace {

const QString plansName = QStringLiteral("plans.json");
const QString betsName = QStringLiteral("bets.json");
const QString tracksName = QStringLiteral("tracks.json");

QString loadingText()
{
    return QStringLiteral("策略数据还在载入，没有保存");
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The list order is kept, so moving a plan changes the text and makes runSave() write the file
// again.
QByteArray plansText(const QList<plan::Plan>& plans)
{
    QJsonArray a;
    for (const plan::Plan& p : plans)
        a.append(p.toJson());
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// Gives {"match id":{"pre":{"line key":number}}}. runSave() compares the result byte for byte with
// the cached text.
QByteArray tracksText(const PreLines& lines)
{
    // Inserting in key order keeps each insert at the end of the object.
    QStringList ids = lines.keys();
    std::sort(ids.begin(), ids.end());
    QJsonObject root;
    for (const QString& id : std::as_const(ids)) {
        const QHash<QString, double>& l = *lines.constFind(id);
        QStringList keys = l.keys();
        std::sort(keys.begin(), keys.end());
        QJsonObject pre;
        for (const QString& k : std::as_const(keys))
            pre.insert(k, l.value(k));
        root.insert(id, QJsonObject{{QStringLiteral("pre"), pre}});
    }
    return compact(root);
}

} // namespace

// Tries the same position first, then the id, which still finds bets that moved: after the first
// bet is removed, the one at 5 now sits at 4 and is found through byId. The whole record is
// compared, so an edited bet misses and gets new JSON.
const SaveCache::Bet* SaveCache::find(qsizetype position, const BetRecord& bet) const
{
    if (position < bets.size() && bets.at(position).record == bet)
        return &bets.at(position);
    const qsizetype at = byId.value(bet.id, -1);
    if (at >= 0 && bets.at(at).record == bet)
        return &bets.at(at);
    return nullptr;
}

// Numbers the save and takes shared copies of what it needs. Generations follow the order in which
// jobs were taken, which is how runSave() and finishSave() tell an older save from a newer one.
// Parts not asked for stay empty, so the flags decide what is written, not the lists.
SaveJob SimEngine::makeSaveJob(bool withPlans, bool withBets, bool withTracks)
{
    SaveJob job;
    job.folder = dataFolder;
    job.generation = ++m_saveGeneration;
    job.commitSerial = m_commitSerial++;
    job.withPlans = withPlans;
    job.withBets = withBets;
    job.withTracks = withTracks;
    if (withPlans)
        job.plans = plans;
    if (withBets)
        job.bets = bets;
    if (withTracks)
        job.preLines = preLines;
    job.blocked = m_blocked;
    job.cache = m_saveCache;
    job.gate = m_saveGate;
    return job;
}

SaveJob SimEngine::beginSave()
{
    SaveJob job = makeSaveJob(true, true, true);
    // Written with the rest: a synced write on the GUI thread waited for
    // the disk (4 to 30 ms on a busy one).
    if (!dataFolder.isEmpty())
        job.onlineAt = takeOnlineStamp(clockNow());
    return job;
}

SaveResult SimEngine::runSave(SaveJob job)
{
    SaveResult r;
    r.generation = job.generation;
    if (job.folder.isEmpty()) {
        r.cache = job.cache;
        return r;
    }
    if (job.onlineAt != 0)
        writeFileAtomically(job.folder + QStringLiteral("/online.txt"), QByteArray::number(job.onlineAt));
    const SaveCache* old = job.cache.get();
    // The old cache is shared and const, as other jobs may be reading it, so this save fills a new
    // one that starts from the old texts and generations.
    auto next = std::make_shared<SaveCache>();
    if (old) {
        next->texts = old->texts;
        next->committedAt = old->committedAt;
    }

    QByteArray betsBytes;
    bool betsUnchanged = false;
    if (job.withBets) {
        const qsizetype n = job.bets.size();
        next->bets.reserve(n);
        next->byId.reserve(n);
        QList<qsizetype> fresh;
        // Stays true only when each bet is found unchanged at its old position. With [A,B,C]
        // cached and [A,C] to save, C's JSON is reused through its id, but the file text still has
        // to be rebuilt.
        bool same = old && old->bets.size() == n;
        for (qsizetype i = 0; i < n; ++i) {
            const BetRecord& b = job.bets.at(i);
            const SaveCache::Bet* hit = old ? old->find(i, b) : nullptr;
            if (hit) {
                same = same && hit == &old->bets.at(i);
                next->bets.append(*hit);
            } else {
                same = false;
                next->bets.append(SaveCache::Bet{b, {}});
                fresh.append(i);
            }
            next->byId.insert(b.id, i);
        }
        // Let go of the engine's list before the slow part, so that its next
        // change does not copy it.
        job.bets = {};
        for (qsizetype i : std::as_const(fresh))
            next->bets[i].json = compact(next->bets.at(i).record.toJson());
        betsUnchanged = same;
        if (!same) {
            // Two brackets, and one comma counted per bet: bets of 10 and 20 bytes reserve 34 for
            // a text of 33.
            qsizetype size = 2;
            for (const SaveCache::Bet& b : std::as_const(next->bets))
                size += b.json.size() + 1;
            betsBytes.reserve(size);
            betsBytes.append('[');
            for (qsizetype i = 0; i < n; ++i) {
                if (i > 0)
                    betsBytes.append(',');
                betsBytes.append(next->bets.at(i).json);
            }
            betsBytes.append(']');
        }
    } else if (old) {
        // A save of the plans alone carries the bets' JSON over; otherwise the next full save
        // would have to serialise every bet again.
        next->bets = old->bets;
        next->byId = old->byId;
    }

    std::map<QString, QByteArray> texts;
    if (job.withPlans)
        texts.emplace(plansName, plansText(job.plans));
    // Empty when the bets are unchanged; the loop below builds the text if the file turns out to
    // need it.
    if (job.withBets)
        texts.emplace(betsName, betsBytes);
    if (job.withTracks)
        texts.emplace(tracksName, tracksText(job.preLines));

    QStringList refused;
    // Held from the generation checks to the end of the commit, so that no other save can write
    // between the two. The serialising above runs outside it.
    std::lock_guard<std::mutex> lock(job.gate->mutex);
    if (job.warmOnly) {
        for (const auto& [name, text] : texts) {
            // learnLoadedFiles() put this job's generation in the gate. A different number means
            // that a save has written the file since, so the text held here no longer describes
            // it.
            if (!job.readAtLoad.contains(name) || job.gate->committed.value(name, 0) != job.generation)
                continue;
            next->committedAt.insert(name, job.generation);
            if (name != betsName)
                next->texts.insert(name, text);
        }
        r.ok = true;
        r.cache = std::move(next);
        return r;
    }
    std::map<QString, QByteArray> files;
    for (auto& [name, text] : texts) {
        const QString path = job.folder + QLatin1Char('/') + name;
        // Generation of the save that last wrote the file, or of the job that learnt it after
        // load; 0 when neither has happened.
        const quint64 onDisk = job.gate->committed.value(name, 0);
        // What the old cache says is on disk, and whether this save would
        // write the same.
        const bool knownOnDisk = onDisk != 0 && old && old->committedAt.value(name, 0) == onDisk;
        const bool unchanged = name == betsName ? betsUnchanged : (old && old->texts.value(name) == text);
        // Put back only once the file is known to hold this text. After a failed commit the entry
        // stays away, so the next save writes the file even if nothing changed.
        next->committedAt.remove(name);
        if (onDisk > job.generation)
            continue; // a newer save wrote it already
        // The file may have been deleted from outside; then it is written again although the text
        // is the same.
        if (knownOnDisk && unchanged && QFile::exists(path)) {
            next->committedAt.insert(name, onDisk);
            continue;
        }
        // A damaged file blocks its name only while it is there. Once it has been moved away, the
        // save writes a new one and finishSave() lifts the block.
        if (job.blocked.contains(name) && QFile::exists(path)) {
            refused << name;
            continue;
        }
        if (name == betsName && betsUnchanged) {
            // The same bets, but the file is not known to hold them.
            qsizetype size = 2;
            for (const SaveCache::Bet& b : std::as_const(next->bets))
                size += b.json.size() + 1;
            text.reserve(size);
            text.append('[');
            for (qsizetype i = 0; i < next->bets.size(); ++i) {
                if (i > 0)
                    text.append(',');
                text.append(next->bets.at(i).json);
            }
            text.append(']');
        }
        files.emplace(path, text);
    }

    int serial = job.commitSerial;
    // With nothing to write the save counts as done.
    bool committed = files.empty() || commitBytesAtomically(serial, files, &r.reason);
    if (committed) {
        for (const auto& [path, text] : files) {
            // Cuts off folder and slash: for "/data" the name in "/data/plans.json" starts at 6.
            const QString name = path.mid(job.folder.size() + 1);
            job.gate->committed.insert(name, job.generation);
            next->committedAt.insert(name, job.generation);
            // The text of the bets is held per bet in the cache, not a second time as a whole.
            if (name != betsName)
                next->texts.insert(name, text);
            r.written.insert(name);
        }
    }
    // The other files are written by now and stay listed in `written`, although the save reports
    // failure.
    if (committed && !refused.isEmpty()) {
        committed = false;
        r.reason = QStringLiteral("%1 已损坏，没有保存它（副本见载入时的提示）").arg(refused.join(QStringLiteral("、")));
    }
    r.ok = committed;
    r.cache = std::move(next);
    return r;
}

bool SimEngine::finishSave(SaveResult result, QString* reason)
{
    // A background save may end after a later save() has finished; its older cache must not
    // replace the newer one.
    if (result.cache && result.generation > m_cacheGeneration) {
        // The old cache holds a text per bet: freeing 100 000 of them takes
        // longer than a frame, so the pool does it.
        std::shared_ptr<const SaveCache> old = std::exchange(m_saveCache, std::move(result.cache));
        // Only the last owner frees the texts; while a job still holds the cache, dropping this
        // pointer is cheap.
        if (old.use_count() == 1)
            releaseElsewhere(std::move(old));
        m_cacheGeneration = result.generation;
    }
    result.cache.reset();
    for (const QString& name : std::as_const(result.written))
        m_blocked.remove(name);
    if (!result.ok && reason)
        *reason = result.reason;
    return result.ok;
}

// Runs all three steps on the calling thread, and waits at the gate if a background save is
// committing. With an empty folder it returns false and leaves `reason` as it was.
bool SimEngine::save(QString* reason)
{
    if (dataFolder.isEmpty())
        return false;
    if (m_loading) {
        if (reason)
            *reason = loadingText();
        return false;
    }
    return finishSave(runSave(beginSave()), reason);
}

bool SimEngine::savePlans(QString* reason)
{
    if (dataFolder.isEmpty())
        return false;
    if (m_loading) {
        if (reason)
            *reason = loadingText();
        return false;
    }
    return finishSave(runSave(makeSaveJob(true, false, false)), reason);
}

void SimEngine::saveInBackground(std::function<void(bool ok, const QString& reason)> done)
{
    // Queued before the check for a running save, so a caller who joins late is answered after the
    // extra run, which includes its changes.
    if (done)
        m_saveWaiters.append(std::move(done));
    if (m_backgroundSave) {
        m_saveAgain = true;
        return;
    }
    if (dataFolder.isEmpty() || m_loading || !QCoreApplication::instance()) {
        QString why;
        // save() itself refuses an empty folder or a running load, so the waiters hear of the
        // failure at once.
        const bool ok = save(&why);
        const auto waiters = std::exchange(m_saveWaiters, {});
        for (const auto& w : waiters)
            w(ok, why);
        return;
    }
    runInBackground(beginSave());
}

void SimEngine::runInBackground(SaveJob job)
{
    m_backgroundSave = true;
    const std::weak_ptr<bool> alive = m_alive;
    // runSave() is static and works on the job alone, so the engine may be destroyed meanwhile;
    // `this` is touched only after the check of `alive` on the GUI thread.
    QThreadPool::globalInstance()->start([this, alive, job = std::move(job)]() mutable {
        SaveResult result = runSave(std::move(job));
        // The application outlives the pool's jobs; the engine may not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, result = std::move(result)]() mutable {
                if (alive.expired())
                    return;
                // Cleared before the repeat below, or saveInBackground() would take the save for
                // still running and only set the flag again.
                m_backgroundSave = false;
                QString why;
                const bool ok = finishSave(std::move(result), &why);
                // The waiters stay queued through the repeat and get the outcome of the last run.
                if (m_saveAgain) {
                    m_saveAgain = false;
                    saveInBackground();
                    return;
                }
                // Emptied before the calls, since a callback may ask for another save and append
                // to the list.
                const auto waiters = std::exchange(m_saveWaiters, {});
                for (const auto& w : waiters)
                    w(ok, why);
            },
            Qt::QueuedConnection);
    });
}

// Goes through the background save path, so a saveInBackground() during it is run afterwards. When
// it returns early the gate keeps no generation for these files, and the first save writes them.
void SimEngine::learnLoadedFiles(const QSet<QString>& read)
{
    if (read.isEmpty() || m_backgroundSave || !QCoreApplication::instance())
        return;
    SaveJob job = makeSaveJob(true, true, true);
    job.warmOnly = true;
    job.readAtLoad = read;
    {
        // Set before the job starts: any save taken later has a higher generation and replaces
        // this mark when it writes.
        std::lock_guard<std::mutex> lock(m_saveGate->mutex);
        for (const QString& name : read)
            m_saveGate->committed.insert(name, job.generation);
    }
    runInBackground(std::move(job));
}

} // namespace lumo::sim
