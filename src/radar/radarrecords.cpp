/*
 * Builds a leg from a market quote and orders dash hits by their return, the smaller win over the
 * total stake.
 */
#include "radar/radarrecords.h"

#include "market/quote.h"

#include <algorithm>

namespace lumo::radarrec {

Leg Leg::fromQuote(const Quote& quote)
{
    Leg leg;
    leg.m = quote.match;
    leg.mk = quote.market;
    leg.b = quote.book;
    leg.l = quote.line;
    leg.p = quote.prices;
    leg.valid = true;
    return leg;
}

double dashReturn(double stakeA, double stakeB, double winA, double winB)
{
    // Stakes of 100 and 100 with wins of 210 and 206 give 206 / 200 = 1.03; without stakes the
    // result is 0.
    const double stakes = stakeA + stakeB;
    return stakes > 0 ? std::min(winA, winB) / stakes : 0.0;
}

bool dashHitBefore(const DashHit& x, const DashHit& y)
{
    const double rx = dashReturn(x.stakeA, x.stakeB, x.winA, x.winB);
    const double ry = dashReturn(y.stakeA, y.stakeB, y.winA, y.winB);
    if (rx != ry)
        return rx > ry;
    // The key gives hits with equal returns a fixed order.
    return x.key < y.key;
}

} // namespace lumo::radarrec
