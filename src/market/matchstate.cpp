#include "market/matchstate.h"

#include "market/markettexts.h"

#include <cmath>

namespace lumo {

QString LiveState::minuteText(qint64 nowMs) const
{
    if (values.size() < 3)
        return {};
    const int period = livePeriod(*this);
    if (period == 2)
        return QStringLiteral("中场");
    if (period == 4)
        return QStringLiteral("加时");
    if (period != 1 && period != 3)
        return {};
    const qint64 cap = period == 1 ? 2700 : 5400;
    const qint64 s = (nowMs - stamp) / 1000 + std::llround(minute * 60.0);
    if (s < cap)
        return QString::number(s / 60 + 1) + QLatin1Char('\'');
    return period == 1 ? QStringLiteral("45+") : QStringLiteral("90+");
}

} // namespace lumo
