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

namespace {

double worstReturn(const DashHit& h)
{
    const double stakes = h.stakeA + h.stakeB;
    return stakes > 0 ? std::min(h.winA, h.winB) / stakes : 0.0;
}

} // namespace

bool dashHitBefore(const DashHit& x, const DashHit& y)
{
    const double rx = worstReturn(x);
    const double ry = worstReturn(y);
    if (rx != ry)
        return rx > ry;
    return x.key < y.key;
}

} // namespace lumo::radarrec
