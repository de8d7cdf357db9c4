/*
 * Lays the quotes of a store out in one flat array of cells placed by match slot, book and market,
 * so that a quote's place follows from arithmetic. Both ways of building run start, then
 * internMatch and put, then finish: the constructor walks the whole table, while forMatch looks up
 * one match. The index keeps pointers to the store's quotes and match records, so the store must
 * outlive it and stay unchanged while it is in use.
 */
#include "sim/quoteindex.h"

#include <algorithm>

namespace lumo::sim {

namespace {

const QList<int> noSlots;



// The four line markets by their keys; run for every quote of the table, so
// it reads characters instead of comparing strings.
int lineMarket(const QString& mk)
{
    // Characters past c[1] are read only once n is known to be 5. The result relies on
    // setupMarkets listing the half-time keys two places after their full-time ones: "ou_ht" gives
    // Ou + 2.
    const qsizetype n = mk.size();
    if (n != 2 && n != 5)
        return -1;
    const QChar* c = mk.constData();
    if (n == 5 && (c[2] != u'_' || c[3] != u'h' || c[4] != u't'))
        return -1;
    const int half = n == 5 ? 2 : 0;
    if (c[0] == u'a' && c[1] == u'h')
        return QuoteIndex::Ah + half;
    if (c[0] == u'o' && c[1] == u'u')
        return QuoteIndex::Ou + half;
    return -1;
}

} // namespace

void QuoteIndex::setupMarkets(const QStringList& extraMarkets)
{
    // These four places are fixed: marketIndex starts its search for extras at 4, and finish
    // builds its keys from places 0 and 1.
    m_markets = {QStringLiteral("ah"), QStringLiteral("ou"), QStringLiteral("ah_ht"), QStringLiteral("ou_ht")};
    for (const QString& mk : extraMarkets) {
        if (!m_markets.contains(mk))
            m_markets << mk;
    }
    m_marketCount = int(m_markets.size());
}

int QuoteIndex::marketIndex(const QString& market) const
{
    const int line = lineMarket(market);
    if (line >= 0)
        return line;
    for (int i = 4; i < m_marketCount; ++i) {
        if (m_markets.at(i) == market)
            return i;
    }
    return -1;
}

int QuoteIndex::addBook(const QString& book)
{
    const auto it = m_bookIndex.constFind(book);
    if (it != m_bookIndex.constEnd())
        return *it;
    const int b = int(m_books.size());
    m_bookIndex.insert(book, b);
    m_books << book;
    if (b >= m_bookStride) {
        // Room for more books per match: lay the cells out again.
        const int stride = std::max(8, m_bookStride * 2);
        // Cells are spaced by the stride, so a wider one moves every slot but the first: with 4
        // markets, slot 1 starts at cell 32 for a stride of 8 and at 64 for 16. m_bookStride keeps
        // the old value until the copy is finished, as the loop still reads it.
        std::vector<Cell> cells(size_t(m_matches.size()) * size_t(stride) * size_t(m_marketCount));
        for (int slot = 0; slot < int(m_matches.size()); ++slot) {
            for (int bk = 0; bk < m_bookStride; ++bk) {
                for (int mk = 0; mk < m_marketCount; ++mk)
                    cells[(size_t(slot) * size_t(stride) + size_t(bk)) * size_t(m_marketCount) + size_t(mk)] =
                        cell(slot, mk, bk);
            }
        }
        m_cells = std::move(cells);
        m_bookStride = stride;
    }
    m_slotsWith.resize(size_t(m_bookStride) * size_t(m_marketCount));
    m_bookCount = int(m_books.size());
    return b;
}

int QuoteIndex::internMatch(const QString& id)
{
    const auto it = m_matchIndex.constFind(id);
    if (it != m_matchIndex.constEnd())
        return *it;
    const int slot = int(m_matches.size());
    m_matchIndex.insert(id, slot);
    const MarketStore& s = *m_store;
    Match m;
    m.id = id;
    const auto meta = s.meta.constFind(id);
    m.meta = meta == s.meta.constEnd() ? nullptr : &*meta;
    const auto live = s.liveStates.constFind(id);
    m.live = live == s.liveStates.constEnd() ? nullptr : &*live;
    const auto tech = s.techs.constFind(id);
    m.tech = tech == s.techs.constEnd() ? nullptr : &*tech;
    m.lottery = s.lotteryMatches.contains(id);
    m.anySuspension = s.suspensions.contains(id);
    m_matches.append(std::move(m));
    m_cells.resize(m_matches.size() * size_t(m_bookStride) * size_t(m_marketCount));
    return slot;
}

// Expects one call per cell, since each call appends the slot to the list of its book and market.
// A missing price reads as 0, and the stored price count tells that apart from a quoted 0.
void QuoteIndex::put(int slot, int market, int book, const Quote& q)
{
    Cell& c = m_cells[(size_t(slot) * size_t(m_bookStride) + size_t(book)) * size_t(m_marketCount) + size_t(market)];
    c = Cell{&q, q.line, q.prices.value(0), q.prices.value(1), q.prices.size()};
    m_slotsWith[size_t(book) * size_t(m_marketCount) + size_t(market)].append(slot);
}

void QuoteIndex::start(const MarketStore& store, const QStringList& extraMarkets, const QString& book)
{
    m_store = &store;
    setupMarkets(extraMarkets);
    // A name in both lists is counted twice, which only leaves more spare room: 10 and 3 books
    // give 21 columns, at least 8 of them free for further books.
    m_bookStride = int(store.allBooks.size() + store.rowBooks.size()) + 8;
    m_slotsWith.resize(size_t(m_bookStride) * size_t(m_marketCount));
    for (const QString& b : store.allBooks)
        addBook(b);
    for (const QString& b : store.rowBooks)
        addBook(b);
    if (!book.isNull())
        addBook(book);
}

namespace {

// Names looked up by the address of their text: a store that shares one
// text per name (as a store with interned names does) then costs no string
// hashing. Equal address and length mean equal text, the store being
// unchanged while the index is built.
class NameCache
{
public:
    int find(const QString& s) const
    {
        // Two names can share a bucket, and the later put replaces the earlier; a miss only costs
        // the caller a normal addBook lookup.
        const Entry& e = m_entries[bucket(s)];
        return e.data == s.constData() && e.size == s.size() ? e.value : -1;
    }
    void put(const QString& s, int value) { m_entries[bucket(s)] = Entry{s.constData(), s.size(), value}; }

private:
    struct Entry
    {
        const QChar* data = nullptr;
        qsizetype size = -1;
        int value = -1;
    };
    static size_t bucket(const QString& s) { return (quintptr(s.constData()) >> 4) & 4095; }
    std::vector<Entry> m_entries = std::vector<Entry>(4096);
};

} // namespace

QuoteIndex::QuoteIndex(const MarketStore& store, const QStringList& extraMarkets)
{
    start(store, extraMarkets, QString());
    m_matches.reserve(store.meta.size() + 16);
    m_matchIndex.reserve(store.meta.size() + 16);
    m_cells.reserve(size_t(store.meta.size() + 16) * size_t(m_bookStride) * size_t(m_marketCount));
    NameCache books;
    const QList<QString> parts = store.quotes.matchParts();
    for (const QString& part : parts) {
        // The table keeps a match's quotes together: one lookup of the match
        // for all of them (ids holding '|' may share a part).
        const QString* lastMatch = nullptr;
        int slot = -1;
        store.quotes.forEachOfMatch(part, [&](const Quote& q) {
            int market = lineMarket(q.market);
            if (market < 0 && m_marketCount > 4)
                market = marketIndex(q.market);
            if (market < 0)
                return;
            int b = books.find(q.book);
            if (b < 0) {
                b = addBook(q.book);
                books.put(q.book, b);
            }
            // Compares addresses first and text only when they differ, so a change of match inside
            // a part still switches the slot.
            if (!lastMatch || !(lastMatch->constData() == q.match.constData() || *lastMatch == q.match)) {
                slot = internMatch(q.match);
                lastMatch = &q.match;
            }
            put(slot, market, b, q);
        });
    }
    finish();
}

QuoteIndex QuoteIndex::forMatch(const MarketStore& store, const QString& match, const QString& book,
                                const QStringList& extraMarkets)
{
    QuoteIndex x;
    x.start(store, extraMarkets, book);
    // The match gets its slot even when no quote is found for it.
    const int slot = x.internMatch(match);
    for (int mk = 0; mk < x.m_marketCount; ++mk) {
        for (int b = 0; b < x.m_bookCount; ++b) {
            if (const Quote* q = store.quotes.find(match, x.m_markets.at(mk), x.m_books.at(b), 0))
                x.put(slot, mk, b, *q);
        }
    }
    x.finish();
    return x;
}

void QuoteIndex::finish()
{
    const QStringList& compare = m_store->allBooks.isEmpty() ? m_store->rowBooks : m_store->allBooks;
    for (const QString& b : compare)
        m_compareBooks << bookIndex(b);
    for (const QString& b : m_store->rowBooks)
        m_shownBooks << bookIndex(b);
    // Needs the final book count, which spaces the two runs of keys: with 5 books, market 1 and
    // book 3 sit at 1 * 5 + 3 = 8. Only markets 0 and 1 have keys, so preLineKey must not be asked
    // for others.
    m_preKeys.reserve(2 * m_bookCount);
    for (int mk = 0; mk < 2; ++mk) {
        for (const QString& b : std::as_const(m_books))
            m_preKeys << m_markets.at(mk) + QLatin1Char('|') + b;
    }
}

const QList<int>& QuoteIndex::slotsWith(int market, int book) const
{
    // The result is a reference, so an index of -1 needs a lasting empty list to refer to.
    if (market < 0 || book < 0)
        return noSlots;
    return m_slotsWith[size_t(book) * size_t(m_marketCount) + size_t(market)];
}

const QString& QuoteIndex::preLineKey(int market, int book) const
{
    return m_preKeys.at(market * m_bookCount + book);
}

} // namespace lumo::sim
