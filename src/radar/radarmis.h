#pragma once

// The read of the line-mismatch scan, apart from the hub so that the tests
// can hold the bounded search against the plain one.

#include "radar/radarrecords.h"

#include <QList>
#include <QVariantList>
#include <QVariantMap>

namespace lumo {

class MarketStore;

enum class MisSearch {
    // Pairs in blocks of one line each side, best bound first; a block or
    // pair whose rate ceiling cannot reach the cut is never split.
    Bounded,
    // Every ordered pair split: the plain reading the bounded one must equal.
    EveryPair,
};

// The best hits of every enabled group (at most the table cap), highest rate
// first, equal rates by key; `t` is `now`.
QList<radarrec::MisHit> readMisHits(const MarketStore& store, const QVariantList& groups, const QVariantMap& rule,
                                    qint64 now, MisSearch search = MisSearch::Bounded);

} // namespace lumo
