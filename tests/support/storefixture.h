/*
 * Builds quotes field by field and feeds them to a store through applyDelta(), so that a test
 * fills its market by the store's own update path rather than by writing to its tables.
 */
#pragma once

// Small builders of feed items and store entries for tests.

#include "market/marketstore.h"
#include "market/quote.h"

#include <QList>
#include <QString>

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

// A meta item carries the kickoff in its line and the league in its text. The double loses
// nothing, as it holds whole numbers exactly up to 2^53.
inline void addMeta(MarketStore& s, const QString& match, qint64 kickoff, const QString& league)
{
    s.applyDelta(item(match, QStringLiteral("meta"), QStringLiteral("main"), double(kickoff), {1}, league), true);
}

inline void addQuote(MarketStore& s, const QString& match, const QString& market, const QString& book, double line,
                     const QList<double>& prices = {1.9, 1.95})
{
    s.applyDelta(item(match, market, book, line, prices), true);
}

} // namespace lumo::test
