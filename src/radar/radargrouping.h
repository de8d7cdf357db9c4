#pragma once

// What the table scans share: the market key without its ladder suffix,
// quote lookups by journal fields, and the gathering of candidate quotes.

#include "market/quote.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace lumo {

class MarketStore;

// "ah_all" -> "ah": ladders group with their plain market. Only a trailing,
// case-sensitive "_all" goes.
QString marketWithoutAll(const QString& market);

// The quote a journal row or a hit refers to: ladder markets are keyed with
// the line text, plain markets without it. Null when the store lacks it;
// valid until the store changes.
const Quote* radarQuote(const MarketStore& store, const QString& match, const QString& market,
                        const QString& book, double line);

// The look-back baseline in a quote's recorded points (oldest first): the
// last one at or before `cut`, else the oldest. `points` is not empty.
template <typename Points>
PricePoint entryAtOrBefore(const Points& points, qint64 cut)
{
    for (qsizetype i = points.size() - 1; i >= 0; --i) {
        if (points.at(i).time <= cut)
            return points.at(i);
    }
    return points.at(0);
}

// How a table scan keys its candidates (outer key, then inner key).
enum class QuoteGrouping {
    ByLine,     // match|market|line, then book (dash, eu)
    ByMarket,   // match|market, then book|line (mis)
};

// outer key -> inner key -> the newest quote (greatest change time; the first
// met on a tie). Pointers into the store, valid until it changes.
using QuoteGroups = QHash<QString, QHash<QString, const Quote*>>;

// Walks the main quotes and then the ladders, taking those `take` accepts.
QuoteGroups groupQuotes(const MarketStore& store, QuoteGrouping grouping,
                        const std::function<bool(const Quote&)>& take);

// The candidates for one outcome of a 1x2 group: all of them, in order, when
// the group names its books; otherwise the one with the highest price at
// `index` (a missing price counts as 0; the first of equals stays).
QList<const Quote*> bestQuotes(const QList<const Quote*>& quotes, int index, bool namedBooks);

// A fee or rebate of a 1x2 group as a fraction: "fee"/"reb" plus the book's
// label ("feeA" ... "rebC") when the group names its books (label not
// empty), else the shared "fee" or "rebate". Missing reads as 0.
double bookPercent(const QVariantMap& group, bool rebate, const QString& label);

// The keys of the live hits (a hash by key) that the latest scan's result
// (anything with contains(key)) left out.
template <typename Live, typename Found>
QStringList staleKeys(const Live& live, const Found& found)
{
    QStringList out;
    for (auto it = live.keyBegin(); it != live.keyEnd(); ++it) {
        if (!found.contains(*it))
            out.append(*it);
    }
    return out;
}

} // namespace lumo
