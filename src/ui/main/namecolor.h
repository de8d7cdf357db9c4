#pragma once

#include <QColor>
#include <QString>

namespace lumo {

// A stable colour for any name (league cells and lists): a hash of the
// UTF-16 code units picks the hue; saturation and lightness are fixed so
// that every hue reads on both light and dark themes. The same name always
// gives the same colour, in every run.
QColor colorForName(const QString& name);

} // namespace lumo
