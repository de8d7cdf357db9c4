// The simulation engine at a real user's scale: 26 enabled plans with 5 to
// 15 conditions over a synthetic market of 1500 matches (300 in play) and 25
// bookmakers, with 5 000, 20 000 and 100 000 bets already held.
//
// BM_ScanPass: the pass on the live store on one thread, as it runs until
// the store offers a consistent copy.
// BM_ScanPassSplit: the same pass in its three steps, as scanPassInBackground
// runs them: the GUI thread takes the engine's records and a consistent copy
// of the store, a worker reads the copy, the GUI thread applies the result.
// BM_Save: the save after 30 s of activity (100 new bets, 100 settled), in
// its three steps; the middle one is what a worker runs. Then the next
// start: the load, the files learnt on the pool, a save after 100 changes.
// BM_ResearchScan: one research scan of one plan, with the index built for it
// and with an index shared by a burst of scans.
// BM_TrialRun: the plan check's trial of one plan in its two steps, as
// trialRunInBackground runs them: the GUI thread takes the engine's records
// and a consistent copy of the store, a worker validates and scans the copy.
// BM_SettleItems: the settle window over 100 000 bets of which 2 000
// (match, kick-off) pairs are pending, as the gateway builds it each minute.
// BM_SettleReply: a reply of 500 final results, parsed from its bytes and
// applied to those bets.

#include "market/clock.h"
#include "market/marketstore.h"
#include "sim/simengine.h"
#include "support/syntheticmarket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace lumo;
using namespace lumo::sim;

namespace {

constexpr qint64 baseNow = 1741060800000; // 2025-03-04 04:00 UTC
constexpr int updatesPerPass = 200;       // the feed between two passes

test::SyntheticOptions marketOptions()
{
    test::SyntheticOptions o;
    o.matches = 1500;
    o.books = 25;
    o.seed = 2025;
    o.liveShare = 0.2;
    o.baseMs = baseNow;
    o.ladderLines = 0; // the scan reads main lines only
    o.openingShare = 0.6;
    o.techShare = 0.7;
    o.cardsAndCorners = true;
    return o;
}

struct Market
{
    test::SyntheticMarket generator{marketOptions()};
    QList<Quote> items = generator.snapshotItems();
    QList<QList<Quote>> updates;

    Market()
    {
        for (int i = 0; i < 64; ++i)
            updates << generator.mixedUpdates(updatesPerPass, 0.01);
    }

    std::unique_ptr<MarketStore> store() const
    {
        auto s = std::make_unique<MarketStore>();
        s->applyDeltas(items, false);
        for (LiveState& l : s->liveStates)
            l.stamp = baseNow;
        s->allBooks = generator.books();
        s->rowBooks = generator.books().mid(0, 12);
        return s;
    }
};

Market& market()
{
    static Market m;
    return m;
}

plan::Condition range(double lo, double hi)
{
    plan::Condition c;
    c.on = true;
    c.hasMin = true;
    c.hasMax = true;
    c.min = lo;
    c.max = hi;
    return c;
}

// 26 plans over four markets and eight bookmakers, half live, half pre-match,
// with conditions of every kind of indicator.
QList<plan::Plan> plans()
{
    const QStringList markets = {"ah", "ou", "ah_ht", "ou_ht"};
    const QStringList books = {"皇冠", "澳门", "沙巴", "bet365", "立博", "利记", "易胜博", "马会"};
    const QList<QPair<QString, plan::Condition>> livePool = {
        {"price", range(0.75, 1.2)},       {"totalWater", range(1.8, 2.0)},  {"minute", range(0, 80)},
        {"goalsTotal", range(0, 3)},       {"bookCount", range(3, 30)},      {"dashRate", range(-10, 10)},
        {"priceVsBest", range(-0.2, 0.2)}, {"xOuGap", range(-0.5, 0.5)},     {"waterMove", range(-0.1, 0.1)},
        {"cornerTotal", range(0, 20)},     {"possStrong", range(30, 70)},    {"openAh", range(0, 3)},
        {"nowVsOpen", range(-1, 1)},       {"liveAh", range(0, 2)},          {"yellowTotal", range(0, 8)},
    };
    const QList<QPair<QString, plan::Condition>> prePool = {
        {"price", range(0.75, 1.2)},       {"totalWater", range(1.8, 2.0)},  {"openAh", range(0, 3)},
        {"openOu", range(1.5, 4)},         {"nowVsOpen", range(-1, 1)},      {"bookCount", range(3, 30)},
        {"dashRate", range(-10, 10)},      {"priceVsBest", range(-0.2, 0.2)}, {"xAhGap", range(-0.5, 0.5)},
        {"xOuGap", range(-0.5, 0.5)},      {"waterMove", range(-0.1, 0.1)},  {"lineMove", range(-1, 1)},
        {"sideWaterMove", range(-0.1, 0.1)}, {"openSideWater", range(0.6, 1.2)}, {"xOverAh", range(-0.5, 0.5)},
    };
    QList<plan::Plan> out;
    for (int i = 0; i < 26; ++i) {
        plan::Plan p;
        p.id = QString(QChar(u'A' + i));
        p.enabled = true;
        p.market = markets.at(i % 4);
        p.book = books.at(i % 8);
        p.mode = (i / 4) % 2 ? QStringLiteral("pre") : QStringLiteral("live");
        const bool ou = p.market.startsWith(QLatin1String("ou"));
        p.side = ou ? (i % 3 ? QStringLiteral("over") : QStringLiteral("under"))
                    : QStringList{"strong", "weak", "home", "away"}.at(i % 4);
        p.cond.clear();
        const auto& pool = p.mode == QLatin1String("live") ? livePool : prePool;
        const int n = 5 + i % 11;
        for (int k = 0; k < n; ++k) {
            const auto& c = pool.at((i + k) % pool.size());
            if (plan::metricConflict(c.first, p.market, p.mode).isEmpty())
                p.cond.insert(c.first, c.second);
        }
        out << p;
    }
    return out;
}

// Bets of earlier matches, with the snapshot a real scan made.
QList<BetRecord> heldBets(int count, const BetRecord& shape)
{
    QList<BetRecord> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        BetRecord b = shape;
        b.ts = baseNow - qint64(count - i) * 60000;
        b.id = b.ts * 1000 + i % 1000;
        b.plan = QString(QChar(u'A' + i % 26));
        b.m = QStringLiteral("01-%1 Earlier %2 v Match").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i / 28);
        b.status = i % 10 < 8 ? QStringLiteral("settled") : QStringLiteral("void");
        b.result = b.status == QLatin1String("settled") ? QStringLiteral("赢") : QStringLiteral("作废(超过3天未登录)");
        b.profit = b.status == QLatin1String("settled") ? 900 : 0;
        b.fh = 1;
        b.fa = 0;
        out << b;
    }
    return out;
}

const BetRecord& shapeBet()
{
    static const BetRecord b = [] {
        auto s = market().store();
        SimEngine e(s.get(), QString());
        e.plans = plans();
        for (plan::Plan& p : e.plans)
            p.cond.clear();
        e.scanPass(baseNow);
        return e.bets.isEmpty() ? BetRecord() : e.bets.first();
    }();
    return b;
}

double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size()))));
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_ScanPass(benchmark::State& state)
{
    const Market& m = market();
    auto store = m.store();
    SimEngine e(store.get(), QString());
    e.plans = plans();
    e.bets = heldBets(int(state.range(0)), shapeBet());
    qint64 now = baseNow;
    for (int i = 0; i < 3; ++i, now += 1000)
        e.scanPass(now);
    const qsizetype before = e.bets.size();
    QList<double> passMs;
    qsizetype next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store->applyDeltas(m.updates.at(next++ % m.updates.size()), true);
        now += 1000;
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        e.scanPass(now);
        passMs << msSince(t);
    }
    state.counters["p50_ms"] = percentile(passMs, 0.5);
    state.counters["p99_ms"] = percentile(passMs, 0.99);
    state.counters["bets/pass"] = double(e.bets.size() - before) / double(passMs.size());
    state.counters["quotes"] = double(store->quotes.size());
}

void BM_ScanPassSplit(benchmark::State& state)
{
    const Market& m = market();
    auto live = m.store();
    SimEngine e(live.get(), QString());
    e.plans = plans();
    e.bets = heldBets(int(state.range(0)), shapeBet());
    qint64 now = baseNow;
    for (int i = 0; i < 3; ++i, now += 1000)
        e.scanPass(now);
    QList<double> guiMs;
    QList<double> copyMs;
    QList<double> workerMs;
    qsizetype next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        live->applyDeltas(m.updates.at(next++ % m.updates.size()), true);
        now += 1000;
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        ScanPassInput input = e.beginScanPass(now);
        std::shared_ptr<const MarketStore> copy = live->cloneMarket();
        double gui = msSince(t);
        copyMs << gui;
        t.restart();
        ScanPassResult result = SimEngine::runScanPass(*copy, std::move(input));
        copy.reset();
        workerMs << msSince(t);
        t.restart();
        e.finishScanPass(std::move(result));
        gui += msSince(t);
        guiMs << gui;
    }
    state.counters["gui_p50_ms"] = percentile(guiMs, 0.5);
    state.counters["gui_p99_ms"] = percentile(guiMs, 0.99);
    state.counters["copy_p50_ms"] = percentile(copyMs, 0.5);
    state.counters["worker_p50_ms"] = percentile(workerMs, 0.5);
    state.counters["worker_p99_ms"] = percentile(workerMs, 0.99);
}

void BM_Save(benchmark::State& state)
{
    const Market& m = market();
    auto store = m.store();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_sim-XXXXXX"));
    SimEngine e(store.get(), dir.path());
    e.plans = plans();
    e.bets = heldBets(int(state.range(0)), shapeBet());
    for (int i = 0; i < 3; ++i)
        e.scanPass(baseNow + i * 1000);
    QElapsedTimer t;
    t.start();
    e.save();
    const double firstMs = msSince(t);

    QList<double> guiMs;
    QList<double> totalMs;
    QList<double> detachMs;
    qint64 now = baseNow + 10000;
    for (auto _ : state) {
        state.PauseTiming();
        // 30 seconds of a busy feed: 100 new bets, 100 settled.
        for (int i = 0; i < 100; ++i) {
            BetRecord b = shapeBet();
            b.ts = now;
            b.id = now * 1000 + e.bets.size() % 1000;
            b.m = QStringLiteral("03-04 New %1 v Bet").arg(e.bets.size());
            e.bets.append(b);
            BetRecord& old = e.bets[(e.bets.size() * 7919 + i * 104729) % e.bets.size()];
            old.status = QStringLiteral("settled");
            old.profit = -1000;
            now += 300;
        }
        state.ResumeTiming();
        t.restart();
        SaveJob job = e.beginSave();
        double gui = msSince(t);
        t.restart();
        SaveResult result = SimEngine::runSave(std::move(job));
        const double worker = msSince(t);
        t.restart();
        e.finishSave(std::move(result));
        gui += msSince(t);
        guiMs << gui;
        totalMs << gui + worker;

        // The worst case on the GUI thread: a bet changes while the save
        // still holds the list (before its first step is done).
        state.PauseTiming();
        SaveJob held = e.beginSave();
        t.restart();
        e.bets[0].profit += 1;
        detachMs << msSince(t);
        held = SaveJob();
        state.ResumeTiming();
    }
    // The next start: load (on the GUI thread, as the login does), learn the
    // files on the pool, then one save after a few changes.
    SimEngine next(store.get(), dir.path());
    t.restart();
    next.load();
    state.counters["load_ms"] = msSince(t);
    t.restart();
    while (next.saveRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    state.counters["learn_ms"] = msSince(t);
    for (int i = 0; i < 100; ++i)
        next.bets[(i * 7919) % next.bets.size()].status = QStringLiteral("void");
    t.restart();
    next.save();
    state.counters["save_after_load_ms"] = msSince(t);
    state.counters["first_save_ms"] = firstMs;
    state.counters["total_p50_ms"] = percentile(totalMs, 0.5);
    state.counters["gui_p50_ms"] = percentile(guiMs, 0.5);
    state.counters["gui_p99_ms"] = percentile(guiMs, 0.99);
    state.counters["copy_on_write_ms"] = percentile(detachMs, 0.5);
    state.counters["bets_MB"] = double(QFileInfo(dir.path() + QStringLiteral("/bets.json")).size()) / 1e6;
}

void BM_ResearchScan(benchmark::State& state)
{
    const bool shared = state.range(0) != 0;
    auto store = market().store();
    SimEngine e(store.get(), QString());
    plan::Plan p = plans().first();
    int hits = 0;
    const HitCallback hit = [&hits](const ResearchHit&) { ++hits; };
    const QuoteIndex index(*store);
    for (auto _ : state) {
        if (shared)
            e.scanPlan(index, p, baseNow, nullptr, &hit);
        else
            e.scanPlan(p, baseNow, nullptr, &hit);
    }
    state.counters["hits/scan"] = double(hits) / double(state.iterations());
}

void BM_TrialRun(benchmark::State& state)
{
    auto store = market().store();
    SimEngine e(store.get(), QString());
    e.plans = plans();
    const plan::Plan p = e.plans.first();
    QList<double> guiMs;
    QList<double> workerMs;
    int candidates = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        TrialInput input = e.beginTrial(p, baseNow);
        std::shared_ptr<const MarketStore> copy = store->cloneMarket();
        guiMs << msSince(t);
        t.restart();
        const TrialResult r = SimEngine::runTrial(copy.get(), std::move(input));
        copy.reset();
        workerMs << msSince(t);
        candidates = r.candidates;
    }
    state.counters["gui_p50_ms"] = percentile(guiMs, 0.5);
    state.counters["gui_p99_ms"] = percentile(guiMs, 0.99);
    state.counters["worker_p50_ms"] = percentile(workerMs, 0.5);
    state.counters["worker_p99_ms"] = percentile(workerMs, 0.99);
    state.counters["candidates"] = candidates;
}

// 100 000 bets: the last 6 000 pending, three to a (match, kick-off) pair.
QList<BetRecord> settleBets()
{
    QList<BetRecord> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        BetRecord b;
        b.id = qint64(i);
        const int pair = i < 94000 ? i / 3 : (i - 94000) / 3;
        b.m = QStringLiteral("03-04 Home%1 v Away%1").arg(pair);
        b.kick = baseNow / 1000 + pair;
        b.mk = i % 2 ? QStringLiteral("ah") : QStringLiteral("ou");
        b.sk = i % 2 ? QStringLiteral("home") : QStringLiteral("over");
        b.line = i % 2 ? -0.75 : 2.25;
        b.price = 1.9;
        b.stake = 100;
        b.ts = baseNow;
        if (i < 94000)
            b.status = QStringLiteral("settled");
        out.append(std::move(b));
    }
    return out;
}

void BM_SettleItems(benchmark::State& state)
{
    SimEngine e(nullptr, QString());
    e.bets = settleBets();
    qsizetype sent = 0;
    for (auto _ : state)
        sent += e.buildSettleItems().size();
    state.counters["items"] = double(sent) / double(state.iterations());
}

void BM_SettleReply(benchmark::State& state)
{
    SimEngine e(nullptr, QString());
    const QList<BetRecord> bets = settleBets();
    e.bets = bets;
    const QJsonArray items = e.buildSettleItems();
    QJsonObject results;
    for (const QJsonValue& it : items)
        results.insert(it[QLatin1String("m")].toString(),
                       QJsonObject{{"kick", it[QLatin1String("kick")]}, {"s", -1}, {"h", 2}, {"a", 1}, {"hh", 1}, {"ha", 0}});
    const QByteArray reply =
        QJsonDocument(QJsonObject{{"results", results}, {"now", double(baseNow) / 1000 + 0.5}}).toJson(QJsonDocument::Compact);
    int settled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.bets = bets;
        e.settleNext = 0;
        e.buildSettleItems();
        state.ResumeTiming();
        settled = e.applyServerResults(QJsonDocument::fromJson(reply).object());
    }
    state.counters["settled"] = settled;
    state.counters["reply_kB"] = double(reply.size()) / 1e3;
}

} // namespace

BENCHMARK(BM_ScanPass)->Arg(5000)->Arg(20000)->Arg(100000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPassSplit)->Arg(5000)->Arg(20000)->Arg(100000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(5000)->Arg(20000)->Arg(100000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResearchScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrialRun)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettleItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettleReply)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
