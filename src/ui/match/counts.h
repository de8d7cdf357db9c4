#pragma once

#include <QtGlobal>

#include <optional>

namespace lumo {

// Whole numbers from server doubles. Values far outside any real count or
// time stamp are clamped instead of overflowing the conversion; NaN reads 0.

// Toward zero, within +-9.2e18 (so the result can always be negated).
qint64 truncatedInt64(double v);
// Halves away from zero, within the int range.
int roundedInt(double v);
// Toward zero, within the int range.
int truncatedInt(double v);
// The value when it is a whole number within the int range, else nothing.
std::optional<int> wholeInt(double v);

} // namespace lumo
