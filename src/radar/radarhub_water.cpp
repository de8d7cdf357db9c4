// The water radar: price moves from the journal.

#include "radar/radarhub.h"

#include "market/marketrecords.h"

namespace lumo {

bool RadarHub::onWater(const EventRow&)
{
    return false; // no water scanner yet: a price move raises nothing
}

bool RadarHub::recheckWater(qint64)
{
    return false;
}

} // namespace lumo
