#pragma once

// A radar history store in memory: the hub reads `logs` at load as its
// 24-hour logs; what it adds and clears goes nowhere.

#include "radar/radarhistorystore.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace lumo::test {

class RadarHistoryStub : public RadarHistoryStore
{
public:
    QHash<QString, QList<QJsonObject>> logs;

    bool load(const QString&) override { return true; }
    QList<QJsonObject> rows(const QString& kind) const override { return logs.value(kind); }
    void add(const QString&, const QJsonObject&, const radarrec::RadarMatchInfo&) override {}
    bool flush(qint64) override { return false; }
    bool clearKind(const QString&) override { return true; }
    QString error() const override { return {}; }
    QString kindError(const QString&) const override { return {}; }
    QHash<QString, radarrec::RadarMatchInfo> matches() const override { return {}; }
    bool guardsFileExists() const override { return false; }
    bool loadGuards(DashGuards&, int&, QString&) override { return true; }
    bool saveGuards(const DashGuards&, int, QString&) override { return true; }
    bool saveGuardFile(const QByteArray&, QString&) override { return true; }
};

} // namespace lumo::test
