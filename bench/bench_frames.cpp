// Feed frames on a full market (600 matches x 30 bookmakers, about 486k
// items, tens of MB of JSON) and on a 60k-item one: parsing a snapshot frame
// against Qt's JSON parser alone on the same text, the GUI-thread commit of a
// parsed snapshot and the deletion of the spent frame, the row build, and
// a 200-item deltas frame parsed and committed, and the commit of one slice of
// a huge deltas frame.

#include "market/allocator.h"
#include "market/feedbounds.h"
#include "market/marketstore.h"
#include "net/parsedframe.h"
#include "support/syntheticmarket.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QJsonDocument>

#include <simdjson.h>

#include <algorithm>
#include <memory>

using lumo::MarketStore;
using lumo::ParsedFrame;
using lumo::Quote;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

namespace {

constexpr int deltasPerFrame = 200;
constexpr int deltaFrames = 500;

// Argument 0: the full market; 1: 75 of its 600 matches (about 61k items).
SyntheticOptions options(int which)
{
    SyntheticOptions o;
    o.matches = which == 0 ? 600 : 75;
    o.books = 30;
    o.seed = 2024;
    return o;
}

SyntheticMarket& generator(int which)
{
    static SyntheticMarket markets[2] = {SyntheticMarket(options(0)), SyntheticMarket(options(1))};
    return markets[which];
}

const QString& snapshotText(int which)
{
    static const QString texts[2] = {
        QString::fromUtf8(QJsonDocument(generator(0).snapshotFrame(1)).toJson(QJsonDocument::Compact)),
        QString::fromUtf8(QJsonDocument(generator(1).snapshotFrame(1)).toJson(QJsonDocument::Compact)),
    };
    return texts[which];
}

void describe(benchmark::State& state, int which)
{
    state.counters["items"] = double(generator(which).snapshotItems().size());
    state.counters["MB"] = double(snapshotText(which).toUtf8().size()) / 1e6;
}

std::unique_ptr<ParsedFrame> parsed(const QString& text)
{
    auto f = std::make_unique<ParsedFrame>();
    lumo::parseFrame(*f, text);
    return f;
}

void BM_JsonOnly(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QByteArray utf8 = snapshotText(which).toUtf8();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(utf8);
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc = {};
        state.ResumeTiming();
    }
    describe(state, which);
}

// The whole cost of the JSON alone: releasing Qt's document of a full
// snapshot costs about as much as parsing it.
void BM_JsonParseAndRelease(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QByteArray utf8 = snapshotText(which).toUtf8();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(utf8);
        benchmark::DoNotOptimize(doc);
    }
    describe(state, which);
}

// The yardstick of the snapshot parse: simdjson's DOM parse of the same
// UTF-8 bytes with a parser kept from one frame to the next.
void BM_SimdjsonDom(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QByteArray utf8 = snapshotText(which).toUtf8();
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(utf8.constData(), size_t(utf8.size()));
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    describe(state, which);
}

// The bytes as the WebSocket client hands them over: UTF-8 with room after
// the end, so the parser reads them in place.
QByteArray clientBytes(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    utf8.reserve(utf8.size() + 64);
    return utf8;
}

// Each iteration also times a simdjson DOM parse of the same bytes (outside
// the measured time): the machine is shared, and the ratio of the two taken
// side by side holds where either figure alone moves with the load.
// `faults`: the process's minor page faults during one parse. The frame
// is parsed for the view of `window`, as the feed parses it.
void parseSnapshot(benchmark::State& state, const MarketStore& window)
{
    const int which = int(state.range(0));
    const QByteArray utf8 = clientBytes(snapshotText(which));
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(utf8.constData(), size_t(utf8.size()));
    lumo::ParseSplit total;
    qint64 parseNs = 0;
    qint64 domNs = 0;
    qint64 faults = 0;
    for (auto _ : state) {
        auto f = std::make_unique<ParsedFrame>();
        f->store.copyRowView(window);
        lumo::ParseSplit split;
        QElapsedTimer clock;
        const qint64 faultsBefore = processMinorFaults();
        clock.start();
        lumo::parseFrame(*f, utf8, &split);
        parseNs += clock.nsecsElapsed();
        faults += processMinorFaults() - faultsBefore;
        total.jsonNs += split.jsonNs;
        total.storeNs += split.storeNs;
        total.rowsNs += split.rowsNs;
        benchmark::DoNotOptimize(f->store.quotes.size());
        state.PauseTiming();
        f.reset();
        simdjson::dom::element root;
        clock.restart();
        if (parser.parse(padded).get(root))
            state.SkipWithError("parse failed");
        domNs += clock.nsecsElapsed();
        state.ResumeTiming();
    }
    describe(state, which);
    const double n = double(state.iterations()) * 1e6;
    state.counters["jsonMs"] = double(total.jsonNs) / n;
    state.counters["storeMs"] = double(total.storeNs) / n;
    state.counters["rowsMs"] = double(total.rowsNs) / n;
    state.counters["domMs"] = double(domNs) / n;
    state.counters["xDom"] = double(parseNs) / double(std::max<qint64>(domNs, 1));
    state.counters["faults"] = double(faults) / double(state.iterations());
}

void BM_ParseSnapshot(benchmark::State& state)
{
    parseSnapshot(state, MarketStore());
}

// The same for a window showing "ah+ou" with three lines: every match's
// ladders go into its row.
void BM_ParseSnapshotCombined(benchmark::State& state)
{
    MarketStore window;
    window.marketKey = QStringLiteral("ah+ou");
    window.numLines = 3;
    parseSnapshot(state, window);
}

// Each iteration commits a freshly parsed frame into a store that holds the
// previous snapshot; only the commit is timed.
void BM_CommitSnapshot(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QString& text = snapshotText(which);
    MarketStore app;
    app.allBooks = generator(which).books();
    app.bookOrder = {app.allBooks.last()};
    {
        auto first = parsed(text);
        lumo::commitFrame(app, *first);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto f = parsed(text);
        state.ResumeTiming();
        lumo::commitFrame(app, *f);
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    describe(state, which);
}

// What deleting the frame after a commit costs the GUI thread; the commit
// hands the replaced market's quotes and rows to a pool thread for release.
void BM_ReleaseReplacedMarket(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QString& text = snapshotText(which);
    MarketStore app;
    {
        auto first = parsed(text);
        lumo::commitFrame(app, *first);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto f = parsed(text);
        lumo::commitFrame(app, *f);
        state.ResumeTiming();
        f.reset();
    }
    describe(state, which);
}

MarketStore& fullStore()
{
    static MarketStore* s = [] {
        auto* store = new MarketStore;
        auto f = parsed(snapshotText(0));
        lumo::commitFrame(*store, *f);
        return store;
    }();
    return *s;
}

// First argument: 0 the default view (tab "live", "ah", one line); 1 "ah+ou"
// with three lines on the "live" tab; 2 the same on the "today" tab. Second
// argument: 0 a full build (the row view changes before each: every match is
// collected again); 1 the build after a 200-item deltas frame (only the
// matches it touched are).
void BM_BuildRows(benchmark::State& state)
{
    MarketStore& s = fullStore();
    const int view = int(state.range(0));
    const bool afterFrame = state.range(1) == 1;
    s.tab = view == 2 ? QStringLiteral("today") : QStringLiteral("live");
    s.marketKey = view == 0 ? QStringLiteral("ah") : QStringLiteral("ah+ou");
    s.numLines = view == 0 ? 1 : 3;
    static SyntheticMarket gen(options(0));
    const qint64 now = lumo::nowMs();
    s.buildRows(now);
    qsizetype rows = 0;
    qsizetype quotes = 0;
    int flip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (afterFrame) {
            s.applyDeltas(gen.mixedUpdates(deltasPerFrame, 0.01), true);
        } else {
            // A bookmaker that does not exist: the same rows, another row view.
            s.hiddenBooks = (++flip % 2) ? QStringList{QStringLiteral("none")} : QStringList{};
        }
        state.ResumeTiming();
        QList<lumo::MatchRow> built = s.buildRows(now);
        rows = built.size();
        benchmark::DoNotOptimize(built);
        state.PauseTiming();
        quotes = 0;
        for (const lumo::MatchRow& r : built)
            for (const lumo::RowMarket& m : r.markets)
                for (const lumo::RowLine& l : m.lines)
                    quotes += l.quotes.size();
        built = {};
        state.ResumeTiming();
    }
    s.hiddenBooks.clear();
    state.counters["rows"] = double(rows);
    state.counters["rowQuotes"] = double(quotes);
}

// 200-item deltas frames, parsed and committed into the full market; the
// stream cycles, and the store's sequence is reset (untimed) at each wrap.
void BM_Deltas200(benchmark::State& state)
{
    static const QStringList frames = [] {
        SyntheticMarket gen(options(0));
        QStringList out;
        quint64 seq = 2;
        for (int i = 0; i < deltaFrames; ++i) {
            const QList<Quote> items = gen.mixedUpdates(deltasPerFrame, 0.01);
            out << QString::fromUtf8(
                QJsonDocument(SyntheticMarket::deltasFrame(items, seq)).toJson(QJsonDocument::Compact));
            seq += quint64(items.size());
        }
        return out;
    }();
    MarketStore app;
    {
        auto f = parsed(snapshotText(0));
        lumo::commitFrame(app, *f);
    }
    qsizetype next = 0;
    for (auto _ : state) {
        if (next == frames.size()) {
            state.PauseTiming();
            next = 0;
            app.lastSeq = 1;
            state.ResumeTiming();
        }
        ParsedFrame f;
        lumo::parseFrame(f, frames.at(next++));
        lumo::commitFrame(app, f);
        benchmark::DoNotOptimize(app.lastSeq);
    }
    state.counters["bytes"] = double(frames.first().size());
}

// One slice of a huge deltas frame, committed into the full market on the
// GUI thread (the parse runs on the pool and is not timed).
void BM_CommitSlice(benchmark::State& state)
{
    SyntheticMarket gen(options(0));
    MarketStore app;
    {
        auto f = parsed(snapshotText(0));
        lumo::commitFrame(app, *f);
    }
    quint64 seq = 2;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<Quote> items = gen.mixedUpdates(int(lumo::bounds::commitSliceEntries), 0.01);
        auto f = parsed(QString::fromUtf8(
            QJsonDocument(SyntheticMarket::deltasFrame(items, seq)).toJson(QJsonDocument::Compact)));
        seq += quint64(items.size());
        state.ResumeTiming();
        lumo::commitDeltaSlice(app, *f, 0, f->deltas.size());
        benchmark::DoNotOptimize(app.lastSeq);
    }
    state.counters["entries"] = double(lumo::bounds::commitSliceEntries);
}

} // namespace

BENCHMARK(BM_JsonOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JsonParseAndRelease)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonDom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseSnapshotCombined)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CommitSnapshot)->Arg(0)->Iterations(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitSnapshot)->Arg(1)->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReleaseReplacedMarket)->Arg(0)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseReplacedMarket)->Arg(1)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRows)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deltas200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitSlice)->Iterations(200)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    lumo::tuneAllocator(); // as the application does
    return runBenchmarks(argc, argv);
}
