// The simulation window with a long-running user's bets, offscreen: time
// to the first paint of the bets and the statistics tabs, and the GUI
// thread's time for the periodic refresh (the window's refreshAll and the
// repaint that follows; the grouping itself runs on a worker), with the
// statistics grouped by plan, by league and by bins of one indicator. The
// counter gui_step_ms is the longest GUI-thread step: the refresh, the
// repaint or any event until both tabs' results are shown and painted.
//
// Argument 0: the number of settled bets (20 000 or 100 000); argument 1:
// the tab shown (1 bets, 2 statistics); argument 2 (refresh only): 0 plan,
// 1 league, 2 indicator bins, 3 plan with a range of the range filter set.
//
// BM_BetsTableRepaint times one repaint of the bets table's visible cells.
// BM_SimWindowBetsChanged times the engine placing and settling a bet on
// the GUI thread: argument 1 is 0 with no refresh running, 1 right after a
// refresh began (its workers hold shared copies of the list).

#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/sim/simpage.h"
#include "ui/sim/statstoolspanel.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QEventLoop>
#include <QTimer>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

#include <time.h>

namespace {

// The calling thread's processor time: on a loaded machine the wall clock
// of one step also counts the time others held the core.
double threadCpuMs()
{
    return double(threadCpuNs()) / 1e6;
}

// The longest step of the GUI thread, by the wall clock and by its own
// processor time.
struct Step
{
    double wallMs = 0;
    double cpuMs = 0;
    void take(const Step& other)
    {
        wallMs = std::max(wallMs, other.wallMs);
        cpuMs = std::max(cpuMs, other.cpuMs);
    }
};

template<typename F>
Step timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuMs();
    f();
    return {double(t.nsecsElapsed()) / 1e6, threadCpuMs() - cpu};
}

// Times every event the GUI thread handles; nested events count within
// the outermost.
class TimedApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth++ > 0) {
            const bool done = QApplication::notify(receiver, event);
            --depth;
            return done;
        }
        bool done = false;
        longest.take(timed([&] { done = QApplication::notify(receiver, event); }));
        --depth;
        return done;
    }
    Step longest;
    int depth = 0;
};

// Bets as the engine makes them: a snapshot with the plan's set-up, about
// 40 indicator values and 12 bookmakers' prices.
QList<lumo::sim::BetRecord> makeBets(int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const QList<lumo::plan::MetricInfo>& catalogue = lumo::plan::metricCatalogue();
    QList<lumo::plan::Plan> plans;
    for (int p = 0; p < 8; ++p) {
        lumo::plan::Plan plan;
        plan.id = QString(QChar(u'A' + p));
        plan.mode = p % 2 ? QStringLiteral("pre") : QStringLiteral("live");
        plans.append(plan);
    }
    QList<lumo::sim::BetRecord> bets;
    bets.reserve(n);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(n) * 60000;
    for (int i = 0; i < n; ++i) {
        const lumo::plan::Plan& plan = plans.at(i % plans.size());
        lumo::sim::BetRecord b;
        b.id = i;
        b.plan = plan.id;
        b.m = QStringLiteral("03-%1 Team%2 v Team%3").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i % 600).arg((i + 7) % 600);
        b.league = QStringLiteral("联赛%1").arg(i % 150);
        b.mk = i % 3 ? QStringLiteral("ah") : QStringLiteral("ou");
        b.book = QStringLiteral("皇冠");
        b.sk = QStringLiteral("home");
        b.line = -0.25 * (i % 9);
        b.price = 1.8 + unit(rng) * 0.3;
        b.stake = 100;
        b.ts = start + qint64(i) * 60000;
        b.kick = b.ts / 1000 + 3600;
        b.status = i % 50 == 0 ? QStringLiteral("void") : QStringLiteral("settled");
        b.profit = unit(rng) < 0.5 ? 90 : -100;
        b.result = b.profit > 0 ? QStringLiteral("赢") : QStringLiteral("输");
        b.fh = 1;
        b.fa = 0;
        QJsonObject ind;
        for (int k = 0; k < 40 && k < catalogue.size(); ++k)
            ind.insert(catalogue.at(k).key, std::round(unit(rng) * 1000) / 100);
        QJsonObject books;
        for (int k = 0; k < 12; ++k)
            books.insert(QStringLiteral("book%1").arg(k), QJsonObject{{QStringLiteral("l"), b.line},
                                                                     {QStringLiteral("p"), QJsonArray{1.9, 1.95}}});
        b.snap = QJsonObject{{QStringLiteral("planCfg"), plan.toConfigJson()},
                             {QStringLiteral("ind"), ind},
                             {QStringLiteral("books"), books},
                             {QStringLiteral("weekday"), 1 + i % 7}};
        bets.append(b);
    }
    return bets;
}

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<lumo::sim::SimEngine> engine;

    explicit Fixture(int n)
    {
        engine = std::make_unique<lumo::sim::SimEngine>(nullptr, dir.path());
        for (int p = 0; p < 8; ++p) {
            lumo::plan::Plan plan;
            plan.id = QString(QChar(u'A' + p));
            engine->plans.append(plan);
        }
        engine->bets = makeBets(n);
    }
};

void BM_SimWindowFirstPaint(benchmark::State& state)
{
    Fixture f(int(state.range(0)));
    const int tab = int(state.range(1));
    for (auto _ : state) {
        auto page = std::make_unique<lumo::SimPage>(f.engine.get());
        page->findChild<QTabWidget*>()->setCurrentIndex(tab);
        page->resize(1180, 680);
        page->show();
        page->repaint();
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}

void BM_SimWindowRefresh(benchmark::State& state)
{
    Fixture f(int(state.range(0)));
    lumo::SimPage page(f.engine.get());
    page.findChild<QTabWidget*>()->setCurrentIndex(int(state.range(1)));
    auto* groupBy = page.findChild<QComboBox*>(QStringLiteral("statsGroupBy"));
    static const char* const keys[] = {"plan", "league", "price", "plan"};
    groupBy->setCurrentIndex(groupBy->findData(QString::fromLatin1(keys[state.range(2)])));
    if (state.range(2) == 3) {
        auto* tools = page.findChild<lumo::StatsToolsPanel*>();
        lumo::plan::Condition c;
        c.on = true;
        c.hasMin = true;
        c.min = 2;
        c.hasMax = true;
        c.max = 7;
        tools->ranges.insert(QStringLiteral("price"), c);
        tools->refreshRanges();
    }
    page.resize(1180, 680);
    page.show();
    // The first results and paints of the window as it opens are not a
    // refresh's: let them pass.
    QTimer::singleShot(500, &page, [] { QCoreApplication::exit(); });
    QCoreApplication::exec();
    Step longest;
    for (auto _ : state) {
        QEventLoop loop;
        int waiting = 2;
        const auto shown = [&] {
            // Then time for the repaints the new rows ask for.
            if (--waiting == 0)
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
        };
        const QMetaObject::Connection c = QObject::connect(&page, &lumo::SimPage::statsApplied, &loop, shown);
        const QMetaObject::Connection c2 = QObject::connect(&page, &lumo::SimPage::betsApplied, &loop, shown);
        // The refresh is a step of its own, as when the window's timer
        // calls it; its repaints come from the event loop.
        const Step refresh = timed([&] { page.refreshAll(); });
        state.PauseTiming();
        auto* app = static_cast<TimedApp*>(QCoreApplication::instance());
        app->longest = refresh;
        QTimer deadline;
        deadline.setSingleShot(true);
        bool late = false;
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            late = true;
            loop.quit();
        });
        deadline.start(60000);
        loop.exec();
        QObject::disconnect(c);
        QObject::disconnect(c2);
        if (late)
            state.SkipWithError("no statistics shown");
        longest.take(app->longest);
        state.ResumeTiming();
    }
    state.counters["gui_step_ms"] = longest.wallMs;
    state.counters["gui_step_cpu_ms"] = longest.cpuMs;
}

void BM_BetsTableRepaint(benchmark::State& state)
{
    Fixture f(int(state.range(0)));
    lumo::SimPage page(f.engine.get());
    page.findChild<QTabWidget*>()->setCurrentIndex(1);
    page.resize(1180, 680);
    page.show();
    QTimer::singleShot(500, &page, [] { QCoreApplication::exit(); });
    QCoreApplication::exec();
    QWidget* viewport = page.findChild<QTableView*>(QStringLiteral("betsTable"))->viewport();
    double longestCpu = 0;
    for (auto _ : state)
        longestCpu = std::max(longestCpu, timed([&] { viewport->repaint(); }).cpuMs);
    state.counters["longest_cpu_ms"] = longestCpu;
}

void BM_SimWindowBetsChanged(benchmark::State& state)
{
    Fixture f(int(state.range(0)));
    const bool whileRefreshing = state.range(1) != 0;
    lumo::SimPage page(f.engine.get());
    page.findChild<QTabWidget*>()->setCurrentIndex(2);
    page.resize(1180, 680);
    page.show();
    const auto settle = [&] {
        QEventLoop loop;
        int waiting = 2;
        const auto one = [&] {
            if (--waiting == 0)
                loop.quit();
        };
        const QMetaObject::Connection a = QObject::connect(&page, &lumo::SimPage::statsApplied, &loop, one);
        const QMetaObject::Connection b = QObject::connect(&page, &lumo::SimPage::betsApplied, &loop, one);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(a);
        QObject::disconnect(b);
    };
    settle();
    lumo::sim::BetRecord pending = f.engine->bets.constFirst();
    pending.status = QStringLiteral("pending");
    pending.result.clear();
    pending.profit = 0;
    double longestCpu = 0;
    for (auto _ : state) {
        if (whileRefreshing)
            page.refreshAll();
        const Step change = timed([&] {
            pending.id += 1;
            f.engine->bets.append(pending);
            f.engine->settleBet(f.engine->bets.last(), 1, 0);
        });
        state.SetIterationTime(change.wallMs / 1e3);
        longestCpu = std::max(longestCpu, change.cpuMs);
        state.PauseTiming();
        if (whileRefreshing)
            settle();
        state.ResumeTiming();
    }
    state.counters["change_cpu_ms"] = longestCpu;
}

} // namespace

BENCHMARK(BM_SimWindowFirstPaint)
    ->ArgsProduct({{20000, 100000}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SimWindowRefresh)
    ->ArgsProduct({{20000, 100000}, {1, 2}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BetsTableRepaint)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Few iterations: each one adds a bet to the list.
BENCHMARK(BM_SimWindowBetsChanged)
    ->ArgsProduct({{20000, 100000}, {0, 1}})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApp app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    return runBenchmarks(argc, argv);
}
