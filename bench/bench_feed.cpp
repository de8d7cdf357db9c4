// Feed latency and main-thread cost. BM_FeedLatency runs the real feed
// against the local odds server, which stamps every deltas frame with its
// send time (a first "stat" item of match "~clock"); the time is taken when
// the store is about to apply the frame's last item, from the store's change
// callback. BM_FrameOnMainThread times what the GUI thread spends on one
// such frame: parsing it inline and committing it into a full market.
#include "market/allocator.h"
#include "market/marketstore.h"
#include "net/feed.h"
#include "net/parsedframe.h"
#include "net/session.h"
#include "support/oddsserver.h"
#include "support/spin.h"
#include "support/syntheticmarket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr int frameMs = 50;

double epochMsPrecise()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size()))));
}

void BM_FeedLatency(benchmark::State& state)
{
    const int rate = int(state.range(0));
    lumo::test::OddsServer server;
    if (!server.start({QStringLiteral("--account"), QStringLiteral("bench:bench-pass-1"), QStringLiteral("--rate"),
                       QString::number(rate), QStringLiteral("--frame-ms"), QString::number(frameMs),
                       QStringLiteral("--stamp"), QStringLiteral("--fresh-ms"), QStringLiteral("0"),
                       QStringLiteral("--matches"), QStringLiteral("40"), QStringLiteral("--books"),
                       QStringLiteral("6")})) {
        state.SkipWithError(qPrintable(server.errorText()));
        return;
    }
    lumo::Session session(server.baseUrl());
    session.device = QStringLiteral("bench");
    bool ok = false;
    session.login(QStringLiteral("bench"), QStringLiteral("bench-pass-1"),
                  [&](std::optional<QString> error) { ok = !error; });
    if (!lumo::test::spinUntil([&] { return ok; }, 10000)) {
        state.SkipWithError("no login");
        return;
    }

    lumo::MarketStore store;
    QList<double> latencies;
    QList<double> applyMs; // from the frame's first item to its last
    bool measuring = false;
    quint64 frameLast = 0;
    qint64 expected = 0;
    qint64 calls = 0;
    double firstAt = 0;
    // The commit sets the last sequence number before it applies the batch,
    // so a new value announces a new frame and tells how many items follow.
    store.onChanged = [&] {
        const double now = epochMsPrecise();
        if (store.lastSeq != frameLast) {
            expected = qint64(store.lastSeq) - qint64(frameLast);
            frameLast = store.lastSeq;
            calls = 0;
            firstAt = now;
        }
        if (++calls != expected || expected < 2 || !measuring)
            return;
        const QList<double> stamp = store.stats.value(QStringLiteral("~clock"));
        if (!stamp.isEmpty()) {
            latencies << now - stamp.first();
            applyMs << now - firstAt;
        }
    };
    lumo::Feed feed(&session, &store);
    feed.start();

    for (auto _ : state) {
        lumo::test::spinFor(1000); // snapshot and warm-up
        measuring = true;
        lumo::test::spinFor(8000);
        measuring = false;
    }
    feed.stop();
    state.counters["frames"] = double(latencies.size());
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["apply_median_ms"] = percentile(applyMs, 0.5);
}

// One deltas frame of the synthetic market as the server would send it.
void BM_FrameOnMainThread(benchmark::State& state)
{
    const int items = int(state.range(0));
    lumo::test::SyntheticOptions options;
    options.matches = 40;
    lumo::test::SyntheticMarket market(options);
    lumo::MarketStore store;
    store.applyDeltas(market.snapshotItems(), false);
    QList<QString> frames;
    quint64 seq = 1;
    for (int i = 0; i < 400; ++i) {
        const QList<lumo::Quote> updates = market.mixedUpdates(items, 0.02, 0.001);
        frames << QString::fromUtf8(
            QJsonDocument(lumo::test::SyntheticMarket::deltasFrame(updates, seq)).toJson(QJsonDocument::Compact));
        seq += quint64(updates.size());
    }
    qsizetype next = 0;
    for (auto _ : state) {
        if (next == frames.size()) {
            state.PauseTiming();
            store.lastSeq = 0; // replay the same frames
            next = 0;
            state.ResumeTiming();
        }
        lumo::ParsedFrame frame;
        lumo::parseFrame(frame, frames.at(next++));
        lumo::commitFrame(store, frame);
    }
    state.counters["items"] = items;
}

} // namespace

// Frames every 50 ms: 10 items a frame at 200 items/s, 100 at 2000 items/s.
BENCHMARK(BM_FeedLatency)->Arg(200)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameOnMainThread)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    lumo::tuneAllocator(); // as the application does
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    return runBenchmarks(argc, argv);
}
