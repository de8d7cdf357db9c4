// The research engine's mining run at a real user's scale: the rule miner
// over 100 000 and 400 000 settled samples (16 segments, 30 indicators, a
// planted rule in one segment) at a CPU share of 90 and 30, both goals as a
// standard run mines them, with the peak resident memory; and the store's
// full read of the same samples (open, inflate, parse, newest 400 000 kept).

#include "research/researchio.h"
#include "research/ruleminer.h"
#include "research/vault.h"
#include "support/researchsamples.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <memory>

using namespace lumo::research;

namespace {

QStringList allSegments()
{
    QStringList out;
    for (const char* mode : {"live", "pre"})
        for (const char* mk : {"ah", "ou", "ah_ht", "ou_ht"}) {
            const bool ou = QByteArray(mk).startsWith("ou");
            for (const char* side : {ou ? "over" : "strong", ou ? "under" : "weak"})
                out << QString("%1|%2|crown|%3").arg(mode, mk, side);
        }
    return out;
}

// Bytes the allocator has handed out and not taken back, in MiB: unlike the
// resident size, it does not hide new blocks in memory freed earlier.
double heapMiB()
{
    return double(mallinfo2().uordblks) / (1024 * 1024);
}

// The highest heapMiB() above its value at the start, polled every 100 ms (each poll takes the allocator's locks) on
// a thread of its own while it lives.
class PeakHeap
{
public:
    PeakHeap() : m_base(heapMiB()), m_thread([this] {
        while (!m_stop) {
            m_peak = std::max(m_peak.load(), heapMiB() - m_base);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    })
    {
    }
    double stop()
    {
        m_stop = true;
        m_thread.join();
        return std::max(m_peak.load(), heapMiB() - m_base);
    }

private:
    double m_base;
    std::atomic<bool> m_stop {false};
    std::atomic<double> m_peak {0};
    std::thread m_thread;
};

std::map<qsizetype, double> inputMiB;

const QList<Sample>& samples(qsizetype count)
{
    static std::map<qsizetype, QList<Sample>> cache;
    QList<Sample>& s = cache[count];
    if (s.isEmpty()) {
        const double before = heapMiB();
        lumo::test::PlantedOptions o;
        o.samplesPerMatch = 4;
        o.matches = int(count / o.samplesPerMatch);
        o.noiseIndicators = 29;
        o.segments = allSegments();
        s = lumo::test::plantedSamples(o);
        inputMiB[count] = heapMiB() - before;
    }
    return s;
}

void BM_MiningRun(benchmark::State& state)
{
    const QList<Sample>& input = samples(state.range(0));
    const int cpu = int(state.range(1));
    qsizetype rules = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakHeap heap;
        MiningThrottle throttle = cpuThrottle(cpu);
        QList<Rule> found;
        for (const QString& goal : {QStringLiteral("win"), QStringLiteral("loss")})
            found += RuleMiner::mine(input, MiningParams(), &throttle, {}, nullptr, goal, {});
        rules = found.size();
        benchmark::DoNotOptimize(found);
        peak = heap.stop();
    }
    state.counters["rules"] = double(rules);
    state.counters["input_MiB"] = inputMiB[state.range(0)];
    state.counters["run_peak_MiB"] = peak; // above the input's
    state.counters["samples/s"] = benchmark::Counter(double(input.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MiningRun)
    ->Args({100'000, 90})
    ->Args({100'000, 30})
    ->Args({400'000, 90})
    ->Args({400'000, 30})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StoreRead(benchmark::State& state)
{
    const qsizetype count = state.range(0);
    QTemporaryDir dir;
    Vault vault;
    vault.deriveKeys(QString(64, 'a'));
    {
        // Day shards of the size the store's merge writes (up to 4 MiB of sources).
        const QList<Sample>& all = samples(count);
        for (qsizetype i = 0; i < all.size(); i += 20'000)
            ResearchIO::writeSampleFile(vault, dir.path(), all.mid(i, 20'000), 1);
    }
    qsizetype loaded = 0;
    double held = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakHeap heap;
        const double before = heapMiB();
        const QList<Sample> read = ResearchIO::loadAll(vault, dir.path(), 0, 400'000, -1,
                                                       [](const Sample& s) { return s.settled; });
        held = heapMiB() - before;
        loaded = read.size();
        peak = heap.stop();
    }
    state.counters["samples"] = double(loaded);
    state.counters["held_MiB"] = held; // the samples read, as the run keeps them
    state.counters["read_peak_MiB"] = peak;
}
BENCHMARK(BM_StoreRead)->Arg(100'000)->Arg(400'000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
