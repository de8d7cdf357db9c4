/*
 * Measures line moves in quarters: a handicap going from -0.5 to -1 gives (1 - 0.5) * 4 = 2 steps.
 */
#include "market/lines.h"

#include <cmath>

namespace lumo {

double signedLine(const QString& market, double line)
{
    return market.startsWith(QLatin1String("ou")) ? line : std::fabs(line);
}

double lineSteps(const QString& market, double from, double to)
{
    return std::round((signedLine(market, to) - signedLine(market, from)) * 4.0);
}

} // namespace lumo
