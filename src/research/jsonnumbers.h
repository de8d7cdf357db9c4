#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace lumo::research {

// Truncation of a JSON number toward zero that saturates instead of
// overflowing: stored files are outside input, and a huge or non-finite
// number must not be undefined behaviour.
inline qint64 saturatingInt64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

inline int saturatingInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

} // namespace lumo::research
