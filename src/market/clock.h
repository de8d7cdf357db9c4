#pragma once

#include <QtGlobal>

namespace lumo {

// Current epoch milliseconds of the system clock: the source of every time
// stamp the client records.
qint64 nowMs();

} // namespace lumo
