// The radar's per-second tick on a realistic full market: 600 matches x 30
// bookmakers (about 486k quotes with ladders), 2000 journal rows arriving
// per simulated second, every kind switched on with its default rules. The
// tick runs on the GUI thread, so its time is the window's stall.

#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "support/syntheticmarket.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

using lumo::MarketStore;
using lumo::Quote;
using lumo::RadarHub;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

constexpr int rowsPerSecond = 2000;
constexpr int seconds = 120;
constexpr qint64 start = 1'800'000'000'000;

SyntheticMarket& generator()
{
    static SyntheticMarket m([] {
        SyntheticOptions o;
        o.matches = 600;
        o.books = 30;
        o.seed = 2024;
        o.baseMs = start;
        return o;
    }());
    return m;
}

std::unique_ptr<MarketStore> filledStore()
{
    auto s = std::make_unique<MarketStore>();
    for (const Quote& q : generator().snapshotItems())
        s->applyDelta(q, false);
    return s;
}

// Feeds price updates until `rows` journal rows have been added.
void feed(MarketStore& store, qint64 rows)
{
    const qint64 target = store.journalSerial + rows;
    while (store.journalSerial < target)
        store.applyDeltas(generator().priceUpdates(100), true);
}

void BM_TickAllKindsDefault(benchmark::State& state)
{
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    auto store = filledStore();
    RadarHub hub(store.get(), dir.path());
    hub.load();
    for (const char* kind : {"dash", "mis", "eu", "water", "line", "hist"}) {
        QVariantMap rule = hub.rule(QString::fromLatin1(kind));
        rule.insert(QStringLiteral("on"), true);
        hub.setRule(QString::fromLatin1(kind), rule);
    }

    QList<double> ticks;
    qint64 now = start;
    qint64 rows = 0;
    for (auto _ : state) {
        const qint64 before = store->journalSerial;
        feed(*store, rowsPerSecond);
        rows += store->journalSerial - before;
        now += 1000;
        const auto t = std::chrono::steady_clock::now();
        hub.tick(now);
        hub.tickDash();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        state.SetIterationTime(s);
        ticks.append(s * 1000.0);
    }
    std::sort(ticks.begin(), ticks.end());
    state.counters["median_ms"] = ticks.at(ticks.size() / 2);
    state.counters["worst_ms"] = ticks.last();
    state.counters["rows/tick"] = double(rows) / double(ticks.size());
    state.counters["quotes"] = double(store->quotes.size() + store->allQuotes.size());
}

} // namespace

BENCHMARK(BM_TickAllKindsDefault)->UseManualTime()->Iterations(seconds)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(QStringLiteral("LuMoTreVolQt-bench-radar"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
