// The six radar windows open (offscreen) on the full synthetic market (600
// matches x 30 bookmakers) while 2000 journal rows arrive per simulated
// second: the dash, mis and eu windows in 24-hour mode over 500 logged hits
// each, the water and line windows over the hits their radars raise live,
// and the hist window over a full journal. Per radar second, on the GUI
// thread: the hub's tick, then each window's reload (a turn of the event
// loop of its own in the program) and the repaints that follow. Every event
// is timed where the application dispatches it, so the longest stall is the
// longest single turn. BM_TickWithoutWindows is the control.

#include "market/clock.h"
#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "support/radarhistorystub.h"
#include "support/syntheticmarket.h"
#include "ui/radar/radartablemodel.h"
#include "ui/radar/radarwindow.h"

#include <QApplication>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

using lumo::MarketStore;
using lumo::Quote;
using lumo::RadarHub;
using lumo::RadarWindow;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;
namespace radarrec = lumo::radarrec;

namespace {

constexpr int rowsPerSecond = 2000;
constexpr int loggedHits = 500;
constexpr qint64 start = 1'800'000'000'000;
// The longest a turn of the event loop may take.
constexpr double budgetMs = 8;
using Clock = std::chrono::steady_clock;

SyntheticMarket& generator()
{
    static SyntheticMarket m([] {
        SyntheticOptions o;
        o.matches = 600;
        o.books = 30;
        o.seed = 2025;
        o.baseMs = start;
        return o;
    }());
    return m;
}

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Times each event at its outermost dispatch: one event is one turn of the
// event loop as the user feels it.
class TimedApp : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        const auto t = Clock::now();
        const bool done = QApplication::notify(receiver, event);
        const double ms = msSince(t);
        --m_depth;
        m_longest = std::max(m_longest, ms);
        m_total += ms;
        m_over += ms > budgetMs ? 1 : 0;
        return done;
    }

    struct Events
    {
        double longest = 0;
        double total = 0;
        int over = 0; // above the budget
    };
    // The events since the last take.
    Events take() { return {std::exchange(m_longest, 0.0), std::exchange(m_total, 0.0), std::exchange(m_over, 0)}; }

private:
    int m_depth = 0;
    double m_longest = 0;
    double m_total = 0;
    int m_over = 0;
};

TimedApp::Events takeEvents()
{
    return static_cast<TimedApp*>(QCoreApplication::instance())->take();
}

// A window repaints when the platform's update timer fires, a few
// milliseconds after a change asked for it: this runs the event loop past it.
void settle()
{
    const auto t = Clock::now();
    while (msSince(t) < 40)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

radarrec::Leg leg(const QString& match, const QString& book, double line, QList<double> prices)
{
    radarrec::Leg l;
    l.m = match;
    l.b = book;
    l.l = line;
    l.p = std::move(prices);
    l.valid = true;
    return l;
}

// 500 logged hits of each table kind, on the market's matches and books.
class LoggedHits : public lumo::test::RadarHistoryStub
{
public:
    LoggedHits()
    {
        const QStringList& matches = generator().matchIds();
        const QStringList& books = generator().books();
        for (int i = 0; i < loggedHits; ++i) {
            const QString match = matches.at(i % matches.size());
            const QString a = books.at(i % books.size());
            const QString b = books.at((i + 7) % books.size());
            const double line = 0.25 * (i % 9);
            const qint64 t = start - 1000 * (loggedHits - i);

            radarrec::DashHit d;
            d.key = QStringLiteral("0|%1|%2|%3|%4").arg(a, b, match).arg(i);
            d.m = match;
            d.mk = QStringLiteral("ah");
            d.type = QStringLiteral("live_ah");
            d.line = line;
            d.priceA = 0.9 + 0.001 * i;
            d.priceB = 0.95;
            d.total = d.priceA + d.priceB;
            d.dispA = d.dispB = QStringLiteral("hk");
            d.a = leg(match, a, line, {1.9, 1.95});
            d.b = leg(match, b, line, {1.95, 1.9});
            d.stakeA = 1000;
            d.stakeB = 1000 + i;
            d.winA = 10 + i % 13;
            d.winB = 12;
            d.t = t;
            logs[QStringLiteral("dash")].append(d.toJson());

            radarrec::MisHit mh;
            mh.key = QStringLiteral("0|%1|%2").arg(match).arg(i);
            mh.m = match;
            mh.mk = i % 2 ? QStringLiteral("ou") : QStringLiteral("ah");
            mh.a = leg(match, a, line, {1.9, 1.95});
            mh.b = leg(match, b, line + 0.25, {1.95, 1.9});
            mh.priceA = 0.95;
            mh.priceB = 0.97;
            mh.gap = 0.25;
            mh.rate = 0.001 * (i % 17);
            mh.stakeA = 1000;
            mh.stakeB = 990;
            mh.t = t;
            logs[QStringLiteral("mis")].append(mh.toJson());

            radarrec::EuHit e;
            e.key = QStringLiteral("0|%1|%2").arg(match).arg(i);
            e.m = match;
            e.mk = QStringLiteral("1x2");
            e.rate = 0.002 * (i % 11);
            e.a = leg(match, a, 0, {2.1, 3.3, 3.6});
            e.b = leg(match, b, 0, {2.0, 3.5, 3.5});
            e.c = leg(match, a, 0, {2.0, 3.4, 3.8});
            e.stakes = {480, 290, 265};
            e.pnl = {5, 4, 6};
            e.t = t;
            logs[QStringLiteral("eu")].append(e.toJson());
        }
    }
};

struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<MarketStore> store = std::make_unique<MarketStore>();
    std::unique_ptr<RadarHub> hub;
    qint64 now = start;

    Rig()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("LUMO_TEST_DATA_DIR", dir.path().toUtf8());
        for (const Quote& q : generator().snapshotItems())
            store->applyDelta(q, false);
        hub = std::make_unique<RadarHub>(store.get(), dir.path());
        hub->setHistoryStore(std::make_unique<LoggedHits>());
        hub->load();
        // The water and line radars raise hits from the feed; the table radars
        // stay off (their scans are bench_radar's) and show their logs.
        for (const char* kind : {"water", "line"}) {
            QVariantMap rule = hub->rule(QString::fromLatin1(kind));
            rule.insert(QStringLiteral("on"), true);
            hub->setRule(QString::fromLatin1(kind), rule);
        }
        // A full journal before the first tick.
        feed(4000);
    }

    void feed(qint64 rows)
    {
        const qint64 target = store->journalSerial + rows;
        while (store->journalSerial < target)
            store->applyDeltas(generator().mixedUpdates(100, 0.05), true);
    }

    // One radar second: the feed's rows, then the tick worked through to its
    // end; returns its GUI time and keeps its longest slice and the count of
    // slices above the budget.
    double tick(double& longest, int& over)
    {
        feed(rowsPerSecond);
        now += 1000;
        takeEvents();
        const auto t = Clock::now();
        hub->tick(now);
        const double first = msSince(t);
        while (hub->tickPending())
            QCoreApplication::processEvents();
        const TimedApp::Events slices = takeEvents();
        longest = std::max({longest, first, slices.longest});
        over += slices.over + (first > budgetMs ? 1 : 0);
        return first + slices.total;
    }
};

void report(benchmark::State& state, QList<double> ticks, double longest, int tickOver)
{
    std::sort(ticks.begin(), ticks.end());
    state.counters["median_ms"] = ticks.at(ticks.size() / 2);
    state.counters["worst_ms"] = ticks.last();
    state.counters["longest_stall_ms"] = longest;
    state.counters["tick_slices_over_8ms"] = tickOver;
}

void BM_TickWithoutWindows(benchmark::State& state)
{
    Rig rig;
    QList<double> ticks;
    double longest = 0;
    int over = 0;
    for (auto _ : state) {
        const double ms = rig.tick(longest, over);
        state.SetIterationTime(ms / 1000.0);
        ticks.append(ms);
    }
    report(state, ticks, longest, over);
}

void BM_TickSixWindows(benchmark::State& state)
{
    Rig rig;
    QList<RadarWindow*> windows;
    for (const QString& kind : lumo::radarKinds()) {
        RadarWindow* w = RadarWindow::openFor(kind, rig.hub.get());
        if (kind == QLatin1String("dash") || kind == QLatin1String("mis") || kind == QLatin1String("eu"))
            w->toggleHist();
        windows.append(w);
    }
    settle();

    QList<double> ticks;
    QList<double> reloads;
    QHash<QString, double> perWindow;
    double paint = 0;
    double longest = 0;
    double longestWindow = 0;
    double longestPaint = 0;
    double longestTick = 0;
    int tickOver = 0;
    int reloadOver = 0;
    int paintOver = 0;
    for (auto _ : state) {
        double ms = 0;
        {
            // The windows reload below, one at a time, as their own turns
            // of the event loop would; the tick's slices stay the hub's.
            const QSignalBlocker quiet(rig.hub.get());
            ms = rig.tick(longestTick, tickOver);
            longest = std::max(longest, longestTick);
        }
        // The windows follow every second a radar runs (whether the hub said
        // so or not), each on its own, then repaint.
        double reload = 0;
        for (RadarWindow* w : windows) {
            const auto tw = Clock::now();
            w->reload();
            const double one = msSince(tw);
            reload += one;
            perWindow[w->kind()] += one;
            longestWindow = std::max(longestWindow, one);
            reloadOver += one > budgetMs ? 1 : 0;
        }
        // The repaints, measured here rather than in the next tick's slices.
        settle();
        const TimedApp::Events repaint = takeEvents();
        paint += repaint.total;
        paintOver += repaint.over;
        longestPaint = std::max(longestPaint, repaint.longest);
        longest = std::max({longest, longestWindow, repaint.longest});
        ms += reload + repaint.total;
        state.SetIterationTime(ms / 1000.0);
        ticks.append(ms);
        reloads.append(reload);
    }
    report(state, ticks, longest, tickOver);
    state.counters["reloads_over_8ms"] = reloadOver;
    state.counters["repaints_over_8ms"] = paintOver;
    std::sort(reloads.begin(), reloads.end());
    state.counters["reload_median_ms"] = reloads.at(reloads.size() / 2);
    for (RadarWindow* w : windows) {
        state.counters[w->kind().toStdString() + "_rows"] = w->model()->rowCount();
        state.counters[w->kind().toStdString() + "_ms"] = perWindow.value(w->kind()) / double(ticks.size());
    }
    state.counters["paint_ms"] = paint / double(ticks.size());
    state.counters["longest_window_ms"] = longestWindow;
    state.counters["longest_paint_ms"] = longestPaint;
    state.counters["longest_tick_slice_ms"] = longestTick;
    RadarWindow::closeAll();
    QCoreApplication::processEvents();
}

} // namespace

BENCHMARK(BM_TickWithoutWindows)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickSixWindows)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApp app(argc, argv);
    return runBenchmarks(argc, argv);
}
