/*
 * Reads the wall clock, which can step backwards when it is adjusted.
 */
#include "market/clock.h"

#include <QDateTime>

namespace lumo {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace lumo
