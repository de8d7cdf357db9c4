/*
 * Reads, writes and evaluates a plan's test on one indicator. A value passes through matches in a
 * fixed order: the on switch, then the missing-value check, then the direction, and last either
 * the list or the range.
 */
#include "sim/condition.h"

#include <QJsonArray>

#include <cmath>

namespace lumo::plan {

Condition Condition::fromJson(const QJsonValue& value)
{
    Condition c;
    if (!value.isObject())
        return c;
    const QJsonObject o = value.toObject();
    c.on = o.value(QLatin1String("on")).toBool(false);
    // The flag keeps an absent bound apart from a bound of 0; min and max are independent, so a
    // range may be open on either side.
    const QJsonValue lo = o.value(QLatin1String("min"));
    if (lo.isDouble()) {
        c.hasMin = true;
        c.min = lo.toDouble();
    }
    const QJsonValue hi = o.value(QLatin1String("max"));
    if (hi.isDouble()) {
        c.hasMax = true;
        c.max = hi.toDouble();
    }
    const QJsonValue mode = o.value(QLatin1String("mode"));
    if (mode.isString())
        c.mode = mode.toString();
    const QJsonValue picks = o.value(QLatin1String("picks"));
    if (picks.isArray()) {
        const QJsonArray a = picks.toArray();
        for (const QJsonValue& p : a) {
            if (p.isDouble())
                c.picks.append(p.toDouble());
        }
    }
    const QJsonValue dir = o.value(QLatin1String("dir"));
    if (dir.isString())
        c.dir = dir.toString();
    return c;
}

QJsonObject Condition::toJson() const
{
    // Only values that differ from the defaults are written, so a default condition becomes {"on":
    // false} and reads back equal.
    QJsonObject o{{QStringLiteral("on"), on}};
    if (hasMin)
        o.insert(QStringLiteral("min"), min);
    if (hasMax)
        o.insert(QStringLiteral("max"), max);
    if (mode != QLatin1String("range"))
        o.insert(QStringLiteral("mode"), mode);
    if (!picks.isEmpty()) {
        QJsonArray a;
        for (double p : picks)
            a.append(p);
        o.insert(QStringLiteral("picks"), a);
    }
    if (dir != QLatin1String("any"))
        o.insert(QStringLiteral("dir"), dir);
    return o;
}

bool Condition::matches(const double* value, bool directional) const
{
    if (!on)
        return true;
    // An enabled condition fails without a value, even when it has no bounds.
    if (!value)
        return false;
    double x = *value;
    if (directional) {
        // Bounds are given as sizes. With min 0.25, a change of -0.5 passes for "down" as 0.5 and
        // for "any" as 0.5, but fails for "up", where it stays -0.5.
        if (dir == QLatin1String("down"))
            x = -x;
        else if (dir == QLatin1String("any"))
            x = std::fabs(x);
    }
    if (mode == QLatin1String("list")) {
        for (double p : picks) {
            // An empty list matches nothing.
            if (std::fabs(p - x) < 1e-6)
                return true;
        }
        return false;
    }
    // Both ends are inclusive, and the tolerance absorbs rounding: 0.1 + 0.2 is slightly above 0.3
    // as a double, yet passes a max of 0.3.
    if (hasMin && x < min - 1e-9)
        return false;
    if (hasMax && x > max + 1e-9)
        return false;
    return true;
}

} // namespace lumo::plan
