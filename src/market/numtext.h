#pragma once

#include <QString>

namespace lumo {

// Number texts that keys and stored records depend on character for
// character: changing their output changes the data format.

// Shortest text that reads back to the same double, in the layout of
// ECMAScript's Number::toString, except that plain integral values keep ".0"
// and both zeros are "0.0".
QString numText(double x);
// numText without the ".0" of integral values: "1", "0.5", "2.5".
QString numTextPlain(double x);

// Exactly `digits` decimals (negative counts as 0), rounded half up on the
// exact binary value; beyond 17 decimals or from 1e21 on, plain fixed
// notation as QString::number writes it.
QString numTextFixed(double x, int digits);

} // namespace lumo
