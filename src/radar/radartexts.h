#pragma once

// The push texts of the radar hits: short Chinese messages, lines joined by
// a line feed. Built only when a hit is announced for the first time. Times
// are local times.

#include "radar/radarrecords.h"

#include <QString>
#include <QStringList>

namespace lumo {

class MarketStore;

QString dashHitText(const radarrec::DashHit& hit, const MarketStore* store);
QString misHitText(const QString& kind, const radarrec::MisHit& hit, const MarketStore* store, int group);
QString euHitText(const QString& kind, const radarrec::EuHit& hit, const MarketStore* store, int group);
QString lineHitText(const QString& kind, const radarrec::LineHit& hit, const MarketStore* store, int group);
QString waterHitText(const QString& kind, const radarrec::WaterHit& hit, const MarketStore* store, int group);

// Title, group, league, teams, kick-off, play and live lines, then `extra`,
// then the issue time. A negative group has no group line.
QStringList hitTextFrame(const QString& kind, const QString& match, const QString& market, qint64 t,
                         const MarketStore* store, int group, const QStringList& extra);

// "主队 让0.5", "客队 受让0.5", "大球 2.5/3", ...
QString sideLineText(const QString& market, int side, double line);
// A decimal price as Hong Kong or Malay odds with the format's name.
QString priceFmtText(double price, const QString& format);
QString playName(const QString& market);
QString ahOuTypeName(const QString& market);
QString radarTitle(const QString& kind);
QString hitTimeText(qint64 ms);
QString hitIsoTimeText(qint64 ms);

} // namespace lumo
