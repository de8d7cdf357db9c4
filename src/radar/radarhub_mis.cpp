// The line-mismatch radar.

#include "radar/radarhub.h"

namespace lumo {

std::optional<RadarTableScan> RadarHub::toolScan(const QString&, qint64)
{
    return std::nullopt; // no mismatch scanner yet
}

} // namespace lumo
