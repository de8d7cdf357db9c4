#pragma once

// The dash radar's issue limits: every issued dash hit is counted per match,
// per match and type, and per book pair, match, type and line, and the sides
// each book took in a match and type are remembered, so that a pair rule can
// cap its issues and refuse to take the other side. The counts only grow
// until the dash history is cleared.

#include "radar/radarrecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace lumo {

// Sorted maps, as the file lists the keys: a save walks them in order
// instead of sorting tens of thousands of keys each time.
struct DashGuards
{
    QMap<QString, qint32> counts;     // count key -> issued hits
    QMap<QString, qint32> directions; // direction key -> bit 0 side 0, bit 1 side 1

    // May the hit be issued under its pair rule's "matchLimit", "typeLimit",
    // "lineLimit" and "noHead", and the dash rule's "mixedNoHead"?
    bool allows(const radarrec::DashHit& hit, const QVariantMap& pair, bool mixedNoHead) const;
    // Counts an issued hit and sets its side bits.
    void record(const radarrec::DashHit& hit);

    // {"counts": {...}, "directions": {...}}
    QJsonObject toJson() const;
    // The guard file: toJson() with "generation", compact, as Qt writes it.
    QByteArray fileText(int generation) const;
    // Replaces the whole state; a value that is not a number reads 0.
    void fromJson(const QJsonObject& o);

    bool operator==(const DashGuards& other) const = default;
};

// A guard key: the texts as a compact JSON array of strings.
QString guardKey(const QStringList& parts);
// The key of the hit's two leg books, sorted, so that A/B and B/A agree.
QString guardPairKey(const radarrec::DashHit& hit);
// The hit's type, or "pre_" and its market when it has none.
QString guardType(const radarrec::DashHit& hit);

} // namespace lumo
