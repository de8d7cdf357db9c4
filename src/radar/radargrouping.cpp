/*
 * Gathers pointers to accepted quotes from the store's plain and ladder tables into nested hashes
 * with text keys, and keeps the newest quote where two meet. The other functions look up a single
 * quote, pick the best price from a list and read a percentage from a rule. No quote is copied, so
 * results have to be used before the store is changed.
 */
#include "radar/radargrouping.h"

#include "market/marketstore.h"
#include "market/numtext.h"

namespace lumo {

namespace {

const QString allSuffix = QStringLiteral("_all");

// A template so that it follows whatever table type the store uses.
template <typename Table>
void gather(QuoteGroups& groups, const Table& table, QuoteGrouping grouping,
            const std::function<bool(const Quote&)>& take)
{
    const QChar bar = QLatin1Char('|');
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const Quote& q = it.value();
        if (!take(q))
            continue;
        const QString market = marketWithoutAll(q.market);
        const QString line = numText(q.line);
        QString outer;
        QString inner;
        if (grouping == QuoteGrouping::ByLine) {
            outer = q.match + bar + market + bar + line;
            inner = q.book;
        } else {
            // With the line in the inner key, one book can hold several lines of a market side by
            // side.
            outer = q.match + bar + market;
            inner = q.book + bar + line;
        }
        // A new key starts as a null slot. Only a strictly newer quote replaces an earlier one, so
        // at equal times a plain quote stays ahead of its ladder twin.
        const Quote*& slot = groups[outer][inner];
        if (!slot || q.changedAt > slot->changedAt)
            slot = &q;
    }
}

} // namespace

QString marketWithoutAll(const QString& market)
{
    return market.endsWith(allSuffix) ? market.chopped(allSuffix.size()) : market;
}

const Quote* radarQuote(const MarketStore& store, const QString& match, const QString& market,
                        const QString& book, double line)
{
    const QChar bar = QLatin1Char('|');
    // The suffix selects the table and also stays in the key, unlike in gather(), which strips it.
    if (market.endsWith(allSuffix)) {
        const auto it = store.allQuotes.constFind(match + bar + market + bar + book + bar + numText(line));
        return it == store.allQuotes.constEnd() ? nullptr : &it.value();
    }
    const auto it = store.quotes.constFind(match + bar + market + bar + book);
    return it == store.quotes.constEnd() ? nullptr : &it.value();
}

QuoteGroups groupQuotes(const MarketStore& store, QuoteGrouping grouping,
                        const std::function<bool(const Quote&)>& take)
{
    QuoteGroups groups;
    gather(groups, store.quotes, grouping, take);
    gather(groups, store.allQuotes, grouping, take);
    return groups;
}

QList<const Quote*> bestQuotes(const QList<const Quote*>& quotes, int index, bool namedBooks)
{
    if (namedBooks || quotes.isEmpty())
        return quotes;
    const Quote* best = nullptr;
    double top = 0;
    for (const Quote* q : quotes) {
        const double price = q->prices.value(index, 0.0);
        // The null test admits the first quote even at price 0; without it, a list with no prices
        // would give a null pointer. Prices 1.9, 2.1, 2.1 pick the second.
        if (!best || price > top) {
            best = q;
            top = price;
        }
    }
    return {best};
}

double bookPercent(const QVariantMap& group, bool rebate, const QString& label)
{
    QString key;
    if (label.isEmpty())
        key = rebate ? QStringLiteral("rebate") : QStringLiteral("fee");
    else
        key = (rebate ? QStringLiteral("reb") : QStringLiteral("fee")) + label;
    // The stored number is a percentage: 2.5 gives 0.025.
    return group.value(key).toDouble() / 100.0;
}

} // namespace lumo
