// The window as a user feels it: the real main window on the offscreen
// platform, logged in to the local odds server with a real user's market
// (600 matches x 30 bookmakers, 5-line ladders, about 500 000 items), a
// feed of 200 items/s with bursts of 2000/s, and one reconnect that brings a
// whole snapshot. A precise 1 ms timer on the GUI thread records the gaps
// between its ticks; a gap is the event loop blocked by something else.
//
// Argument 0: the control run, the same window without a login. 1: the
// default view (tab "live", "ah", one line). 2: "让球+大小球" ("ah+ou") with
// three lines. Counters: the longest and second-longest gap and the number
// of gaps over 8 ms, in the live window (after the login and the first
// snapshot are in); the longest time the GUI thread ran within one gap and
// the number of gaps in which it ran over 8 ms; the grid rows at the end.
// The same figures with the prefix "login_" cover the login itself: from
// the click through the first snapshot, the view's change and three seconds
// of its first build (the control spins as long as that takes with no login).
//
// Seconds per run: LUMO_STALL_SECONDS (default 60). Run by hand.
// LUMO_STALL_PROBE=1 also times every event the GUI thread handles in its
// own CPU time and prints, per run, the kinds of event that ran over 4 ms,
// the widgets' paints within the window's repaints, and the longest events
// with what else ran in the same gap.
// Every gap over 8 ms is also printed with its end on CLOCK_MONOTONIC (to
// line it up with a trace taken with `perf record -k CLOCK_MONOTONIC`), its
// GUI-thread CPU, and the thread's context switches (voluntary: it slept or
// waited for a lock; involuntary: it was preempted) and page faults within it.

#include "market/allocator.h"
#include "market/marketstore.h"
#include "market/threadtuning.h"
#include "net/appcontroller.h"
#include "net/feed.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "support/spin.h"
#include "ui/main/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QMetaEnum>
#include <QPaintEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPass = QStringLiteral("bench-pass-1");


// Every event the GUI thread dispatches from its event loop, timed in the
// thread's CPU. Nested sends count towards the event that made them.
class ProbedApp : public QApplication
{
public:
    using QApplication::QApplication;

    bool enabled = false;

    struct Slow
    {
        QString what;
        double ms = 0;
        double gapMs = 0; // the other events' CPU in the same gap of the 1 ms timer
    };

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Other threads' events (the feed's socket thread) come here too.
        if (!enabled || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (m_depth > 0) {
            if (event->type() != QEvent::Paint)
                return QApplication::notify(receiver, event);
            // Paints run inside the window's repaint: which widget costs what.
            const qint64 cpu = threadCpuNs();
            const bool done = QApplication::notify(receiver, event);
            const double ms = double(threadCpuNs() - cpu) / 1e6;
            Kind& k = m_paints[describe(receiver, QEvent::Paint)];
            ++k.count;
            k.total += ms;
            k.longest = std::max(k.longest, ms);
            // How much of the widget the paint covered.
            if (const auto* w = qobject_cast<const QWidget*>(receiver); w && w->width() > 0 && w->height() > 0) {
                qint64 area = 0;
                for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                    area += qint64(r.width()) * r.height();
                const double share = double(area) / (double(w->width()) * w->height());
                k.share += share;
                if (share > 0.9) {
                    ++k.whole;
                    k.wholeTotal += ms;
                }
            }
            return done;
        }
        ++m_depth;
        const QEvent::Type type = event->type();
        const qint64 cpu = threadCpuNs();
        const bool done = QApplication::notify(receiver, event);
        const double ms = double(threadCpuNs() - cpu) / 1e6;
        --m_depth;
        m_gapEvents += ms;
        if (ms > 4) {
            const QString what = describe(receiver, type);
            Kind& k = m_kinds[what];
            ++k.count;
            k.longest = std::max(k.longest, ms);
            m_gapSlow.push_back(Slow{what, ms, 0});
        }
        return done;
    }

    // The 1 ms timer ticked: a gap ended.
    void gapEnded()
    {
        for (Slow& s : m_gapSlow) {
            s.gapMs = m_gapEvents - s.ms;
            m_slow.push_back(s);
        }
        m_gapSlow.clear();
        m_gapEvents = 0;
    }

    void report(const char* run)
    {
        std::fprintf(stderr, "events over 4 ms CPU, run %s:\n", run);
        for (auto it = m_kinds.cbegin(); it != m_kinds.cend(); ++it)
            std::fprintf(stderr, "  %-60s %5d  longest %.1f ms\n", qPrintable(it.key()), it->count, it->longest);
        std::sort(m_slow.begin(), m_slow.end(), [](const Slow& a, const Slow& b) { return a.ms > b.ms; });
        std::fprintf(stderr, "paints within the window's repaints, run %s:\n", run);
        for (auto it = m_paints.cbegin(); it != m_paints.cend(); ++it)
            if (it->total >= 1)
                std::fprintf(stderr, "  %-60s %5d  total %.1f ms, longest %.1f ms; avg share %.2f, %d whole (%.1f ms)\n",
                             qPrintable(it.key()), it->count, it->total, it->longest, it->share / it->count, it->whole,
                             it->wholeTotal);
        for (size_t i = 0; i < std::min<size_t>(m_slow.size(), 12); ++i)
            std::fprintf(stderr, "  longest: %-50s %.1f ms (+%.1f ms in its gap)\n", qPrintable(m_slow[i].what),
                         m_slow[i].ms, m_slow[i].gapMs);
        m_kinds.clear();
        m_paints.clear();
        m_slow.clear();
        m_gapSlow.clear();
        m_gapEvents = 0;
    }

private:
    static QString describe(QObject* receiver, QEvent::Type type)
    {
        QString r = QString::fromLatin1(receiver->metaObject()->className());
        if (!receiver->objectName().isEmpty())
            r += QLatin1Char('#') + receiver->objectName();
        if (receiver->parent())
            r += QStringLiteral(" in ") + QString::fromLatin1(receiver->parent()->metaObject()->className());
        // A scroll bar sits in a container of its scroll area.
        if (const auto* bar = qobject_cast<const QScrollBar*>(receiver)) {
            r += bar->orientation() == Qt::Vertical ? QStringLiteral(" vertical") : QStringLiteral(" horizontal");
            if (receiver->parent() && receiver->parent()->parent())
                r += QStringLiteral(" of ") + QString::fromLatin1(receiver->parent()->parent()->metaObject()->className());
        }
        if (const auto* timer = qobject_cast<const QTimer*>(receiver))
            r += QStringLiteral(" (%1 ms)").arg(timer->interval());
        const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        return r + QLatin1Char(' ') + (name ? QString::fromLatin1(name) : QString::number(int(type)));
    }

    struct Kind
    {
        int count = 0;
        double longest = 0;
        double total = 0;
        double share = 0; // paints: the widget's area painted, summed
        int whole = 0; // paints of nearly the whole widget
        double wholeTotal = 0;
    };
    int m_depth = 0;
    QHash<QString, Kind> m_kinds;
    QHash<QString, Kind> m_paints;
    std::vector<Slow> m_gapSlow;
    std::vector<Slow> m_slow;
    double m_gapEvents = 0;
};

ProbedApp* probe()
{
    return static_cast<ProbedApp*>(QCoreApplication::instance());
}

// Gaps between the ticks of a 1 ms precise timer. On a machine shared with
// other work a gap can also be time the thread waited for a core; the time
// the GUI thread itself ran within each gap tells the two apart.
class GapRecorder
{
public:
    GapRecorder()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        std::fprintf(stderr, "GUI thread %d, scheduler slice %llu ns\n", int(gettid()), lumo::schedulerSliceNs());
        newPhase();
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_lastUsage = threadUsage();
        m_timer.start();
    }
    // The figures start again; the timer keeps running.
    void newPhase()
    {
        m_longest = m_second = 0;
        m_over8 = 0;
        m_longestCpu = 0;
        m_over8Cpu = 0;
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return double(m_longest) / 1e6; }
    double secondMs() const { return double(m_second) / 1e6; }
    int over8() const { return m_over8; }
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }
    int over8Cpu() const { return m_over8Cpu; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 gap = now - m_last;
        const qint64 ran = cpu - m_lastCpu;
        m_last = now;
        m_lastCpu = cpu;
        const rusage usage = threadUsage();
        probe()->gapEnded();
        if (gap > 8000000) {
            ++m_over8;
            timespec end{};
            clock_gettime(CLOCK_MONOTONIC, &end);
            std::fprintf(stderr,
                         "gap over 8 ms ending at %lld.%06ld: wall %.1f ms, cpu %.1f ms, switches %ld voluntary %ld "
                         "involuntary, faults %ld minor %ld major\n",
                         static_cast<long long>(end.tv_sec), end.tv_nsec / 1000, double(gap) / 1e6, double(ran) / 1e6,
                         usage.ru_nvcsw - m_lastUsage.ru_nvcsw, usage.ru_nivcsw - m_lastUsage.ru_nivcsw,
                         usage.ru_minflt - m_lastUsage.ru_minflt, usage.ru_majflt - m_lastUsage.ru_majflt);
        }
        m_lastUsage = usage;
        if (ran > 8000000)
            ++m_over8Cpu;
        m_longestCpu = std::max(m_longestCpu, ran);
        if (gap > m_longest) {
            m_second = m_longest;
            m_longest = gap;
        } else if (gap > m_second) {
            m_second = gap;
        }
    }

    static rusage threadUsage()
    {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return u;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    rusage m_lastUsage{};
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_second = 0;
    int m_over8 = 0;
    qint64 m_longestCpu = 0;
    int m_over8Cpu = 0;
};

int stallSeconds()
{
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("LUMO_STALL_SECONDS", &ok);
    return ok && s > 0 ? s : 60;
}

void BM_MainWindowStall(benchmark::State& state)
{
    const int mode = int(state.range(0));
    QTemporaryDir data;
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(data.filePath(QStringLiteral("data"))));
    lumo::test::OddsServer server;
    if (mode > 0
        && !server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass, QStringLiteral("--matches"),
                          QStringLiteral("600"), QStringLiteral("--books"), QStringLiteral("30"),
                          QStringLiteral("--rate"), QStringLiteral("200"), QStringLiteral("--history"),
                          QStringLiteral("200000")},
                         60000)) {
        state.SkipWithError(qPrintable(server.errorText()));
        return;
    }
    for (auto _ : state) {
        QSettings().clear(); // the saved view of an earlier run
        auto controller = std::make_unique<lumo::AppController>();
        auto window = std::make_unique<lumo::MainWindow>(controller.get());
        window->show();
        auto* stack = qobject_cast<QStackedWidget*>(window->centralWidget());
        lumo::MarketStore* store = controller->store;
        GapRecorder gaps;
        lumo::test::spinFor(500, 20); // the window's first polish and paint, before any login
        const bool probing = qEnvironmentVariableIntValue("LUMO_STALL_PROBE") == 1;
        probe()->enabled = probing;
        gaps.start();
        QElapsedTimer loginClock;
        loginClock.start();

        if (mode > 0) {
            controller->servers = {server.baseUrl()};
            QWidget* login = stack->currentWidget();
            for (QLineEdit* e : login->findChildren<QLineEdit*>())
                e->setText(e->echoMode() == QLineEdit::Password ? kPass : kUser);
            login->findChild<QPushButton*>()->click();
            if (!lumo::test::spinUntil([&] { return stack->currentWidget() != login && store->quotes.size() > 100000; },
                                       60000, 20)) {
                state.SkipWithError("no login or no market");
                return;
            }
            if (mode == 2) {
                store->marketKey = QStringLiteral("ah+ou");
                store->numLines = 3;
                store->touchView();
            }
            lumo::test::spinFor(3000, 20); // the first build of the view
        } else {
            lumo::test::spinFor(3000, 20);
        }
        const char* runName = mode == 0 ? "control" : mode == 1 ? "default view" : "ah+ou, 3 lines";
        std::fprintf(stderr, "login phase of %s over after %lld ms; live window begins\n", runName,
                     static_cast<long long>(loginClock.elapsed()));
        if (probing)
            probe()->report(qPrintable(QStringLiteral("%1, login").arg(QString::fromLatin1(runName))));
        state.counters["login_longest_ms"] = gaps.longestMs();
        state.counters["login_second_ms"] = gaps.secondMs();
        state.counters["login_over8ms"] = gaps.over8();
        state.counters["login_longest_cpu_ms"] = gaps.longestCpuMs();
        state.counters["login_over8ms_cpu"] = gaps.over8Cpu();
        gaps.newPhase();

        lumo::test::OddsControl control(server.baseUrl());
        const int seconds = stallSeconds();
        QElapsedTimer clock;
        clock.start();
        bool reconnected = false;
        // Bursts of 2000 items/s for two seconds in every ten; one reconnect
        // without a resume point (a whole snapshot) halfway.
        while (clock.elapsed() < qint64(seconds) * 1000) {
            const qint64 s = clock.elapsed() / 1000;
            if (mode > 0) {
                const bool burst = s % 10 >= 4 && s % 10 < 6;
                control.post(QStringLiteral("stream"), {{QStringLiteral("rate"), burst ? 2000 : 200}});
                if (!reconnected && s >= seconds / 2 && controller->feed) {
                    controller->feed->refresh();
                    reconnected = true;
                }
            }
            lumo::test::spinFor(1000, 20);
        }
        gaps.stop();
        probe()->enabled = false;
        if (probing)
            probe()->report(runName);
        auto* grid = window->findChild<QTableView*>();
        state.counters["longest_ms"] = gaps.longestMs();
        state.counters["second_ms"] = gaps.secondMs();
        state.counters["over8ms"] = gaps.over8();
        state.counters["longest_cpu_ms"] = gaps.longestCpuMs();
        state.counters["over8ms_cpu"] = gaps.over8Cpu();
        state.counters["quotes"] = double(store->quotes.size() + store->allQuotes.size());
        state.counters["gridRows"] = grid && grid->model() ? grid->model()->rowCount() : 0;
        window.reset();
        controller.reset();
    }
}

} // namespace

BENCHMARK(BM_MainWindowStall)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    lumo::tuneAllocator(); // as the application does
    lumo::tuneThreads();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LUMO_CREDS_DISABLE", "1");
    ProbedApp app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_mainwindow"));
    return runBenchmarks(argc, argv);
}
