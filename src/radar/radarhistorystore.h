#pragma once

// The hub's store of issued hits: per kind, the hits of the last 24 hours,
// appended once per tick, and the dash guard file beside them. The hub calls
// it on the GUI thread only.

#include "radar/radarrecords.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace lumo {

struct DashGuards;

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
    // The last failure of any kind, kept until a clear succeeds.
    virtual QString error() const = 0;
    // What is wrong with one kind now: its load failed, or its newest hits
    // are not on disk yet. Empty once made good.
    virtual QString kindError(const QString& kind) const = 0;
    // League and kick-off per match id, from the rows.
    virtual QHash<QString, radarrec::RadarMatchInfo> matches() const = 0;

    // The dash guard file.
    virtual bool guardsFileExists() const = 0;
    // No file: true and nothing changed.
    virtual bool loadGuards(DashGuards& guards, int& generation, QString& error) = 0;
    virtual bool saveGuards(const DashGuards& guards, int generation, QString& error) = 0;
    // The same with the file's text made already (DashGuards::fileText), so
    // that a scan can make it off the GUI thread.
    virtual bool saveGuardFile(const QByteArray& text, QString& error) = 0;
};

} // namespace lumo
