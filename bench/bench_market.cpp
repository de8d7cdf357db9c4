// Market store throughput on a realistic full market: 600 matches x 30
// bookmakers, main quotes of ah/ou/1x2/hh and their half-time forms, plus
// 5-line ladders of the four line markets (about 486k items).

#include "market/allocator.h"
#include "market/blockpool.h"
#include "market/marketstore.h"
#include "support/syntheticmarket.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using lumo::MarketStore;
using lumo::Quote;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

constexpr int batchSize = 250; // items per deltas frame
constexpr int batches = 2000;

SyntheticOptions fullMarket()
{
    SyntheticOptions o;
    o.matches = 600;
    o.books = 30;
    o.seed = 2024;
    return o;
}

SyntheticMarket& generator()
{
    static SyntheticMarket m(fullMarket());
    return m;
}

const QList<Quote>& snapshot()
{
    static const QList<Quote> items = generator().snapshotItems();
    return items;
}

std::unique_ptr<MarketStore> filledStore()
{
    auto s = std::make_unique<MarketStore>();
    const qint64 now = lumo::nowMs();
    for (const Quote& q : snapshot())
        s->applyDelta(q, false, now);
    return s;
}

// Streams are generated up front so that only the store is timed; a run
// longer than the stream cycles through it again.
const QList<QList<Quote>>& stream(bool mixed)
{
    static const QList<QList<Quote>> streams[2] = {
        [] {
            QList<QList<Quote>> out;
            for (int i = 0; i < batches; ++i)
                out << generator().priceUpdates(batchSize);
            return out;
        }(),
        [] {
            QList<QList<Quote>> out;
            for (int i = 0; i < batches; ++i)
                out << generator().mixedUpdates(batchSize, 0.01);
            return out;
        }(),
    };
    return streams[mixed ? 1 : 0];
}

void runDeltas(benchmark::State& state, bool mixed)
{
    // The store first: the streams move the generator's market on.
    auto store = filledStore();
    const QList<QList<Quote>>& frames = stream(mixed);
    qsizetype next = 0;
    qint64 items = 0;
    for (auto _ : state) {
        const QList<Quote>& frame = frames.at(next);
        next = (next + 1) % frames.size();
        store->applyDeltas(frame, true);
        items += frame.size();
    }
    state.counters["items/s"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
    state.counters["quotes"] = double(store->quotes.size() + store->allQuotes.size());
}

void BM_SnapshotBuild(benchmark::State& state)
{
    const QList<Quote>& items = snapshot();
    qint64 applied = 0;
    for (auto _ : state) {
        MarketStore s;
        // The parser reads the clock once per frame.
        const qint64 now = lumo::nowMs();
        for (const Quote& q : items)
            s.applyDelta(q, false, now);
        applied += items.size();
        benchmark::DoNotOptimize(s.quotes.size());
        state.PauseTiming(); // tearing the store down is not part of the build
        {
            MarketStore gone;
            gone.adoptSnapshot(s, 0);
        }
        state.ResumeTiming();
    }
    state.counters["items/s"] = benchmark::Counter(double(applied), benchmark::Counter::kIsRate);
    state.counters["items"] = double(items.size());
}

void BM_PriceDeltas(benchmark::State& state)
{
    runDeltas(state, false);
}

void BM_MixedDeltas(benchmark::State& state)
{
    runDeltas(state, true);
}

// Taking the consistent copy that workers read, of a full market whose
// journal is full.
void BM_CloneMarket(benchmark::State& state)
{
    auto store = filledStore();
    for (const QList<Quote>& frame : stream(false).mid(0, 20))
        store->applyDeltas(frame, true);
    for (auto _ : state) {
        std::shared_ptr<const MarketStore> copy = store->cloneMarket();
        benchmark::DoNotOptimize(copy.get());
    }
    state.counters["journal"] = double(store->journal.size());
}

// The price of the copy for the writer: a deltas frame committed right after
// a copy was taken detaches the pieces it touches.
void BM_FrameAfterClone(benchmark::State& state)
{
    const QList<QList<Quote>>& frames = stream(false);
    auto store = filledStore();
    qsizetype next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<const MarketStore> copy = store->cloneMarket();
        state.ResumeTiming();
        store->applyDeltas(frames.at(next), true);
        next = (next + 1) % frames.size();
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = double(batchSize);
}

// A stream committed on this thread (the GUI thread's part) long enough to
// use up several of the block pool's regions: the thread should take
// regions prepared ahead by the pool's own thread, prepare none itself, and
// fault rarely. The longest commit is what one frame can cost the window.
void BM_StreamPastRegions(benchmark::State& state)
{
    const QList<QList<Quote>>& frames = stream(true);
    constexpr int streamFrames = 8000; // 2 million items
    for (auto _ : state) {
        state.PauseTiming();
        auto store = filledStore();
        state.ResumeTiming();
        const lumo::blockpool::Stats before = lumo::blockpool::stats();
        struct rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        const long faultsBefore = usage.ru_minflt;
        double longest = 0;
        for (int i = 0; i < streamFrames; ++i) {
            const auto start = std::chrono::steady_clock::now();
            store->applyDeltas(frames.at(i % frames.size()), true);
            longest = std::max(longest,
                               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        getrusage(RUSAGE_THREAD, &usage);
        const lumo::blockpool::Stats after = lumo::blockpool::stats();
        state.counters["regions_taken"] = double(after.takenHere - before.takenHere);
        state.counters["regions_prepared_here"] = double(after.preparedHere - before.preparedHere);
        state.counters["faults"] = double(usage.ru_minflt - faultsBefore);
        state.counters["longest_ms"] = longest;
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

// The heap's bytes in use and every region the block pool took (its free
// blocks and the regions kept ready included).
qint64 heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd) + lumo::blockpool::stats().regions * qint64(lumo::blockpool::regionBytes);
}

// Heap bytes per quote of the store after the snapshot and after 45 minutes
// of a 2000 items/s feed (5.4 million items, the mix with 1% line moves),
// replayed as fast as it commits: within 45 minutes no point ages out, so
// the histories hold what they would at the end of the real stream. The
// updates hit quotes uniformly, which spreads the history over every quote
// (a real feed favours the live matches, so this is the heavier case).
void BM_MemoryPerQuote(benchmark::State& state)
{
    SyntheticOptions o = fullMarket();
    o.seed = 77; // its own generator, so the shared streams stay as they are
    SyntheticMarket market(o);
    const QList<Quote> items = market.snapshotItems();
    constexpr qint64 streamItems = 45LL * 60 * 2000;
    for (auto _ : state) {
        const qint64 base = heapInUse();
        auto store = std::make_unique<MarketStore>();
        const qint64 now = lumo::nowMs();
        for (const Quote& q : items)
            store->applyDelta(q, false, now);
        const double quotes = double(store->quotes.size() + store->allQuotes.size());
        state.counters["bytes/quote_snapshot"] = double(heapInUse() - base) / quotes;
        for (qint64 done = 0; done < streamItems;) {
            const QList<Quote> frame = market.mixedUpdates(batchSize, 0.01);
            store->applyDeltas(frame, true);
            done += frame.size();
        }
        const double after = double(store->quotes.size() + store->allQuotes.size());
        state.counters["bytes/quote_stream"] = double(heapInUse() - base) / after;
        state.counters["quotes"] = after;
    }
}


// Writes over a buffer larger than the last-level cache, as the window's
// other work between two refreshes does: the judging's lookups then miss
// the cache as they do in the window.
void evictCaches()
{
    static std::vector<char> buffer(size_t(96) << 20);
    static char round = 0;
    ++round;
    for (size_t i = 0; i < buffer.size(); i += 64)
        buffer[i] = round;
    benchmark::DoNotOptimize(buffer.data());
}

// The GUI thread's share of taking the grid's rows, as the grid model takes
// them: prepareRows in 3 ms steps until it says the rows are ready, then
// rows(). First argument: 0 the default view (tab "live", "ah", one line),
// 1 "ah+ou" with three lines on the "live" tab. Second: 0 the row view
// changes before each take (every match collected and judged again), 1 a
// 200-item deltas frame arrives before it. Third: 1 the caches are cold
// when the take begins. Fourth: 1 the judging and sorting in one piece
// instead, timed as one rows() call once the row parts are up to date (the
// steps up to there are not timed). Counters: the longest step and the
// last in thread CPU, the longest in wall time, the steps of the last take
// and the load average at the end.
void BM_TakeRows(benchmark::State& state)
{
    static std::unique_ptr<MarketStore> store = filledStore();
    MarketStore& s = *store;
    const bool combined = state.range(0) == 1;
    const bool afterFrame = state.range(1) == 1;
    const bool cold = state.range(2) == 1;
    const bool onePiece = state.range(3) == 1;
    s.tab = QStringLiteral("live");
    s.marketKey = combined ? QStringLiteral("ah+ou") : QStringLiteral("ah");
    s.numLines = combined ? 3 : 1;
    s.hiddenBooks.clear();
    s.searchText.clear();
    s.touchView();
    s.rows(lumo::nowMs());
    constexpr qint64 budgetNs = 3'000'000;
    const QList<QList<Quote>>& frames = stream(true);
    qsizetype next = 0;
    int flip = 0;
    double maxCpu = 0, maxWall = 0, lastCpu = 0;
    int steps = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        if (afterFrame) {
            // 200 of the frame's items, as the feed's 200-item frames carry.
            s.applyDeltas(frames.at(next).mid(0, 200), true);
            next = (next + 1) % frames.size();
        } else {
            // A bookmaker that does not exist: the same rows, another row view.
            s.hiddenBooks = (++flip % 2) ? QStringList{QStringLiteral("none")} : QStringList{};
            s.touchView();
        }
        const qint64 now = lumo::nowMs();
        if (onePiece) {
            while (!s.prepareRows(now, budgetNs)) {
            }
            // A search of blanks: the same rows, every match judged again.
            s.searchText = (++flip % 2) ? QStringLiteral(" ") : QString();
            s.touchView();
        }
        if (cold)
            evictCaches();
        steps = 0;
        const auto step = [&](const auto& run) {
            QElapsedTimer wall;
            wall.start();
            const qint64 cpu = threadCpuNs();
            const auto result = run();
            const double cpuMs = double(threadCpuNs() - cpu) / 1e6;
            maxCpu = std::max(maxCpu, cpuMs);
            maxWall = std::max(maxWall, double(wall.nsecsElapsed()) / 1e6);
            ++steps;
            lastCpu = cpuMs;
            return result;
        };
        while (!onePiece && !step([&] { return s.prepareRows(now, budgetNs); })) {
        }
        rows = step([&] { return s.rows(now).size(); });
    }
    s.hiddenBooks.clear();
    s.searchText.clear();
    s.touchView();
    state.counters["rows"] = double(rows);
    state.counters["steps"] = steps;
    state.counters["max_step_cpu_ms"] = maxCpu;
    state.counters["max_step_wall_ms"] = maxWall;
    state.counters["last_step_cpu_ms"] = lastCpu;
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["load"] = load[0];
}

} // namespace

BENCHMARK(BM_SnapshotBuild)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PriceDeltas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixedDeltas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloneMarket)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameAfterClone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamPastRegions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerQuote)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TakeRows)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    lumo::tuneAllocator(); // as the application does
    return runBenchmarks(argc, argv);
}
