// The odds grid's repaint on the offscreen platform, with the application's
// style sheets, over a synthetic market of 600 matches x 30 bookmakers in a
// viewport of the main window's default size:
// - BM_GridRepaint: the whole viewport painted at once (a scroll, a resize,
//   a new view); time is the GUI thread's CPU time per paint.
// - BM_GridFrameRepaint: after a 200-item deltas frame and the grid's
//   refresh, the paint that follows the commit; time is its CPU time, and
//   the counters give the share of the viewport it painted.
// - BM_GridFirstPaint: a fresh model and view over the same store, built
//   with its paints held back, then its first paint with rows (every text
//   new to the grid, as at a login, a reconnect or a view change); time is
//   that paint's CPU time, and first_cpu_ms the process's first one, with
//   the fonts' glyph caches cold as well.
// Argument 0: the default view (tab "live", "ah", one line); 1: "ah+ou"
// with three lines.

#include "market/allocator.h"
#include "market/clock.h"
#include "market/marketstore.h"
#include "support/syntheticmarket.h"
#include "ui/common/theme.h"
#include "ui/main/gridlayout.h"
#include "ui/main/gridspanner.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/oddsgridview.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QTimer>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

using lumo::MarketStore;
using lumo::MarketTableModel;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {


SyntheticOptions marketOptions()
{
    SyntheticOptions o;
    o.matches = 600;
    o.books = 30;
    o.seed = 1;
    o.cardsAndCorners = true;
    return o;
}

// Adds up the area the viewport is asked to paint.
class PaintArea : public QObject
{
public:
    qint64 area = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                area += qint64(r.width()) * r.height();
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

struct FilledStore
{
    SyntheticMarket market{marketOptions()};
    MarketStore store;

    explicit FilledStore(bool combined)
    {
        store.applyDeltas(market.snapshotItems(), false);
        store.tab = QStringLiteral("live");
        store.marketKey = combined ? QStringLiteral("ah+ou") : QStringLiteral("ah");
        store.numLines = combined ? 3 : 1;
        store.touchView();
    }
};

// Drops the paints of the widgets it watches.
class PaintHold : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return event->type() == QEvent::Paint || QObject::eventFilter(watched, event);
    }
};

// The grid as the main window sets it up, over a filled store. With
// `holdPaint` the view paints once empty, then builds its rows unpainted
// until `release()`.
struct Grid
{
    SyntheticMarket& market;
    MarketStore& store;
    MarketTableModel model{&store};
    lumo::OddsGridView view;
    lumo::GridSpanner spanner;
    QTimer spanTimer;
    PaintArea painted;
    PaintHold hold;

    explicit Grid(FilledStore& filled, bool holdPaint = false)
        : market(filled.market)
        , store(filled.store)
    {
        lumo::connectSpanTimer(spanTimer, spanner);
        QObject::connect(&model, &QAbstractItemModel::modelReset, &view,
                         [this] { lumo::applyGridLayout(&view, &model, spanner, spanTimer); });
        QObject::connect(&model, &MarketTableModel::rowsReshaped, &view,
                         [this] { lumo::refitGridRows(&view, &model, spanner, spanTimer); });
        view.setModel(&model);
        // The grid's part of a 1280 x 800 main window.
        view.resize(1256, 640);
        view.show();
        view.viewport()->installEventFilter(&painted);
        if (holdPaint) {
            QCoreApplication::processEvents();
            view.viewport()->installEventFilter(&hold);
        }
        build();
        while (spanTimer.isActive())
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void build()
    {
        model.refresh(lumo::nowMs());
        while (model.isBuilding())
            QCoreApplication::processEvents();
    }

    void release() { view.viewport()->removeEventFilter(&hold); }

    double viewportArea() const { return double(view.viewport()->width()) * view.viewport()->height(); }
};

void BM_GridRepaint(benchmark::State& state)
{
    FilledStore filled(state.range(0) == 1);
    Grid grid(filled);
    for (auto _ : state) {
        const qint64 cpu = threadCpuNs();
        grid.view.viewport()->repaint();
        state.SetIterationTime(double(threadCpuNs() - cpu) / 1e9);
    }
    state.counters["rows"] = grid.model.rowCount();
}

void BM_GridFrameRepaint(benchmark::State& state)
{
    FilledStore filled(state.range(0) == 1);
    Grid grid(filled);
    double share = 0;
    double maxMs = 0;
    for (auto _ : state) {
        grid.store.applyDeltas(grid.market.mixedUpdates(200, 0.01), true);
        grid.build();
        grid.painted.area = 0;
        const qint64 cpu = threadCpuNs();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        const qint64 ran = threadCpuNs() - cpu;
        state.SetIterationTime(double(ran) / 1e9);
        maxMs = std::max(maxMs, double(ran) / 1e6);
        share += double(grid.painted.area) / grid.viewportArea();
    }
    state.counters["painted_share"] = benchmark::Counter(share, benchmark::Counter::kAvgIterations);
    state.counters["max_cpu_ms"] = maxMs;
}

// Empties the fonts' caches (loaded faces, their glyphs), as a change of
// the font database does, so each first paint meets them as the
// application's first one does.
void coldFonts()
{
    const QStringList files = QDir(QStringLiteral("/usr/share/fonts/truetype/dejavu")).entryList({"*.ttf"});
    if (files.isEmpty())
        return;
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/") + files.first());
    QFontDatabase::removeApplicationFont(id);
}

void BM_GridFirstPaint(benchmark::State& state)
{
    static bool firstInProcess = true;
    FilledStore filled(state.range(0) == 1);
    double firstMs = -1;
    double maxMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        coldFonts();
        auto grid = std::make_unique<Grid>(filled, true);
        grid->release();
        state.ResumeTiming();
        const qint64 cpu = threadCpuNs();
        grid->view.viewport()->repaint();
        const qint64 ran = threadCpuNs() - cpu;
        state.SetIterationTime(double(ran) / 1e9);
        if (firstInProcess) {
            firstMs = double(ran) / 1e6;
            firstInProcess = false;
        }
        maxMs = std::max(maxMs, double(ran) / 1e6);
        state.PauseTiming();
        grid.reset();
        state.ResumeTiming();
    }
    if (firstMs >= 0)
        state.counters["first_cpu_ms"] = firstMs;
    state.counters["max_cpu_ms"] = maxMs;
}

} // namespace

BENCHMARK(BM_GridFirstPaint)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GridRepaint)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_GridFrameRepaint)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char** argv)
{
    lumo::tuneAllocator(); // as the application does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    lumo::setCurrentTheme(QStringLiteral("light"));
    lumo::applyThemePalette();
    qApp->setStyleSheet(lumo::themeStyleSheet());
    return runBenchmarks(argc, argv);
}
