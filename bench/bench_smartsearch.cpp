// The smart analysis's search at a real user's scale: 1 000, 20 000 and
// 100 000 settled bets of one kind with 60 indicators (some few-valued like
// goals and minutes, most continuous) and a planted two-indicator rule, at
// most 2, 5 and 10 conditions, the high-win goal as the tool runs it. Counters:
// the candidate masks' bytes, the result entries the beam produced, the picks,
// and the process's peak resident size so far (cases run in rising size).
// SlowShare runs the slow mode on 20 000 bets and reports the share of one
// core the search thread took.

#include "sim/metriccatalogue.h"
#include "sim/smartsearch.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <random>

using namespace lumo;

namespace {

const smart::Dataset& bets(int n)
{
    static std::map<int, smart::Dataset> cache;
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second;
    smart::Dataset d;
    const QList<plan::MetricInfo>& cat = plan::metricCatalogue();
    for (int k = 0; k < 60; ++k)
        d.keys.append(cat.at(k).key);
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0, 1);
    d.values.reserve(n);
    for (int i = 0; i < n; ++i) {
        QHash<QString, double> v;
        v.reserve(60);
        for (int k = 0; k < 60; ++k) {
            if (unit(rng) < 0.05)
                continue; // indicators are sometimes missing
            // A third of the indicators count things (0..9), the rest are
            // prices and rates written to two decimals.
            const double x = k % 3 == 0 ? double(int(unit(rng) * 10)) : std::round(unit(rng) * 300) / 100;
            v.insert(d.keys.at(k), x);
        }
        const bool planted = v.value(d.keys.at(1), 0) >= 2.0 && v.value(d.keys.at(3), 9) <= 2;
        const double u = unit(rng);
        d.outcomes.append(u < (planted ? 0.75 : 0.45) ? 1 : (u < 0.96 ? -1 : 0));
        d.placedAt.append(1'700'000'000'000LL + qint64(i) * 60'000);
        d.values.append(std::move(v));
    }
    return cache.emplace(n, std::move(d)).first->second;
}

double peakRssMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024;
}

void Search(benchmark::State& state)
{
    const smart::Dataset& d = bets(int(state.range(0)));
    const int maxConds = int(state.range(1));
    smart::SearchStats stats;
    smart::SearchControl control;
    control.stats = &stats;
    qsizetype picks = 0;
    for (auto _ : state) {
        const QList<smart::SmartPick> out = smart::search(d, QStringLiteral("mid"), 1, maxConds, 15, false, false, control);
        picks = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["candidates"] = stats.candidates;
    state.counters["masks_MiB"] = double(stats.maskBytes) / (1024 * 1024);
    state.counters["results"] = double(stats.resultEntries);
    state.counters["picks"] = double(picks);
    state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(Search)
    ->ArgsProduct({{1000, 20000, 100000}, {2, 5, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

double threadCpuSeconds()
{
    return double(threadCpuNs()) / 1e9;
}

void SlowShare(benchmark::State& state)
{
    const smart::Dataset& d = bets(20000);
    double share = 0;
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = threadCpuSeconds();
        benchmark::DoNotOptimize(smart::search(d, QStringLiteral("mid"), 1, 2, 15, false, true));
        const double cpu = threadCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        share = cpu / wall;
    }
    state.counters["cpu_share"] = share;
}
BENCHMARK(SlowShare)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
