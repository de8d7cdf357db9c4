#pragma once

#include <QJsonObject>
#include <QString>

namespace lumo::sim {

// One simulated bet for its whole life (pending, settled, void), with the
// snapshot of plan, indicators and odds taken when it was placed. Stored as
// one object of "/bets.json".
struct BetRecord
{
    qint64 id = 0; // placement ms * 1000 + engine bet count at placement % 1000
    QString plan;
    QString m;
    QString league;
    QString mk;
    QString book;
    QString sk;
    QString sl;
    double line = 0;
    double price = 0;
    double stake = 0;
    qint64 ts = 0;   // epoch ms
    qint64 kick = 0; // epoch s, 0 unknown
    int minute = 0;
    int h = 0;
    int a = 0;
    QJsonObject snap;
    QString status = QStringLiteral("pending");
    QString result;
    double profit = 0;
    int fh = -1;
    int fa = -1;

    BetRecord() = default;

    // Never fails: a value of another JSON type reads as the field's default.
    static BetRecord fromJson(const QJsonObject& o);
    // All 22 keys, always.
    QJsonObject toJson() const;
    // "大球 2.5/3", "主队 让0.5", "客队 受让0.5/1", "主队 平手".
    QString pickText() const;
    bool isLive() const;

    bool operator==(const BetRecord& other) const = default;
};

} // namespace lumo::sim

// Members are Qt handles and numbers: moving a record in memory is safe, so
// a growing bet list moves bytes instead of records.
Q_DECLARE_TYPEINFO(lumo::sim::BetRecord, Q_RELOCATABLE_TYPE);
