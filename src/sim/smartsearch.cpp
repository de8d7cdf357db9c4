/*
 * Searches settled bets for combinations of indicator ranges that win, or lose, more often than
 * the base rate. The oldest seventy percent of the bets serve as training rows; the values found
 * there are cut into candidate ranges, and each range becomes a bit mask over the rows.
 * `Search::run` scores single ranges, extends the best of them level by level in a beam search,
 * then walks the accepted sets from the highest score down to choose picks with distinct hits.
 * `Pacer` spreads the rests of slow mode through that work, and separate helpers size a run for
 * the machine and word conditions for display.
 */
#include "sim/smartsearch.h"

#include "sim/metriccatalogue.h"

#include <QSet>
#include <QThread>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lumo::smart {

namespace {

// Marks a set that may not be used. As a floor in `evaluate` it lies below each finite score and
// so rejects nothing.
constexpr double kNoScore = -std::numeric_limits<double>::infinity();
constexpr int kBeamWidth = 12;
// A level's list grows to this size before it is cut back to `kBeamWidth`, so a sort comes once
// per 84 additions, and few nodes with their own hit masks are alive together.
constexpr int kBeamCut = 96;
constexpr int kPicksPerSet = 3;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A key missing from the catalogue counts as not directional.
bool isDirectional(const QString& key)
{
    const plan::MetricInfo* m = plan::metricByKey(key);
    return m && m->directional;
}

// Three decimals without trailing zeros: 2.5 gives "2.5", 100 gives "100" because the loop stops
// at the point, and -0.0001 ends as "-0" and becomes "0".
QString numText3(double x)
{
    QString s = QString::number(x, 'f', 3);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

// plan::Condition::matches for a ticked range, reduced to numbers once per
// candidate: the mask build calls it for every training row.
struct RangeTest
{
    int transform = 0; // 0 as is, 1 negated, 2 magnitude
    bool hasMin = false;
    bool hasMax = false;
    double lo = 0;
    double hi = 0;

    // Both bounds are widened by 1e-9, so a value equal to a cut still passes after rounding
    // noise.
    RangeTest(const plan::Condition& c, bool directional)
        : hasMin(c.hasMin), hasMax(c.hasMax), lo(c.min - 1e-9), hi(c.max + 1e-9)
    {
        if (directional) {
            // Bounds of a "down" condition are positive sizes: a value of -3 is negated to 3 and
            // passes a range of 1 to 4.
            if (c.dir == QLatin1String("down"))
                transform = 1;
            else if (c.dir == QLatin1String("any"))
                transform = 2;
        }
    }
    bool operator()(double x) const
    {
        if (transform == 1)
            x = -x;
        else if (transform == 2)
            x = std::fabs(x);
        return !(hasMin && x < lo) && !(hasMax && x > hi);
    }
};

using Word = quint64;

struct Node
{
    QList<int> cands; // ascending
    // Bit r is set when training row r meets every candidate in `cands`. `hitCount` is the number
    // of set bits, pushes included.
    std::vector<Word> hits;
    int hitCount = 0;
    double score = kNoScore;
};

struct ResultEntry
{
    QList<int> cands;
    double score;
};

// The sort is stable and survivors stay ahead of later arrivals, so cutting early and often leaves
// the same nodes as one sort at the end, ties included.
void keepBest(std::vector<Node>& nodes, std::size_t n)
{
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.score > b.score; });
    if (nodes.size() > n)
        nodes.resize(n);
}

// One run of the search: candidates as bit masks over the training rows, so
// combining a node with a candidate is a few word operations per 64 rows.
class Search
{
public:
    Search(const Dataset& data, const QString& preference, int minConditions, int maxConditions, bool lossGoal,
           bool slow, const SearchControl& control)
        : m_data(data), m_pref(preference), m_minConds(minConditions), m_maxConds(maxConditions),
          m_lossGoal(lossGoal), m_stop(control.stop), m_stats(control.stats),
          m_pacer(slow, control.sleep, control.clock)
    {
    }

    // Good for one call per object: the masks and candidate lists are appended to and not cleared
    // first.
    QList<SmartPick> run(int maxPicks);

private:
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    const Word* mask(int c) const { return m_masks[std::size_t(c)].data(); }
    bool buildCandidates(const QList<int>& trainRows);
    std::optional<Node> evaluate(const Node* parent, int c, double floor) const;
    QString signature(const QList<int>& cands) const;

    // Held by reference, so the data must outlive the search and stay unchanged while it runs.
    const Dataset& m_data;
    QString m_pref;
    int m_minConds;
    int m_maxConds;
    bool m_lossGoal;
    const std::atomic<bool>* m_stop;
    SearchStats* m_stats;
    Pacer m_pacer;

    int m_trainN = 0;
    std::size_t m_words = 0;
    std::vector<Word> m_wins;
    std::vector<Word> m_losses;
    int m_minSupport = 0;
    double m_baseRate = 0;
    // These three lists and `m_masks` grow together; a candidate number is an index into all four.
    QStringList m_candKeys; // per candidate
    QList<int> m_candKeyIndex;
    QList<plan::Condition> m_candConds;
    // One block per candidate: a single growing block would copy itself
    // while doubling, twice the masks at the peak.
    std::vector<std::vector<Word>> m_masks;
};

// Ranges are cut from the training rows alone, so the later bets have no influence on them.
// Returns false when stopped, with the lists only partly filled.
bool Search::buildCandidates(const QList<int>& trainRows)
{
    std::vector<double> column(static_cast<std::size_t>(m_trainN));
    std::vector<char> present(static_cast<std::size_t>(m_trainN));
    for (int k = 0; k < m_data.keys.size(); ++k) {
        const QString& key = m_data.keys.at(k);
        QList<double> values;
        for (int r = 0; r < m_trainN; ++r) {
            const QHash<QString, double>& row = m_data.values.at(trainRows.at(r));
            const auto it = row.constFind(key);
            // A missing indicator is not a zero. `column` may still hold the previous indicator's
            // number for this row, so `present` has to be tested before it.
            present[std::size_t(r)] = it != row.cend();
            if (it != row.cend()) {
                column[std::size_t(r)] = it.value();
                values.append(it.value());
            }
        }
        const bool directional = isDirectional(key);
        int count = 0;
        for (const plan::Condition& c : candidates(key, values)) {
            if (stopped())
                return false;
            if (m_pacer.on() && ++count % 32 == 0)
                m_pacer.rest(4);
            const RangeTest test(c, directional);
            std::vector<Word>& out = m_masks.emplace_back(m_words, 0);
            for (int r = 0; r < m_trainN; ++r) {
                // Row 70 lands in word 1, bit 6. Unused bits of the last word stay 0, which
                // `signature` relies on.
                if (present[std::size_t(r)] && test(column[std::size_t(r)]))
                    out[std::size_t(r) / 64] |= Word(1) << (r % 64);
            }
            m_candKeys.append(key);
            m_candKeyIndex.append(k);
            m_candConds.append(c);
            m_pacer.tick();
        }
    }
    return true;
}

// Tries adding candidate c to `parent`, or c alone when there is none. The counts come first and
// the node is built only once it is accepted, so rejected combinations allocate nothing.
std::optional<Node> Search::evaluate(const Node* parent, int c, double floor) const
{
    const Word* m = mask(c);
    int hits = 0, wins = 0, losses = 0;
    for (std::size_t i = 0; i < m_words; ++i) {
        const Word h = parent ? parent->hits[i] & m[i] : m[i];
        hits += std::popcount(h);
        wins += std::popcount(h & m_wins[i]);
        losses += std::popcount(h & m_losses[i]);
    }
    // The candidate excludes no row, so the set would be longer with the same hits.
    if (hits == (parent ? parent->hitCount : m_trainN))
        return std::nullopt;
    // Pushes are in `hits` but not in wins + losses, so they neither help nor harm the score.
    const double s = score(wins, wins + losses, m_minSupport, m_baseRate, m_pref);
    if (!std::isfinite(s) || floor >= s)
        return std::nullopt;
    Node node;
    if (parent)
        node.cands = parent->cands;
    // Keeping the numbers ascending makes one set compare equal whichever candidate was added
    // first.
    node.cands.insert(std::lower_bound(node.cands.begin(), node.cands.end(), c), c);
    node.hits.resize(m_words);
    for (std::size_t i = 0; i < m_words; ++i)
        node.hits[i] = parent ? parent->hits[i] & m[i] : m[i];
    node.hitCount = hits;
    node.score = s;
    return node;
}

// The hit set of a combination is the rows every one of its candidates
// matches, so entries keep only their candidates and the signature is worked
// out when the pick walk reaches them.
QString Search::signature(const QList<int>& cands) const
{
    quint32 h = 0;
    int count = 0;
    for (std::size_t i = 0; i < m_words; ++i) {
        Word w = ~Word(0);
        for (int c : cands)
            w &= mask(c)[i];
        while (w) {
            const int bit = std::countr_zero(w);
            w &= w - 1;
            const quint64 p = i * 64 + std::size_t(bit);
            // The row position enters as p + 1 so that row 0 counts too. Rows 0 and 2 give 1, then
            // 31 * 1 + 3 = 34, hence "2|34". The 64-bit product cannot overflow, as h stays below
            // 2^30.
            h = quint32((31ull * h + p + 1) % (1ull << 30));
            ++count;
        }
    }
    return QStringLiteral("%1|%2").arg(count).arg(h);
}

QList<SmartPick> Search::run(int maxPicks)
{
    const int n = int(m_data.outcomes.size());
    // The three lists are read with the same index, so their lengths must agree. The smallest
    // accepted input, 20 bets, leaves 14 training rows.
    if (n < 20 || m_data.values.size() != n || m_data.placedAt.size() != n || m_minConds > m_maxConds)
        return {};
    QList<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    // Oldest first, so that training uses the earlier bets; bets placed at the same moment keep
    // their order in the data.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return m_data.placedAt.at(a) < m_data.placedAt.at(b); });
    m_trainN = trainCount(n);
    order.resize(m_trainN);
    m_words = std::size_t(m_trainN + 63) / 64;
    m_wins.assign(m_words, 0);
    m_losses.assign(m_words, 0);
    int wins = 0, losses = 0;
    for (int r = 0; r < m_trainN; ++r) {
        int o = m_data.outcomes.at(order.at(r));
        // With a loss goal the signs are swapped, so from here on "wins" are lost bets and the
        // base rate is the loss rate.
        if (m_lossGoal)
            o = -o;
        // A push sets a bit in neither mask, but its row can still be hit by a candidate.
        if (o > 0) {
            ++wins;
            m_wins[std::size_t(r) / 64] |= Word(1) << (r % 64);
        } else if (o < 0) {
            ++losses;
            m_losses[std::size_t(r) / 64] |= Word(1) << (r % 64);
        }
    }
    const int decided = wins + losses;
    // Too few decided bets to compare rates; this also keeps the division below away from zero.
    if (decided < 10)
        return {};
    m_baseRate = double(wins) / decided;
    m_minSupport = minSupport(decided, m_pref);
    if (!buildCandidates(order))
        return {};

    std::vector<ResultEntry> results;
    std::vector<Node> beam;
    const int candCount = int(m_candConds.size());
    for (int c = 0; c < candCount; ++c) {
        if (stopped())
            return {};
        std::optional<Node> node = evaluate(nullptr, c, kNoScore);
        m_pacer.tick();
        if (!node)
            continue;
        // Recorded before the beam is cut, so a set that drops out of the beam can still become a
        // pick.
        results.push_back({node->cands, node->score});
        beam.push_back(std::move(*node));
        if (beam.size() >= kBeamCut)
            keepBest(beam, kBeamWidth);
    }
    keepBest(beam, kBeamWidth);

    for (int level = 2; level <= m_maxConds && !beam.empty(); ++level) {
        std::vector<Node> next;
        QSet<QList<int>> seen;
        for (const Node& parent : beam) {
            QSet<int> used;
            for (int c : parent.cands)
                used.insert(m_candKeyIndex.at(c));
            // Beyond the minimum size a child must beat its parent, so an added condition has to
            // earn its place. Up to the minimum, a lower score is accepted in order to get there.
            const double floor = level > m_minConds ? parent.score : kNoScore;
            for (int c = 0; c < candCount; ++c) {
                // A set holds at most one range per indicator.
                if (used.contains(m_candKeyIndex.at(c)))
                    continue;
                if (stopped())
                    return {};
                std::optional<Node> child = evaluate(&parent, c, floor);
                m_pacer.tick();
                // {a, b} is reached from a and from b, but counts once. Only accepted sets enter
                // `seen`, so one that fails against a strong parent may still pass from a weaker
                // one.
                if (!child || seen.contains(child->cands))
                    continue;
                seen.insert(child->cands);
                results.push_back({child->cands, child->score});
                next.push_back(std::move(*child));
                if (next.size() >= kBeamCut)
                    keepBest(next, kBeamWidth);
            }
        }
        keepBest(next, kBeamWidth);
        beam = std::move(next);
    }

    // Filled in only when the levels ran to the end; the earlier returns leave the caller's record
    // untouched.
    if (m_stats) {
        m_stats->candidates = candCount;
        m_stats->maskBytes = qint64(m_masks.size() * m_words * sizeof(Word));
        m_stats->resultEntries = qint64(results.size());
    }
    // Results were added level by level, so among equal scores the stable sort puts shorter sets
    // first.
    std::stable_sort(results.begin(), results.end(),
                     [](const ResultEntry& a, const ResultEntry& b) { return a.score > b.score; });
    QList<SmartPick> picks;
    QSet<QString> signatures;
    QHash<QString, int> perSet;
    for (const ResultEntry& e : results) {
        if (picks.size() >= maxPicks || stopped())
            break;
        if (e.cands.size() < m_minConds)
            continue;
        // Sets with the same hits have the same score, so the one kept is the first recorded,
        // which is the shortest that meets the minimum size.
        const QString sig = signature(e.cands);
        if (signatures.contains(sig))
            continue;
        signatures.insert(sig);
        QStringList keys;
        for (int c : e.cands)
            keys.append(m_candKeys.at(c));
        keys.sort(Qt::CaseSensitive);
        // Sorted key names identify the group of indicators whatever ranges are used, so near
        // copies with slightly shifted bounds cannot fill the list.
        int& taken = perSet[keys.join(QLatin1Char('+'))];
        // The signature is already stored, so a set passed over here still blocks later ones with
        // the same hits.
        if (taken >= kPicksPerSet)
            continue;
        ++taken;
        SmartPick pick;
        for (int c : e.cands)
            pick.conds.insert(m_candKeys.at(c), m_candConds.at(c));
        pick.score = e.score;
        pick.reverse = m_lossGoal;
        picks.append(pick);
    }
    // A stop during the walk leaves an incomplete list, which is dropped.
    if (stopped())
        return {};
    return picks;
}

} // namespace

Pacer::Pacer(bool on, Sleep sleep, Clock clock)
    : m_on(on), m_sleep(sleep ? std::move(sleep) : Sleep([](int ms) { QThread::msleep(ulong(ms)); })),
      m_clock(clock ? std::move(clock) : Clock(steadyMs))
{
    if (m_on)
        m_since = m_clock();
}

void Pacer::tick()
{
    if (!m_on)
        return;
    const qint64 worked = m_clock() - m_since;
    // 5 ms of work brings a rest of 15 ms; from 334 ms upwards the rest is held at 1000 ms.
    if (worked >= burstMs)
        rest(int(std::min<qint64>(worked * restFactor, 1000)));
}

void Pacer::rest(int ms)
{
    if (!m_on)
        return;
    m_sleep(ms);
    // Read after the sleep, so the pause itself is not taken for work by the next `tick`.
    m_since = m_clock();
}

// The preference and condition limits come from the arguments; the fields of the same names in
// `data` are not read here.
QList<SmartPick> search(const Dataset& data, const QString& preference, int minConditions, int maxConditions,
                        int maxPicks, bool lossGoal, bool slow, const SearchControl& control)
{
    Search s(data, preference, minConditions, maxConditions, lossGoal, slow, control);
    return s.run(maxPicks);
}

QList<plan::Condition> candidates(const QString& key, QList<double> values)
{
    // `std::unique` and the cuts below need ascending values.
    std::sort(values.begin(), values.end());
    if (values.size() < 5)
        return {};
    QList<double> distinct = values;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() < 2)
        return {};
    QList<double> cuts;
    // Up to 12 distinct values are all used as cuts. Above that, the lowest, the highest and nine
    // tenth-points are taken: 100 values give positions 10, 20 up to 90. A frequent value can fill
    // several of these, hence the second `unique`.
    if (distinct.size() > 12) {
        const qsizetype n = values.size();
        cuts.append(values.first());
        for (qsizetype i = 1; i <= 9; ++i)
            cuts.append(values.at(std::min(n - 1, n * i / 10)));
        cuts.append(values.last());
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    } else {
        cuts = distinct;
    }
    const qsizetype k = cuts.size();
    QList<plan::Condition> out;
    QSet<QString> seen;
    const auto offer = [&](std::optional<double> lo, std::optional<double> hi) {
        // Different bounds can lead to the same condition: on a directional indicator -2 to 3 and
        // -1 to 3 both become 0 to 3. Only the first is kept.
        plan::Condition c = makeCondition(key, lo, hi);
        const QString ck = conditionKey(c);
        if (!seen.contains(ck)) {
            seen.insert(ck);
            out.append(c);
        }
    };
    // Cuts a < b < c give at most a, a to a, a to b, at least b, at most b, b to b, b to c, at
    // least c and c to c. Ranges that would span all values, such as a to c, are left out.
    for (qsizetype l = 0; l < k; ++l) {
        if (l > 0)
            offer(cuts.at(l), std::nullopt);
        if (l < k - 1)
            offer(std::nullopt, cuts.at(l));
        for (qsizetype j = l; j < k; ++j) {
            if (l == 0 && j == k - 1)
                continue;
            offer(cuts.at(l), cuts.at(j));
        }
    }
    return out;
}

plan::Condition makeCondition(const QString& key, std::optional<double> lower, std::optional<double> upper)
{
    plan::Condition c;
    c.on = true;
    if (isDirectional(key)) {
        // Bounds on one side of zero fix the direction. For "down" they swap and change sign: -3
        // to -1 becomes a drop of 1 to 3.
        if (lower && *lower >= 0) {
            c.dir = QStringLiteral("up");
            c.hasMin = true;
            c.min = *lower;
            c.hasMax = upper.has_value();
            c.max = upper.value_or(0);
        } else if (upper && *upper <= 0) {
            c.dir = QStringLiteral("down");
            c.hasMin = true;
            c.min = -*upper;
            c.hasMax = lower.has_value();
            c.max = lower ? -*lower : 0;
        } else {
            // A range across zero keeps the default `dir` and runs from 0 to the larger size, so
            // -2 to 3 becomes 0 to 3.
            c.hasMin = true;
            c.min = 0;
            c.hasMax = true;
            c.max = std::max(std::fabs(lower.value_or(0)), std::fabs(upper.value_or(0)));
        }
        return c;
    }
    c.hasMin = lower.has_value();
    c.min = lower.value_or(0);
    c.hasMax = upper.has_value();
    c.max = upper.value_or(0);
    return c;
}

// Bounds that agree to six decimals give the same key. A missing bound is "-", which no formatted
// number equals.
QString conditionKey(const plan::Condition& c)
{
    const auto bound = [](bool has, double v) { return has ? QString::number(v, 'f', 6) : QStringLiteral("-"); };
    return QStringLiteral("%1|%2|%3").arg(c.dir, bound(c.hasMin, c.min), bound(c.hasMax, c.max));
}

QString conditionLabel(const QString& key, const plan::Condition& c)
{
    const QString name = plan::metricLabel(key);
    QString range;
    if (c.hasMin && c.hasMax) {
        // A relative test for equal bounds, written so that nothing is divided: 0 and 0 also count
        // as equal and show as "= 0".
        if (std::min(std::fabs(c.min), std::fabs(c.max)) >= std::fabs(c.min - c.max) * 1e12)
            range = QStringLiteral("= %1").arg(numText3(c.min));
        else
            range = QStringLiteral("%1～%2").arg(numText3(c.min), numText3(c.max));
    } else if (c.hasMin) {
        range = QStringLiteral("≥ %1").arg(numText3(c.min));
    } else {
        range = QStringLiteral("≤ %1").arg(c.hasMax ? numText3(c.max) : QString());
    }
    if (isDirectional(key)) {
        if (c.dir == QLatin1String("up"))
            return QStringLiteral("%1 升 %2").arg(name, range);
        if (c.dir == QLatin1String("down"))
            return QStringLiteral("%1 降 %2").arg(name, range);
        return QStringLiteral("%1 相差 %2").arg(name, range);
    }
    return QStringLiteral("%1 %2").arg(name, range);
}

double score(int wins, int decided, int minSupport, double baseRate, const QString& preference)
{
    if (decided <= 0 || decided < minSupport)
        return kNoScore;
    const double d = decided;
    const double f = wins / d;
    // The plain rate must beat the base rate under each preference, before any formula applies.
    if (baseRate >= f)
        return kNoScore;
    // Lower end of the Wilson interval at one standard error, which favours high rates but marks
    // down small samples: 30 of 50 scores 0.54 / 1.02, about 0.53.
    if (preference == QLatin1String("high"))
        return (f + 1 / (2 * d) - std::sqrt(f * (1 - f) / d + 1 / (4 * d * d))) / (1 + 1 / d);
    // Distance from the base rate in standard errors: 30 of 50 against 0.5 gives 0.1 / 0.0707,
    // about 1.41. The 0.01 keeps the divisor from vanishing when the base rate is close to 0 or 1.
    return (f - baseRate) / std::sqrt(std::max(0.01, baseRate * (1 - baseRate)) / d);
}

int trainCount(int n)
{
    // 25 bets give (175 + 5) / 10 = 18. The product is taken in 64 bits so that a large n cannot
    // overflow.
    return n <= 0 ? 0 : int((qint64(n) * 7 + 5) / 10);
}

int minSupport(int decided, const QString& preference)
{
    // The shares 1/2, 1/10 and 1/4 as fractions: 0.1 * 30 is above 3 in doubles.
    const qint64 d = std::max(0, decided);
    qint64 need;
    if (preference == QLatin1String("more"))
        need = (d + 1) / 2;
    else if (preference == QLatin1String("high"))
        need = (d + 9) / 10;
    else
        need = (d + 3) / 4;
    // With 45 decided bets "more" needs 23 and "mid" 12, while "high" works out at 5 and is lifted
    // to 8.
    return int(std::max<qint64>(8, need));
}

MachineInfo probeMachine()
{
    MachineInfo m;
    m.cores = std::max(1, QThread::idealThreadCount());
    quint64 bytes = 0;
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status;
    // Windows requires the size to be set before the call. If the call fails, `bytes` stays 0 and
    // the memory counts as unknown.
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status))
        bytes = status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        bytes = quint64(pages) * quint64(pageSize);
#endif
    // Rounded down to whole GiB: 7.8 becomes 7 and misses the 8 that `suggestMaxConditions` asks
    // for, and less than 1 becomes 0, unknown.
    m.ramGb = int(std::min<quint64>(bytes >> 30, quint64(std::numeric_limits<int>::max())));
    return m;
}

int suggestMaxConditions(const MachineInfo& machine, int bets)
{
    const int ram = machine.ramGb;
    int cap;
    // Unknown memory, 0, does not lower the cap here; the core count then decides alone.
    if (machine.cores < 3 || (ram >= 1 && ram <= 3))
        cap = 5;
    else if (machine.cores > 4 && (ram == 0 || ram >= 8))
        cap = 10;
    else
        cap = 8;
    // For large bet counts unknown memory is treated as small. Eight cores with 12 GB and 600000
    // bets go from 10 to 8; with unknown memory they go to 6.
    if (bets > 200000 && (ram == 0 || ram < 8))
        cap = std::min(cap, 6);
    if (bets > 500000 && (ram == 0 || ram < 16))
        cap = std::min(cap, 8);
    return cap;
}

QString machineText(const MachineInfo& machine)
{
    QString s = QStringLiteral("本机 %1 核").arg(machine.cores);
    if (machine.ramGb > 0)
        s += QStringLiteral(" / %1 GB 内存").arg(machine.ramGb);
    return s;
}

} // namespace lumo::smart
