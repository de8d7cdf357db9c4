/*
 * Copies JSON values into typed fields, the type of out choosing the overload, and leaves out
 * untouched when the JSON type differs.
 */
#include "sim/jsonfields.h"

#include "market/feedvalue.h"

namespace lumo::sim {

void readField(const QJsonObject& o, QLatin1String key, QString& out)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        out = v.toString();
}

void readField(const QJsonObject& o, QLatin1String key, bool& out)
{
    const QJsonValue v = o.value(key);
    // Nothing is converted: the number 1 or the text "true" does not set the flag.
    if (v.isBool())
        out = v.toBool();
}

void readField(const QJsonObject& o, QLatin1String key, double& out)
{
    const QJsonValue v = o.value(key);
    if (v.isDouble())
        out = v.toDouble();
}

void readField(const QJsonObject& o, QLatin1String key, qint32& out)
{
    const QJsonValue v = o.value(key);
    // feedInt32 and feedInt64 keep fractions and oversized numbers out of a plain cast.
    if (v.isDouble())
        out = feedInt32(v);
}

void readField(const QJsonObject& o, QLatin1String key, qint64& out)
{
    const QJsonValue v = o.value(key);
    if (v.isDouble())
        out = feedInt64(v);
}

} // namespace lumo::sim
