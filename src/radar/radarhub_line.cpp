// The line radar: line moves from the journal.

#include "radar/radarhub.h"

#include "market/marketrecords.h"

namespace lumo {

bool RadarHub::onLineRow(const EventRow&)
{
    return false; // no line scanner yet: a line move raises nothing
}

bool RadarHub::recheckLines(qint64)
{
    return false;
}

} // namespace lumo
