/*
 * Converts JSON values to text and numbers without ever failing: a value of an unsuitable type
 * gives an empty text or zero.
 */
#include "market/feedvalue.h"

#include "market/numtext.h"

#include <cmath>
#include <limits>

namespace lumo {

namespace {

// Casting a double outside the range of Int is undefined, so it is clamped first: for int, 3e9
// gives 2147483647 and -2.7 gives -2.
template<typename Int>
Int cutToward0(double d)
{
    if (std::isnan(d))
        return 0;
    constexpr double lo = double(std::numeric_limits<Int>::min());
    // max() of 64 bits is not representable; 2^63 is the first value above it.
    constexpr double hiExclusive = -lo;
    if (d <= lo)
        return std::numeric_limits<Int>::min();
    if (d >= hiExclusive)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(d);
}

} // namespace

QString feedText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        QString t = numText(v.toDouble());
        // A whole number loses its ".0" ending, so "12.0" reads "12".
        if (t.endsWith(QLatin1String(".0")))
            t.chop(2);
        return t;
    }
    return {};
}

double feedNumberOrText(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

double feedNumber(const QJsonValue& v)
{
    return v.isDouble() ? v.toDouble() : 0.0;
}

qint64 feedInt64(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    // Integers beyond 2^53 keep their exact value when the parser stored them as such.
    const qint64 exact = v.toInteger(std::numeric_limits<qint64>::min());
    if (exact != std::numeric_limits<qint64>::min())
        return exact;
    return cutToward0<qint64>(v.toDouble());
}

int feedInt32(const QJsonValue& v)
{
    return v.isDouble() ? cutToward0<int>(v.toDouble()) : 0;
}

QString cutText(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    // Cutting between the halves of a surrogate pair would leave a broken character, so the text
    // ends one unit earlier.
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace lumo
