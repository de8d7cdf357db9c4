#pragma once

// The reading side of the water radar (price moves): the rule read once per
// change, and the tests a journal row and a standing hit go through. They
// read only the store they are handed and return owned results, so they can
// run over a consistent copy of it.

#include "radar/radarrecords.h"
#include "radar/radarscope.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>
#include <utility>

namespace lumo {

class MarketStore;
struct EventRow;

// The price band of one side in a water book rule: the band key is "pre" or
// "live", then "Over"/"Under" (total) or "Fav"/"Dog" (handicap). A bound of 0
// or below is open; reversed positive bounds are swapped.
bool waterBandAllows(const QVariantMap& bookRule, bool live, bool total, int side, bool favourite, double hkPrice);

// A water book rule with its switches read. The side and direction
// switches drop hits only when stored as a boolean false.
struct WaterBookRule
{
    double th = 0;
    bool notify = false;
    QString soundId;
    bool noUp = false;
    bool noDown = false;
    bool noOver = false;
    bool noUnder = false;
    bool noHome = false;
    bool noAway = false;
    bool noFav = false;
    bool noDog = false;
    std::array<std::pair<double, double>, 8> bands{}; // in the order of the band keys

    static WaterBookRule from(const QVariantMap& map);
    bool bandAllows(bool live, bool total, int side, bool favourite, double hkPrice) const;
};

// The water rule read once: what every journal row is tested against.
struct WaterPlan
{
    QVariantMap rule; // as read; a plan is rebuilt when the hub's rule is another map
    RadarTypeSet types;
    double lookBackMs = 0; // 0: against the previous price
    bool fast = false;
    double fastMax = 0;
    bool keep = false;
    bool sound = false;
    QString soundId;
    bool same = true;
    WaterBookRule all;
    QHash<QString, WaterBookRule> byBook; // the first rule of each book

    static WaterPlan from(const QVariantMap& rule);
    const WaterBookRule* ruleFor(const QString& book) const;
};

// The book rule of a water rule that applies to a book, as a map.
std::optional<QVariantMap> waterBookRule(const QVariantMap& rule, const QString& book);

// A row that passed: the hit and what its book rule asks of it.
struct WaterFind
{
    radarrec::WaterHit hit;
    bool notify = false;
    QString soundId; // empty when the rule plays none
};

// Every test of a price move but the league filter; none when the row
// raises nothing.
std::optional<WaterFind> findWaterHit(const MarketStore& store, const WaterPlan& plan, const EventRow& row, qint64 now);

// Does a standing hit still pass the rule's ranges and market types?
bool waterHitCovered(const MarketStore& store, const WaterPlan& plan, const radarrec::WaterHit& hit);
// Does the quote still show the hit's move: same line, the price on the same
// side of the baseline and at least the threshold away?
bool waterHitHolds(const MarketStore& store, const radarrec::WaterHit& hit);

} // namespace lumo
