#pragma once

#include <cmath>

namespace lumo::sim {

// Half away from zero; junk (NaN, huge) reads as 0 rather than undefined.
inline int roundInt(double v)
{
    if (!(std::fabs(v) < 2.0e9))
        return 0;
    return int(std::lround(v));
}

} // namespace lumo::sim
