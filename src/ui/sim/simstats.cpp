/*
 * Filters settled bets and sorts them into groups with totals. computeStats drives it: one pass
 * picks the scope, then an indicator key leads to value bins, while another key gathers bets by
 * plan, league, market or weekday. Bets are passed around as positions in the given list, so a
 * result is valid only for that list. No engine or widget is touched and the one cache is per
 * thread, which lets the work run on a worker while the user interface calls the same helpers.
 */
#include "ui/sim/simstats.h"

#include "sim/metriccatalogue.h"
#include "ui/sim/planproposal.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace lumo {

namespace {

// Indicator values closer than this count as equal, both when bins are cut and when bets are put
// into them.
constexpr double kTie = 1e-9;

// Clamped so that an odd stored weekday cannot index past the array: 0 reads as 周一 and 9 as 周日.
QString weekdayText(int d)
{
    static const QString names[] = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                                    QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"),
                                    QStringLiteral("日")};
    return QStringLiteral("周%1").arg(names[std::clamp(d, 1, 7) - 1]);
}

// Ten significant digits hide binary rounding: 0.1 + 0.2 is shown as 0.3.
QString boundText(double v)
{
    return QString::number(v, 'g', 10);
}

// Appends one group per distinct value when there are at most eight, else up to six bins of
// similar size, and last a group of the bets without a value. Every position in scope must be
// valid for bets.
void indicatorGroups(const QList<sim::BetRecord>& bets, const QList<int>& scope, const QString& key,
                     QList<StatsGroup>& out)
{
    std::vector<std::pair<double, int>> values;
    values.reserve(scope.size());
    QList<int> noData;
    for (int i : scope) {
        if (const std::optional<double> v = betIndicator(bets.at(i), key))
            values.emplace_back(*v, i);
        else
            noData.append(i);
    }
    // Stable: bets of one value keep the list order.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<double> distinct;
    for (const auto& v : values) {
        // The values are sorted, so comparing with the last one kept is enough to find duplicates.
        if (distinct.isEmpty() || std::abs(v.first - distinct.constLast()) > kTie)
            distinct.append(v.first);
    }
    QList<std::pair<double, double>> bins;
    const qsizetype n = qsizetype(values.size());
    if (distinct.size() > 8) {
        qsizetype start = 0;
        for (int i = 1; i <= 6 && start < n; ++i) {
            // Index of the last value of bin i. With 20 values the cuts fall after 3, 7, 10, 13,
            // 17 and 20 of them, giving bins of 3, 4, 3, 3, 4 and 3 if no ties interfere.
            qsizetype j = qsizetype(std::lround(double(n) * i / 6.0)) - 1;
            // A run of equal values can carry a bin past the next cut. If the first bin of 20
            // values runs to index 8, the second cut at index 6 is skipped, and fewer than six
            // bins result.
            if (j < start)
                continue;
            // Equal values stay in one bin.
            while (j + 1 < n && std::abs(values[j + 1].first - values[j].first) < kTie)
                ++j;
            bins.append({values[start].first, values[j].first});
            start = j + 1;
        }
    } else {
        for (double d : distinct)
            bins.append({d, d});
    }
    for (const auto& [lower, upper] : bins) {
        StatsGroup g;
        g.text = std::abs(lower - upper) < kTie ? boundText(lower)
                                                : QStringLiteral("%1 – %2").arg(boundText(lower), boundText(upper));
        g.range = {key, lower, upper};
        // Walks the sorted values, so a bin's bets are in order of value, not of the list.
        for (const auto& v : values) {
            if (v.first >= lower - kTie && v.first <= upper + kTie)
                g.bets.append(v.second);
        }
        out.append(std::move(g));
    }
    // This group keeps an empty range key, so a plan made from it gets no indicator condition.
    if (!noData.isEmpty()) {
        StatsGroup g;
        g.text = QStringLiteral("无数据");
        g.bets = std::move(noData);
        out.append(std::move(g));
    }
}

} // namespace

int betWeekday(const sim::BetRecord& bet)
{
    const QJsonValue w = bet.snap.value(QLatin1String("weekday"));
    if (w.isDouble())
        return w.toInt();
    // Local dates cost a zone lookup each; bets share few kick-off times.
    thread_local QHash<qint64, int> days;
    if (days.size() > 50000)
        days.clear();
    // The kick-off is in seconds and the bet time in milliseconds. A kick-off of 1700000000 gives
    // minute 28333333, the cache key.
    const qint64 ms = bet.kick > 0 ? bet.kick * 1000 : bet.ts;
    const qint64 minute = ms / 60000;
    const auto it = days.constFind(minute);
    if (it != days.constEnd())
        return *it;
    const int d = QDateTime::fromMSecsSinceEpoch(minute * 60000).date().dayOfWeek();
    days.insert(minute, d);
    return d;
}

QString statsGroupText(const QString& groupKey, const sim::BetRecord& bet)
{
    if (groupKey == QLatin1String("plan"))
        return QStringLiteral("方案 %1").arg(bet.plan);
    if (groupKey == QLatin1String("league"))
        return bet.league.isEmpty() ? QStringLiteral("(无联赛)") : bet.league;
    if (groupKey == QLatin1String("mk"))
        return betMarketLabel(bet.mk);
    return weekdayText(betWeekday(bet));
}

QList<int> betsInRanges(const QList<sim::BetRecord>& bets, const QList<int>& scope,
                        const QHash<QString, plan::Condition>& ranges)
{
    QList<int> hits;
    // The pointers lead into ranges, which the caller keeps alive for the whole call.
    QList<std::pair<QString, const plan::Condition*>> on;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it)
        on.append({it.key(), &it.value()});
    // Only the ranged keys are read from each snapshot.
    for (int i : scope) {
        if (i < 0 || i >= bets.size())
            continue;
        const QJsonObject values = bets.at(i).snap.value(QLatin1String("ind")).toObject();
        bool ok = true;
        for (const auto& [key, cond] : on) {
            const QJsonValue v = values.value(key);
            const double x = v.toDouble();
            if (!cond->matches(v.isDouble() ? &x : nullptr, plan::isDirectionalMetric(key))) {
                ok = false;
                break;
            }
        }
        if (ok)
            hits.append(i);
    }
    return hits;
}

StatsResult computeStats(const QList<sim::BetRecord>& bets, const StatsQuery& q)
{
    StatsResult r;
    for (qsizetype i = 0; i < bets.size(); ++i) {
        const sim::BetRecord& b = bets.at(i);
        if (b.status != QLatin1String("settled"))
            continue;
        if (!q.market.isEmpty() && q.market != b.mk)
            continue;
        if (!q.plan.isEmpty() && q.plan != b.plan)
            continue;
        if (!q.mode.isEmpty() && q.mode != betMode(b))
            continue;
        // scope and scopeRefs grow together, so entry k of both is the same bet.
        r.scope.append(int(i));
        r.scopeRefs.append(BetRef{b.id, b.ts});
        r.totals.add(b);
    }
    if (plan::metricByKey(q.groupKey)) {
        indicatorGroups(bets, r.scope, q.groupKey, r.groups);
    } else {
        // By the bet's own field first, so that each group's text is made
        // once; texts that coincide (a league named like the empty-league
        // text) are one group. QString's operator< compares UTF-16 code units.
        const bool byField = q.groupKey == QLatin1String("plan") || q.groupKey == QLatin1String("league")
                             || q.groupKey == QLatin1String("mk");
        QHash<QString, QList<int>> byKey;
        QHash<int, QList<int>> byDay;
        for (int i : std::as_const(r.scope)) {
            const sim::BetRecord& b = bets.at(i);
            if (!byField)
                byDay[std::clamp(betWeekday(b), 1, 7)].append(i);
            else if (q.groupKey == QLatin1String("plan"))
                byKey[b.plan].append(i);
            else if (q.groupKey == QLatin1String("league"))
                byKey[b.league].append(i);
            else
                byKey[b.mk].append(i);
        }
        // A hash has no fixed order, while this map is sorted by text, so equal input gives the
        // groups in the same order each time.
        std::map<QString, QList<int>> byText;
        const auto join = [&byText](const QString& text, QList<int>& members) {
            QList<int>& to = byText[text];
            if (to.isEmpty()) {
                to = std::move(members);
            } else {
                to.append(members);
                std::sort(to.begin(), to.end()); // back to list order
            }
        };
        // Each list in the hash was created by an append, so it has a first bet to take the text
        // from.
        for (auto it = byKey.begin(); it != byKey.end(); ++it)
            join(statsGroupText(q.groupKey, bets.at(it->constFirst())), *it);
        for (auto it = byDay.begin(); it != byDay.end(); ++it)
            join(weekdayText(it.key()), *it);
        for (auto& [text, members] : byText) {
            StatsGroup g;
            g.text = text;
            g.bets = std::move(members);
            r.groups.append(std::move(g));
        }
    }
    // Done after grouping, so that merged groups and bins are totalled over their final members.
    for (StatsGroup& g : r.groups)
        g.totals = totalsOf(bets, g.bets);
    // With no ranges the hits stay empty, which means not counted rather than no match.
    if (!q.ranges.isEmpty())
        r.rangeHits = betsInRanges(bets, r.scope, q.ranges);
    return r;
}

} // namespace lumo
