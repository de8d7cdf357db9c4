/*
 * Rolls a name into a 31-bit hash whose remainder by 360 becomes the hue.
 */
#include "ui/main/namecolor.h"

namespace lumo {

QColor colorForName(const QString& name)
{
    quint32 h = 0;
    for (const QChar c : name) {
        h = h * 31u + c.unicode();
        h &= 0x7fffffffu;
    }
    const float hue = float(h % 360u) / 360.0f;
    return QColor::fromHslF(hue, 0.55f, 0.42f, 1.0f);
}

} // namespace lumo
