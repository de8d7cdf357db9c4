/*
 * Clamps doubles before converting them, because casting a NaN or an out-of-range double to an
 * integer is undefined behaviour in C++.
 */
#include "ui/match/counts.h"

#include <cmath>
#include <limits>

namespace lumo {

namespace {

// Just below 2^63, about 9.223e18, so both the cast and a later negation fit.
constexpr double kInt64Bound = 9.2e18;
constexpr double kIntMax = std::numeric_limits<int>::max();

double clamped(double v, double bound)
{
    if (std::isnan(v))
        return 0;
    return v > bound ? bound : v < -bound ? -bound : v;
}

} // namespace

qint64 truncatedInt64(double v)
{
    return qint64(clamped(v, kInt64Bound));
}

int roundedInt(double v)
{
    return int(std::round(clamped(v, kIntMax)));
}

int truncatedInt(double v)
{
    return int(clamped(v, kIntMax));
}

std::optional<int> wholeInt(double v)
{
    // NaN fails both comparisons.
    if (!(v >= -kIntMax - 1 && v <= kIntMax) || std::floor(v) != v)
        return std::nullopt;
    return int(v);
}

} // namespace lumo
