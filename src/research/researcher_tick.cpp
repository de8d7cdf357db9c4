/*
 * Collects samples and match results at fixed intervals, all driven by tick. sample asks the host
 * to scan the market, and takeHits turns the hits into pending samples and notes their matches as
 * unresolved. resolveResults looks for the scores of those matches, first at the host and then
 * through settleFetcher, whose answer goes to collectSettleReply. Scans and requests may answer
 * late, so their callbacks check that the engine still exists, and answers from an older
 * generation are not used. tick also collects finished mining runs and can start one by itself.
 */
#include "research/researcher.h"

#include "research/jsonnumbers.h"

#include <QJsonValue>

#include <climits>
#include <cmath>

namespace lumo::research {

namespace {

// Names ending in Ms are milliseconds, those ending in S are seconds, because kick-off times are
// kept in epoch seconds.
constexpr qint64 kSampleEveryMs = 20'000;
constexpr qint64 kFlushEveryMs = 90'000;
constexpr qint64 kResolveEveryMs = 60'000;
constexpr qint64 kSettleAskEveryMs = 120'000;
// The least time between two samples of the same match, market, book, side and mode: 5 minutes
// live, 30 minutes before the match.
constexpr qint64 kLiveResampleMs = 300'000;
constexpr qint64 kPreResampleMs = 1'800'000;
constexpr qsizetype kSampledAtPruneAbove = 50'000;
// Must stay longer than the resample gaps above. An entry pruned sooner would let its side be
// sampled again too early.
constexpr qint64 kSampledAtKeepMs = 7'200'000;
constexpr qint64 kAskAfterKickS = 10'800;   // three hours
constexpr qint64 kForgetAfterKickS = 259'200; // three days
// Limit for one request; matches beyond it stay in m_unresolved for a later one.
constexpr int kMaxAskedMatches = 400;

// 2 modes, 4 markets and 2 sides make 16 plans for each book.
const char* const kModes[] = {"live", "pre"};
const char* const kMarkets[] = {"ah", "ou", "ah_ht", "ou_ht"};

// The prefix test covers "ou" and "ou_ht" alike; other markets get the strong and weak sides.
QStringList sidesOf(const QString& market)
{
    if (market.startsWith(QLatin1StringView("ou")))
        return {QStringLiteral("over"), QStringLiteral("under")};
    return {QStringLiteral("strong"), QStringLiteral("weak")};
}

// Four decimals: 0.123456 becomes 0.1235.
double round4(double v)
{
    return std::round(v * 10000) / 10000;
}

} // namespace

// `t` is the current time in epoch ms. A finished run is collected before the checks, so its
// thread is joined even when research is switched off or the key is gone.
void Researcher::tick(qint64 t)
{
    onMiningFinished();
    if (!isEnabled() || m_dataKey.isEmpty() || loading())
        return;
    if (t - m_lastSampleAt >= kSampleEveryMs) {
        // Set before the call, so a pass that sample skips waits for the next interval instead of
        // being tried on each tick.
        m_lastSampleAt = t;
        sample(t);
    }
    if (t - m_lastFlushAt >= kFlushEveryMs)
        flush(t);
    if (t - m_lastResolveAt >= kResolveEveryMs) {
        m_lastResolveAt = t;
        resolveResults(t);
    }
    // Automatic runs need the setting, 10 minutes since the engine was ready, 6 hours since the
    // last run began and 100 settled matches. Manual runs set m_lastMineAt too, so they also put
    // off the next automatic one.
    if (!m_mining && m_config.value(QLatin1StringView("auto")).toBool(false) && m_readyAt > 0
        && t - m_readyAt > 600'000 && t - m_lastMineAt > 21'600'000
        && m_summary.value(QLatin1StringView("settledMatches")).toDouble(0) >= 100)
        startMining(nullptr);
}

// Builds one plan for each mode, market, book and side and has the host scan them all. m_scanning
// keeps a second pass from starting before the first has answered.
void Researcher::sample(qint64 t)
{
    if (!m_host || m_scanning)
        return;
    QList<PlanDraft> plans;
    for (const char* modeName : kModes)
        for (const char* marketName : kMarkets) {
            const QString market = QLatin1StringView(marketName);
            const QStringList bookKeys = books();
            for (const QString& book : bookKeys)
                for (const QString& side : sidesOf(market)) {
                    PlanDraft plan;
                    plan.id = QStringLiteral("~");
                    plan.mode = QLatin1StringView(modeName);
                    plan.market = market;
                    plan.book = book;
                    plan.side = side;
                    // 0 would mean the default plan's limit, so the largest int is used to lift
                    // it.
                    plan.maxPerMatch = INT_MAX;
                    plans << plan;
                }
        }
    if (plans.isEmpty())
        return;
    // The filter may run on the host's worker: it reads its own copy of the
    // sample times, which only the hits of this pass will change.
    ResearchHost::AcceptFilter accept = [sampled = m_sampledAt, t](const PlanDraft& plan, const QString& text) {
        // The text is "match|market|book|side"; with the mode added it must equal the key takeHits
        // stores, or no earlier sample would be found. A live side sampled at t = 0 is accepted
        // again from t = 300,000.
        const auto it = sampled.constFind(text + QLatin1Char('|') + plan.mode);
        const bool live = plan.mode == QLatin1StringView("live");
        return it == sampled.constEnd() || t - *it >= (live ? kLiveResampleMs : kPreResampleMs);
    };
    // Set before the call because the host may answer at once, from inside scan. Set afterwards,
    // it would stay true and block all later passes.
    m_scanning = true;
    const std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    m_host->scan(plans, t, std::move(accept),
                 [this, alive, generation, plans, t](const QList<QList<ResearchHit>>& hits) {
                     // Checked before any member is touched, since `this` may be gone by now.
                     if (alive.expired())
                         return;
                     // Cleared even when the generation has changed and the hits are dropped;
                     // otherwise sampling would not resume.
                     m_scanning = false;
                     if (generation == m_generation)
                         takeHits(plans, hits, t);
                 });
}

// hits[n] belongs to plans[n], and the loop ends with the shorter list. Samples carry the time the
// pass began, not the time its answer came.
void Researcher::takeHits(const QList<PlanDraft>& plans, const QList<QList<ResearchHit>>& hits, qint64 t)
{
    const qsizetype before = m_pending.size();
    for (qsizetype n = 0; n < plans.size() && n < hits.size(); ++n) {
        const PlanDraft& plan = plans[n];
        const QString suffix = QLatin1Char('|') + plan.mode;
        for (const ResearchHit& h : hits[n]) {
            // Only hits are stamped, so a candidate that missed this time can be taken in the next
            // pass.
            m_sampledAt.insert(h.m + QLatin1Char('|') + plan.market + QLatin1Char('|') + plan.book + QLatin1Char('|')
                                   + plan.side + suffix,
                               t);
            Sample s;
            s.m = h.m;
            s.mk = plan.market;
            s.b = plan.book;
            s.sd = plan.side;
            s.mo = plan.mode;
            s.ts = t;
            s.k = h.kick;
            s.l = h.line;
            s.p = h.price;
            for (auto it = h.ind.constBegin(); it != h.ind.constEnd(); ++it)
                if (std::isfinite(it.value()))
                    s.i.insert(it.key(), round4(it.value()));
            m_pending << std::move(s);
            // A match that has its result is not queued again, and one already queued keeps the
            // kick-off noted first.
            if (!m_unresolved.contains(h.m) && !m_results.contains(h.m))
                m_unresolved.insert(h.m, h.kick);
        }
    }
    // The status counts pending samples: an open page shows them as they come.
    if (m_pending.size() > before)
        changed();
    // The whole map is walked only once it has grown large, not on each pass.
    if (m_sampledAt.size() > kSampledAtPruneAbove) {
        const qint64 limit = t - kSampledAtKeepMs;
        for (auto it = m_sampledAt.begin(); it != m_sampledAt.end();)
            it = it.value() < limit ? m_sampledAt.erase(it) : std::next(it);
    }
}

// Moves matches from m_unresolved to m_results as their scores become known, and forgets those
// that stay open too long.
void Researcher::resolveResults(qint64 t)
{
    int fromHost = 0;
    if (m_host) {
        // A copy of the keys, because the loop removes entries from m_unresolved.
        const QStringList ids = m_unresolved.keys();
        for (const QString& id : ids) {
            std::optional<QList<int>> r = m_host->result(id, t);
            if (!r || r->size() != 4)
                continue;
            m_results.insert(id, *r);
            m_unresolved.remove(id);
            m_resultsDirty = true;
            ++fromHost;
        }
    }

    if (settleFetcher && t - m_lastSettleAskAt > kSettleAskEveryMs) {
        QStringList taken;
        QJsonArray items;
        for (auto it = m_unresolved.constBegin(); it != m_unresolved.constEnd() && taken.size() < kMaxAskedMatches;
             ++it) {
            // An unknown kick-off of 0 is never asked about. Otherwise more than 10,800 seconds
            // must have passed since the start.
            if (it.value() > 0 && t / 1000 - it.value() > kAskAfterKickS) {
                taken << it.key();
                items.append(QJsonObject {{QStringLiteral("m"), it.key()}, {QStringLiteral("kick"), it.value()}});
            }
        }
        if (!taken.isEmpty()) {
            // Set only when something is asked, so a round with no match due does not delay the
            // next one.
            m_lastSettleAskAt = t;
            const std::weak_ptr<bool> alive = m_alive;
            const quint64 generation = m_generation;
            settleFetcher(items, [this, alive, taken, generation](const QJsonObject& reply) {
                if (alive.expired())
                    return; // the engine went while the server answered
                collectSettleReply(taken, generation, reply);
            });
        }
    }

    // tick reads this count for its automatic run, so it is raised as results arrive.
    m_summary.insert(QStringLiteral("settledMatches"),
                     m_summary.value(QLatin1StringView("settledMatches")).toDouble(0) + fromHost);
    const qint64 staleBefore = t / 1000 - kForgetAfterKickS;
    // Matches with an unknown kick-off stay, as their age cannot be told. A late answer for a
    // forgotten match is ignored by collectSettleReply.
    for (auto it = m_unresolved.begin(); it != m_unresolved.end();)
        it = it.value() > 0 && it.value() < staleBefore ? m_unresolved.erase(it) : std::next(it);
}

// Takes scores only for the matches that were asked about and are still open. One the host settled
// in the meantime is neither overwritten nor counted twice.
void Researcher::collectSettleReply(const QStringList& taken, quint64 generation, const QJsonObject& reply)
{
    if (generation != m_generation)
        return; // wiped or moved since the request
    const QJsonObject results = reply.value(QLatin1StringView("results")).toObject();
    for (const QString& id : taken) {
        const QJsonValue entry = results.value(id);
        if (!entry.isObject() || !m_unresolved.contains(id))
            continue;
        const QJsonObject e = entry.toObject();
        // A missing state reads as 0 and is skipped like any other value than -1; the match stays
        // open and can be asked again.
        if (e.value(QLatin1StringView("s")).toInt(0) != -1)
            continue;
        // A finished match without its score is asked again, not taken as 0:0.
        const QJsonValue h = e.value(QLatin1StringView("h"));
        const QJsonValue a = e.value(QLatin1StringView("a"));
        if (!h.isDouble() || !a.isDouble())
            continue;
        // The order is full-time home and away, then half-time home and away. Missing half-time
        // goals become -1, so they differ from a real 0.
        m_results.insert(id, {saturatingInt(h.toDouble()), saturatingInt(a.toDouble()),
                              saturatingInt(e.value(QLatin1StringView("hh")).toDouble(-1)),
                              saturatingInt(e.value(QLatin1StringView("ha")).toDouble(-1))});
        m_unresolved.remove(id);
        m_resultsDirty = true;
        m_summary.insert(QStringLiteral("settledMatches"),
                         m_summary.value(QLatin1StringView("settledMatches")).toDouble(0) + 1);
    }
    changed();
}

} // namespace lumo::research
