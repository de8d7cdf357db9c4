#pragma once

// Which markets and matches a radar rule covers: market types ("pre_ah",
// "live_1x2", ...) from its "types", or from "scope" and "preMode" while the
// user has picked none; kick-off ranges (market/radarranges.h).

#include "market/radarranges.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace lumo {

// The rule's effective market types; "eu" uses the 1x2 types, every other
// kind the handicap and total types.
QStringList typeList(const QString& kind, const QVariantMap& rule);
// The effective handicap and total types (a dash pair's types).
QStringList handicapTypeList(const QVariantMap& rule);
// The types a kind may use, sorted.
QStringList marketTypesFor(const QString& kind);
// The markets of the rule's types, without their phase, once each.
QStringList marketsOf(const QString& kind, const QVariantMap& rule);
// Is a quote of the market (ladder suffix allowed) covered pre-match or in play?
bool typeEnabled(const QString& kind, const QVariantMap& rule, const QString& market, bool live);
// The same test made once per rule: the rule's markets by phase, ladder
// variants included, so that a journal row is checked without building lists.
struct RadarTypeSet
{
    QSet<QString> pre;
    QSet<QString> live;

    static RadarTypeSet of(const QString& kind, const QVariantMap& rule);
    bool enabled(const QString& market, bool inPlay) const;
};
// Writes the effective "types" and "ranges" into the rule, so that "scope"
// and "preMode" no longer count.
void normaliseScope(const QString& kind, QVariantMap& rule);
// Play scope id -> label.
QHash<QString, QString> scopeLabels();

// A value against optional bounds: a bound of 0 or below is open, both 0
// pass everything, reversed bounds are swapped; 1e-9 of slack at each end.
bool inBounds(double value, double low, double high);

} // namespace lumo
