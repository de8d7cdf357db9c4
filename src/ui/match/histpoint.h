#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>

namespace lumo {

// One point of an odds history, or of a score log (market "scorelog"): there
// p holds home goals, away goals and the red cards as home x 100 + away.
struct HistPoint
{
    QString b;       // bookmaker key; empty when the reply has none
    qint64 t = 0;    // epoch ms
    double l = 0;    // line
    QList<double> p; // prices in the market's column order, decimal odds

    static HistPoint fromJson(const QJsonObject& object);
};

// The points of a history reply, ascending by time; equal times keep the
// server's order.
QList<HistPoint> parseHistoryPoints(const QJsonObject& reply);

// One chart series per price column, x = -t / 1000 and y = convert(price).
// An empty book takes every bookmaker's points.
QList<QList<QPointF>> historySeries(const QList<HistPoint>& points, const QString& book, int columns,
                                    const std::function<double(double)>& convert);

// " ▲", " ▼" or " ⇄" (zero and NaN).
QString moveArrow(double steps);

// The outcome columns of a market: three for 1x2 and handicap 1x2, the over
// and under sides for totals, the two teams for everything else.
QStringList priceColumnNames(const QString& marketKey, const QString& matchId);

} // namespace lumo
