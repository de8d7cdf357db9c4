/*
 * Holds the research settings, the data key, rules, results and unsaved samples, and keeps them in
 * step with a folder on disk. File work is given away as a pair of functions: the first works on
 * copies, the second brings the outcome back into the members. setKey resolves the data key,
 * acceptDataKey opens the vault and loads the rules, and prepareData then tidies the folder and
 * reads summary and results. flush hands over new samples and changed results; a generation number
 * tells a late write whether its data still count.
 */
#include "research/researcher.h"

#include "market/clock.h"
#include "market/datafiles.h"
#include "research/jsonnumbers.h"
#include "research/researchio.h"
#include "research/storequeue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QObject>

#include <algorithm>
#include <optional>

namespace lumo::research {

namespace {

// While this file is missing from the folder, prepareData empties the stored results once and then
// creates it.
const QString kResetMarker = QStringLiteral("/.res-ht-1");

QJsonObject defaultConfig()
{
    // The keys listed here also decide what adoptConfigFile copies from disk; "off" is handled
    // there by itself.
    return {
        {QStringLiteral("enabled"), false},
        {QStringLiteral("consent"), 0},
        {QStringLiteral("cpu"), 30},
        {QStringLiteral("keep"), 0},
        {QStringLiteral("books"), QJsonArray {QStringLiteral("crown")}},
        {QStringLiteral("auto"), true},
    };
}

bool present(const QJsonObject& o, const QString& key)
{
    // A stored null counts as absent, so the default stays in force.
    const auto it = o.constFind(key);
    return it != o.constEnd() && !it->isNull();
}

// The owner's copy of a password is shared with ours; only a copy of our own
// may be overwritten.
void forget(QString& password)
{
    // On a shared string begin() would first make a fresh copy and the fill would wipe that one,
    // leaving the original as it was.
    if (password.isDetached())
        std::fill(password.begin(), password.end(), QChar(u'\0'));
    password = QString();
}

} // namespace

Researcher::Researcher(ResearchHost* host, const QString& dir)
    : m_dir(dir),
      m_host(host),
      m_run(std::make_shared<MiningRunState>()),
      m_context(std::make_unique<QObject>()),
      m_mailbox(std::make_shared<Mailbox>(m_context.get())),
      m_alive(std::make_shared<bool>(true))
{
    clock = [] { return nowMs(); };
    QDir().mkpath(m_dir);
    m_config = defaultConfig();
    // Must follow the defaults, because the file is laid over the keys already in m_config.
    adoptConfigFile(readConfigFile(m_dir + QStringLiteral("/config.json")));
}

void Researcher::adoptConfigFile(const QJsonObject& file)
{
    // keys() returns a list of its own, so changing m_config inside the loop is allowed.
    for (const QString& key : m_config.keys())
        if (present(file, key))
            m_config.insert(key, file.value(key));
    // "off" is the user's own switch: once written it stays, or research
    // would turn itself back on at the next start.
    if (present(file, QStringLiteral("off")))
        m_config.insert(QStringLiteral("off"), file.value(QStringLiteral("off")));
    // Consent without any "off" entry switches research on, even over a stored "enabled" of false.
    // contains is used here, so an "off" of null is enough to prevent it.
    if (!file.contains(QLatin1StringView("off")) && m_config.value(QLatin1StringView("consent")).toDouble(0) > 0)
        m_config.insert(QStringLiteral("enabled"), true);
}

Researcher::~Researcher()
{
    *m_alive = false;
    // The write job holds its own copies of vault, path and samples, so it can finish after this
    // object is gone.
    flush(-1);
    m_run->stopRequested = true;
    m_mailbox->close();
    if (m_worker.joinable()) {
        // A run that is done can be joined without a wait.
        if (m_run->runDone) {
            m_worker.join();
        } else {
            // The stopped worker ends at its next check; the queue joins it,
            // so the window never waits and the process never exits before it.
            auto worker = std::make_shared<std::thread>(std::move(m_worker));
            StoreQueue::instance().post([worker] { worker->join(); });
        }
    }
}

qint64 Researcher::now() const
{
    // The clock can be replaced; an empty one falls back on the system time.
    return clock ? clock() : nowMs();
}

void Researcher::changed()
{
    if (onChanged)
        onChanged();
}

bool Researcher::loading() const
{
    // A wipe that is waiting for the run to end counts as loading too, which keeps refreshSummary
    // from starting a job in between.
    return m_busyJobs > 0 || m_wipeAfterRun;
}

qsizetype Researcher::pendingCount() const
{
    // Counts the samples still waiting and those handed to a write whose outcome is not back.
    // postFlush moves a batch from one list to the other, so none is counted twice.
    qsizetype n = m_pending.size();
    for (const QList<Sample>& batch : m_writing)
        n += batch.size();
    return n;
}

// ---- configuration

QJsonObject readConfigFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 1 MiB. A text that does not parse to an object gives an empty one, and the
    // constructor then keeps its defaults.
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(1 << 20));
    return doc.isObject() ? doc.object() : QJsonObject();
}

void Researcher::writeConfig()
{
    const QString path = m_dir + QStringLiteral("/config.json");
    // The text is made now, so the queued job writes the settings as they are at this call
    // whatever changes later.
    const QByteArray text = QJsonDocument(m_config).toJson(QJsonDocument::Compact);
    StoreQueue::instance().post([path, text] { writeFileAtomically(path, text); });
}

bool Researcher::isEnabled() const
{
    // Both are needed: the switch and a consent value above 0.
    return m_config.value(QLatin1StringView("enabled")).toBool(false)
           && m_config.value(QLatin1StringView("consent")).toDouble(0) > 0;
}

int Researcher::cpuPercent() const
{
    // The result lies between 5 and 90: 120 becomes 90, 30 stays, and 3 or a missing value becomes
    // 5.
    const int cpu = std::min(saturatingInt(m_config.value(QLatin1StringView("cpu")).toDouble(0)), 90);
    return cpu < 6 ? 5 : cpu;
}

int Researcher::keepDays() const
{
    const int keep = saturatingInt(m_config.value(QLatin1StringView("keep")).toDouble(0));
    // Zero and below give 0; other values are held between 30 and 3650, so 10 becomes 30.
    return keep <= 0 ? 0 : std::clamp(keep, 30, 3650);
}

int Researcher::rangeDays() const
{
    return std::max(saturatingInt(m_config.value(QLatin1StringView("range")).toDouble(0)), 0);
}

QStringList Researcher::books() const
{
    const QStringList all = m_host ? m_host->allBooks() : QStringList();
    QStringList out;
    const QJsonArray configured = m_config.value(QLatin1StringView("books")).toArray();
    for (const QJsonValue& v : configured) {
        const QString x = v.toString();
        // Without a host, or with an empty list from it, there is nothing to check against and the
        // configured entries are taken as they are.
        if (all.isEmpty() || all.contains(x)) {
            out << x;
            continue;
        }
        // An entry that is no known key is tried as a display name, then as one of three Chinese
        // names for crown; if nothing fits it is left out. m_host is not null here, since the list
        // came from it.
        const auto named = std::find_if(all.cbegin(), all.cend(), [&](const QString& k) {
            const QString name = m_host->bookName(k);
            return !name.isEmpty() && name == x;
        });
        if (named != all.cend())
            out << *named;
        else if ((x == QStringView(u"皇冠") || x == QStringView(u"皇冠网") || x == QStringView(u"皇冠体育"))
                 && all.contains(QLatin1StringView("crown")))
            out << QStringLiteral("crown");
    }
    return out;
}

// ---- data key

void Researcher::setKey(const QJsonObject& reply, QString password, std::function<void(const QString&)> done)
{
    const QString serverKey = reply.value(QLatin1StringView("key")).toString();
    const QString login = reply.value(reply.contains(QLatin1StringView("login")) ? QLatin1StringView("login")
                                                                                  : QLatin1StringView("user"))
                              .toString();
    Vault probe;
    // Only tests that the server key can be used before a job is started; the probe itself is
    // thrown away.
    if (!probe.deriveKeys(serverKey)) {
        forget(password);
        m_statusText = QStringLiteral("暂时拿不到本机数据的密钥（要联网登录）。");
        changed();
        if (done)
            done(m_statusText);
        return;
    }
    // The password is moved into the job, which is mutable so that it can wipe its copy as soon as
    // the data key is resolved.
    runStoreJob(
        [serverKey, login, password = std::move(password)](const StoreJob& job) mutable {
            const DataKeyResult r = Vault::resolveDataKey(job.dir, serverKey, login, password);
            forget(password);
            return r;
        },
        [this, done](DataKeyResult r) {
            // An empty key means failure: the key state is cleared and the reason is kept both as
            // the lock error and as the status text.
            if (r.key.isEmpty()) {
                m_keyOk = false;
                m_dataKey.clear();
                m_lockErr = r.error.isEmpty() ? QStringLiteral("本机数据打不开") : r.error;
                m_statusText = m_lockErr;
                if (done)
                    done(m_lockErr);
                return;
            }
            m_lockErr.clear();
            m_note = r.note;
            // Already open with this key: the folder unlocked itself after a move.
            if (!(m_keyOk && m_dataKey == r.key))
                acceptDataKey(r.key);
            // An empty string tells the caller of success.
            if (done)
                done(QString());
        });
}

bool Researcher::acceptDataKey(const QString& key)
{
    Vault vault;
    if (!vault.deriveKeys(key))
        return false;
    // Reached only after the keys were derived, so a bad key leaves the vault in use untouched. It
    // must also come before the rules job, because storeJob hands out a copy of m_vault.
    m_vault = vault;
    m_dataKey = key;
    m_keyOk = true;
    m_statusText.clear();
    m_lockErr.clear();
    runStoreJob([](const StoreJob& job) { return std::optional(ResearchIO::loadRules(job.vault, job.dir)); },
                [this, key](std::optional<ResearchIO::RulesFile> file) {
                    // Another key was accepted while the rules were being read; they belong to the
                    // old one.
                    if (m_dataKey != key)
                        return;
                    if (file) {
                        const qint64 metaTs = saturatingInt64(file->meta.value(QLatin1StringView("ts")).toDouble(0));
                        m_rules.clear();
                        // A rule without an id is finalised with the timestamp of the rules file;
                        // the others are taken as stored.
                        for (const Rule& r : std::as_const(file->rules))
                            m_rules << (r.id.isEmpty() ? r.finalize(metaTs, &r.pk) : r);
                        m_meta = file->meta;
                    }
                    // Preparation waits for the rules to come back, but goes ahead even when no
                    // rules file was loaded.
                    if (isEnabled())
                        prepareData();
                });
    changed();
    return true;
}

// ---- preparation, flush, summary

void Researcher::prepareData()
{
    if ((!m_keyOk && m_dataKey.isEmpty()) || m_preparing)
        return;
    // Blocks a second preparation until this one comes back or bumpGeneration drops it.
    m_preparing = true;
    struct Prepared
    {
        bool ok = false;
        QJsonObject summary;
        ResultMap results;
    };
    // The source is asked of the host here, but called inside the job. Without a host it is empty
    // and nothing is imported.
    const ResearchHost::SampleSource source = m_host ? m_host->simSamples() : ResearchHost::SampleSource();
    runStoreJob(
        [source](const StoreJob& job) {
            Prepared p;
            const QList<Sample> sims = source ? source() : QList<Sample>();
            // The import comes before organise and summary, so that the counts include the new
            // samples.
            if (!sims.isEmpty())
                ResearchIO::importSamples(job.vault, job.dir, sims, job.now);
            const QString marker = job.dir + kResetMarker;
            if (!QFileInfo::exists(marker)) {
                // The results are emptied before the marker is written, so a reset that is cut
                // short is done again next time.
                ResearchIO::saveResults(job.vault, job.dir, {});
                writeFileAtomically(marker, QByteArray::number(job.now));
            }
            ResearchIO::organise(job.vault, job.dir, job.keepDays, job.now);
            p.summary = ResearchIO::summary(job.vault, job.dir, job.keepDays, job.now);
            p.results = ResearchIO::loadResults(job.vault, job.dir);
            // Set last, so a Prepared that was never filled in is recognised as a failure.
            p.ok = true;
            return p;
        },
        [this](Prepared p) {
            m_preparing = false;
            // Says that an attempt has ended, not that it worked; m_readyAt below is set only on
            // success.
            m_prepared = true;
            if (!p.ok) {
                m_statusText = QStringLiteral("整理本地数据失败");
                return;
            }
            applySummary(p.summary);
            // Results found while the store was read are newer than the file's.
            for (auto it = m_results.constBegin(); it != m_results.constEnd(); ++it)
                p.results.insert(it.key(), it.value());
            m_results = std::move(p.results);
            m_readyAt = now();
        });
}

void Researcher::flush(qint64 t)
{
    // A negative time stands for now.
    if (t < 0)
        t = now();
    m_lastFlushAt = t;
    // Without a data key nothing is written and the samples stay in m_pending.
    if (m_dataKey.isEmpty())
        return;
    m_lastFlushTicket = postFlush(t);
}

quint64 Researcher::postFlush(qint64 t)
{
    // Takes the batch out of m_pending in one step. Until the write is confirmed it stays in
    // m_writing, where pendingCount still sees it.
    const QList<Sample> batch = std::exchange(m_pending, {});
    if (!batch.isEmpty())
        m_writing << batch;
    std::optional<ResultMap> results;
    if (m_resultsDirty) {
        results = m_results;
        // Cleared when the copy is taken, not when it is written, so results that change during
        // the write are marked again and not lost.
        m_resultsDirty = false;
    }
    struct Written
    {
        bool ran = false;
        bool samplesOk = false;
        bool resultsOk = false;
        qint64 bytes = 0;
    };
    const Vault vault = m_vault;
    const QString dir = m_dir;
    const quint64 generation = m_generation;
    return runInBackground(
        m_mailbox,
        [=] {
            Written w;
            w.samplesOk = batch.isEmpty() || ResearchIO::writeSampleFile(vault, dir, batch, t);
            w.resultsOk = !results || ResearchIO::saveResults(vault, dir, *results);
            w.bytes = ResearchIO::folderSize(dir);
            w.ran = true;
            return w;
        },
        [this, generation, batch, dirty = results.has_value()](Written w) {
            if (generation != m_generation)
                return; // wiped or moved: these samples belong to data that are gone
            bool failed = false;
            if (!batch.isEmpty()) {
                // Takes off the oldest batch, which relies on writes being reported in the order
                // they were posted.
                if (!m_writing.isEmpty())
                    m_writing.removeFirst();
                if (w.ran && w.samplesOk) {
                    // The count is carried forward without reading the folder again: 1000 samples
                    // and a batch of 50 give 1050.
                    m_summary.insert(QStringLiteral("n"),
                                     m_summary.value(QLatin1StringView("n")).toDouble(0) + double(batch.size()));
                } else {
                    // The failed batch goes in front of samples that arrived meanwhile, so their
                    // order is kept.
                    m_pending = batch + m_pending; // kept for the next flush
                    failed = true;
                }
            }
            if (dirty && !(w.ran && w.resultsOk)) {
                // The next flush writes m_results as it is then, not the copy that failed.
                m_resultsDirty = true;
                failed = true;
            }
            if (w.ran)
                m_summary.insert(QStringLiteral("bytes"), double(w.bytes));
            if (failed) {
                m_statusText = QStringLiteral("写本地数据失败");
                changed();
            }
        });
}

void Researcher::applySummary(const QJsonObject& s)
{
    static const char* const counters[] = {"n",        "settled",  "matches",    "settledMatches",
                                           "junk",     "junkMatches", "bytes",   "files",
                                           "readable", "unreadable", "first",    "last"};
    QJsonObject summary;
    // Built anew from this list: a counter missing from the source becomes 0, and other keys are
    // not taken over.
    for (const char* key : counters)
        summary.insert(QLatin1StringView(key), s.value(QLatin1StringView(key)).toDouble(0));
    m_summary = summary;
    m_unresolved.clear();
    const QJsonObject unresolved = s.value(QLatin1StringView("unresolved")).toObject();
    for (auto it = unresolved.constBegin(); it != unresolved.constEnd(); ++it)
        m_unresolved.insert(it.key(), saturatingInt64(it.value().toDouble(0)));
}

void Researcher::refreshSummary()
{
    if (m_dataKey.isEmpty() || loading())
        return;
    runSummaryJob();
}

void Researcher::runSummaryJob()
{
    runStoreJob(
        [](const StoreJob& job) {
            return std::optional(ResearchIO::summary(job.vault, job.dir, job.keepDays, job.now));
        },
        [this](std::optional<QJsonObject> s) {
            // Without a result the previous summary stays.
            if (s)
                applySummary(*s);
        });
}

Researcher::StoreJob Researcher::storeJob() const
{
    // A snapshot: the job works with the vault, folder, keep days and time of this moment,
    // whatever the members become later.
    return {m_vault, m_dir, keepDays(), now()};
}

void Researcher::bumpGeneration()
{
    // Flushes posted earlier carry the old number, so their outcome is ignored when it comes back.
    ++m_generation;
    // A preparation under way is dropped with the data it read.
    if (m_preparing) {
        m_preparing = false;
        m_prepared = true;
    }
}

void Researcher::shutdown()
{
    flush(-1);
    m_run->stopRequested = true;
    // Joins only a run that is done, so this does not wait; a worker still running is left to the
    // destructor.
    if (m_worker.joinable() && m_run->runDone)
        m_worker.join();
}

} // namespace lumo::research
