/*
 * Runs a search for rules on a background thread and merges the outcome into the researcher's own
 * list. startMining copies the settings into a MiningWork and starts miningWorker, which prepares
 * the store, loads and filters samples, and mines them. The two sides meet in the shared
 * MiningRunState: its fields are filled under progressMutex, and runDone marks the outcome as
 * ready. onMiningFinished then joins the thread and takes over the rules, unless the run failed,
 * was stopped or belongs to an older generation. The last two functions work out goal counts and
 * drop live samples taken close to a goal, which the worker does before it mines.
 */
#include "research/researcher.h"

#include "research/researchio.h"
#include "research/ruleminer.h"
#include "research/storequeue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>

namespace lumo::research {

namespace {

// Passed to loadAll as its limit, which keeps the newest accepted samples when there are more.
constexpr int kMaxLoadedSamples = 400'000;
// Counted in distinct matches, not samples. The message in miningWorker spells out the same 60 as
// text, so change both together.
constexpr int kMinMatches = 60;
// Applied after the newest-first sort, so the rules with the oldest times fall off the end.
constexpr qsizetype kMaxRules = 300;
constexpr qint64 kDayMs = 86'400'000;

// A run's own copy of everything it reads.
struct MiningWork
{
    std::shared_ptr<MiningRunState> run;
    QString dataKey;
    QString dir;
    int cpu = 30;
    int keepDays = 0;
    int rangeDays = 0;
    // Empty when there is no host, so the worker tests it before calling.
    ResearchHost::SampleSource simSamples;
    // An empty list lets samples of every book through.
    QStringList allBooks;
    // Empty means a standard run over both goals; otherwise it holds the goals and filters to use.
    QJsonObject custom;
    // Epoch ms. It serves as "now" for the whole run, so the age limits do not shift while the run
    // works.
    qint64 startedAt = 0;
    quint64 flushTicket = 0; // the run reads the store once this flush is written
};

// A value that is not an array gives an empty set, which most filters of a custom run read as "no
// restriction".
QSet<QString> stringSet(const QJsonValue& v)
{
    QSet<QString> out;
    const QJsonArray a = v.toArray();
    for (const QJsonValue& x : a)
        out.insert(x.toString());
    return out;
}

// Many samples of one match count once: 500 samples from 3 matches give 3.
qsizetype distinctMatches(const QList<Sample>& samples)
{
    QSet<QString> ids;
    for (const Sample& s : samples)
        ids.insert(s.m);
    return ids.size();
}

// Body of the mining thread. It reports only through the run state, and each way out sets runDone,
// because onMiningFinished joins the thread only after seeing it. Stop requests are polled between
// the steps.
void miningWorker(MiningWork w)
{
    MiningRunState& run = *w.run;
    auto setProgress = [&run](const QString& text) {
        QMutexLocker lock(&run.progressMutex);
        run.progress = text;
    };
    const std::function<bool()> stop = [&run] { return run.stopRequested.load(); };
    QElapsedTimer clock;
    clock.start();
    try {
        Vault vault;
        if (!vault.deriveKeys(w.dataKey)) {
            QMutexLocker lock(&run.progressMutex);
            run.runError = QStringLiteral("密钥无效");
            run.runDone = true;
            return;
        }
        setProgress(QStringLiteral("整理本地数据…"));
        // The samples flushed by startMining must be in the folder before loadAll lists the
        // shards, or this run would miss them.
        StoreQueue::instance().waitFor(w.flushTicket, stop);
        const QList<Sample> sims = w.simSamples && !stop() ? w.simSamples() : QList<Sample>();
        if (!sims.isEmpty() && !stop())
            ResearchIO::importSamples(vault, w.dir, sims, w.startedAt);
        if (!stop())
            ResearchIO::organise(vault, w.dir, w.keepDays, w.startedAt);

        setProgress(QStringLiteral("读取并解密本地数据…"));
        // In milliseconds, like Sample::ts. With 7 days it lies 604,800,000 ms before the start; 0
        // sets no limit.
        const qint64 since = w.rangeDays > 0 ? w.startedAt - qint64(w.rangeDays) * kDayMs : 0;
        const QSet<QString> books(w.allBooks.cbegin(), w.allBooks.cend());
        int hitsRead = 0;
        const QString minuteKey = QStringLiteral("minute");
        // The filter sees a sample after its match result was applied, so `settled` is up to date.
        // hitsRead counts before any test, while the limit applies only to samples the filter
        // accepts.
        const QList<Sample> loaded = ResearchIO::loadAll(
            vault, w.dir, w.keepDays, kMaxLoadedSamples, w.startedAt,
            [&](const Sample& s) {
                ++hitsRead;
                if (!s.settled || s.ts < since)
                    return false;
                // Late live samples are left out: a "_ht" market passes at minute 40 but not at
                // 41, other markets pass at 80 but not at 81. A live sample without a minute is
                // kept.
                if (s.mo == QLatin1StringView("live")) {
                    const auto minute = s.i.constFind(minuteKey);
                    if (minute != s.i.constEnd()
                        && *minute > (s.mk.endsWith(QLatin1StringView("_ht")) ? 40 : 80))
                        return false;
                }
                return books.isEmpty() || books.contains(s.b);
            },
            stop);
        if (stop()) {
            // Cut short: what was read is no ground for any conclusion.
            QMutexLocker lock(&run.progressMutex);
            run.runStopped = true;
            run.runDone = true;
            return;
        }
        // Done before the matches are counted, so the minimum below applies to what is left for
        // mining.
        const QList<Sample> samples = dropSamplesNearGoals(loaded, 2);
        const qsizetype matches = distinctMatches(samples);
        setProgress(QStringLiteral("读到 %1 条样本，其中 %2 条已结算可用（%3 场比赛；去掉进球前后 2 分钟的 %4 条）%5")
                        .arg(hitsRead)
                        .arg(samples.size())
                        .arg(matches)
                        .arg(loaded.size() - samples.size())
                        .arg(w.rangeDays > 0 ? QStringLiteral("，只用最近 %1 天").arg(w.rangeDays)
                                             : QStringLiteral("，全部历史")));
        // Hands over the outcome under one lock, with runDone set last. "total" counts all samples
        // read, "n" only those left after the filter and the cut around goals.
        auto publish = [&](const QList<Rule>& rules, const QString& why, bool stopped) {
            QJsonObject meta {{QStringLiteral("ts"), double(w.startedAt + clock.elapsed())},
                              {QStringLiteral("n"), double(samples.size())},
                              {QStringLiteral("matches"), double(matches)},
                              {QStringLiteral("total"), hitsRead}};
            if (!why.isEmpty())
                meta.insert(QStringLiteral("why"), why);
            QMutexLocker lock(&run.progressMutex);
            run.runMeta = meta;
            run.newRules = rules;
            run.runStopped = stopped;
            run.runDone = true;
        };
        // 59 matches end the run here, 60 go on. It counts as completed, not stopped, so
        // onMiningFinished still shows the reason from "why".
        if (matches < kMinMatches) {
            publish({}, QStringLiteral("已结算的比赛只有 %1 场，至少要 60 场才能研究（前 60% 找规律、后 40% 复核）").arg(matches),
                    false);
            return;
        }

        MiningThrottle throttle = cpuThrottle(w.cpu);
        throttle.shouldStop = stop;
        const MiningParams params;
        // Builds the progress callback for one goal. The label is captured by value because it is
        // a local that ends before the callback is used.
        auto progressFor = [&run](const QString& goal) {
            const QString label = goal == QLatin1StringView("win") ? QStringLiteral("高胜率") : QStringLiteral("高输率");
            return [&run, label](const QString& text) {
                QMutexLocker lock(&run.progressMutex);
                run.progress = label + QStringLiteral("：") + text;
            };
        };
        QList<Rule> found;
        if (w.custom.isEmpty()) {
            // A stop between the goals still publishes what the first one found, but marked as
            // stopped, so those rules are not merged.
            for (const QString& goal : {QStringLiteral("win"), QStringLiteral("loss")}) {
                if (stop())
                    break;
                found += RuleMiner::mine(samples, params, &throttle, progressFor(goal), nullptr, goal, {});
            }
        } else {
            const QSet<QString> picked = stringSet(w.custom.value(QLatin1StringView("only")));
            const QSet<QString> modes = stringSet(w.custom.value(QLatin1StringView("modes")));
            const QSet<QString> markets = stringSet(w.custom.value(QLatin1StringView("mks")));
            const QSet<QString> bookSet = stringSet(w.custom.value(QLatin1StringView("books")));
            // Here the presence of the key counts: an empty "jc" list lets no sample through,
            // while an empty "modes", "mks" or "books" list lets all through.
            const bool withJc = w.custom.contains(QLatin1StringView("jc"));
            const QSet<QString> jc = stringSet(w.custom.value(QLatin1StringView("jc")));
            const std::function<bool(const Sample&)> filter = [&](const Sample& s) {
                return (modes.isEmpty() || modes.contains(s.mo)) && (markets.isEmpty() || markets.contains(s.mk))
                       && (bookSet.isEmpty() || bookSet.contains(s.b)) && (!withJc || jc.contains(s.m));
            };
            const QJsonArray goals = w.custom.value(QLatin1StringView("goals")).toArray();
            for (const QJsonValue& g : goals) {
                if (stop())
                    break;
                const QString goal = g.toString();
                found += RuleMiner::mine(samples, params, &throttle, progressFor(goal),
                                         picked.isEmpty() ? nullptr : &picked, goal, filter);
            }
        }

        // stopRequested is read again here, so a stop during the last goal also marks the run as
        // stopped.
        publish(found,
                found.isEmpty() ? QStringLiteral("在 %1 场已结算的比赛里，没找到“前期找到、后期复核也赚”的规律。数据越多越容易找到，几千场以上比较可靠。")
                                      .arg(matches)
                                : QString(),
                run.stopRequested.load());
    } catch (...) {
        // An exception leaving a std::thread function would end the program. Turned into an error
        // text with runDone set, it lets the thread be joined as usual.
        QMutexLocker lock(&run.progressMutex);
        run.runError = QStringLiteral("未知错误");
        run.runDone = true;
    }
}

} // namespace

// Starts a run and returns an empty text, or returns the reason why none was started. A null or
// empty `custom` asks for the standard run.
QString Researcher::startMining(const QJsonObject* custom)
{
    if (m_mining)
        return QStringLiteral("正在研究中");
    if (m_dataKey.isEmpty())
        return QStringLiteral("还没有拿到密钥，请先联网登录");
    m_customRun = custom && !custom->isEmpty();
    // Comes before m_lastFlushTicket is copied into the work, so the run waits for the samples
    // that are pending now.
    flush(-1);
    // Joins a thread that is done but not yet collected: assigning to a std::thread that is still
    // joinable would terminate the program.
    onMiningFinished();
    m_mining = true;
    m_run->stopRequested = false;
    m_lastMineAt = now();
    // onMiningFinished compares this with the current generation and drops the results if it has
    // moved on.
    m_runGeneration = m_generation;
    {
        // The same run state serves run after run, so what the last one left must go before the
        // thread starts. A leftover runStopped, for one, would keep this run's rules from being
        // merged.
        QMutexLocker lock(&m_run->progressMutex);
        m_run->progress = QStringLiteral("启动后台线程…");
        m_run->newRules.clear();
        m_run->runMeta = {};
        m_run->runError.clear();
        m_run->runStopped = false;
        m_run->runDone = false;
    }
    MiningWork work;
    work.run = m_run;
    work.dataKey = m_dataKey;
    work.dir = m_dir;
    work.cpu = cpuPercent();
    work.keepDays = keepDays();
    work.rangeDays = rangeDays();
    if (m_host) {
        // The host is called here because its calls belong to the GUI thread. The source it
        // returns owns a copy of the bets, so the worker can call it later.
        work.simSamples = m_host->simSamples();
        work.allBooks = m_host->allBooks();
    }
    if (custom)
        work.custom = *custom;
    work.startedAt = m_lastMineAt;
    work.flushTicket = m_lastFlushTicket;
    m_worker = std::thread(miningWorker, std::move(work));
    changed();
    return {};
}

// Returns at once while no run is waiting to be collected, so tick can call it each time.
// Otherwise it joins the thread, takes over the outcome and sets the closing progress text.
void Researcher::onMiningFinished()
{
    if (!m_worker.joinable() || !m_run->runDone)
        return;
    m_worker.join();
    QMutexLocker lock(&m_run->progressMutex);
    m_run->runDone = false;
    m_mining = false;

    if (m_runGeneration != m_generation) {
        // The data it read were wiped or left behind: nothing of it is kept.
        m_run->progress = QStringLiteral("已停止");
        lock.unlock();
        // A wipe put off during the run is posted only now that the thread is joined and can no
        // longer write to the folder.
        if (m_wipeAfterRun) {
            m_wipeAfterRun = false;
            postWipe();
        }
        changed();
        return;
    }
    // After an error the earlier rules and meta stay as they were.
    if (!m_run->runError.isEmpty()) {
        m_statusText = QStringLiteral("研究出错：%1").arg(m_run->runError);
        lock.unlock();
        changed();
        return;
    }
    const qint64 t = now();
    QList<Rule> fresh;
    fresh.reserve(m_run->newRules.size());
    for (const Rule& r : std::as_const(m_run->newRules))
        fresh << r.finalize(t, &r.pk);
    if (!m_run->runMeta.isEmpty()) // a run stopped while reading publishes none
        m_meta = m_run->runMeta;
    // A stopped run changes no rules, since it searched only part of what was asked.
    if (!m_run->runStopped) {
        // A standard run replaces the earlier unpinned rules that have an open bound. A custom run
        // may cover only some modes or books, so it leaves them in place.
        if (!m_customRun)
            m_rules.removeIf([](const Rule& r) { return r.hasOpenBound() && !r.pk; });
        for (const Rule& r : std::as_const(fresh)) {
            // A rule found again replaces the one with its id instead of being added twice. The
            // pin survives if either has it: a pinned rule found again unpinned stays pinned.
            const auto same = std::find_if(m_rules.begin(), m_rules.end(), [&](const Rule& o) { return o.id == r.id; });
            if (same != m_rules.end()) {
                const bool pinned = r.pk || same->pk;
                *same = r;
                same->pk = pinned;
            } else {
                m_rules << r;
            }
        }
        std::stable_sort(m_rules.begin(), m_rules.end(), [](const Rule& a, const Rule& b) { return a.ts > b.ts; });
        if (m_rules.size() > kMaxRules)
            m_rules.resize(kMaxRules);
        saveRules();
    }
    // Also done after a stopped run, as the worker may already have imported samples or organised
    // the files.
    if (!m_dataKey.isEmpty() && !loading())
        runSummaryJob();
    if (m_run->runStopped)
        m_run->progress = QStringLiteral("已停止");
    else if (!fresh.isEmpty())
        m_run->progress = QStringLiteral("研究完成，新增/更新 %1 条").arg(fresh.size());
    else if (m_meta.contains(QLatin1StringView("why")))
        m_run->progress = QStringLiteral("研究完成：%1").arg(m_meta.value(QLatin1StringView("why")).toString());
    else
        m_run->progress = QStringLiteral("研究完成：没有找到新策略");
    // Unlocked before changed(): QMutex is not recursive, so a listener that takes progressMutex
    // on this thread would deadlock.
    lock.unlock();
    changed();
}

// Takes the stored total if there is one, otherwise the sum of both sides: strong 2 and weak 1
// give 3. With only one side known it returns nullopt rather than a count that is too low.
std::optional<int> sampleGoalCount(const Sample& s)
{
    const auto total = s.i.constFind(QStringLiteral("goalsTotal"));
    if (total != s.i.constEnd())
        return int(std::lround(*total));
    const auto strong = s.i.constFind(QStringLiteral("goalsStrong"));
    const auto weak = s.i.constFind(QStringLiteral("goalsWeak"));
    if (strong != s.i.constEnd() && weak != s.i.constEnd())
        return int(std::lround(*strong + *weak));
    return std::nullopt;
}

// Works in two passes: the first notes for each match and goal count the span of minutes it was
// seen, the second drops samples too close to another count. With 0 goals seen up to minute 33, 1
// goal from 34 and a window of 2, the 0-goal sample at 33 goes (34 <= 35) and the one at 31 stays
// (34 > 33); the 1-goal sample at 35 goes, at 36 it stays. Order is kept.
QList<Sample> dropSamplesNearGoals(const QList<Sample>& samples, double windowMinutes)
{
    struct Seen
    {
        double first;
        double last;
    };
    const QString minuteKey = QStringLiteral("minute");
    // False for samples that are not live or lack a goal count or minute. These cannot be placed
    // around a goal, so the second pass keeps them.
    auto liveFacts = [&](const Sample& s, int& goals, double& minute) {
        if (s.mo != QLatin1StringView("live"))
            return false;
        const std::optional<int> g = sampleGoalCount(s);
        const auto m = s.i.constFind(minuteKey);
        if (!g || m == s.i.constEnd())
            return false;
        goals = *g;
        minute = *m;
        return true;
    };
    QHash<QString, std::map<int, Seen>> byMatch;
    for (const Sample& s : samples) {
        int g = 0;
        double t = 0;
        if (!liveFacts(s, g, t))
            continue;
        auto& seen = byMatch[s.m];
        const auto it = seen.find(g);
        // The span grows by min and max, so the samples need not come in time order.
        if (it == seen.end())
            seen.emplace(g, Seen {t, t});
        else
            it->second = {std::min(it->second.first, t), std::max(it->second.last, t)};
    }
    QList<Sample> out;
    out.reserve(samples.size());
    for (const Sample& s : samples) {
        int g = 0;
        double t = 0;
        const auto match = byMatch.constFind(s.m);
        if (!liveFacts(s, g, t) || match == byMatch.constEnd()) {
            out << s;
            continue;
        }
        bool near = false;
        for (const auto& [other, seen] : *match) {
            // A higher count has no lower time limit: if 1 goal was seen at minute 30 and the
            // count is back at 0 at minute 40, that later sample is dropped as well.
            if ((other > g && seen.first <= t + windowMinutes) || (other < g && seen.last >= t - windowMinutes)) {
                near = true;
                break;
            }
        }
        if (!near)
            out << s;
    }
    return out;
}

} // namespace lumo::research
