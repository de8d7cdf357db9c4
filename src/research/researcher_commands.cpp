/*
 * Carries out the user's research commands: changes settings, starts and stops runs, edits rules,
 * and wipes, purges, imports or moves the stored samples; it also builds the status object.
 * command() picks a branch by name and answers with text for the user, or with an empty string
 * when there is nothing to tell. File work runs in the background on copies of what it needs, and
 * its result is applied on the GUI thread. The generation counter links the two halves: a wipe or
 * lock() bumps it, so a late result for data that are gone is dropped. Purge, import and move post
 * a flush before their own job, so samples still in memory are written first.
 */
#include "research/researcher.h"

#include "market/datafiles.h"
#include "research/jsonnumbers.h"
#include "research/researchio.h"
#include "research/storequeue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <climits>

namespace lumo::research {

namespace {

// The refusal text in mineCustom spells this number out, so the two have to change together.
constexpr int kMaxPicked = 6;
// Checked after a whole shard is added, so a batch can exceed it: 49,999 samples plus a shard of
// 10,000 go in as 59,999.
constexpr qsizetype kImportBatch = 50'000;

// A JSON number cut to an int; outside the int range (or not a number) the smallest int.
int cutToInt(const QJsonValue& v)
{
    // NaN fails both comparisons, so the negated test catches it along with values out of range.
    // The upper bound is INT_MAX + 1, exact in a double, so 2147483647.9 still cuts to INT_MAX.
    const double d = v.toDouble(std::nan(""));
    if (!(d >= double(INT_MIN) && d < double(INT_MAX) + 1.0))
        return INT_MIN;
    return int(d);
}

// Makes two spellings of a folder comparable: "/a/b/../c/" becomes "/a/c". It works on the text
// alone, so symbolic links are not resolved and the folder need not exist.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// The store's own files of a folder: the keyring first, so that a copy cut
// short never leaves sealed files without the key that opens them.
QStringList storeFiles(const QString& dir)
{
    QStringList names;
    const QDir d(dir);
    // Hidden is needed for the two names that start with a dot; without it they would be left
    // behind in a move.
    for (const QString& name : d.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        const bool sealed = name.endsWith(QLatin1StringView(".lmv"));
        const bool own = name == QLatin1StringView("config.json") || name == QLatin1StringView("imported.idx")
                         || name == QLatin1StringView(".res-ht-1") || name == QLatin1StringView(".restored-2");
        if (sealed || own)
            names << name;
    }
    // Backup names carry their "backup/" prefix, so they stay valid relative to the store folder,
    // and copyStore can tell from it when to create the subfolder.
    const QDir backup(ResearchIO::backupDir(dir));
    for (const QString& name : backup.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name))
        if (ResearchIO::isBackupName(name))
            names << QStringLiteral("backup/") + name;
    if (d.exists(QStringLiteral("keyring.json")))
        names.prepend(QStringLiteral("keyring.json"));
    return names;
}

// `ok` tells an empty file from one that could not be opened, as both give empty bytes.
QByteArray fileBytes(const QString& path, bool* ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

struct CopyOutcome
{
    // Set on each way out of copyStore, so a default-built outcome reads as a copy that did not
    // run; setDir reports that as one failed file.
    bool ran = false;
    bool sameStore = false; // the new folder opens with our key: no keyring of its own
    int failed = 0;
};

// Copies what the new folder lacks; never writes over a file there.
CopyOutcome copyStore(const QString& from, const QString& to)
{
    CopyOutcome out;
    bool ok = false;
    const QByteArray ours = fileBytes(from + QStringLiteral("/keyring.json"), &ok);
    const QString theirsPath = to + QStringLiteral("/keyring.json");
    if (QFileInfo::exists(theirsPath)) {
        bool read = false;
        const QByteArray theirs = fileBytes(theirsPath, &read);
        // A keyring that matches ours byte for byte marks the same store, and the copy goes on to
        // fill its gaps, as after an earlier partial copy. If either keyring cannot be read they
        // count as different. This exit leaves sameStore false and failed at 0, so setDir shows no
        // copy error and does not unlock the folder.
        if (!(read && ok && theirs == ours)) {
            out.ran = true;
            return out; // a store of its own: mixing ours into it would leave files it cannot open
        }
    }
    // Without a readable keyring of our own the files are still copied, but the result never
    // counts as the same store.
    out.sameStore = ok;
    QDir().mkpath(to);
    for (const QString& name : storeFiles(from)) {
        const QString target = to + QLatin1Char('/') + name;
        // A file already there is no failure; skipping it is what lets a repeated move resume.
        if (QFileInfo::exists(target))
            continue;
        if (name.startsWith(QLatin1StringView("backup/")))
            QDir().mkpath(ResearchIO::backupDir(to));
        bool read = false;
        const QByteArray bytes = fileBytes(from + QLatin1Char('/') + name, &read);
        // One bad file does not end the copy: with 10 files and 2 unreadable, 8 are still tried
        // and failed ends at 2.
        if (!read || !writeFileAtomically(target, bytes, name == QLatin1StringView("keyring.json")))
            ++out.failed;
    }
    // The keyring's own write may have failed in the loop, so its presence is checked again before
    // the caller tries to unlock the new folder.
    out.sameStore = out.sameStore && QFileInfo::exists(theirsPath);
    out.ran = true;
    return out;
}

} // namespace

QJsonObject Researcher::status() const
{
    QJsonObject sum = m_summary;
    // Adds the samples not yet in the summary: 1000 stored and 12 pending show as 1012. `sum` is a
    // copy, so repeated calls do not add up.
    sum.insert(QStringLiteral("n"), sum.value(QLatin1StringView("n")).toDouble(0) + double(pendingCount()));
    QJsonArray rules;
    for (const Rule& r : m_rules)
        rules.append(r.toJson());
    QJsonArray bookList;
    for (const QString& b : books())
        bookList.append(b);
    QJsonArray allBooks;
    if (m_host)
        for (const QString& b : m_host->allBooks())
            allBooks.append(b);
    QString progress;
    {
        // The worker shares this string, so the lock is held just long enough to copy it.
        QMutexLocker lock(&m_run->progressMutex);
        progress = m_run->progress;
    }
    // "loading" is also true while the store is unlocked and enabled but not prepared, so the page
    // does not take an unread store for an empty one. "locked" follows the error text and not
    // m_keyOk.
    QJsonObject st {
        {QStringLiteral("enabled"), isEnabled()},
        {QStringLiteral("keyOk"), m_keyOk},
        {QStringLiteral("loading"), loading() || (m_keyOk && isEnabled() && !m_prepared)},
        {QStringLiteral("consent"), m_config.value(QLatin1StringView("consent"))},
        {QStringLiteral("cpu"), cpuPercent()},
        {QStringLiteral("keep"), keepDays()},
        {QStringLiteral("range"), rangeDays()},
        {QStringLiteral("locked"), !m_lockErr.isEmpty()},
        {QStringLiteral("lockErr"), m_lockErr},
        {QStringLiteral("note"), m_note},
        {QStringLiteral("vaultOk"), m_keyOk},
        {QStringLiteral("books"), bookList},
        {QStringLiteral("auto"), m_config.value(QLatin1StringView("auto")).toBool(false)},
        {QStringLiteral("status"), m_statusText},
        {QStringLiteral("mining"), m_mining},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("cores"), QThread::idealThreadCount()},
        {QStringLiteral("sum"), sum},
        {QStringLiteral("unresolved"), int(m_unresolved.size())},
        {QStringLiteral("path"), m_dir},
        {QStringLiteral("meta"), m_meta},
        {QStringLiteral("rules"), rules},
        {QStringLiteral("allBooks"), allBooks},
    };
    // The key is left out while no "ts" is known, as after a wipe or lock(), which empty m_meta.
    if (m_meta.contains(QLatin1StringView("ts")))
        st.insert(QStringLiteral("rulesTs"), m_meta.value(QLatin1StringView("ts")));
    return st;
}

// Saves a snapshot: the job holds its own copies, so the GUI thread may go on changing the rules.
// It does not raise m_busyJobs, so the status shows no loading, and only a failure is reported.
void Researcher::saveRules()
{
    // With no key nothing can be sealed; the call then does nothing and says nothing.
    if (m_dataKey.isEmpty())
        return;
    const Vault vault = m_vault;
    const QString dir = m_dir;
    const QList<Rule> rules = m_rules;
    const QJsonObject meta = m_meta;
    const quint64 generation = m_generation;
    runInBackground(
        m_mailbox, [=] { return ResearchIO::saveRules(vault, dir, rules, meta); },
        [this, generation](bool ok) {
            // A failed write for a folder since left or wiped must not show up as an error of the
            // current one.
            if (ok || generation != m_generation)
                return;
            m_statusText = QStringLiteral("写本地数据失败");
            changed();
        });
}

// A non-empty answer is not necessarily an error: "make", "purge" and others also return text when
// they succeed or have merely started.
QString Researcher::command(const QJsonObject& cmd)
{
    const QString name = cmd.value(QLatin1StringView("cmd")).toString();
    if (name == QLatin1StringView("enable")) {
        m_config.insert(QStringLiteral("enabled"), true);
        m_config.insert(QStringLiteral("off"), false);
        m_config.insert(QStringLiteral("consent"), double(now()));
        writeConfig();
        prepareData();
        changed();
        return {};
    }
    if (name == QLatin1StringView("disable")) {
        m_config.insert(QStringLiteral("enabled"), false);
        m_config.insert(QStringLiteral("off"), true);
        writeConfig();
        // The run is only asked to stop, and the pending samples are still written, so switching
        // off loses none of them.
        m_run->stopRequested = true;
        flush(-1);
        changed();
        return {};
    }
    if (name == QLatin1StringView("cfg")) {
        if (cmd.contains(QLatin1StringView("cpu"))) {
            const int cpu = std::min(cutToInt(cmd.value(QLatin1StringView("cpu"))), 90);
            // Ends up as 5 to 90: 3 gives 5, 6 stays 6, 200 gives 90. Something that is no number
            // arrives as INT_MIN and so gives 5.
            m_config.insert(QStringLiteral("cpu"), cpu < 6 ? 5 : cpu);
        }
        if (cmd.contains(QLatin1StringView("keep"))) {
            const int keep = cutToInt(cmd.value(QLatin1StringView("keep")));
            // Zero is a value of its own, outside the 30 to 3650 range: -1 or a non-number gives
            // 0, 10 gives 30, 5000 gives 3650.
            m_config.insert(QStringLiteral("keep"), keep <= 0 ? 0 : std::clamp(keep, 30, 3650));
        }
        const QJsonValue books = cmd.value(QLatin1StringView("books"));
        // An empty list is ignored and the earlier choice stays, so the setting cannot be emptied
        // from here.
        if (books.isArray() && !books.toArray().isEmpty())
            m_config.insert(QStringLiteral("books"), books);
        if (cmd.contains(QLatin1StringView("auto")))
            m_config.insert(QStringLiteral("auto"), cmd.value(QLatin1StringView("auto")));
        if (cmd.contains(QLatin1StringView("range"))) {
            const int range = cutToInt(cmd.value(QLatin1StringView("range")));
            // The cut comes first, so 0.5 becomes 0; 9999 becomes 3650.
            m_config.insert(QStringLiteral("range"), range < 1 ? 0 : std::min(range, 3650));
        }
        writeConfig();
        changed();
        return {};
    }
    if (name == QLatin1StringView("mine"))
        return startMining(nullptr);
    if (name == QLatin1StringView("stop")) {
        // Sets a flag and does not wait: m_mining is untouched here, so the status keeps showing
        // the run until its end is handled.
        m_run->stopRequested = true;
        changed();
        return {};
    }
    // Clears the data in memory at once and leaves the files to postWipe. Unlike lock() it keeps
    // the key and the config, so the store stays unlocked.
    if (name == QLatin1StringView("wipe")) {
        m_run->stopRequested = true;
        m_pending.clear();
        m_writing.clear();
        m_sampledAt.clear();
        m_unresolved.clear();
        m_results.clear();
        m_resultsDirty = false;
        bumpGeneration(); // nothing under way may write back what is wiped
        m_rules.clear();
        m_meta = {};
        m_summary = {};
        // A running worker may still be writing shards: the files go once it has ended.
        if (m_mining)
            m_wipeAfterRun = true;
        else
            postWipe();
        changed();
        return {};
    }
    if (name == QLatin1StringView("purge"))
        return purge();
    if (name == QLatin1StringView("make")) {
        const QString id = cmd.value(QLatin1StringView("id")).toString();
        // Looked up by id because the page may hold an older list in which the rule still exists.
        const auto it = std::find_if(m_rules.cbegin(), m_rules.cend(), [&](const Rule& r) { return r.id == id; });
        if (it == m_rules.cend())
            return QStringLiteral("这条策略已经不在了，请刷新");
        // The number is the rule's present place in the list, counted from 1: the third rule
        // becomes "#3". It shifts when an earlier rule is deleted.
        const PlanDraft plan = planFromRule(*it, QString(), int(it - m_rules.cbegin()) + 1);
        if (m_host && m_host->addPlan(plan))
            return QStringLiteral("已生成方案「%1」%2，在方案列表里，默认没有启用")
                .arg(plan.name,
                     it->g == QLatin1StringView("loss") ? QStringLiteral("（高输率策略，已默认勾选“反投”，可在方案里取消）")
                                                        : QString());
        return QStringLiteral("方案已经满 26 个了，请先删掉一些不用的方案");
    }
    if (name == QLatin1StringView("delRule")) {
        const QString id = cmd.value(QLatin1StringView("id")).toString();
        m_rules.removeIf([&](const Rule& r) { return r.id == id; });
        saveRules();
        changed();
        return {};
    }
    // m_meta stays, so "rulesTs" still shows when the last rules were made.
    if (name == QLatin1StringView("clearRules")) {
        m_rules.clear();
        saveRules();
        changed();
        return {};
    }
    if (name == QLatin1StringView("mineCustom"))
        return mineCustom(cmd);
    if (name == QLatin1StringView("import"))
        return importFrom(cmd.value(QLatin1StringView("path")).toString().trimmed());
    if (name == QLatin1StringView("setDir"))
        return setDir(cmd.value(QLatin1StringView("path")).toString().trimmed());
    // An unknown command changes nothing and is not reported as an error; listeners are just told
    // to refresh.
    changed();
    return {};
}

void Researcher::postWipe()
{
    // Runs whatever the generation: the data it deletes are gone already.
    ++m_busyJobs;
    // Folder and time are fixed here, on the GUI thread, so a later setDir cannot turn the wipe on
    // the new folder.
    const QString dir = m_dir;
    const qint64 t = now();
    runInBackground(
        m_mailbox, [dir, t] { return std::optional(ResearchIO::wipe(dir, t)); },
        [this](std::optional<bool> ok) {
            --m_busyJobs;
            if (!ok.value_or(false))
                m_statusText = QStringLiteral("本地数据没有清除：数据位置里有不是研究数据的文件");
            changed();
        });
}

QString Researcher::purge()
{
    // A purge rewrites stored samples, so it is refused while a run may be using them.
    if (m_mining)
        return QStringLiteral("正在研究中，请等研究结束（或先停止研究）再清理");
    if (m_dataKey.isEmpty() || loading())
        return QStringLiteral("本地数据还在读取中，请稍后再试");
    flush(-1);
    struct Purged
    {
        bool ok = false;
        ResearchIO::PurgeStats stats;
        QString error;
        QJsonObject summary;
    };
    // The work half sees only its StoreJob copy and never `this`. The summary is taken in the same
    // job, so its counts describe the store just after the purge.
    runStoreJob(
        [](const StoreJob& job) {
            Purged p;
            if (ResearchIO::purgeJunk(job.vault, job.dir, job.now, &p.stats, &p.error)) {
                p.ok = true;
                p.summary = ResearchIO::summary(job.vault, job.dir, job.keepDays, job.now);
            }
            return p;
        },
        [this](const Purged& p) {
            if (!p.ok) {
                m_statusText = QStringLiteral("没有清理：%1").arg(p.error.isEmpty() ? QStringLiteral("未知错误") : p.error);
                return;
            }
            applySummary(p.summary);
            m_statusText = p.stats.removed > 0
                               ? QStringLiteral("已清除 %1 条残缺样本（涉及 %2 场比赛），有效数据都保留着。旧文件先放在 backup 文件夹，14 天内可以找回。")
                                     .arg(p.stats.removed)
                                     .arg(p.stats.matches)
                               : QStringLiteral("没有残缺数据需要清理");
        });
    return QStringLiteral("正在清理残缺数据…");
}

QString Researcher::importFrom(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return QStringLiteral("找不到那个旧数据目录");
    if (m_dataKey.isEmpty())
        return QStringLiteral("还没有拿到密钥，请先联网登录");
    // Listed before the job starts, so the count in both messages is the same even if the old
    // folder changes meanwhile.
    const QStringList files = ResearchIO::listShards(path);
    if (files.isEmpty())
        return QStringLiteral("那个目录里没有研究数据文件（*.lmv）");
    flush(-1);
    struct Imported
    {
        bool ok = false;
        qsizetype read = 0;
        int added = 0;
        QJsonObject summary;
    };
    runStoreJob(
        [files](const StoreJob& job) {
            Imported im;
            // In batches: an old folder may hold more samples than fit in memory at once.
            QList<Sample> batch;
            // With shards of 30,000, 30,000 and 5,000 samples, the first import runs after the
            // second shard with 60,000, and the last 5,000 go in after the loop. std::exchange
            // hands the batch over and leaves an empty one to fill.
            for (const QString& f : files) {
                const QList<Sample> samples = ResearchIO::readShard(job.vault, f);
                im.read += samples.size();
                batch += samples;
                if (batch.size() >= kImportBatch)
                    im.added += ResearchIO::importSamples(job.vault, job.dir, std::exchange(batch, {}), job.now);
            }
            im.added += ResearchIO::importSamples(job.vault, job.dir, batch, job.now);
            im.summary = ResearchIO::summary(job.vault, job.dir, job.keepDays, job.now);
            im.ok = true;
            return im;
        },
        [this, count = files.size()](const Imported& im) {
            // im.ok is set at the very end of the work, so a default-built result shows as an
            // unfinished import and not as zero samples.
            if (!im.ok) {
                m_statusText = QStringLiteral("导入没有完成：读写本地数据出错");
                return;
            }
            applySummary(im.summary);
            m_statusText = QStringLiteral("旧目录共 %1 个文件、%2 条样本，本次新并入 %3 条（重复的自动跳过；旧目录原样保留）")
                               .arg(count)
                               .arg(im.read)
                               .arg(im.added);
        });
    return QStringLiteral("正在导入旧目录的 %1 个文件…").arg(files.size());
}

// Forgets the key and what was loaded or sampled with it. Pending samples are dropped unwritten,
// so a caller who wants them must flush first, as setDir does. m_prepared is reset so that the
// next unlock can load the store afresh.
void Researcher::lock()
{
    m_keyOk = false;
    m_dataKey.clear();
    m_rules.clear();
    m_meta = {};
    m_pending.clear();
    m_writing.clear();
    m_unresolved.clear();
    m_sampledAt.clear();
    m_results.clear();
    m_resultsDirty = false;
    bumpGeneration();
    m_prepared = false;
    m_readyAt = 0;
}

QString Researcher::setDir(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("请先填写新的数据位置");
    if (cleanAbsolute(path) == cleanAbsolute(m_dir))
        return QStringLiteral("这已经是当前的数据位置");
    // The order matters from here on: the flush needs the old folder and key, and `from` and `key`
    // must be saved before m_dir changes and lock() clears the key.
    flush(-1);
    m_run->stopRequested = true;
    const QString from = m_dir;
    const QString key = m_dataKey;
    m_dir = path;
    QDir().mkpath(m_dir);
    lock();

    adoptConfigFile(readConfigFile(m_dir + QStringLiteral("/config.json")));

    // The data are copied over, then opened there with the key they were sealed with.
    runStoreJob([from](const StoreJob& job) { return copyStore(from, job.dir); },
                [this, key](const CopyOutcome& c) {
                    if (!c.ran || c.failed > 0)
                        m_statusText = QStringLiteral("有 %1 个文件没能复制到新位置，原位置的文件都还在")
                                           .arg(c.ran ? c.failed : 1);
                    // A folder with a keyring of its own stays locked here until a key is set for
                    // it.
                    if (c.sameStore && !key.isEmpty())
                        acceptDataKey(key);
                });
    // Runs as soon as the copy is posted, so a listener may not assume that the files have
    // arrived.
    if (onDirChanged)
        onDirChanged(m_dir);
    return m_lockErr.isEmpty() ? QStringLiteral("已切换到新的数据位置") : m_lockErr;
}

QString Researcher::mineCustom(const QJsonObject& cmd)
{
    QSet<QString> only;
    const QJsonArray picked = cmd.value(QLatin1StringView("only")).toArray();
    for (const QJsonValue& v : picked)
        only.insert(v.toString());
    // Counted after the set has removed repeats: seven picks with one of them twice make six and
    // pass. An empty selection passes too.
    if (only.size() > kMaxPicked)
        return QStringLiteral("一次最多勾选 6 个指标");
    const QJsonArray goals = cmd.value(QLatin1StringView("goals")).toArray();
    if (goals.isEmpty())
        return QStringLiteral("请至少选一个研究目标（高胜率 / 高输率）");
    QJsonArray onlyArray;
    for (const QString& k : std::as_const(only))
        onlyArray.append(k);
    QJsonObject custom {
        {QStringLiteral("only"), onlyArray},
        {QStringLiteral("goals"), goals},
        {QStringLiteral("modes"), cmd.value(QLatin1StringView("modes")).toArray()},
        {QStringLiteral("mks"), cmd.value(QLatin1StringView("mks")).toArray()},
        {QStringLiteral("books"), cmd.value(QLatin1StringView("books")).toArray()},
    };
    if (cmd.value(QLatin1StringView("jcOnly")).toBool(false) && m_host) {
        QJsonArray jc;
        for (const QString& id : m_host->jcMatches())
            jc.append(id);
        // The key is present only when asked for, so an empty list (no such matches now) differs
        // from a missing one (no filter asked for).
        custom.insert(QStringLiteral("jc"), jc);
    }
    // The pointer is to a local object and is valid only during this call.
    return startMining(&custom);
}

PlanDraft planFromRule(const Rule& rule, const QString& id, int n)
{
    PlanDraft plan;
    plan.id = id;
    const QStringList parts = rule.seg.split(QLatin1Char('|'));
    // The segment reads mode|market|book|side. With fewer than four parts these fields keep their
    // defaults; parts beyond the fourth are ignored.
    if (parts.size() >= 4) {
        plan.mode = parts[0];
        plan.market = parts[1];
        plan.book = parts[2];
        plan.side = parts[3];
    }
    plan.enabled = false;
    plan.conds = rule.conds;
    const bool loss = rule.g == QLatin1StringView("loss");
    plan.reverse = loss;
    // With n = 2 the name starts with "#2 "; with n = 0 it has no number. The suffix for a "loss"
    // rule shows the reversal in the plan list.
    plan.name = (n >= 1 ? QStringLiteral("#%1 ").arg(n) : QString()) + describeRule(rule.seg)
                + (loss ? QStringLiteral("（反投）") : QString());
    return plan;
}

} // namespace lumo::research
