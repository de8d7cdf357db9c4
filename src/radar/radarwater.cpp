/*
 * Tests a price move at one book against the water rule, and later tells whether a hit still
 * stands. WaterPlan::from turns the rule map into switches and bands once. findWaterHit then takes
 * a journal row through scope, book rule, baseline, size, direction, side and price band, in that
 * order, and fills a WaterFind if nothing stops it. waterHitCovered and waterHitHolds recheck a
 * finished hit against the plan's scope and the current quote. No state is kept between calls.
 */
#include "radar/radarwater.h"

#include "market/marketstore.h"
#include "market/options.h"
#include "radar/radargrouping.h"
#include "radar/radarrules.h"

#include <cmath>

namespace lumo {

namespace {

// Position of a side's band among the band keys ("preFav" ... "liveUnder").
int bandIndex(bool live, bool total, int side, bool favourite)
{
    // Handicaps take slot 0 for the favourite and 1 for the other side, totals 2 for side 0 and 3
    // for the other; live adds 4. A live total on side 1 gives 4 + 3 = 7, the last of the eight
    // bands. The result indexes both radarSides and WaterBookRule::bands, so the three orders must
    // agree.
    const int kind = total ? (side == 0 ? 2 : 3) : (favourite ? 0 : 1);
    return (live ? 4 : 0) + kind;
}

std::pair<double, double> readBand(const QVariant& value)
{
    const QVariantList items = value.toList();
    // A missing or short band reads as two zeros, which are open bounds, so it shuts out no price.
    if (items.size() < 2)
        return {0, 0};
    return {items.at(0).toDouble(), items.at(1).toDouble()};
}

bool bandPasses(std::pair<double, double> band, double price)
{
    return inBounds(price, band.first, band.second);
}

// A look-back longer than any history the store keeps, and far from overflow.
constexpr double lookBackCapMs = 1e12;

int signOf(double x)
{
    // Gives 1, 0 or -1. A NaN makes both comparisons false and so counts as 0.
    return (x > 0) - (x < 0);
}

} // namespace

bool waterBandAllows(const QVariantMap& bookRule, bool live, bool total, int side, bool favourite, double hkPrice)
{
    const QString& key = radarSides.at(bandIndex(live, total, side, favourite));
    return bandPasses(readBand(bookRule.value(key)), hkPrice);
}

WaterBookRule WaterBookRule::from(const QVariantMap& map)
{
    WaterBookRule r;
    r.th = map.value(QStringLiteral("th")).toDouble();
    r.notify = isTrue(map, QStringLiteral("notify"));
    r.soundId = map.value(QStringLiteral("sndId")).toString();
    r.noUp = isFalse(map, QStringLiteral("up"));
    r.noDown = isFalse(map, QStringLiteral("down"));
    r.noOver = isFalse(map, QStringLiteral("over"));
    r.noUnder = isFalse(map, QStringLiteral("under"));
    r.noHome = isFalse(map, QStringLiteral("home"));
    r.noAway = isFalse(map, QStringLiteral("away"));
    r.noFav = isFalse(map, QStringLiteral("fav"));
    r.noDog = isFalse(map, QStringLiteral("dog"));
    // Filled in the order of radarSides, so that bandAllows can index by bandIndex without looking
    // up a key for each row.
    for (qsizetype i = 0; i < qsizetype(r.bands.size()); ++i)
        r.bands[size_t(i)] = readBand(map.value(radarSides.at(i)));
    return r;
}

bool WaterBookRule::bandAllows(bool live, bool total, int side, bool favourite, double hkPrice) const
{
    return bandPasses(bands[size_t(bandIndex(live, total, side, favourite))], hkPrice);
}

WaterPlan WaterPlan::from(const QVariantMap& rule)
{
    const QString water = QStringLiteral("water");
    WaterPlan plan;
    plan.rule = rule;
    plan.types = RadarTypeSet::of(water, rule);
    const double minutes = rule.value(QStringLiteral("minutes")).toDouble();
    // 5 minutes become 300000 ms. A missing, zero or negative value leaves lookBackMs at 0, and
    // the cap keeps the later conversion to qint64 in range.
    if (minutes > 0)
        plan.lookBackMs = std::round(std::min(minutes * 60000.0, lookBackCapMs));
    plan.fast = isTrue(rule, QStringLiteral("fast"));
    plan.fastMax = rule.value(QStringLiteral("fastMax")).toDouble();
    plan.keep = isTrue(rule, QStringLiteral("keep"));
    plan.sound = isTrue(rule, QStringLiteral("snd"));
    plan.soundId = rule.value(QStringLiteral("sndId")).toString();
    plan.same = !rule.contains(QStringLiteral("same")) || rule.value(QStringLiteral("same")).toBool();
    if (plan.same) {
        // waterBookRule makes the same test of "same" and returns a rule whenever it holds, so the
        // optional is never empty here and the book name does not matter.
        plan.all = WaterBookRule::from(*waterBookRule(rule, QString()));
    } else {
        const QVariantList rules = rule.value(QStringLiteral("rules")).toList();
        for (const QVariant& item : rules) {
            const QVariantMap map = item.toMap();
            const QString book = map.value(QStringLiteral("book")).toString();
            // The first rule of a book wins, as in the linear search of waterBookRule; a plain
            // insert would let the last one win.
            if (!plan.byBook.contains(book))
                plan.byBook.insert(book, WaterBookRule::from(map));
        }
    }
    return plan;
}

const WaterBookRule* WaterPlan::ruleFor(const QString& book) const
{
    if (same)
        return &all;
    // The pointer leads into the plan and is good only while the plan lives unchanged. Null means
    // that the book has no rule, and findWaterHit then raises nothing for it.
    const auto it = byBook.constFind(book);
    return it == byBook.constEnd() ? nullptr : &it.value();
}

std::optional<QVariantMap> waterBookRule(const QVariantMap& rule, const QString& book)
{
    // "same" is read converting: a stored text "false" counts as false.
    const auto same = rule.constFind(QStringLiteral("same"));
    if (same == rule.constEnd() || same->toBool()) {
        const QVariantMap all = rule.value(QStringLiteral("allRule")).toMap();
        return all.isEmpty() ? defaultWaterRule(QStringLiteral("*")) : all;
    }
    const QVariantList rules = rule.value(QStringLiteral("rules")).toList();
    for (const QVariant& item : rules) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("book")).toString() == book)
            return map;
    }
    return std::nullopt;
}

std::optional<WaterFind> findWaterHit(const MarketStore& store, const WaterPlan& plan, const EventRow& row, qint64 now)
{
    // Taken from the store at the time of the test, not from the row; it picks both the market
    // type switch and the live or pre band.
    const bool live = store.liveStates.contains(row.match);
    if (!plan.types.enabled(row.market, live) || !store.radarWindow(plan.rule, row.match, now)
        || store.isSuspended(row.match, row.book))
        return std::nullopt;
    const WaterBookRule* book = plan.ruleFor(row.book);
    if (!book)
        return std::nullopt;
    const bool total = row.market.startsWith(QLatin1String("ou"));
    const int side = row.index;

    // Without a look-back, or without a quote history, the move is measured from the row's own
    // previous price.
    double base = row.oldValue;
    qint64 since = row.time;
    const Quote* quote = radarQuote(store, row.match, row.market, row.book, row.line);
    if (plan.lookBackMs > 0 && quote && !quote->history.isEmpty()) {
        const PricePoint entry = entryAtOrBefore(quote->history, now - qint64(plan.lookBackMs));
        // An entry without a price for this side falls back on the row's old value, which also
        // keeps at() within its range.
        base = side >= 0 && side < entry.prices.size() ? entry.prices.at(side) : row.oldValue;
        since = entry.time;
    }

    const double change = row.newValue - base;
    // The tolerance lets a move that equals the threshold pass even when the subtraction comes out
    // a hair short in binary floating point.
    if (book->th - 1e-9 > std::fabs(change))
        return std::nullopt;
    if (change > 0 ? book->noUp : book->noDown)
        return std::nullopt;
    // fastMax is an upper limit: with th 0.05 and fastMax 0.20, a move of 0.10 goes on and one of
    // 0.30 is dropped.
    if (plan.fast && std::fabs(change) > plan.fastMax)
        return std::nullopt;

    bool favourite = false;
    if (total) {
        if (side == 0 ? book->noOver : book->noUnder)
            return std::nullopt;
    } else {
        if (side == 0 ? book->noHome : book->noAway)
            return std::nullopt;
        // On a level line neither side gives a handicap. The row is dropped only when both
        // switches are off, and its price is held against the favourite's band.
        if (row.line == 0) {
            favourite = true;
            if (book->noFav && book->noDog)
                return std::nullopt;
        } else {
            // A negative line makes side 0 the favourite, a positive one the other side: at -0.5
            // side 0 is the favourite, at 0.5 it is not.
            favourite = row.line < 0 ? side == 0 : side != 0;
            if (favourite ? book->noFav : book->noDog)
                return std::nullopt;
        }
    }
    // The band is in Hong Kong odds, so a decimal price of 1.95 is tested as 0.95. A missing quote
    // also ends here, because the hit stores a copy of its row.
    if (!book->bandAllows(live, total, side, favourite, row.newValue - 1) || !quote)
        return std::nullopt;

    WaterFind found;
    radarrec::WaterHit& hit = found.hit;
    hit.t = row.time;
    hit.since = since;
    hit.m = row.match;
    hit.mk = row.market;
    hit.b = row.book;
    hit.line = row.line;
    hit.side = side;
    hit.price = row.newValue;
    hit.base = base;
    hit.change = change;
    hit.th = book->th;
    hit.row = radarrec::Leg::fromQuote(*quote);
    found.notify = book->notify;
    if (plan.sound) {
        found.soundId = !book->soundId.isEmpty() ? book->soundId
                        : !plan.soundId.isEmpty() ? plan.soundId
                                                  : QStringLiteral("ding");
    }
    return found;
}

bool waterHitCovered(const MarketStore& store, const WaterPlan& plan, const radarrec::WaterHit& hit)
{
    // Asks only about scope. Liveness is read afresh, so a hit can lose its cover when its match
    // goes live and that market type is off for live play.
    return matchInRanges(store, plan.rule, hit.m) && plan.types.enabled(hit.mk, store.liveStates.contains(hit.m));
}

bool waterHitHolds(const MarketStore& store, const radarrec::WaterHit& hit)
{
    const Quote* quote = radarQuote(store, hit.m, hit.mk, hit.b, hit.line);
    if (!quote || hit.side < 0 || hit.side >= quote->prices.size() || quote->line != hit.line)
        return false;
    // Measured from the hit's stored baseline, not from a new look-back. With base 1.90, a rise
    // and th 0.05, a price of 1.96 holds, 1.93 is too close and 1.80 lies on the wrong side.
    const double moved = quote->prices.at(hit.side) - hit.base;
    return signOf(moved) == signOf(hit.change) && std::fabs(moved) >= hit.th - 1e-9;
}

} // namespace lumo
