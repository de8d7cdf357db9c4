/*
 * Turns a journal row about a changed line into a line hit, and later decides whether that hit may
 * stay. The rule is first flattened into a plan with one entry per effective group, so the tests
 * need not read most switches from the map again. findLineHit then applies the filters, picks a
 * baseline (the row's old value or a look-back entry) and measures the signed move against the
 * group's directions and threshold. lineHitStands repeats the measurement with the current quote
 * against the baseline stored in the hit.
 */
#include "radar/radarline.h"

#include "market/lines.h"
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "radar/radargrouping.h"
#include "radar/radarrules.h"

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

// A look-back longer than any history the store keeps, and far from overflow.
constexpr double lookBackCapMs = 1e12;

} // namespace

LineGroupPlan LineGroupPlan::from(const QVariantMap& group)
{
    LineGroupPlan g;
    g.map = group;
    g.types = RadarTypeSet::of(QStringLiteral("line"), group);
    g.enabled = !isFalse(group, QStringLiteral("enabled"));
    g.book = group.value(QStringLiteral("book")).toString();
    const double minutes = group.value(QStringLiteral("minutes")).toDouble();
    // Both the switch and a positive number are needed, otherwise lookBackMs stays 0 and means no
    // look-back. 30 minutes give 1,800,000 ms.
    if (minutes > 0 && isTrue(group, QStringLiteral("limit")))
        g.lookBackMs = std::round(std::min(minutes * 60000.0, lookBackCapMs));
    g.up = isTrue(group, QStringLiteral("dirUp"));
    g.down = isTrue(group, QStringLiteral("dirDown"));
    g.thr = group.value(QStringLiteral("thr")).toDouble();
    g.disp = group.value(QStringLiteral("disp")).toString();
    g.notify = isTrue(group, QStringLiteral("notify"));
    g.sound = isTrue(group, QStringLiteral("snd"));
    g.soundId = group.value(QStringLiteral("sndId")).toString();
    return g;
}

LinePlan LinePlan::from(const QVariantMap& rule)
{
    LinePlan plan;
    plan.rule = rule;
    plan.sound = isTrue(rule, QStringLiteral("snd"));
    const QVariantList groups = effectiveGroups(QStringLiteral("line"), rule);
    for (const QVariant& g : groups)
        plan.groups.append(LineGroupPlan::from(g.toMap()));
    return plan;
}

std::optional<radarrec::LineHit> findLineHit(const MarketStore& store, const LineGroupPlan& group, const EventRow& row,
                                             qint64 now)
{
    const auto state = store.liveStates.constFind(row.match);
    const bool live = state != store.liveStates.constEnd();
    if (!group.types.enabled(row.market, live) || !store.radarWindow(group.map, row.match, now)
        || store.isSuspended(row.match, row.book))
        return std::nullopt;
    const Quote* quote = radarQuote(store, row.match, row.market, row.book, row.line);
    if (!quote)
        return std::nullopt;

    // Ladder quotes keep the lines they moved through; the others only their updates.
    const auto& moves = quote->lineTrail.isEmpty() ? quote->history : quote->lineTrail;
    // Without a look-back the move is measured from the row's old value; baseTime 0 then marks
    // that no trail entry was used.
    double base = row.oldValue;
    qint64 baseTime = 0;
    if (group.lookBackMs > 0 && !moves.isEmpty()) {
        const PricePoint entry = entryAtOrBefore(moves, now - qint64(group.lookBackMs));
        base = entry.line;
        baseTime = entry.time;
    }

    const double move = signedLine(row.market, row.newValue) - signedLine(row.market, base);
    // Lines are counted in quarter steps here, so anything under half a step is no move.
    if (std::fabs(move) < 0.125)
        return std::nullopt;
    if (!(move > 0 ? group.up : group.down))
        return std::nullopt;
    // Four times the move is the number of quarter steps: with thr 2, a move of 0.5 passes (2
    // steps) and 0.25 does not. The 1e-9 absorbs rounding error.
    if (group.thr > 0 && group.thr - 1e-9 > 4 * std::fabs(move))
        return std::nullopt;

    radarrec::LineHit hit;
    hit.t = row.time;
    if (baseTime != 0)
        hit.since = baseTime;
    else if (moves.size() >= 2)
        hit.since = moves.at(moves.size() - 2).time;
    hit.m = row.match;
    hit.mk = row.market;
    hit.b = row.book;
    hit.line = row.newValue;
    hit.base = base;
    hit.up = move > 0;
    hit.steps = 4 * std::fabs(move);
    hit.thr = group.thr;
    hit.prices = row.prices;
    // The state may only be dereferenced when live is true, as it is the end iterator otherwise.
    hit.halfTime = live && livePeriod(*state) == 2;
    hit.row = radarrec::Leg::fromQuote(*quote);
    hit.disp = group.disp;
    return hit;
}

bool lineHitStands(const MarketStore& store, const LinePlan& plan, const radarrec::LineHit& hit)
{
    const Quote* quote = radarQuote(store, hit.m, hit.mk, hit.b, hit.line);
    if (!quote)
        return false;
    const bool live = store.liveStates.contains(hit.m);
    const bool covered = std::any_of(plan.groups.cbegin(), plan.groups.cend(), [&](const LineGroupPlan& g) {
        return g.enabled && matchInRanges(store, g.map, hit.m) && g.types.enabled(hit.mk, live);
    });
    if (!covered)
        return false;
    const double moved = signedLine(quote->market, quote->line) - signedLine(quote->market, hit.base);
    const bool sameWay = hit.up ? moved > 0 : moved < 0;
    // With thr 0 the hit still needs one quarter step; a line back at its base, or past it on the
    // other side, ends the hit.
    return sameWay && 4 * std::fabs(moved) >= std::max(1.0, hit.thr) - 1e-9;
}

} // namespace lumo
