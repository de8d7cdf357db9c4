// What one change of a team history costs the GUI thread, on the offscreen
// platform: a form of N games with full statistics, every indicator drawn.
// Counters, in milliseconds: step (the click or reply itself), settle (the
// posted events that follow it: layouts, deletions and the repaint of what
// changed, each its own turn of the event loop) and their sum. Filter clicks
// go round 主场, 近10场, 全部, 近30场, 同联赛 on and off; indicator clicks
// take 射门 away and back; a poll alternates two statistics replies of a
// server still filling (half and all but one of the games); an unchanged
// poll repeats one. The past-match
// dialog's fill is from a reply of 16 statistics in three periods and 60
// events. BM_TrendChartPaint is one paint of the chart alone, 1000 px wide.

#include "market/marketstore.h"
#include "ui/match/teamhistorydialog.h"
#include "ui/match/techchart.h"
#include "ui/match/techdetaildialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QPushButton>
#include <QWindow>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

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

// Statistics of the first `filled` games (all when negative).
QJsonObject techsReply(int games, int filled = -1)
{
    QJsonObject techs;
    for (int i = 0; i < (filled < 0 ? games : filled); ++i) {
        QJsonObject kinds;
        for (int k = 0; k < 24; ++k)
            kinds.insert(QString::number(k), QJsonArray{(i * 7 + k) % 40, (i * 3 + k) % 40});
        techs.insert(QString::number(1000 + i), kinds);
    }
    return {{"filling", false}, {"have", games}, {"total", games}, {"techs", techs}};
}

// A server still filling, with statistics of the first `have` games.
QJsonObject fillingReply(int games, int have)
{
    QJsonObject reply = techsReply(games, have);
    reply.insert("filling", true);
    reply.insert("have", have);
    return reply;
}

// What a change leaves for the event loop, taken at once: posted events
// (layouts, deletions) and the repaint of the dirty regions, which the
// window's update timer would ask for a few milliseconds later.
void settle(QWidget* window)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QEvent paint(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &paint);
    }
}

QPushButton* pillNamed(const TeamHistoryDialog& dialog, const QString& text)
{
    for (QPushButton* b : dialog.content->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A shown dialog with N games, all indicators drawn, the last 30 games listed.
std::unique_ptr<TeamHistoryDialog> shownDialog(MarketStore& store, int n)
{
    const QString key = QStringLiteral("05-01 Alder v Brook");
    store.meta[key].league = QStringLiteral("英超");
    auto dialog = std::make_unique<TeamHistoryDialog>(std::function<Session*()>(), &store, key, QStringLiteral("h"));
    dialog->onFormReply(formReply(n), QString());
    dialog->onTechsReply(techsReply(n), QString());
    dialog->count = 30;
    for (const TechStat& s : techStatCatalogue())
        dialog->selectedKinds.insert(s.kind);
    dialog->rebuild();
    dialog->show();
    QElapsedTimer wait;
    wait.start();
    while (!(dialog->windowHandle() && dialog->windowHandle()->isExposed()) && wait.elapsed() < 5000)
        QCoreApplication::processEvents();
    settle(dialog.get());
    dialog->repaint();
    return dialog;
}

// Runs `change` once an iteration and records it and what follows it.
template<typename Change>
void measure(benchmark::State& state, QWidget* window, Change change)
{
    double step = 0, after = 0, worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        change();
        const double a = ms(t);
        t.restart();
        settle(window);
        const double b = ms(t);
        step += a;
        after += b;
        worst = std::max(worst, a + b);
    }
    const double runs = double(state.iterations());
    state.counters["step_ms"] = step / runs;
    state.counters["settle_ms"] = after / runs;
    state.counters["sum_ms"] = (step + after) / runs;
    state.counters["sum_max_ms"] = worst;
}

void BM_TeamHistoryFilterClick(benchmark::State& state)
{
    MarketStore store;
    auto dialog = shownDialog(store, int(state.range(0)));
    const QStringList cycle = {QStringLiteral("主场"), QStringLiteral("近10场"), QStringLiteral("全部"),
                               QStringLiteral("近30场"), QStringLiteral("同联赛"), QStringLiteral("同联赛")};
    qsizetype next = 0;
    measure(state, dialog.get(), [&] {
        // Looked up again: a rebuild may have replaced the pills.
        QPushButton* b = pillNamed(*dialog, cycle.at(next));
        next = (next + 1) % cycle.size();
        b->click();
    });
}
BENCHMARK(BM_TeamHistoryFilterClick)->Arg(30)->Arg(TeamHistoryDialog::kMaxGames)->Unit(benchmark::kMillisecond);

void BM_TeamHistoryIndicatorClick(benchmark::State& state)
{
    MarketStore store;
    auto dialog = shownDialog(store, int(state.range(0)));
    measure(state, dialog.get(), [&] { pillNamed(*dialog, QStringLiteral("射门"))->click(); });
}
BENCHMARK(BM_TeamHistoryIndicatorClick)->Arg(30)->Arg(TeamHistoryDialog::kMaxGames)->Unit(benchmark::kMillisecond);

void BM_TeamHistoryPoll(benchmark::State& state)
{
    MarketStore store;
    const int n = int(state.range(0));
    auto dialog = shownDialog(store, n);
    const bool unchanged = state.range(1) != 0;
    const QJsonObject replies[2] = {fillingReply(n, n / 2), fillingReply(n, n - 1)};
    int next = 0;
    measure(state, dialog.get(), [&] {
        dialog->onTechsReply(replies[next], QString());
        if (!unchanged)
            next = 1 - next;
    });
}
BENCHMARK(BM_TeamHistoryPoll)
    ->Args({30, 0})
    ->Args({TeamHistoryDialog::kMaxGames, 0})
    ->Args({30, 1})
    ->Unit(benchmark::kMillisecond);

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
    return runBenchmarks(argc, argv);
}
