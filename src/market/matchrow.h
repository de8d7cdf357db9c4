#pragma once

#include "market/inlinelist.h"
#include "market/quote.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace lumo {

// What a grid cell shows of one bookmaker's quote: a copy of the quote's
// current state without its history, so that rows hold nothing the store
// writes (a write never has to copy a piece of the tables for a row) and a
// row stays valid after later commits.
struct RowQuote
{
    QString match;
    QString market;
    QString book;
    double line = 0;
    PriceList prices;
    MoveList moves;
    qint64 changedAt = 0;

    static RowQuote of(const Quote& q) { return RowQuote{q.match, q.market, q.book, q.line, q.prices, q.moves, q.changedAt}; }
};

// The bookmakers' quotes of one line, one per bookmaker, read like a hash
// from bookmaker to quote; kept as a short list in collection order.
class RowQuotes
{
public:
    RowQuotes() = default;
    // Bookmaker and quote pairs, as a hash from bookmaker to quote is filled.
    RowQuotes(std::initializer_list<std::pair<QString, Quote>> quotes)
    {
        for (const auto& [book, quote] : quotes) {
            RowQuote q = RowQuote::of(quote);
            q.book = book;
            m_list.append(std::move(q));
        }
    }

    qsizetype size() const { return m_list.size(); }
    bool isEmpty() const { return m_list.isEmpty(); }
    const RowQuote& at(qsizetype i) const { return m_list.at(i); }
    const RowQuote* find(const QString& book) const;
    bool contains(const QString& book) const { return find(book) != nullptr; }
    RowQuote value(const QString& book) const;
    QStringList keys() const;

    QList<RowQuote>::const_iterator begin() const { return m_list.cbegin(); }
    QList<RowQuote>::const_iterator end() const { return m_list.cend(); }

    void reserve(qsizetype n) { m_list.reserve(n); }
    void append(RowQuote&& quote) { m_list.append(std::move(quote)); }

private:
    QList<RowQuote> m_list;
};

// One shown line of a market in the odds grid.
struct RowLine
{
    double line = 0;    // 0 for three-way markets
    RowQuotes quotes;   // bookmaker -> quote at this line
    QList<double> best; // highest price per index
    bool main = false;  // the market's consensus line
};

struct RowMarket
{
    QString key;
    QList<RowLine> lines; // display order
};

// One display row of the odds grid: one match, filtered and grouped for the view.
struct MatchRow
{
    QString matchId;
    QString league;
    QString home;
    QString away;
    qint64 kickoff = 0; // epoch seconds, 0 unknown
    bool live = false;
    QList<RowMarket> markets;
};

// Three-way markets ("1x2", "1x2_ht"): one line, no handicap.
bool isOneXTwoKey(const QString& key);

} // namespace lumo
