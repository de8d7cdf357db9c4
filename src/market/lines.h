#pragma once

#include <QString>

namespace lumo {

// Handicap lines compare by size, totals keep their sign: the line itself for
// markets whose key starts with "ou", else its absolute value.
double signedLine(const QString& market, double line);

// Quarter-line steps from one line to another (sizes for handicaps, as
// above), rounded half away from zero.
double lineSteps(const QString& market, double from, double to);

} // namespace lumo
