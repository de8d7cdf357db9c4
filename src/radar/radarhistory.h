#pragma once

// The radar history files: per kind "<kind>.jsonl", one compact JSON object
// per LF-ended line (the hit's JSON plus "league" and "kick"), holding the
// hits of the last 24 hours; and "dash-guards.json". Older clients wrote the
// same files, so their layout is fixed. A rewrite goes through "<file>.next"
// and is renamed over the file, so the file is always whole, old or new.

#include "radar/radarhistorystore.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace lumo {

class RadarHistory final : public RadarHistoryStore
{
public:
    explicit RadarHistory(const QString& dir);

    // Epoch ms for the cutoff of a load; the system clock when empty.
    std::function<qint64()> clock;

    QString dir() const;
    QString filePath(const QString& kind) const;
    QString guardsPath() const;

    bool load(const QString& kind) override;
    QList<QJsonObject> rows(const QString& kind) const override;
    void add(const QString& kind, const QJsonObject& hit, const radarrec::RadarMatchInfo& info) override;
    bool flush(qint64 now) override;
    // Drops what is older than 24 hours; true when anything was dropped
    // (also when the file could not be rewritten).
    bool purge(qint64 now);
    bool clearKind(const QString& kind) override;
    QString error() const override;
    QString kindError(const QString& kind) const override;
    QHash<QString, radarrec::RadarMatchInfo> matches() const override;

    bool guardsFileExists() const override;
    bool loadGuards(DashGuards& guards, int& generation, QString& error) override;
    bool saveGuards(const DashGuards& guards, int generation, QString& error) override;
    bool saveGuardFile(const QByteArray& text, QString& error) override;

    // Replaces a kind's file with these lines.
    bool rewrite(const QString& kind, const QList<QString>& lines);
    // Does the object read as a hit of the kind? Kinds without a hit form: yes.
    static bool rowValid(const QString& kind, const QJsonObject& o);

    bool isLoaded(const QString& kind) const;
    // The kind's lines on disk, and those waiting for the next flush.
    QList<QString> lines(const QString& kind) const;
    QList<QString> pending(const QString& kind) const;

private:
    struct Kind
    {
        QList<QString> lines;
        QList<qint64> lineTimes; // "t" of each line, for the purge
        QList<QString> pending;
        QList<qint64> pendingTimes;
        QList<QJsonObject> rows;
        QString loadError;
        QString writeError;
    };

    bool appendPending(const QString& kind, Kind& k);
    qint64 currentTime() const;

    QString m_dir;
    QHash<QString, Kind> m_kinds;
    QHash<QString, radarrec::RadarMatchInfo> m_matches;
    qint64 m_lastPurge = 0;
    QString m_error;
};

} // namespace lumo
