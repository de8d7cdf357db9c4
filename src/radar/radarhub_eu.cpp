// The 1x2 arbitrage radar.

#include "radar/radarhub.h"

namespace lumo {

std::optional<RadarTableScan> RadarHub::euScan(qint64)
{
    return std::nullopt; // no 1x2 scanner yet
}

} // namespace lumo
