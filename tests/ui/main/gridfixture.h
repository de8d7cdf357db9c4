#pragma once

// Small builders shared by the grid tests: feed items into a store, or hand
// the store display rows made by the test.

#include "market/marketstore.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace lumo::test {

inline Quote item(const QString& match, const QString& market, const QString& book, double line,
                  const QList<double>& prices, const QString& text = {})
{
    Quote q;
    q.match = match;
    q.market = market;
    q.book = book;
    q.line = line;
    q.prices = prices;
    q.text = text;
    return q;
}

inline void addMeta(MarketStore& s, const QString& match, qint64 kickoff, const QString& league)
{
    s.applyDelta(item(match, QStringLiteral("meta"), QStringLiteral("main"), double(kickoff), {1}, league), true);
}

inline void addQuote(MarketStore& s, const QString& match, const QString& market, const QString& book, double line,
                     const QList<double>& prices = {1.9, 1.95})
{
    s.applyDelta(item(match, market, book, line, prices), true);
}

// A view that shows every match of the market key.
inline void openView(MarketStore& s, const QString& marketKey)
{
    s.tab = QStringLiteral("all");
    s.marketKey = marketKey;
    s.touchView();
}

// Makes `rows` the store's current display rows at time `now`, for rows the
// store's own build would never produce.
inline void installRows(MarketStore& s, const QList<MatchRow>& rows, const QStringList& books, qint64 now)
{
    s.rowCache = rows;
    s.rowBooks = books;
    s.rowKeyRevision = s.rowRevisionKey();
    s.rowKeyBucket = now / 30000;
}

} // namespace lumo::test
