// Odds grid on the offscreen platform, over a synthetic market (600 x 30 and
// 2000 x 40 matches x bookmakers, every market with its ladders):
// - BM_GridBuild: one full model build (all slices) of a grid of every match
//   with three market types; counters give the rows, the slices and the
//   longest slice.
// - BM_GridStall: the longest main-thread stall while a rebuild runs and a
//   snapshot of a whole new market (parsed on the pool, committed on the main
//   thread) and a delta stream of 2000 items/s arrive, with the main window's
//   refresh rhythm (300 ms after a change, and every second). The model's
//   refresh, the commits and the freeing of the replaced market are timed
//   apart.
// - BM_RowRefreshSteps: the GUI thread's steps of one grid refresh (each
//   turn of the slice timer, the store's row preparation and the commit
//   included) after a change of the row view or after a 200-item deltas
//   frame, in the default view and in "ah+ou" with three lines; counters
//   give the longest step in thread CPU and wall time, the committing step
//   and the number of steps.

#include "market/allocator.h"
#include "market/marketstore.h"
#include "net/parsedframe.h"
#include "support/syntheticmarket.h"
#include "ui/main/markettablemodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThreadPool>
#include <QTimer>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

using lumo::MarketStore;
using lumo::MarketTableModel;
using lumo::ParsedFrame;
using lumo::Quote;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

constexpr int deltaIntervalMs = 50;
constexpr int itemsPerDelta = 100; // 2000 items/s
constexpr int runMs = 4000;

SyntheticOptions options(int matches, int books, quint32 seed)
{
    SyntheticOptions o;
    o.matches = matches;
    o.books = books;
    o.seed = seed;
    return o;
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void openGrid(MarketStore& s)
{
    s.tab = QStringLiteral("all"); // every match, the largest grid
    s.marketKey = QStringLiteral("ah+ou+1x2");
    s.touchView();
}

std::unique_ptr<MarketStore> filledStore(const QList<Quote>& items)
{
    auto s = std::make_unique<MarketStore>();
    s->applyDeltas(items, false);
    openGrid(*s);
    return s;
}

// One market kept between the runs of a benchmark with the same arguments.
struct Cached
{
    int matches = 0;
    int books = 0;
    QList<Quote> items;
    std::unique_ptr<MarketStore> store;
};

Cached& cachedMarket(int matches, int books)
{
    static Cached c;
    if (c.matches != matches || c.books != books) {
        c.store.reset();
        c.items = SyntheticMarket(options(matches, books, 1)).snapshotItems();
        c.store = filledStore(c.items);
        c.matches = matches;
        c.books = books;
    }
    return c;
}

struct BuildFigures
{
    double maxSliceMs = 0; // slices that did not commit
    double commitSliceMs = 0; // the last slice, which commits the rows
    int slices = 0;
};

// Runs the slice timer by hand until the build is committed; the refresh
// itself runs the first slice.
BuildFigures buildOnce(MarketTableModel& model, qint64 now)
{
    BuildFigures f;
    QElapsedTimer t;
    t.start();
    model.refresh(now);
    f.maxSliceMs = msSince(t);
    f.slices = 1;
    while (model.isBuilding()) {
        t.restart();
        QCoreApplication::processEvents();
        const double ms = msSince(t);
        if (model.isBuilding())
            f.maxSliceMs = std::max(f.maxSliceMs, ms);
        else
            f.commitSliceMs = ms;
        ++f.slices;
    }
    return f;
}

void BM_GridBuild(benchmark::State& state)
{
    Cached& c = cachedMarket(int(state.range(0)), int(state.range(1)));
    const qint64 now = lumo::nowMs();
    c.store->rows(now); // the store's own row build is not the model's
    MarketTableModel model(c.store.get());
    buildOnce(model, now);

    double maxSlice = 0;
    double commitSlice = 0;
    int slices = 0;
    for (auto _ : state) {
        const BuildFigures f = buildOnce(model, now);
        maxSlice = std::max(maxSlice, f.maxSliceMs);
        commitSlice = std::max(commitSlice, f.commitSliceMs);
        slices = f.slices;
    }
    state.counters["rows"] = model.rowCount();
    state.counters["slices"] = slices;
    state.counters["max_slice_ms"] = maxSlice;
    state.counters["max_commit_slice_ms"] = commitSlice;
}

void BM_GridStall(benchmark::State& state)
{
    const int matches = int(state.range(0));
    const int books = int(state.range(1));
    Cached& c = cachedMarket(matches, books);

    // The feed's texts are made up front: only receiving them is timed.
    SyntheticMarket next(options(matches, books, 2));
    const QString snapshotText =
        QString::fromUtf8(QJsonDocument(next.snapshotFrame(1000)).toJson(QJsonDocument::Compact));
    QStringList deltaTexts;
    quint64 seq = 2000;
    for (int i = 0; i < 4 * runMs / deltaIntervalMs; ++i) {
        const QList<Quote> items = next.mixedUpdates(itemsPerDelta, 0.01, 0.001);
        deltaTexts << QString::fromUtf8(
            QJsonDocument(SyntheticMarket::deltasFrame(items, seq)).toJson(QJsonDocument::Compact));
        seq += quint64(items.size());
    }

    for (auto _ : state) {
        state.PauseTiming();
        auto store = filledStore(c.items);
        MarketTableModel model(store.get());
        buildOnce(model, lumo::nowMs());
        state.ResumeTiming();

        double maxStall = 0, maxRefresh = 0, maxDelta = 0, snapshotCommit = 0, oldMarketFree = 0;
        std::atomic<qint64> parseNs{0};
        bool snapshotIn = false;
        bool refreshPending = false;
        int deltaIndex = 0;
        int commits = 0;
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&commits] { ++commits; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&commits] { ++commits; });

        // The model's refresh with its first slice, as the window calls it:
        // the store's rows are brought up to date in the slices.
        const auto refresh = [&] {
            const qint64 now = lumo::nowMs();
            QElapsedTimer t;
            t.start();
            model.refresh(now);
            maxRefresh = std::max(maxRefresh, msSince(t));
        };
        QTimer coalesce;
        coalesce.setSingleShot(true);
        coalesce.setInterval(300);
        QObject::connect(&coalesce, &QTimer::timeout, [&] {
            refreshPending = false;
            refresh();
        });
        const auto changed = [&] {
            if (!refreshPending) {
                refreshPending = true;
                coalesce.start();
            }
        };
        QTimer gridTimer;
        QObject::connect(&gridTimer, &QTimer::timeout, refresh);
        gridTimer.start(1000);

        QTimer deltaTimer;
        QObject::connect(&deltaTimer, &QTimer::timeout, [&] {
            QElapsedTimer t;
            t.start();
            ParsedFrame frame; // small texts are parsed inline, as the feed does
            lumo::parseFrame(frame, deltaTexts.at(deltaIndex++ % deltaTexts.size()));
            lumo::commitFrame(*store, frame);
            maxDelta = std::max(maxDelta, msSince(t));
            changed();
        });
        deltaTimer.start(deltaIntervalMs);

        // A rebuild is under way when the snapshot starts arriving.
        refresh();
        QObject guard;
        QThreadPool::globalInstance()->start([&, text = snapshotText] {
            QElapsedTimer t;
            t.start();
            auto frame = std::make_shared<ParsedFrame>();
            lumo::parseFrame(*frame, text);
            parseNs = t.nsecsElapsed();
            QMetaObject::invokeMethod(&guard, [&, frame] {
                QElapsedTimer commit;
                commit.start();
                lumo::commitFrame(*store, *frame);
                snapshotCommit = msSince(commit);
                // The commit hands the replaced quotes and rows to the pool;
                // the rest of the old market goes with the frame, here.
                commit.restart();
                frame->store.clear();
                oldMarketFree = msSince(commit);
                snapshotIn = true;
                changed();
            });
        });

        // While the feed streams, then until the last refresh is committed.
        QElapsedTimer run;
        run.start();
        const auto spin = [&] {
            QElapsedTimer t;
            t.start();
            QCoreApplication::processEvents();
            maxStall = std::max(maxStall, msSince(t));
        };
        while (!snapshotIn || run.elapsed() < runMs)
            spin();
        const int streamingCommits = commits;
        const double streamMs = double(run.elapsed());
        deltaTimer.stop();
        gridTimer.stop();
        while (refreshPending || model.isBuilding())
            spin();
        QThreadPool::globalInstance()->waitForDone();

        state.counters["max_stall_ms"] = maxStall;
        state.counters["max_model_refresh_ms"] = maxRefresh;
        state.counters["old_market_free_ms"] = oldMarketFree;
        state.counters["max_delta_commit_ms"] = maxDelta;
        state.counters["snapshot_commit_ms"] = snapshotCommit;
        state.counters["snapshot_parse_ms"] = double(parseNs.load()) / 1e6;
        state.counters["commits_while_streaming"] = streamingCommits;
        state.counters["stream_ms"] = streamMs;
    }
}


// First argument: 0 the default view (tab "live", "ah", one line), 1 "ah+ou"
// with three lines on the "live" tab. Second: 0 the row view changes before
// each refresh (every match collected again), 1 a 200-item deltas frame
// arrives before it.
void BM_RowRefreshSteps(benchmark::State& state)
{
    Cached& c = cachedMarket(600, 30);
    MarketStore& s = *c.store;
    const bool combined = state.range(0) == 1;
    const bool afterFrame = state.range(1) == 1;
    s.tab = QStringLiteral("live");
    s.marketKey = combined ? QStringLiteral("ah+ou") : QStringLiteral("ah");
    s.numLines = combined ? 3 : 1;
    s.hiddenBooks.clear();
    s.touchView();
    static SyntheticMarket gen(options(600, 30, 1));
    MarketTableModel model(&s);
    buildOnce(model, lumo::nowMs());

    double maxCpu = 0, maxWall = 0, commitCpu = 0;
    int steps = 0;
    int flip = 0;
    for (auto _ : state) {
        if (afterFrame) {
            s.applyDeltas(gen.mixedUpdates(200, 0.01), true);
        } else {
            // A bookmaker that does not exist: the same rows, another row view.
            s.hiddenBooks = (++flip % 2) ? QStringList{QStringLiteral("none")} : QStringList{};
            s.touchView();
        }
        steps = 0;
        bool committed = false;
        const auto step = [&](const auto& run) {
            QElapsedTimer wall;
            wall.start();
            const qint64 cpu = threadCpuNs();
            run();
            const double cpuMs = double(threadCpuNs() - cpu) / 1e6;
            maxCpu = std::max(maxCpu, cpuMs);
            maxWall = std::max(maxWall, msSince(wall));
            ++steps;
            if (!model.isBuilding() && !committed) {
                committed = true;
                commitCpu = std::max(commitCpu, cpuMs);
            }
        };
        step([&] { model.refresh(lumo::nowMs()); });
        while (model.isBuilding())
            step([] { QCoreApplication::processEvents(); });
    }
    s.hiddenBooks.clear();
    s.touchView();
    state.counters["rows"] = model.rowCount();
    state.counters["steps"] = steps;
    state.counters["max_step_cpu_ms"] = maxCpu;
    state.counters["max_step_wall_ms"] = maxWall;
    state.counters["commit_step_cpu_ms"] = commitCpu;
}

BENCHMARK(BM_GridBuild)->Args({600, 30})->Args({2000, 40})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GridStall)->Args({600, 30})->Args({2000, 40})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RowRefreshSteps)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    lumo::tuneAllocator(); // as the application does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
