#include "market/matchstate.h"

#include "market/markettexts.h"

#include <algorithm>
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
    // The feed's minute is any double: a NaN, a negative or huge value must
    // neither overflow nor show a negative minute. Both parts are clamped
    // before the sum, which is clamped at 0.
    const double bound = 2.0 * double(cap);
    const double stamped = std::isnan(minute) ? 0.0 : std::clamp(minute * 60.0, -bound, bound);
    const double elapsed = std::clamp(std::trunc((double(nowMs) - double(stamp)) / 1000.0), -bound, bound);
    const qint64 s = std::max<qint64>(0, qint64(elapsed) + std::llround(stamped));
    if (s < cap)
        return QString::number(s / 60 + 1) + QLatin1Char('\'');
    return period == 1 ? QStringLiteral("45+") : QStringLiteral("90+");
}

} // namespace lumo
