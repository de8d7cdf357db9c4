#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace lumo::plan {

// A plan's test on one indicator. Values are taken as stored: a mode other
// than "list" acts as a range, a direction other than "down" or "any" as "up".
struct Condition
{
    bool on = false;
    bool hasMin = false;
    bool hasMax = false;
    double min = 0;
    double max = 0;
    QString mode = QStringLiteral("range");
    QList<double> picks;
    QString dir = QStringLiteral("any");

    Condition() = default;

    // Never fails: anything but an object gives the default condition.
    static Condition fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    // `value` null means the indicator has no value for the match.
    // `directional` is the catalogue's flag of the condition's key.
    bool matches(const double* value, bool directional) const;

    bool operator==(const Condition& other) const = default;
};

} // namespace lumo::plan
