/*
 * Turns server JSON into time-ordered points and those into chart series, and supplies the column
 * names and arrows that go with them. Missing or mistyped fields read as zero or empty, so a
 * malformed entry yields a point and not an error; entries that are not objects are dropped.
 */
#include "ui/match/histpoint.h"

#include "market/markettexts.h"
#include "ui/match/counts.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>

namespace lumo {

HistPoint HistPoint::fromJson(const QJsonObject& object)
{
    HistPoint point;
    // A numeric key reads as its text, a missing one or null as empty.
    const QJsonValue b = object.value(QLatin1String("b"));
    point.b = b.isString() ? b.toString() : b.toVariant().toString();
    point.t = truncatedInt64(object.value(QLatin1String("t")).toDouble(0));
    point.l = object.value(QLatin1String("l")).toDouble(0);
    const QJsonArray prices = object.value(QLatin1String("p")).toArray();
    point.p.reserve(prices.size());
    for (const QJsonValue& v : prices)
        point.p.append(v.toDouble(0));
    return point;
}

QList<HistPoint> parseHistoryPoints(const QJsonObject& reply)
{
    const QJsonArray array = reply.value(QLatin1String("points")).toArray();
    QList<HistPoint> points;
    points.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (v.isObject())
            points.append(HistPoint::fromJson(v.toObject()));
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const HistPoint& a, const HistPoint& b) { return a.t < b.t; });
    return points;
}

QList<QList<QPointF>> historySeries(const QList<HistPoint>& points, const QString& book, int columns,
                                    const std::function<double(double)>& convert)
{
    // At least one series comes back, even for zero or fewer columns, where the loop below appends
    // nothing.
    QList<QList<QPointF>> series(std::max(columns, 1));
    for (const HistPoint& point : points) {
        if (!book.isEmpty() && point.b != book)
            continue;
        // t is bounded well inside the 64-bit range, so the negation is safe.
        const double x = double(-point.t) / 1000.0;
        // Extra prices are dropped and missing ones are skipped: with 2 columns, a point of 3
        // prices fills both series, while a point of 1 price extends only the first, so series can
        // differ in length.
        const qsizetype n = std::min<qsizetype>(columns, point.p.size());
        for (qsizetype i = 0; i < n; ++i)
            series[i].append(QPointF(x, convert ? convert(point.p.at(i)) : point.p.at(i)));
    }
    return series;
}

QString moveArrow(double steps)
{
    if (steps > 0)
        return QStringLiteral(" \u25B2");
    if (steps < 0)
        return QStringLiteral(" \u25BC");
    return QStringLiteral(" \u21C4");
}

QStringList priceColumnNames(const QString& marketKey, const QString& matchId)
{
    // Matched by prefix, so a longer key starting this way also gets three columns; the totals
    // keys below must match exactly or they fall through to the team names.
    if (marketKey.startsWith(QLatin1String("1x2")) || marketKey.startsWith(QLatin1String("hh")))
        return {QStringLiteral("主胜"), QStringLiteral("平"), QStringLiteral("客胜")};
    if (marketKey == QLatin1String("ou") || marketKey == QLatin1String("ou_ht"))
        return {QStringLiteral("大球"), QStringLiteral("小球")};
    return {homeTeam(matchId), awayTeam(matchId)};
}

} // namespace lumo
