#pragma once

// The hub's store of issued hits: per kind, the hits of the last 24 hours,
// appended once per tick. The hub calls it on the GUI thread only.

#include "radar/radarrecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace lumo {

class RadarHistoryStore
{
public:
    virtual ~RadarHistoryStore() = default;

    // (Re)reads one kind; false after a failure (text in error()).
    virtual bool load(const QString& kind) = 0;
    // The loaded rows of a kind, oldest first.
    virtual QList<QJsonObject> rows(const QString& kind) const = 0;
    // Records one newly issued hit (its JSON form) of a loaded kind.
    virtual void add(const QString& kind, const QJsonObject& hit, const radarrec::RadarMatchInfo& info) = 0;
    // Writes what was added since the last flush; true when something
    // visible changed (rows dropped, error changed).
    virtual bool flush(qint64 now) = 0;
    // Empties one kind; false after a failure.
    virtual bool clearKind(const QString& kind) = 0;
    virtual QString error() const = 0;
};

} // namespace lumo
