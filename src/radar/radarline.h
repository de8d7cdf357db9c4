#pragma once

// The reading side of the line radar (line moves): the groups of the rule
// read once per change, and the tests a journal row and a standing hit go
// through. They read only the store they are handed and return owned
// results, so they can run over a consistent copy of it.

#include "radar/radarrecords.h"
#include "radar/radarscope.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace lumo {

class MarketStore;
struct EventRow;

// One line group with its switches read (strict flags).
struct LineGroupPlan
{
    QVariantMap map; // the complete group, for the range and time filters
    RadarTypeSet types;
    bool enabled = true;
    QString book; // empty: every book
    double lookBackMs = 0; // "limit" with "minutes" above 0; else 0
    bool up = false;
    bool down = false;
    double thr = 0;
    QString disp;
    bool notify = false;
    bool sound = false;
    QString soundId;

    static LineGroupPlan from(const QVariantMap& group);
};

// The line rule read once: its groups in order (their index is the group
// index of keys and texts) and the kind's sound switch.
struct LinePlan
{
    QVariantMap rule; // as read; a plan is rebuilt when the hub's rule is another map
    bool sound = false;
    QList<LineGroupPlan> groups;

    static LinePlan from(const QVariantMap& rule);
};

// Every test of one group but its "enabled" and "book" switches and the
// league filter; none when the group raises nothing for the row.
std::optional<radarrec::LineHit> findLineHit(const MarketStore& store, const LineGroupPlan& group, const EventRow& row,
                                             qint64 now);

// Does a standing hit still stand: its quote there, some enabled group
// covering its match and market, and the line at least a quarter step (or
// the hit's threshold) away from the baseline in the hit's direction?
bool lineHitStands(const MarketStore& store, const LinePlan& plan, const radarrec::LineHit& hit);

} // namespace lumo
