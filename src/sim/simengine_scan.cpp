// The engine's scanning side: plan scans, indicator snapshots, price tracks
// and the pass that runs them all over one index of the store.

#include "sim/simengine.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>

#include <cmath>

namespace lumo::sim {

namespace {

// The plans a pass scans: enabled, and their bookmaker listed.
QList<plan::Plan> scannedPlans(const QList<plan::Plan>& plans, const QStringList& allBooks)
{
    QList<plan::Plan> out;
    for (const plan::Plan& p : plans) {
        if (p.enabled && !p.bookUnlisted(allBooks))
            out << p;
    }
    return out;
}

// The comparison is on the whole key, so "ah_ht" matches and a longer or differently cased key
// does not.
bool isLineMarket(const QString& mk)
{
    return mk == QLatin1String("ah") || mk == QLatin1String("ou") || mk == QLatin1String("ah_ht")
        || mk == QLatin1String("ou_ht");
}

} // namespace

// Collects the markets outside the four in isLineMarket, each once and in the order the plans
// first name them. The index is built with this list, so it must come from the same plans that are
// then scanned.
QStringList SimEngine::extraMarkets(const QList<plan::Plan>& plans)
{
    QStringList out;
    for (const plan::Plan& p : plans) {
        if (!isLineMarket(p.market) && !out.contains(p.market))
            out << p.market;
    }
    return out;
}

// Hands the scanner pointers, not copies. The index and the engine's tables must outlive the
// scanner that uses them and stay in place while it runs.
ScanSources SimEngine::sourcesFor(const QuoteIndex& index, qint64 now)
{
    Q_UNUSED(now);
    ScanSources s;
    s.index = &index;
    s.preLines = &preLines;
    s.priceTracks = &priceTracks;
    s.liveTracks = &liveTracks;
    s.betCounts = &betCounts();
    // Wall time is read from the engine's clock here, while the scan time is passed to the scanner
    // separately.
    s.wallMs = clockNow();
    return s;
}

// Builds an index for this one plan and passes it on. Without a store, or with a side that does
// not fit the market, it returns false before the index is built.
bool SimEngine::scanPlan(const plan::Plan& plan, qint64 now, const AcceptFilter* accept, const HitCallback* hit,
                         TrialResult* trial)
{
    if (!store || !plan.sideFitsMarket())
        return false;
    const QuoteIndex index(*store, extraMarkets({plan}));
    return scanPlan(index, plan, now, accept, hit, trial);
}

bool SimEngine::scanPlan(const QuoteIndex& index, const plan::Plan& plan, qint64 now, const AcceptFilter* accept,
                         const HitCallback* hit, TrialResult* trial)
{
    // A trial result takes precedence over a hit callback, and only a call with neither is a real
    // scan. Only a real scan gets the list for new bets, so the other two kinds add none to the
    // engine.
    const PlanScanner::Kind kind = trial ? PlanScanner::Kind::Trial
                                   : hit ? PlanScanner::Kind::Research
                                         : PlanScanner::Kind::Real;
    PlanScanner scanner(sourcesFor(index, now));
    QList<BetRecord> made;
    scanner.scan(plan, now, kind, accept, hit, trial, kind == PlanScanner::Kind::Real ? &made : nullptr);
    bool placed = false;
    // addScannedBet stands on the left of the || so that it runs for every bet. With the operands
    // swapped, the first bet placed would short-circuit the rest and they would be lost.
    for (BetRecord& b : made)
        placed = addScannedBet(std::move(b), plan.maxPerMatch) || placed;
    return placed;
}

// Computes the metrics for one quote instead of a whole scan. The index is built for the quote's
// match alone, hence slot 0 below. Without a store the snapshot comes back as constructed.
MetricSnapshot SimEngine::snapshotMetrics(const plan::Plan& plan, const Quote& quote, const LiveState* live,
                                          qint64 now) const
{
    MetricSnapshot out;
    if (!store)
        return out;
    const QuoteIndex index = QuoteIndex::forMatch(*store, quote.match, plan.book, {quote.market});
    ScanSources s;
    s.index = &index;
    s.preLines = &preLines;
    s.priceTracks = &priceTracks;
    s.liveTracks = &liveTracks;
    s.wallMs = clockNow();
    PlanScanner scanner(s);
    MetricValues v;
    scanner.snapshot(0, plan, PlanScanner::ownOf(quote), live, now, v, out.strongKnown, out.strongHome);
    out.values = v.toMap();
    return out;
}

// Merges the side's metrics into the caller's map: a key computed here replaces the caller's
// value, and the other keys stay. The scanner gets only the index and the price tracks, so metrics
// needing other sources cannot draw on them here.
void SimEngine::metricValues(const Quote& quote, int side, QMap<QString, double>& values, const plan::Plan& plan,
                             qint64 now) const
{
    if (!store)
        return;
    const QuoteIndex index = QuoteIndex::forMatch(*store, quote.match, plan.book, {quote.market});
    ScanSources s;
    s.index = &index;
    s.priceTracks = &priceTracks;
    PlanScanner scanner(s);
    MetricValues v;
    scanner.sideValues(0, plan, PlanScanner::ownOf(quote), side, now, v);
    const QMap<QString, double> added = v.toMap();
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        values.insert(it.key(), it.value());
}

const PriceTrackPoint* SimEngine::priceTrackPointAgo(const QString& key, int minutes, qint64 now) const
{
    return PlanScanner::pointAgo(priceTracks, nullptr, TrackKey::parse(key), minutes, now);
}

std::optional<double> SimEngine::recordedPreLine(const QString& match, const QString& market,
                                                 const QString& book) const
{
    // Within a match the lines are looked up under market and book joined by a bar, such as "ah|X"
    // for a book named X.
    return PlanScanner::recordedLine(preLines, match, market + QLatin1Char('|') + book);
}

std::optional<double> SimEngine::kickoffLine(const QString& match, const QString& market, const QString& book) const
{
    std::optional<double> line = recordedPreLine(match, market, book);
    // For "ah" the sign is dropped, so a recorded -0.5 is returned as 0.5. The half-time market
    // "ah_ht" does not match and keeps its sign.
    if (line && market == QLatin1String("ah"))
        line = std::fabs(*line);
    return line;
}

// Works out what each price track needs without changing the tracks; applyTrackVisits makes the
// changes later. The visits hold pointers into the given table, so its data must stay alive until
// they are applied.
TrackVisits SimEngine::visitPriceTracks(const QuoteIndex& ix, const QList<plan::Plan>& scanned, qint64 now,
                                        const PriceTracks& tracks)
{
    TrackVisits visits;
    visits.reserve(tracks.size() / 4 + 64);
    // A track belongs to a match, market and book, not to a plan, so two plans on the same market
    // and book need only one visit.
    QSet<QPair<int, int>> done;
    const MarketStore& s = ix.store();
    for (const plan::Plan& p : scanned) {
        const int market = ix.marketIndex(p.market);
        const int book = ix.bookIndex(p.book);
        if (market < 0 || book < 0 || done.contains({market, book}))
            continue;
        done.insert({market, book});
        for (int slot : ix.slotsWith(market, book)) {
            const QuoteIndex::Cell& cell = ix.cell(slot, market, book);
            const Quote& q = *cell.quote;
            if (q.prices.size() < 2)
                continue;
            // The flag on the match spares the lookup per book when nothing is suspended. A
            // suspended book gets no point, so its track simply has a gap for that time.
            const QuoteIndex::Match& mt = ix.match(slot);
            if (mt.anySuspension && s.isSuspended(mt.id, p.book))
                continue;
            TrackVisit v;
            v.point = PriceTrackPoint{now, q.prices.at(0), q.prices.at(1), q.line};
            v.append = true;
            bool trims = false;
            const TrackKey key{mt.id, p.market, p.book};
            const auto t = tracks.constFind(key);
            if (t != tracks.constEnd())
                v.track = &*t;
            // An unchanged quote is recorded again only when more than 5000 ms have passed since
            // the last point: with a last point at 0, the same prices at 5000 are skipped and at
            // 6000 are added. An idle track takes the point regardless, because applyTrackVisits
            // empties it first.
            if (t != tracks.constEnd() && !t->isEmpty()) {
                const PriceTrackPoint& last = t->constLast();
                const bool idle = last.t < now - PlanScanner::trackKeepMs;
                if (!idle && now - last.t <= 5000 && last.p0 == v.point.p0 && last.p1 == v.point.p1
                    && last.line == v.point.line)
                    v.append = false;
                // Mirrors the trimming loop in applyTrackVisits, counting the point about to be
                // added. The two conditions must change together, or a track due for trimming
                // would get no visit.
                trims = t->size() + (v.append ? 1 : 0) > 2 && t->constFirst().t < now - PlanScanner::trackKeepMs;
            }
            // A visit that neither adds nor trims leaves the track as it is.
            if (v.append || trims)
                visits.insert(key, v);
        }
    }
    return visits;
}

void SimEngine::applyTrackVisits(const TrackVisits& visits, qint64 now, bool tracksAsRead)
{
    for (auto it = visits.cbegin(); it != visits.cend(); ++it) {
        // Unchanged since the pass read it, the table holds the visited
        // track where the pass found it: no lookup by key (a pass may append
        // to tens of thousands of tracks at once).
        QList<PriceTrackPoint>& t = tracksAsRead && it->track ? const_cast<QList<PriceTrackPoint>&>(*it->track)
                                                              : priceTracks[it.key()];
        // An idle track is emptied before the new point goes in. The trimming below keeps two
        // points whatever their age, so without this a stale point would stay beside the new one
        // and the gap would look like a price move.
        if (!t.isEmpty() && t.constLast().t < now - PlanScanner::trackKeepMs)
            t.clear();
        if (it->append)
            t.append(it->point);
        // Two points remain even when the older is past the keeping time, so a track of four old
        // points and a fresh one ends with one old point and the fresh one.
        while (t.size() > 2 && t.constFirst().t < now - PlanScanner::trackKeepMs)
            t.removeFirst();
    }
}

// Updates the tracks without scanning for bets. Reading and applying happen in one call, with no
// pass in between.
void SimEngine::updatePriceTracks(qint64 now)
{
    if (!store)
        return;
    const QList<plan::Plan> scanned = scannedPlans(plans, store->allBooks);
    const QuoteIndex index(*store, extraMarkets(scanned));
    applyTrackVisits(visitPriceTracks(index, scanned, now, priceTracks), now, true);
}

void SimEngine::dropIdleTracks(qint64 now)
{
    // Runs at most once in 60 seconds. The second test covers a clock set back: with the last run
    // at 100000, a call at 130000 returns, but one at 90000 goes ahead instead of waiting for the
    // clock to catch up.
    if (now - m_lastIdleDrop < 60000 && m_lastIdleDrop <= now)
        return;
    m_lastIdleDrop = now;
    priceTracks.removeIf([now](const PriceTracks::iterator& it) {
        return it->isEmpty() || it->constLast().t < now - priceTrackIdleMs;
    });
    liveTracks.removeIf([now](const LiveTracks::iterator& it) { return it->updatedMs < now - liveTrackIdleMs; });
}

// Copies what a pass reads, so that the pass can work while the engine goes on changing its own
// tables. The generation lets finishScanPass tell whether the records were replaced meanwhile.
ScanPassInput SimEngine::beginScanPass(qint64 now)
{
    ScanPassInput in;
    in.now = now;
    in.wallMs = clockNow();
    in.recordsGeneration = m_recordsGeneration;
    in.plans = plans;
    in.preLines = preLines;
    in.preLineTimes = m_preLineTimes;
    in.priceTracks = priceTracks;
    // This extra handle does two jobs until finishScanPass: it shows whether the table has
    // changed, and it keeps alive the tracks that the visits point into after the pass has dropped
    // its input.
    m_tracksAsRead = priceTracks;
    in.liveTracks = liveTracks;
    in.betCounts = betCounts();
    return in;
}

ScanPassResult SimEngine::runScanPass(const MarketStore& market, ScanPassInput in)
{
    ScanPassResult out;
    out.now = in.now;
    out.recordsGeneration = in.recordsGeneration;
    const QList<plan::Plan> scanned = scannedPlans(in.plans, market.allBooks);
    const QuoteIndex index(market, extraMarkets(scanned));

    // Lines are recorded before the scan because the scanner reads this same table and should see
    // those of the current pass.
    recordPreLines(index, in.now, in.preLines, in.preLineTimes);
    out.trackVisits = visitPriceTracks(index, scanned, in.now, in.priceTracks);

    // A stale market still yields lines and track visits, but no bets.
    if (!market.stale) {
        ScanSources s;
        s.index = &index;
        s.preLines = &in.preLines;
        s.priceTracks = &in.priceTracks;
        // The new points are not in the track table yet, so the scanner gets the visits beside it.
        s.trackVisits = &out.trackVisits;
        s.liveTracks = &in.liveTracks;
        s.betCounts = &in.betCounts;
        s.wallMs = in.wallMs;
        PlanScanner scanner(s);
        for (const plan::Plan& p : scanned) {
            QList<BetRecord> made;
            scanner.scan(p, in.now, PlanScanner::Kind::Real, nullptr, nullptr, nullptr, &made);
            for (BetRecord& b : made) {
                // The engine adds these bets only in finishScanPass, so the pass counts them in
                // its own copy: a count of 1 becomes 2 here.
                ++in.betCounts[BetKey{b.plan, b.m, b.mk}];
                out.bets.append(std::move(b));
                // Runs parallel to the bets: entry i is the limit of the plan that made bet i, and
                // finishScanPass pairs them by index.
                out.limits.append(p.maxPerMatch);
            }
        }
    }
    out.preLines = std::move(in.preLines);
    out.preLineTimes = std::move(in.preLineTimes);
    return out;
}

void SimEngine::finishScanPass(ScanPassResult result)
{
    // A load while the pass ran replaced the records it started from.
    // Any change of the tracks since the pass began would have detached
    // them from the copy kept then.
    const bool tracksAsRead = priceTracks.isSharedWith(m_tracksAsRead);
    m_tracksAsRead = PriceTracks();
    // Lines and tracks built on replaced records are dropped, as they would overwrite the loaded
    // ones. The bets below are added in either case.
    if (result.recordsGeneration == m_recordsGeneration) {
        preLines = std::move(result.preLines);
        m_preLineTimes = std::move(result.preLineTimes);
        applyTrackVisits(result.trackVisits, result.now, tracksAsRead);
    }
    // Must be set before the bets go in: tick hands it to voidLateBets, which checks the bets from
    // this position on.
    m_passFirstNew = bets.size();
    for (qsizetype i = 0; i < result.bets.size(); ++i)
        addScannedBet(std::move(result.bets[i]), result.limits.at(i));
    dropIdleTracks(result.now);
}

void SimEngine::scanPass(qint64 now)
{
    if (!store)
        return;
    finishScanPass(runScanPass(*store, beginScanPass(now)));
}

// Starts a pass on the pool and returns true, or returns false and drops the callback when there
// is no store or a pass is still running. The callback runs after the results are in, and not at
// all if the engine has gone.
bool SimEngine::scanPassInBackground(qint64 now, std::function<void()> done)
{
    if (!store || m_backgroundPass)
        return false;
    m_backgroundPass = true;
    const std::weak_ptr<bool> alive = m_alive;
    // The market clone and the input are taken in the capture list, so on the calling thread
    // before the job starts.
    QThreadPool::globalInstance()->start(
        [this, alive, done = std::move(done), market = store->cloneMarket(), input = beginScanPass(now)]() mutable {
            ScanPassResult result = runScanPass(*market, std::move(input));
            // The copy may own much of an old market by now: it goes here.
            market.reset();
            // The application outlives the pool's jobs; the engine may not.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, alive, done = std::move(done), result = std::move(result)]() mutable {
                    if (alive.expired())
                        return;
                    // Cleared before the callback runs, so the callback may itself start the next
                    // pass.
                    m_backgroundPass = false;
                    finishScanPass(std::move(result));
                    if (done)
                        done();
                },
                Qt::QueuedConnection);
        });
    return true;
}

} // namespace lumo::sim
