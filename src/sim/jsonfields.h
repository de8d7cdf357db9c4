#pragma once

#include <QJsonObject>
#include <QLatin1String>
#include <QString>

namespace lumo::sim {

// Typed readers of the simulation files: a value is taken only when it has
// the field's JSON type, so an absent or mistyped key keeps the default.
// Whole numbers are cut toward zero and clamped.
void readField(const QJsonObject& o, QLatin1String key, QString& out);
void readField(const QJsonObject& o, QLatin1String key, bool& out);
void readField(const QJsonObject& o, QLatin1String key, double& out);
void readField(const QJsonObject& o, QLatin1String key, qint32& out);
void readField(const QJsonObject& o, QLatin1String key, qint64& out);

} // namespace lumo::sim
