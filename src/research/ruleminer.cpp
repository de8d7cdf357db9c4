/*
 * Searches betting samples for rules, each a segment plus a few indicator ranges, with a beam
 * search. Settled samples are grouped by segment, and each group is put in time order and split by
 * match into an older training part and a newer verification part. Candidate ranges come from
 * training values alone; each level adds one range to the surviving combinations and keeps the
 * best few by training score. Verification outcomes decide only which survivors become rules.
 * Samples, outcomes and match ordinals share one index, so the time order set at the start must
 * hold throughout a segment's search.
 */
#include "research/ruleminer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lumo::research {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts each match once per evaluation without clearing a table: a match is
// counted when its stamp is not the current one.
class MatchCounter
{
public:
    // Stamp 0 means never counted, which holds because the first evaluation raises m_current to 1
    // before comparing.
    explicit MatchCounter(int matches) : m_stamp(size_t(std::max(matches, 0)), 0) {}

    // Every ordinal reached through indexes must be below the size given to the constructor. The
    // first index of a match wins, so ascending indexes over time-ordered samples count its
    // earliest sample.
    RuleStats stats(const int* indexes, qsizetype count, const QList<double>& outcomes, const QList<int>& ordinals)
    {
        if (++m_current == 0) { // wrapped: start the stamps afresh
            std::fill(m_stamp.begin(), m_stamp.end(), 0);
            m_current = 1;
        }
        int n = 0;
        int wins = 0;
        double sum = 0;
        double sumSq = 0;
        double single = 0;
        for (qsizetype j = 0; j < count; ++j) {
            const int i = indexes[j];
            const size_t ordinal = size_t(ordinals[i]);
            if (m_stamp[ordinal] == m_current)
                continue;
            m_stamp[ordinal] = m_current;
            const double x = outcomes[i];
            if (n == 0)
                single = x;
            ++n;
            sum += x;
            sumSq += x * x;
            if (x > 0)
                ++wins;
        }
        RuleStats s;
        s.n = n;
        // One outcome has no spread to measure, so a standard error of 1 stands in: a single 0.9
        // scores 0.9 - 1 = -0.1 at a penalty of 1.
        if (n < 2) {
            s.roi = n == 1 ? single : 0;
            s.se = 1;
            s.win = 0;
            return s;
        }
        const double mean = sum / n;
        // Rounding can push the difference slightly below zero, and the square root would then
        // give NaN. Outcomes 0.9, -1, 0.9 have mean 0.267, variance 1.203 and standard error
        // 0.633.
        const double variance = std::max(0.0, (sumSq - n * mean * mean) / (n - 1));
        s.roi = mean;
        s.se = std::sqrt(variance / n);
        // Zero outcomes (stake returned) count in n but not as wins, so they lower this share.
        s.win = double(wins) / n;
        return s;
    }

private:
    std::vector<quint32> m_stamp;
    quint32 m_current = 0;
};

// Sleeps off the duty cycle, then asks for a stop. One timer per mining thread.
bool paceAndCheckStop(const MiningThrottle* throttle)
{
    if (!throttle)
        return false;
    // Lives as long as the thread, so the work period runs on across segments and calls; time
    // spent elsewhere between two calls counts as work too.
    thread_local QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    if (throttle->sleepMs > 0 && timer.elapsed() >= throttle->workMs) {
        // A stop is noticed only after this sleep, up to 760 ms later at the 5 percent setting of
        // cpuThrottle.
        QThread::msleep(ulong(throttle->sleepMs));
        timer.restart();
    }
    return throttle->shouldStop && throttle->shouldStop();
}

// Asks without sleeping, for the check between two segments.
bool stopRequested(const MiningThrottle* throttle)
{
    return throttle && throttle->shouldStop && throttle->shouldStop();
}

// Sorting makes the text independent of the order in which conditions were added, so "A then B"
// and "B then A" count as the same rule.
QString conditionsText(const QList<RuleCondition>& conds)
{
    QStringList texts;
    texts.reserve(conds.size());
    for (const RuleCondition& c : conds)
        texts << c.text();
    std::sort(texts.begin(), texts.end());
    return texts.join(QLatin1Char('&'));
}

// Stable, so rules with equal scores keep their incoming order and repeated runs agree.
void sortByRank(QList<Rule>& rules)
{
    std::stable_sort(rules.begin(), rules.end(),
                     [](const Rule& a, const Rule& b) { return rankScore(a) > rankScore(b); });
}

// A range together with the number of its indicator's column, so that the search needs no lookup
// by name.
struct Candidate
{
    int key = 0;
    RuleCondition cond;
};

} // namespace

// The values must be free of NaN, which would break the sort. Nine distinct cuts give at most 18
// one-sided and 21 two-cut ranges.
QList<RuleCondition> candidateRanges(const QString& key, std::vector<double> values, int minTrain)
{
    QList<RuleCondition> out;
    if (qsizetype(values.size()) < minTrain || values.empty())
        return out;
    std::sort(values.begin(), values.end());
    // A constant indicator cannot separate samples.
    if (values.front() == values.back())
        return out;
    const qint64 last = qint64(values.size()) - 1;
    QList<double> cuts;
    for (int j = 1; j <= 9; ++j) {
        // Picks the nearest existing value, without interpolating: 45 values have last = 44, so
        // the first cut is index 4 (from 4.4) and the fifth index 22. Repeated values are
        // neighbours after the sort, so comparing with the last cut removes duplicates.
        const double c = values[size_t(std::lround(double(last * j) / 10.0))];
        if (cuts.isEmpty() || cuts.constLast() != c)
            cuts << c;
    }
    const double lo0 = floor2dp(values.front());
    const double hi0 = ceil2dp(values.back());
    const bool directional = isDirectionalKey(key);
    auto offer = [&](double lo, double hi) {
        // A directional range must keep to one side of zero: up or down.
        if (directional && !(lo >= 0 || hi <= 0))
            return;
        out << RuleCondition {key, true, true, lo, hi};
    };
    // One-sided ranges still end at the training minimum or maximum, so a newer value beyond that
    // extreme does not match them. The two tests skip ranges that rounding has shrunk to a single
    // point.
    for (double c : cuts) {
        if (hi0 > floor2dp(c))
            offer(floor2dp(c), hi0);
        if (ceil2dp(c) > lo0)
            offer(lo0, ceil2dp(c));
    }
    // Pairs reach at most three cuts ahead, which keeps two-cut ranges narrow and their number
    // linear in the cuts.
    for (qsizetype a = 0; a < cuts.size(); ++a)
        for (qsizetype b = a + 1; b < cuts.size() && b <= a + 3; ++b)
            offer(floor2dp(cuts[a]), ceil2dp(cuts[b]));
    return out;
}

MiningThrottle cpuThrottle(int cpu)
{
    if (cpu > 90)
        cpu = 90;
    // Zero and negative values end up here as well, so the division below never has a zero
    // divisor.
    if (cpu < 6)
        cpu = 5;
    MiningThrottle t;
    t.workMs = 40;
    // Solves work / (work + sleep) = cpu / 100 for the sleep: 50 gives 40 ms, 25 gives 120 ms, and
    // 90 gives 4 ms after rounding.
    t.sleepMs = int(std::lround((100 - cpu) * 40.0 / cpu));
    return t;
}

// Sizes a counter for this one call from the largest ordinal used; with no indexes the table is
// empty and n is 0.
RuleStats outcomeStats(const QList<int>& indexes, const QList<double>& outcomes, const QList<int>& ordinals)
{
    int matches = 0;
    for (int i : indexes)
        matches = std::max(matches, ordinals[i] + 1);
    MatchCounter counter(matches);
    return counter.stats(indexes.constData(), indexes.size(), outcomes, ordinals);
}

// Verification weighs more than training. With 0.10 and error 0.05 in training, 0.08 and error
// 0.06 in verification, the score is 0.4 * 0.05 + 0.6 * 0.02 = 0.032.
double rankScore(const Rule& rule)
{
    return 0.4 * (rule.tr.roi - rule.tr.se) + 0.6 * (rule.va.roi - rule.va.se);
}

// The match is exact and case-sensitive. For these keys candidateRanges drops a range such as
// -0.25 to 0.5 but keeps 0 to 0.5.
bool isDirectionalKey(const QString& key)
{
    return key == QLatin1StringView("lineDiff") || key == QLatin1StringView("nowVsOpen")
           || key == QLatin1StringView("preVsOpenAh") || key == QLatin1StringView("preVsOpenOu")
           || key == QLatin1StringView("lineMove");
}

// A stop does not discard work: rules found so far are still sorted and returned. The maxRules
// limit applies within a segment, so the total grows with the number of segments.
QList<Rule> RuleMiner::mine(const QList<Sample>& samples, const MiningParams& params, const MiningThrottle* throttle,
                            const std::function<void(const QString&)>& progress, const QSet<QString>* only,
                            const QString& goal, const std::function<bool(const Sample&)>& filter)
{
    // Remembers segments in the order first met, since a QHash iterates in no useful order.
    QStringList order;
    QHash<QString, QList<Sample>> groups;
    for (const Sample& s : samples) {
        if (!s.settled || (filter && !filter(s)))
            continue;
        const QString seg = s.segmentKey();
        auto it = groups.find(seg);
        if (it == groups.end()) {
            order << seg;
            it = groups.insert(seg, {});
        }
        it->append(s);
    }
    QList<Rule> all;
    for (qsizetype n = 0; n < order.size(); ++n) {
        if (stopRequested(throttle))
            break;
        const QString& seg = order[n];
        if (progress)
            progress(QStringLiteral("正在研究 %1/%2：%3").arg(n + 1).arg(order.size()).arg(describeRule(seg)));
        // Taking the group out of the hash lets searchSegment release its samples before the long
        // search begins.
        all += searchSegment(seg, groups.take(seg), params, throttle, only, goal);
    }
    sortByRank(all);
    return all;
}

QList<Rule> RuleMiner::searchSegment(const QString& seg, QList<Sample> samples, const MiningParams& params,
                                     const MiningThrottle* throttle, const QSet<QString>* only, const QString& goal)
{
    // Everything below relies on this order: ordinals rise with each match's first sample, and
    // index lists run from old to new.
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; });
    const qsizetype count = samples.size();

    // Numbers the matches by first appearance: samples of matches A, B, A, C get 0, 1, 0, 2.
    QList<int> ordinals(count);
    {
        QHash<QString, int> byMatch;
        for (qsizetype i = 0; i < count; ++i) {
            auto it = byMatch.constFind(samples[i].m);
            if (it == byMatch.constEnd())
                it = byMatch.insert(samples[i].m, int(byMatch.size()));
            ordinals[i] = *it;
        }
    }
    const int matches = count == 0 ? 0 : *std::max_element(ordinals.cbegin(), ordinals.cend()) + 1;
    if (matches < params.minTrain + params.minVerify)
        return {};
    // The split can leave training short even when the total suffices: 60 matches at a share of
    // 0.6 give 36, below a minTrain of 40, and no rule results.
    const int trainMatches = int(std::lround(matches * params.trainShare));
    QList<int> train;
    QList<int> verify;
    // Dividing by ordinal keeps all samples of a match on one side, so a result seen in training
    // never helps to confirm the rule.
    for (qsizetype i = 0; i < count; ++i)
        (ordinals[i] < trainMatches ? train : verify) << int(i);

    const bool loss = goal == QLatin1StringView("loss");
    QList<double> outcomes(count);
    // Negating turns a lost stake of -1 into +1, so the same "above zero" tests find losing sides.
    for (qsizetype i = 0; i < count; ++i)
        outcomes[i] = loss ? -samples[i].u : samples[i].u;

    QStringList keys;
    QHash<QString, int> keyIndex;
    for (const Sample& s : std::as_const(samples))
        for (auto it = s.i.constBegin(); it != s.i.constEnd(); ++it) {
            const QString& k = it.key();
            // Keys with a leading underscore never become conditions, though other code may read
            // them, as applyResult does with "_sh".
            if (k.startsWith(QLatin1Char('_')) || (only && !only->contains(k)) || keyIndex.contains(k))
                continue;
            keyIndex.insert(k, int(keys.size()));
            keys << k;
        }
    // Every rule of such a run needs all the wanted indicators, so a single one without a usable
    // column rules out any result.
    if (only)
        for (const QString& k : *only)
            if (!keyIndex.contains(k))
                return {};

    // One column of values per indicator: the search never touches a sample record again.
    std::vector<std::vector<double>> columns(size_t(keys.size()), std::vector<double>(size_t(count), kNaN));
    for (qsizetype i = 0; i < count; ++i)
        for (auto it = samples[i].i.constBegin(); it != samples[i].i.constEnd(); ++it) {
            const auto k = keyIndex.constFind(it.key());
            if (k != keyIndex.constEnd())
                columns[size_t(*k)][size_t(i)] = it.value();
        }
    // Frees the records once the columns hold their values; from here on a sample is only an
    // index.
    samples = {};

    std::vector<Candidate> candidates;
    for (qsizetype k = 0; k < keys.size(); ++k) {
        std::vector<double> values;
        values.reserve(size_t(train.size()));
        // Cuts must not see verification values, or the later check would no longer be
        // independent.
        for (int i : std::as_const(train)) {
            const double v = columns[size_t(k)][size_t(i)];
            if (!std::isnan(v))
                values.push_back(v);
        }
        for (RuleCondition& cond : candidateRanges(keys[k], std::move(values), params.minTrain))
            candidates.push_back({int(k), std::move(cond)});
    }

    // The lists keys and conds run in parallel: conds[c] is tested on column keys[c]. The list
    // train holds the training samples that meet all conds.
    struct BeamEntry
    {
        QList<int> keys;
        QList<RuleCondition> conds;
        QList<int> train;
    };
    // Refers to its parent and its range by position, which is valid only until beam is replaced
    // at the end of the level.
    struct BeamChild
    {
        double score;
        int entry;
        int candidate;
    };
    // Must accept the same samples as the inline comparison in the scoring loop, or an entry would
    // differ from the child that was scored.
    auto satisfied = [&](const Candidate& c, int i) { return c.cond.holds(columns[size_t(c.key)][size_t(i)]); };

    MatchCounter counter(matches);
    QMap<QString, Rule> results;
    auto stoppedResults = [&] { return results.values(); };

    // The root has no conditions and all training samples, so level 1 yields single-range rules.
    QList<BeamEntry> beam {BeamEntry {{}, {}, train}};
    // Each level adds a new indicator, so a run with three wanted indicators needs exactly three
    // levels; an empty set runs none.
    const int depth = only ? int(only->size()) : params.maxConditions;
    std::vector<int> scratch;
    scratch.reserve(size_t(train.size()));
    for (int level = 1; level <= depth; ++level) {
        // Children keep no index list: only the few that enter the beam are filtered again.
        std::vector<BeamChild> children;
        for (qsizetype e = 0; e < beam.size(); ++e) {
            const BeamEntry& entry = beam[e];
            for (size_t c = 0; c < candidates.size(); ++c) {
                const Candidate& cand = candidates[c];
                // One range per indicator: a second one would merely intersect with the first.
                if (entry.keys.contains(cand.key))
                    continue;
                if (paceAndCheckStop(throttle))
                    return stoppedResults();
                // Candidates have both bounds; a NaN (no value) fails both comparisons.
                const double* column = columns[size_t(cand.key)].data();
                const double lo = cand.cond.lo;
                const double hi = cand.cond.hi;
                scratch.clear();
                for (int i : entry.train) {
                    const double v = column[i];
                    if (v >= lo && v <= hi)
                        scratch.push_back(i);
                }
                // A cheap early exit, since there are never more matches than samples. The test
                // after the statistics is the real one: 50 samples from 12 matches pass here and
                // fail there.
                if (qsizetype(scratch.size()) < params.minTrain)
                    continue;
                const RuleStats s = counter.stats(scratch.data(), qsizetype(scratch.size()), outcomes, ordinals);
                if (s.n < params.minTrain)
                    continue;
                // Only training figures enter the score: a return of 0.12 with error 0.05 and
                // penalty 1 gives 0.07.
                children.push_back({s.roi - s.se * params.sePenalty, int(e), int(c)});
            }
        }
        std::stable_sort(children.begin(), children.end(),
                         [](const BeamChild& a, const BeamChild& b) { return a.score > b.score; });

        QList<BeamEntry> next;
        QSet<QString> taken;
        for (const BeamChild& child : children) {
            if (next.size() >= params.beamWidth)
                break;
            const BeamEntry& parent = beam[child.entry];
            const Candidate& cand = candidates[size_t(child.candidate)];
            QList<RuleCondition> conds = parent.conds;
            conds << cand.cond;
            const QString text = conditionsText(conds);
            // A reordered duplicate is skipped without using up a place in the beam.
            if (taken.contains(text))
                continue;
            taken.insert(text);
            BeamEntry entry {parent.keys, std::move(conds), {}};
            entry.keys << cand.key;
            for (int i : parent.train)
                if (satisfied(cand, i))
                    entry.train << i;
            next << std::move(entry);
        }

        // An entry that fails the tests below yields no rule but stays in the beam, as another
        // range may still make it pay.
        for (const BeamEntry& entry : std::as_const(next)) {
            if (only && entry.conds.size() != only->size())
                continue;
            const RuleStats tr = counter.stats(entry.train.constData(), entry.train.size(), outcomes, ordinals);
            // Written as a negation so that NaN is rejected too.
            if (!(tr.roi > 0))
                continue;
            scratch.clear();
            for (int i : std::as_const(verify)) {
                bool all = true;
                for (qsizetype c = 0; c < entry.conds.size() && all; ++c)
                    all = entry.conds[c].holds(columns[size_t(entry.keys[c])][size_t(i)]);
                if (all)
                    scratch.push_back(i);
            }
            const RuleStats va = counter.stats(scratch.data(), qsizetype(scratch.size()), outcomes, ordinals);
            if (va.n < params.minVerify || !(va.roi > 0))
                continue;
            Rule rule;
            rule.seg = seg;
            rule.conds = entry.conds;
            rule.tr = tr;
            rule.va = va;
            rule.g = goal;
            rule.pk = only != nullptr;
            results.insert(conditionsText(entry.conds), rule);
        }
        beam = std::move(next);
        if (beam.isEmpty())
            break;
    }

    QList<Rule> ranked = results.values();
    sortByRank(ranked);
    // Custom runs may return at least five rules, even when maxRules is smaller.
    const int limit = only ? std::max(params.maxRules, 5) : params.maxRules;
    // A negative limit passes this comparison and is raised to 0, giving an empty list.
    if (ranked.size() > limit)
        ranked.resize(std::max(limit, 0));
    return ranked;
}

} // namespace lumo::research
