// The radar's per-second tick on a realistic full market: 600 matches x 30
// bookmakers (about 486k quotes with ladders). BM_TickAllKinds: every kind
// switched on, with its default rules at 2000 journal rows per simulated
// second, or with ten rules or groups of each at 200. BM_TickWaterLine: the water and line radars with ten line
// groups, 200 rows a second and a burst of 3500 rows every tenth second. The
// tick runs on the GUI thread, so its time is the window's stall; the
// table scans (dash, mis, eu) read on the pool and count with the applying
// of their results.
// Also the dash, mis and eu scans when they are due (ten rules or groups
// each) and the save of a large guard file.

#include "market/clock.h"
#include "market/marketstore.h"
#include "radar/dashguards.h"
#include "radar/radarhistory.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "support/syntheticmarket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

// A loaded hub over the filled store, its files in a folder of its own and
// its clock at `now`.
struct HubRig {
    QTemporaryDir dir;
    std::unique_ptr<MarketStore> store;
    qint64 now = start;
    std::unique_ptr<RadarHub> hub;

    HubRig()
    {
        QStandardPaths::setTestModeEnabled(true);
        store = filledStore();
        hub = std::make_unique<RadarHub>(store.get(), dir.path());
        hub->clock = [this] { return now; };
        hub->load();
    }
};

// Feeds price updates until `rows` journal rows have been added.
void feed(MarketStore& store, qint64 rows)
{
    const qint64 target = store.journalSerial + rows;
    while (store.journalSerial < target)
        store.applyDeltas(generator().priceUpdates(100), true);
}

// One tick: its time is the sum of its slices (the rows of a burst are
// worked through in slices, each its own turn of the event loop); the
// longest slice, what the window feels, goes into `longest` (ms).
double timedTick(RadarHub& hub, qint64 now, double& longest)
{
    double total = 0;
    auto t = std::chrono::steady_clock::now();
    hub.tick(now);
    for (;;) {
        const double slice = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        total += slice;
        longest = std::max(longest, slice * 1000.0);
        if (!hub.tickPending())
            return total;
        t = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
    }
}

double medianOf(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

double worstOf(const QList<double>& v)
{
    return v.isEmpty() ? 0 : *std::max_element(v.cbegin(), v.cend());
}

double threadCpuMs()
{
    return double(threadCpuNs()) / 1e6;
}

// Ten groups of a table kind: mis with ten pairs of fixed books, eu without.
QVariantList tableGroups(const QString& kind)
{
    const QStringList books = generator().books();
    QVariantList groups;
    for (int i = 0; i < 10; ++i) {
        QVariantMap g = lumo::newGroupRule(kind);
        if (kind == QLatin1String("mis")) {
            g.insert(QStringLiteral("A"), books.at(i % books.size()));
            g.insert(QStringLiteral("B"), books.at((i * 3 + 1) % books.size()));
        } else {
            g.insert(QStringLiteral("count"), QStringLiteral("legacy"));
            g.insert(QStringLiteral("minRate"), -10.0);
        }
        groups.append(g);
    }
    return groups;
}

// Every kind on. Arg 0: their default rules (dash without pairs, mis and eu
// with the rule as their one group); arg 1: ten dash pairs, ten mis groups
// of fixed books, ten eu groups, water against 5 minutes ago and ten line
// groups. Per simulated second: the feed, tick() and tickDash(), then the
// event loop until the table scans are read (on the pool) and applied. GUI
// figures are the thread's CPU time: the whole tick, and its longest step
// (one turn of the event loop), which is what the window feels.
void BM_TickAllKinds(benchmark::State& state)
{
    HubRig rig;
    MarketStore* store = rig.store.get();
    RadarHub& hub = *rig.hub;
    qint64& now = rig.now;
    const bool configured = state.range(0) == 1;
    const QStringList books = generator().books();
    for (const char* id : {"dash", "mis", "eu", "water", "line", "hist"}) {
        const QString kind = QString::fromLatin1(id);
        QVariantMap rule = hub.rule(kind);
        rule.insert(QStringLiteral("on"), true);
        if (configured && (kind == QLatin1String("mis") || kind == QLatin1String("eu"))) {
            rule.insert(QStringLiteral("groups"), tableGroups(kind));
        } else if (configured && kind == QLatin1String("dash")) {
            QVariantList pairs;
            for (int i = 0; i < 10; ++i) {
                QVariantMap p = lumo::defaultDashRule();
                p.insert(QStringLiteral("A"), books.at(i % books.size()));
                p.insert(QStringLiteral("B"), books.at((i * 3 + 1) % books.size()));
                pairs.append(p);
            }
            rule.insert(QStringLiteral("rules"), pairs);
        } else if (configured && kind == QLatin1String("water")) {
            rule.insert(QStringLiteral("minutes"), 5.0);
        } else if (configured && kind == QLatin1String("line")) {
            QVariantList groups;
            for (int i = 0; i < 10; ++i) {
                QVariantMap g = lumo::newGroupRule(kind);
                g.insert(QStringLiteral("thr"), double(i % 3));
                g.insert(QStringLiteral("minutes"), 5.0 * i);
                groups.append(g);
            }
            rule.insert(QStringLiteral("groups"), groups);
        }
        hub.setRule(kind, rule);
    }

    QList<double> ticks;
    QList<double> latencies;
    double longestStep = 0;
    qint64 rows = 0;
    const int perSecond = configured ? 200 : rowsPerSecond;
    for (auto _ : state) {
        const qint64 before = store->journalSerial;
        feed(*store, perSecond);
        rows += store->journalSerial - before;
        now += 1000;
        const auto t0 = std::chrono::steady_clock::now();
        double c = threadCpuMs();
        hub.tick(now);
        hub.tickDash();
        double gui = threadCpuMs() - c;
        longestStep = std::max(longestStep, gui);
        while (hub.tickPending() || hub.scanning()) {
            c = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double step = threadCpuMs() - c;
            gui += step;
            longestStep = std::max(longestStep, step);
        }
        latencies.append(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        state.SetIterationTime(gui / 1000.0);
        ticks.append(gui);
    }
    state.counters["gui_median_ms"] = medianOf(ticks);
    state.counters["gui_worst_ms"] = worstOf(ticks);
    state.counters["longest_step_ms"] = longestStep;
    state.counters["wall_median_ms"] = medianOf(latencies);
    state.counters["wall_worst_ms"] = worstOf(latencies);
    state.counters["rows/tick"] = double(rows) / double(ticks.size());
    state.counters["dash"] = double(hub.liveDash().size());
    state.counters["mis"] = double(hub.liveMis().size());
    state.counters["eu"] = double(hub.liveEu().size());
}

// Price and line moves (5% line moves) until `rows` journal rows have been added.
void feedMixed(MarketStore& store, qint64 rows)
{
    const qint64 target = store.journalSerial + rows;
    while (store.journalSerial < target)
        store.applyDeltas(generator().mixedUpdates(50, 0.05), true);
}

void BM_TickWaterLine(benchmark::State& state)
{
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    auto store = filledStore();
    RadarHub hub(store.get(), dir.path());
    hub.load();

    // Water: the book rule for all books, against the price of 5 minutes ago.
    QVariantMap water = hub.rule(QStringLiteral("water"));
    water.insert(QStringLiteral("on"), true);
    water.insert(QStringLiteral("minutes"), 5.0);
    hub.setRule(QStringLiteral("water"), water);

    // Line: ten groups of different thresholds, look-backs and books, two of them pushing.
    QVariantMap line = hub.rule(QStringLiteral("line"));
    line.insert(QStringLiteral("on"), true);
    QVariantList groups;
    const QStringList books = generator().books();
    for (int i = 0; i < 10; ++i) {
        QVariantMap g = lumo::newGroupRule(QStringLiteral("line"));
        g.insert(QStringLiteral("thr"), double(i % 3));
        g.insert(QStringLiteral("limit"), i % 2 == 1);
        g.insert(QStringLiteral("minutes"), 5.0 * i);
        g.insert(QStringLiteral("notify"), i < 2);
        if (i >= 6)
            g.insert(QStringLiteral("book"), books.at(i % books.size()));
        groups.append(g);
    }
    line.insert(QStringLiteral("groups"), groups);
    hub.setRule(QStringLiteral("line"), line);

    QList<double> steady;
    QList<double> burst;
    double longestSlice = 0;
    qint64 second = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        ++second;
        const qint64 before = store->journalSerial;
        const bool isBurst = second % 10 == 0;
        feedMixed(*store, isBurst ? 3500 : 200);
        rows += store->journalSerial - before;
        const double total = timedTick(hub, lumo::nowMs(), longestSlice);
        state.SetIterationTime(total);
        (isBurst ? burst : steady).append(total * 1000.0);
    }
    state.counters["steady_median_ms"] = medianOf(steady);
    state.counters["steady_worst_ms"] = worstOf(steady);
    state.counters["burst_median_ms"] = medianOf(burst);
    state.counters["burst_worst_ms"] = worstOf(burst);
    state.counters["longest_slice_ms"] = longestSlice;
    state.counters["rows/tick"] = double(rows) / double(second);
    state.counters["water_hits"] = double(hub.waterLog().size());
    state.counters["line_hits"] = double(hub.lineLog().size());
}

// Runs `start` (which sets a table scan going) once per iteration and waits
// for its result. GUI-thread work, as the thread's CPU time (this machine is
// shared): preparing the scan and taking the store's copy, then applying the
// result in slices, and the longest of those steps; latency (wall time):
// until the result is applied.
template <typename Start>
void timeScans(benchmark::State& state, RadarHub& hub, Start start)
{
    QList<double> gui;
    QList<double> prepare;
    QList<double> latency;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto cpuMs = threadCpuMs;
    double longestStep = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = cpuMs();
        start();
        double guiMs = cpuMs() - c0;
        prepare.append(guiMs);
        longestStep = std::max(longestStep, guiMs);
        while (hub.scanning() || hub.tickPending()) {
            const double p = cpuMs();
            // Sleeps until the read hands its result over (no CPU time), then
            // applies it a slice per turn.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double step = cpuMs() - p;
            guiMs += step;
            longestStep = std::max(longestStep, step);
        }
        latency.append(ms(Clock::now() - t0));
        gui.append(guiMs);
        state.SetIterationTime(guiMs / 1000.0);
    }
    std::sort(gui.begin(), gui.end());
    std::sort(prepare.begin(), prepare.end());
    state.counters["prepare_median_ms"] = prepare.at(prepare.size() / 2);
    std::sort(latency.begin(), latency.end());
    state.counters["gui_median_ms"] = gui.at(gui.size() / 2);
    state.counters["gui_worst_ms"] = gui.last();
    state.counters["scan_median_ms"] = latency.at(latency.size() / 2);
    state.counters["scan_worst_ms"] = latency.last();
    state.counters["longest_step_ms"] = longestStep;
}

// Ten pairs of different books; arg 0: every pair at its defaults (no
// bounds: every hedge is a candidate), arg 1: a pair total of at least 1.9.
void BM_DashDueScan(benchmark::State& state)
{
    HubRig rig;
    MarketStore* store = rig.store.get();
    RadarHub& hub = *rig.hub;
    qint64& now = rig.now;
    const QStringList books = generator().books();
    QVariantList pairs;
    for (int i = 0; i < 10; ++i) {
        QVariantMap p = lumo::defaultDashRule();
        p.insert(QStringLiteral("A"), books.at(i % books.size()));
        p.insert(QStringLiteral("B"), books.at((i * 3 + 1) % books.size()));
        if (state.range(0) == 1)
            p.insert(QStringLiteral("totalMin"), 1.9);
        pairs.append(p);
    }
    QVariantMap rule = hub.rule(QStringLiteral("dash"));
    rule.insert(QStringLiteral("rules"), pairs);
    rule.insert(QStringLiteral("on"), true);
    hub.setRule(QStringLiteral("dash"), rule);

    timeScans(state, hub, [&] {
        // A second of feed makes the scan due.
        store->applyDeltas(generator().priceUpdates(200), true);
        now += 1000;
        hub.tickDash();
    });
    state.counters["live"] = double(hub.liveDash().size());
    state.counters["issued"] = double(hub.issuedDash().size());
}

// The mis and eu scans with ten groups each. mis arg 0: no fixed books,
// every pair of an entry tried (the quadratic case: no gap floor, any gap
// up to a goal, any loss); arg 1: ten pairs of fixed books. eu arg 2: ten
// groups without fixed books; arg 3: ten pairs of fixed books.
void BM_TableScan(benchmark::State& state)
{
    HubRig rig;
    MarketStore* store = rig.store.get();
    RadarHub& hub = *rig.hub;
    qint64& now = rig.now;
    const bool mis = state.range(0) < 2;
    const bool fixed = state.range(0) % 2 == 1;
    const QString kind = mis ? QStringLiteral("mis") : QStringLiteral("eu");
    const QStringList books = generator().books();
    QVariantList groups;
    for (int i = 0; i < 10; ++i) {
        QVariantMap g = lumo::newGroupRule(kind);
        if (mis) {
            g.insert(QStringLiteral("onlyGap"), false);
            g.insert(QStringLiteral("maxLoss"), 100.0);
            g.insert(QStringLiteral("minRate"), -100.0);
            g.insert(QStringLiteral("sameCo"), true);
        } else {
            g.insert(QStringLiteral("count"), fixed ? QStringLiteral("2") : QStringLiteral("legacy"));
            g.insert(QStringLiteral("minRate"), -10.0);
        }
        if (fixed) {
            g.insert(QStringLiteral("A"), books.at(i % books.size()));
            g.insert(QStringLiteral("B"), books.at((i * 3 + 1) % books.size()));
        }
        groups.append(g);
    }
    QVariantMap rule = hub.rule(kind);
    rule.insert(QStringLiteral("groups"), groups);
    rule.insert(QStringLiteral("on"), true);
    hub.setRule(kind, rule);

    timeScans(state, hub, [&] {
        store->applyDeltas(generator().priceUpdates(200), true);
        now += 1000;
        hub.tick(now);
    });
    state.counters["live"] = double(mis ? hub.liveMis().size() : hub.liveEu().size());
}

// The guard file after 10 000 issued hits over 600 matches: its text is
// made on the scan's worker, the file is written on the GUI thread.
lumo::DashGuards busyDayGuards()
{
    lumo::DashGuards guards;
    const QStringList books = generator().books();
    const QStringList matches = generator().matchIds();
    const QStringList types = {QStringLiteral("pre_ah"), QStringLiteral("live_ah"), QStringLiteral("pre_ou"),
                               QStringLiteral("live_ou")};
    for (int i = 0; i < 10000; ++i) {
        lumo::radarrec::DashHit h;
        h.m = matches.at(i % matches.size());
        h.type = types.at((i / matches.size()) % types.size());
        h.mk = h.type.mid(h.type.indexOf(QLatin1Char('_')) + 1);
        h.line = 0.25 * (i % 9) - 1;
        h.sideA = i % 2;
        h.a.b = books.at(i % 10);
        h.b.b = books.at(10 + i % 7);
        guards.record(h);
    }
    return guards;
}

void BM_GuardFileText(benchmark::State& state)
{
    const lumo::DashGuards guards = busyDayGuards();
    qsizetype bytes = 0;
    for (auto _ : state)
        bytes = guards.fileText(1).size();
    state.counters["keys"] = double(guards.counts.size() + guards.directions.size());
    state.counters["bytes"] = double(bytes);
}

void BM_GuardFileWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    lumo::RadarHistory history(dir.path());
    history.load(QStringLiteral("dash"));
    const QByteArray text = busyDayGuards().fileText(1);
    for (auto _ : state) {
        QString error;
        if (!history.saveGuardFile(text, error))
            state.SkipWithError("save failed");
    }
    state.counters["bytes"] = double(text.size());
}

} // namespace

BENCHMARK(BM_TickWaterLine)->UseManualTime()->Iterations(seconds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DashDueScan)->Arg(0)->Arg(1)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
// The quadratic mis case takes seconds a scan: fewer of them.
BENCHMARK(BM_TableScan)->Arg(0)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableScan)->DenseRange(1, 3)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardFileText)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardFileWrite)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickAllKinds)->Arg(0)->Arg(1)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(QStringLiteral("LuMoTreVolQt-bench-radar"));
    return runBenchmarks(argc, argv);
}
