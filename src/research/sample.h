#pragma once

#include "research/indicators.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace lumo::research {

// Texts met while reading many samples, each kept once: the samples of one
// file share their keys, names and match ids.
using TextPool = QSet<QString>;

// Match id -> [full-time home, full-time away, half-time home, half-time away]
// goals; a negative number is a missing figure.
using ResultMap = QMap<QString, QList<int>>;

// One observation of one segment (mode, market, bookmaker, side) of one match
// at one moment, and once the match is over its result and the outcome of a
// unit stake.
struct Sample
{
    QString m;  // match id
    QString mk; // "ah", "ou", "ah_ht", "ou_ht"
    QString b;  // bookmaker key
    QString mo; // "live" or "pre"
    QString sd; // "strong", "weak", "over", "under" (also "home", "away")
    qint64 ts = 0; // epoch ms
    qint64 k = 0;  // kick-off, epoch s
    double l = 0;  // handicap from the home team's view, or the goal line
    double p = 0;  // decimal odds, stake included
    Indicators i;
    int fh = -1;
    int fa = -1;
    int hh = -1;
    int ha = -1;
    bool settled = false;
    double u = 0; // outcome of a unit stake, meaningful when settled

    QJsonObject toJson() const;
    static Sample fromJson(const QJsonObject& o, TextPool* pool = nullptr);

    // Identity: the store keeps one sample per key (the mode is not part of it).
    QString key() const;
    QString segmentKey() const;

    // Settles the sample in place when the results allow it.
    void applyResult(const ResultMap& results);

    // Not settled although its result is known, or its result is still
    // missing four days after its kick-off (or its own time without one).
    bool isJunk(const ResultMap& results, qint64 nowMs) const;

    bool operator==(const Sample&) const = default;
};

// Outcome of a unit stake on a side of a line, quarter lines split in halves.
double settleLine(const QString& mk, const QString& side, double line, double price, int home,
                  int away);

} // namespace lumo::research
