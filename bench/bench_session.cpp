// What a JSON reply costs the GUI thread. BM_ReplyParse is the JSON parse
// (and the release) of an odds-history body of about N KiB on the calling
// thread: where it passes about 2 ms decides which bodies the session parses
// on the pool. BM_HistoryReplyStall sends GET "/api/history" through a
// logged-in session to the local odds server, which answers N points of
// history, and records the longest gap of a 1 ms timer on the GUI thread
// from the request to its callback; the second argument 0 makes the session
// parse every body on the GUI thread, as it once did, 1 keeps its threshold
// (kPoolParseBytes).

#include "net/session.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "support/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace lumo;

namespace {

constexpr int kBooks = 40;
constexpr qint64 kStart = 1700000000000;
const QString kUser = QStringLiteral("bench");
const QString kPass = QStringLiteral("bench-pass-1");

// Points over three days, spread over the bookmakers, as the server sends
// them (about 62 bytes a point).
QJsonObject historyReply(int points)
{
    QJsonArray array;
    for (int i = 0; i < points; ++i) {
        array.append(QJsonObject{{QStringLiteral("b"), QStringLiteral("book%1").arg(i % kBooks)},
                                 {QStringLiteral("t"), kStart + qint64(i) * 259200000 / std::max(points, 1)},
                                 {QStringLiteral("l"), -0.25 * (i % 5)},
                                 {QStringLiteral("p"), QJsonArray{1.8 + (i % 17) / 100.0, 2.0 - (i % 13) / 100.0}}});
    }
    return {{QStringLiteral("points"), array}};
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

void BM_ReplyParse(benchmark::State& state)
{
    const qint64 bytes = state.range(0) * 1024;
    const qint64 perPoint = QJsonDocument(historyReply(1000)).toJson(QJsonDocument::Compact).size() / 1000;
    const int points = int(bytes / perPoint);
    const QByteArray body = QJsonDocument(historyReply(points)).toJson(QJsonDocument::Compact);
    double parse = 0, release = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto doc = std::make_unique<QJsonDocument>(QJsonDocument::fromJson(body));
        benchmark::DoNotOptimize(doc->isObject());
        parse += ms(t.nsecsElapsed());
        t.restart();
        doc.reset();
        release += ms(t.nsecsElapsed());
    }
    const double runs = double(state.iterations());
    state.counters["bytes"] = double(body.size());
    state.counters["parse_ms"] = parse / runs;
    state.counters["release_ms"] = release / runs;
}
BENCHMARK(BM_ReplyParse)->Arg(32)->Arg(64)->Arg(96)->Arg(128)->Arg(256)->Arg(1024)->Arg(14 * 1024)
    ->Unit(benchmark::kMillisecond);

struct Peer
{
    lumo::test::OddsServer server;
    std::unique_ptr<lumo::test::OddsControl> control;
    std::unique_ptr<Session> session;
    QString error;
};

Peer& peer()
{
    static Peer* p = [] {
        auto* made = new Peer;
        if (!made->server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass})) {
            made->error = made->server.errorText();
            return made;
        }
        made->control = std::make_unique<lumo::test::OddsControl>(made->server.baseUrl());
        made->session = std::make_unique<Session>(made->server.baseUrl());
        bool done = false;
        made->session->login(kUser, kPass, [&](std::optional<QString> e) {
            made->error = e.value_or(QString());
            done = true;
        });
        if (!lumo::test::spinUntil([&] { return done; }, 10000, 2))
            made->error = QStringLiteral("no login reply");
        return made;
    }();
    return *p;
}

void BM_HistoryReplyStall(benchmark::State& state)
{
    const int points = int(state.range(0));
    const bool threshold = state.range(1) != 0;
    Peer& p = peer();
    if (!p.error.isEmpty()) {
        state.SkipWithError(qPrintable(p.error));
        return;
    }
    p.control->reset();
    if (!p.control->force({{QStringLiteral("path"), QStringLiteral("/api/history")}, {QStringLiteral("status"), 200},
                           {QStringLiteral("json"), historyReply(points)}})) {
        state.SkipWithError("the server took no rule");
        return;
    }
    Session::setPoolParseBytesOverride(threshold ? -1 : 0x7fffffff);

    QList<double> stalls, replies;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        bool done = false;
        qsizetype size = 0;
        clock.start();
        tick.start();
        p.session->getJson(QStringLiteral("/api/history?match=a&market=ah&hours=72"), 30,
                           [&](std::optional<QJsonObject> reply, const QString&) {
                               size = reply ? reply->value(QStringLiteral("points")).toArray().size() : -1;
                               done = true;
                           });
        if (!lumo::test::spinUntil([&] { return done; }, 30000, 2) || size != points) {
            state.SkipWithError("no full reply");
            break;
        }
        // The callback's own turn ends the measure.
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        stalls << ms(longest);
        replies << ms(now);
    }
    Session::setPoolParseBytesOverride(-1);
    std::sort(stalls.begin(), stalls.end());
    std::sort(replies.begin(), replies.end());
    if (!stalls.isEmpty()) {
        state.counters["stall_ms"] = stalls.at(stalls.size() / 2);
        state.counters["stall_max_ms"] = stalls.last();
        state.counters["reply_ms"] = replies.at(replies.size() / 2);
    }
}
// 10 000 points are 0.6 MB; 225 000 are 14 MB, the largest 72-hour history;
// 100 points (6 KB) are the control: the timer's own gaps on this machine.
BENCHMARK(BM_HistoryReplyStall)
    ->Args({100, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({225000, 0})
    ->Args({225000, 1})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    return runBenchmarks(argc, argv);
}
