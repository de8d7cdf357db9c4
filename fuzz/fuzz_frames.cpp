// Feed frames as a server might send them, parsed and committed into a store
// the way the feed does (huge deltas frames slice by slice), then everything
// the window reads of it: the grid rows under the chosen view, their texts,
// the clock and minute texts, goal alerts. Byte 0 chooses the view (market,
// tab, lines, odds format); the rest is split into frames at each 0x1e byte.
#include "market/feedbounds.h"
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "market/numtext.h"
#include "market/options.h"
#include "net/parsedframe.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void chooseView(lumo::MarketStore& store, uint8_t b)
{
    store.marketKey = lumo::marketOptions.at(b % lumo::marketOptions.size()).key;
    store.tab = lumo::tabOptions.at((b >> 4) % lumo::tabOptions.size()).key;
    store.numLines = lumo::lineCountOptions.at((b >> 6) % lumo::lineCountOptions.size()).value;
    store.oddsFormat = lumo::oddsFormatOptions.at((b >> 2) % lumo::oddsFormatOptions.size()).key;
    store.touchView();
}

void commit(lumo::MarketStore& store, lumo::ParsedFrame& frame)
{
    const qsizetype n = frame.deltas.size();
    if (frame.type != QLatin1String("deltas") || n <= lumo::bounds::commitSliceEntries) {
        lumo::commitFrame(store, frame);
        return;
    }
    for (qsizetype from = 0; from < n; from += lumo::bounds::commitSliceEntries)
        lumo::commitDeltaSlice(store, frame, from, std::min(from + lumo::bounds::commitSliceEntries, n));
}

// Reads what the grid, the toasts and the cards show, and checks the bounds
// the feed's input must never pass.
qsizetype readBack(lumo::MarketStore& store, qint64 now)
{
    qsizetype chars = 0;
    const QList<lumo::MatchRow>& rows = store.rows(now);
    check(store.rowBooks.size() <= lumo::bounds::maxBooks);
    for (const lumo::MatchRow& row : rows) {
        chars += lumo::homeTeam(row.matchId).size() + lumo::awayTeam(row.matchId).size();
        check(row.matchId.size() <= lumo::bounds::maxMatchId);
        for (const QString& book : std::as_const(store.rowBooks)) {
            store.isSuspended(row.matchId, book);
            chars += store.openLine(row.matchId, store.marketKey, book).prices.size();
        }
    }
    for (auto it = store.quotes.cbegin(); it != store.quotes.cend(); ++it) {
        const lumo::Quote& q = *it;
        chars += lumo::lineText(q.line).size() + lumo::numText(q.line).size();
        for (const double p : q.prices)
            chars += store.priceText(q.market, p, q.book).size() + lumo::numTextFixed2(p).size();
    }
    for (auto it = store.liveStates.cbegin(); it != store.liveStates.cend(); ++it) {
        const QString minute = it->minuteText(now);
        check(!minute.startsWith(QLatin1Char('-')));
        const double clock = lumo::matchClockMinutes(*it, now);
        check(clock >= 0 && clock <= 90);
        chars += minute.size();
        store.wantsGoalAlert(it.key());
    }
    for (auto it = store.events.cbegin(); it != store.events.cend(); ++it)
        check(it->size() <= lumo::bounds::maxEventsPerMatch);
    for (auto it = store.meta.cbegin(); it != store.meta.cend(); ++it) {
        check(it->league.size() <= lumo::bounds::maxNameText);
        chars += lumo::dayDiff(it->kickoff, now);
    }
    check(store.freshness.size() <= lumo::bounds::maxBooks);
    check(store.allBooks.size() <= lumo::bounds::maxBooks);
    check(store.lastSeq <= lumo::bounds::maxSequence);
    return chars;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qint64 now = lumo::nowMs();
    lumo::MarketStore store;
    qsizetype goals = 0;
    store.onGoal = [&store, &goals](const lumo::GoalEvent& goal) {
        goals += store.goalScorer(goal).size() + goal.minute;
        check(goal.minute >= 0);
    };
    chooseView(store, data[0]);

    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    for (const QByteArray& text : input.split('\x1e')) {
        lumo::ParsedFrame frame;
        lumo::parseFrame(frame, QString::fromUtf8(text));
        commit(store, frame);
        readBack(store, now);
    }
    // Spent snapshot markets are released on the pool.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
