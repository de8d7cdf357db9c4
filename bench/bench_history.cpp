// The work of an odds history reply, on the offscreen platform: points spread
// over 30 bookmakers and three days, a score point at every tenth time.
// Counters, in milliseconds: the session's JSON parse of both bodies (for
// scale), parseHistoryPoints of both (on a worker in the dialog), and the
// dialog's fill on the GUI thread (change table, note, chart series).

#include "market/marketstore.h"
#include "ui/match/changetablemodel.h"
#include "ui/match/historydialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

using namespace lumo;

namespace {

constexpr int kBooks = 30;
constexpr qint64 kStart = 1700000000000;

QByteArray historyBody(int points, bool scores)
{
    QJsonArray array;
    for (int i = 0; i < points; ++i) {
        const qint64 t = kStart + qint64(i) * 259200000 / points;
        if (scores) {
            if (i % 10 == 0)
                array.append(QJsonObject{{QStringLiteral("t"), t}, {QStringLiteral("p"), QJsonArray{i % 3, i % 2, 0}}});
            continue;
        }
        array.append(QJsonObject{{QStringLiteral("b"), QStringLiteral("book%1").arg(i % kBooks)},
                                 {QStringLiteral("t"), t},
                                 {QStringLiteral("l"), -0.25 * (i % 5)},
                                 {QStringLiteral("p"), QJsonArray{1.8 + (i % 17) / 100.0, 2.0 - (i % 13) / 100.0}}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("points"), array}}).toJson(QJsonDocument::Compact);
}

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_HistoryReply(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QByteArray body = historyBody(n, false);
    const QByteArray scoreBody = historyBody(n, true);
    MarketStore store;
    store.oddsFormat = QStringLiteral("hk");
    double json = 0, parse = 0, fill = 0;
    for (auto _ : state) {
        HistoryDialog dialog({}, &store, QStringLiteral("05-01 Alder v Brook"), QStringLiteral("ah"), QString());
        QElapsedTimer t;
        t.start();
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        const QJsonObject scores = QJsonDocument::fromJson(scoreBody).object();
        json += ms(t);
        t.restart();
        dialog.points = parseHistoryPoints(reply);
        dialog.scoreLog = parseHistoryPoints(scores);
        parse += ms(t);
        t.restart();
        dialog.fill();
        fill += ms(t);
        benchmark::DoNotOptimize(dialog.tableModel->rowCount());
    }
    const double runs = double(state.iterations());
    state.counters["json_ms"] = json / runs;
    state.counters["parse_ms"] = parse / runs;
    state.counters["fill_ms"] = fill / runs;
}
BENCHMARK(BM_HistoryReply)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
