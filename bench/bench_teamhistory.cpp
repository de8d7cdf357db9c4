// What one change of a team history costs the GUI thread, on the offscreen
// platform: a form of N games with full statistics, every indicator drawn.
// Counters, in milliseconds: rebuild (new pills, trend box, cards and table,
// as a filter click does), settle (layout, deletion of the old content and a
// synchronous repaint of the shown dialog), and the past-match dialog's fill
// from a reply of 16 statistics in three periods and 60 events.
// BM_TrendChartPaint is one paint of the chart alone, 1000 px wide.

#include "market/marketstore.h"
#include "ui/match/teamhistorydialog.h"
#include "ui/match/techchart.h"
#include "ui/match/techdetaildialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>

#include <benchmark/benchmark.h>

using namespace lumo;

namespace {

constexpr int kTeam = 7;

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QJsonObject formReply(int games)
{
    QJsonArray list;
    for (int i = 0; i < games; ++i) {
        const bool home = i % 2 == 0;
        list.append(QJsonObject{{"d", QStringLiteral("24-%1-%2").arg(1 + i % 12).arg(1 + i % 28)},
                                {"lg", i % 3 ? "英超" : "足总杯"}, {"home", home ? "Alder" : "Brook"},
                                {"away", home ? "Brook" : "Alder"}, {"hid", home ? kTeam : 3}, {"aid", home ? 3 : kTeam},
                                {"hg", i % 4}, {"ag", i % 3}, {"hth", i % 2}, {"hta", 0}, {"res", i % 3 - 1},
                                {"pan", i % 3 - 1}, {"ou", i % 3 - 1}, {"mid", 1000 + i}, {"ch", i % 9}, {"ca", i % 7},
                                {"hcp", 0.25 * (i % 5)}, {"hh", true}});
    }
    return {{"team", kTeam}, {"games", list}};
}

QJsonObject techsReply(int games)
{
    QJsonObject techs;
    for (int i = 0; i < games; ++i) {
        QJsonObject kinds;
        for (int k = 0; k < 24; ++k)
            kinds.insert(QString::number(k), QJsonArray{(i * 7 + k) % 40, (i * 3 + k) % 40});
        techs.insert(QString::number(1000 + i), kinds);
    }
    return {{"filling", false}, {"have", games}, {"total", games}, {"techs", techs}};
}

void BM_TeamHistoryRebuild(benchmark::State& state)
{
    const int n = int(state.range(0));
    MarketStore store;
    TeamHistoryDialog dialog({}, &store, QStringLiteral("05-01 Alder v Brook"), QStringLiteral("h"));
    dialog.onFormReply(formReply(n), QString());
    dialog.onTechsReply(techsReply(n), QString());
    dialog.count = 30;
    for (const TechStat& s : techStatCatalogue())
        dialog.selectedKinds.insert(s.kind);
    dialog.show();
    QCoreApplication::processEvents();
    double rebuild = 0, settle = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        dialog.rebuild();
        rebuild += ms(t);
        t.restart();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialog.repaint();
        settle += ms(t);
    }
    const double runs = double(state.iterations());
    state.counters["rebuild_ms"] = rebuild / runs;
    state.counters["settle_ms"] = settle / runs;
}
BENCHMARK(BM_TeamHistoryRebuild)->Arg(30)->Arg(TeamHistoryDialog::kMaxGames)->Unit(benchmark::kMillisecond);

void BM_TrendChartPaint(benchmark::State& state)
{
    const int n = int(state.range(0));
    QList<TeamGame> games;
    const QJsonArray list = formReply(n).value(QStringLiteral("games")).toArray();
    for (const QJsonValue& v : list)
        games.append(TeamGame::fromJson(v.toObject()));
    TechChart chart;
    chart.setData(games, kTeam, parseTeamTechs(techsReply(n)), techStatCatalogue());
    chart.resize(1000, 240);
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        chart.render(&image);
}
BENCHMARK(BM_TrendChartPaint)->Arg(30)->Arg(TeamHistoryDialog::kMaxGames)->Unit(benchmark::kMillisecond);

void BM_PastMatchFill(benchmark::State& state)
{
    QJsonObject tech;
    for (int p = 0; p < 3; ++p) {
        QJsonArray kinds;
        for (int k = 0; k < 24; ++k)
            kinds.append(QJsonObject{{"k", k}, {"h", 3 + k}, {"a", 5 + p}});
        tech.insert(QString::number(p), kinds);
    }
    QJsonArray events;
    for (int i = 0; i < 60; ++i)
        events.append(QJsonObject{{"t", i % 2 ? kTeam : 3}, {"m", i + 1}, {"n", "Abel ↑ Bruno ↓"}, {"k", 4 + i % 12}});
    const QJsonObject reply{{"kinds", QJsonArray{"角球", "红牌", "黄牌"}}, {"tech", tech}, {"ev", events}};
    TeamGame game;
    game.hid = kTeam;
    double fill = 0;
    for (auto _ : state) {
        TechDetailDialog dialog({}, game);
        dialog.show();
        QElapsedTimer t;
        t.start();
        dialog.onReply(reply, QString());
        QCoreApplication::sendPostedEvents();
        dialog.repaint();
        fill += ms(t);
    }
    state.counters["fill_ms"] = fill / double(state.iterations());
}
BENCHMARK(BM_PastMatchFill)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
