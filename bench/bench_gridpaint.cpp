// The odds grid's repaint on the offscreen platform, with the application's
// style sheets, over a synthetic market of 600 matches x 30 bookmakers in a
// viewport of the main window's default size:
// - BM_GridRepaint: the whole viewport painted at once (a scroll, a resize,
//   a new view); time is the GUI thread's CPU time per paint.
// - BM_GridFrameRepaint: after a 200-item deltas frame and the grid's
//   refresh, the paint that follows the commit; time is its CPU time, and
//   the counters give the share of the viewport it painted.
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
#include <QEvent>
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

// The grid as the main window sets it up, over a filled store.
struct Grid
{
    SyntheticMarket market{marketOptions()};
    MarketStore store;
    MarketTableModel model{&store};
    lumo::OddsGridView view;
    lumo::GridSpanner spanner;
    QTimer spanTimer;
    PaintArea painted;

    explicit Grid(bool combined)
    {
        store.applyDeltas(market.snapshotItems(), false);
        store.tab = QStringLiteral("live");
        store.marketKey = combined ? QStringLiteral("ah+ou") : QStringLiteral("ah");
        store.numLines = combined ? 3 : 1;
        store.touchView();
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

    double viewportArea() const { return double(view.viewport()->width()) * view.viewport()->height(); }
};

void BM_GridRepaint(benchmark::State& state)
{
    Grid grid(state.range(0) == 1);
    for (auto _ : state) {
        const qint64 cpu = threadCpuNs();
        grid.view.viewport()->repaint();
        state.SetIterationTime(double(threadCpuNs() - cpu) / 1e9);
    }
    state.counters["rows"] = grid.model.rowCount();
}

void BM_GridFrameRepaint(benchmark::State& state)
{
    Grid grid(state.range(0) == 1);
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

} // namespace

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
