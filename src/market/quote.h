#pragma once

#include "market/inlinelist.h"
#include "market/pointlist.h"

#include <QJsonValue>
#include <QString>
#include <QStringView>

namespace lumo {

// One feed item, and the stored state of one quote. Non-quote items (meta,
// events, scores, ...) reuse the same fields; MarketStore::applyDelta says
// what each kind carries. Cheap to copy: the names are shared texts, the
// numbers live inside the record and the history is shared until written.
struct Quote
{
    QString match;
    QString market;
    QString book;
    QString text;
    double line = 0;
    PriceList prices;     // decimal odds
    MoveList moves;       // per price: +1 rose, -1 fell, 0 unchanged at the last change
    qint64 changedAt = 0; // epoch ms of the last line or price change, 0 never
    qint64 time = 0;      // server time stamp, epoch ms, 0 absent
    int lineMove = 0;     // sign of the last line change in quarter steps
    PointList history;    // oldest first, bounded
    PointList lineTrail;  // ladder quotes: the trail inherited from the replaced line
    qint64 serial = 0;    // creation order, kept across updates

    // Reads a feed item; a value that is not an object gives a default quote
    // and *accepted false, and so does an item whose texts pass their bounds
    // (market/feedbounds.h).
    static Quote fromJson(const QJsonValue& value, bool* accepted = nullptr);

    // The texts of an item are within their bounds.
    bool withinBounds() const;

    // The server stamp when it is set and within five minutes of the local
    // clock, else the local clock: a stamp that far off is not trusted.
    qint64 eventTime() const;
    // The same against a clock reading the caller took (once for a run of items).
    qint64 eventTime(qint64 now) const;
};

// An all-lines ("ladder") market key: one that ends in "_all". Inline and
// character by character: every applied item asks, and QString::endsWith
// with a Latin-1 suffix is a general comparison.
inline bool isAllLinesMarket(QStringView market)
{
    const qsizetype n = market.size();
    return n >= 4 && market[n - 4] == u'_' && market[n - 3] == u'a' && market[n - 2] == u'l' && market[n - 1] == u'l';
}

// A market key that names a quote's market, not one of the item kinds of
// their own (events, meta, a suspension, an opening, statistics, a score).
bool isQuoteMarket(QStringView market);

// One entry of a deltas frame.
struct Delta
{
    quint64 seq = 0;
    Quote quote;
    bool hasQuote = false;
};

} // namespace lumo
