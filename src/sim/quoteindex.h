#pragma once

#include "market/marketstore.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace lumo::sim {

// The main-line quotes of the line markets (and of any extra market asked
// for) arranged by match, market and bookmaker, from one walk of the quote
// table, match by match: every plan of a pass, the pre-match lines and the price tracks then
// look quotes up by index instead of walking the table again. It points into
// the store it was built from and is valid only until that store is written;
// it may be read from another thread when the store is a consistent copy.
class QuoteIndex
{
public:
    enum : int { Ah = 0, Ou = 1, AhHt = 2, OuHt = 3 };

    struct Match
    {
        QString id;
        const MatchMeta* meta = nullptr;
        const LiveState* live = nullptr; // in play exactly when set
        const QList<double>* tech = nullptr;
        bool lottery = false;
        bool anySuspension = false;
    };

    // A quote and its first two prices and line, side by side with the
    // other bookmakers' quotes of the match, so comparing books reads one
    // block of memory instead of 25 quotes.
    struct Cell
    {
        const Quote* quote = nullptr;
        double line = 0;
        double p0 = 0;
        double p1 = 0;
        qsizetype prices = 0;
    };

    // The whole table.
    explicit QuoteIndex(const MarketStore& store, const QStringList& extraMarkets = {});
    // One match: its quotes looked up by key for every bookmaker of the
    // store's lists and `book`.
    static QuoteIndex forMatch(const MarketStore& store, const QString& match, const QString& book,
                               const QStringList& extraMarkets = {});

    const MarketStore& store() const { return *m_store; }

    int marketIndex(const QString& market) const;
    int bookIndex(const QString& book) const { return m_bookIndex.value(book, -1); }
    const QString& bookName(int book) const { return m_books.at(book); }
    int bookCount() const { return m_bookCount; }
    int matchCount() const { return int(m_matches.size()); }
    int slotOf(const QString& match) const { return m_matchIndex.value(match, -1); }
    const Match& match(int slot) const { return m_matches.at(slot); }

    const Cell& cell(int slot, int market, int book) const
    {
        return m_cells[(size_t(slot) * size_t(m_bookStride) + size_t(book)) * size_t(m_marketCount) + size_t(market)];
    }
    const Quote* quote(int slot, int market, int book) const
    {
        return market < 0 || book < 0 ? nullptr : cell(slot, market, book).quote;
    }
    // Slots of the matches that have a quote of this market and bookmaker.
    const QList<int>& slotsWith(int market, int book) const;

    // Bookmakers to compare prices across: the store's list of all books
    // when it has one, else the shown books; in list order, -1 for a name
    // without quotes.
    const QList<int>& compareBooks() const { return m_compareBooks; }
    // The shown books (the grid's columns), as above.
    const QList<int>& shownBooks() const { return m_shownBooks; }
    // "ah|<book>" and "ou|<book>": the keys of the recorded pre-match lines.
    const QString& preLineKey(int market, int book) const;

private:
    QuoteIndex() = default;
    int addBook(const QString& book);
    int internMatch(const QString& id);
    void setupMarkets(const QStringList& extraMarkets);
    void start(const MarketStore& store, const QStringList& extraMarkets, const QString& book);
    void put(int slot, int market, int book, const Quote& q);
    void finish();

    const MarketStore* m_store = nullptr;
    QStringList m_markets;
    int m_marketCount = 0;
    QStringList m_books;
    QHash<QString, int> m_bookIndex;
    int m_bookCount = 0;
    int m_bookStride = 0; // room for books in a row of cells
    QList<Match> m_matches;
    QHash<QString, int> m_matchIndex;
    std::vector<Cell> m_cells;
    std::vector<QList<int>> m_slotsWith;
    QList<int> m_compareBooks;
    QList<int> m_shownBooks;
    QList<QString> m_preKeys; // [market 0..1][book]
};

} // namespace lumo::sim
